// The chat-export pick through an injected dialog: who may pick, what is
// recorded, what the page gets back, and how overlapping picks and account
// changes during the dialog are answered.
#include <gtest/gtest.h>

#include <fstream>

#include "chat_export_builder.h"
#include "platform/dialog.h"
#include "story_sources/state.h"
#include "story_test_util.h"

namespace {

using namespace tolm;
using work_notes::store::Sources;
namespace fs = std::filesystem;

// Both members belong to this one tenant, so a switch from kMember to kOther changes the account
// by its member alone.
const char* kTenant = "01HZZZZZZZZZZZZZZZZZZZZZZ0";
const char* kMember = "01HZZZZZZZZZZZZZZZZZZZZZZ1";
const char* kOther = "01HZZZZZZZZZZZZZZZZZZZZZZ2";

class Pick : public ::testing::Test {
  protected:
    story_test::TempDir tmp;
    StorySources state;

    // Opens the store under the test's own temporary folder and hands it over by value, so a test
    // can alter it before placing it in the shared state, as RoomAndKeepFollowTheStore does.
    Sources signed_in(const char* member = kMember) {
        auto owner = story_seeds::QueueOwner::make(kTenant, member);
        EXPECT_TRUE(owner.has_value());
        auto s = Sources::sign_in(tmp.path / "data", *owner, false, 1'700'000'000);
        EXPECT_TRUE(s.has_value()) << s.error();
        return std::move(*s);
    }
    // The right side of an assignment is evaluated first, so the store is opened before the state
    // lock is taken. Only the sources are replaced; an earlier pick and the pick counter stay as
    // they were.
    void sign_in(const char* member = kMember) { lock_recover(state)->sources = signed_in(member); }
    // Sources and pick go under one lock, so no other holder of the lock sees a pick without its
    // account. The counter picks is left alone.
    void sign_out() {
        auto g = lock_recover(state);
        g->sources.reset();
        g->picked.reset();
    }

    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before the path is returned.
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = tmp.path / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The path is captured by value because the returned dialog outlives this call. An empty
    // optional stands for a member who cancelled.
    static PickDialog choosing(std::optional<fs::path> path) {
        return [path] { return std::expected<std::optional<fs::path>, std::string>(path); };
    }
};

// The sign-in check has to come before the dialog: the callback would set shown, and the counter
// must not move either.
TEST_F(Pick, SignedOutShowsNoDialog) {
    bool shown = false;
    auto r = export_pick(state, [&] {
        shown = true;
        return std::expected<std::optional<fs::path>, std::string>(std::nullopt);
    });
    EXPECT_EQ(r.error(), "Sign in to tolm first.");
    EXPECT_FALSE(shown);
    EXPECT_EQ(lock_recover(state)->picks, 0u);
}

// A file that fails the quick look is still a successful answer: the sentence travels in the error
// member, info is null, and the path is recorded as pick 1. An empty store gives the full room of
// 200 and keep of 150.
TEST_F(Pick, NotAZipIsStillThePickedExport) {
    sign_in();
    fs::path p = file("notzip.zip", chat_export_builder::letters(2048));
    auto r = export_pick(state, choosing(p));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(),
              "{\"name\":\"notzip.zip\",\"info\":null,\"error\":\"This isn\u2019t a Claude or "
              "ChatGPT export. Choose the .zip from the export email. Nothing was added.\","
              "\"keep\":150,\"room\":200}");
    auto g = lock_recover(state);
    ASSERT_TRUE(g->picked);
    EXPECT_EQ(g->picked->path, p);
    EXPECT_EQ(g->picked->pick, 1u);
    EXPECT_EQ(g->picks, 1u);
}

// With no conversations to look at, the app can only be told from the entries beside the list. No
// conversation can point to a project either, so projects_linked is false although a project is
// listed.
TEST_F(Pick, EmptyClaudeExportAnswersItsInfo) {
    sign_in();
    fs::path p = tmp.path / "claude.zip";
    ASSERT_TRUE(chat_export_builder::write_zip(
        p, {{"conversations.json", "[]"},
            {"users.json", "[]"},
            {"projects.json", R"([{"uuid":"p1","name":"Launch"}])"}}));
    auto r = export_pick(state, choosing(p));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(),
              R"({"name":"claude.zip","info":{"vendor":"claude","format":"conversations.json )"
              R"(with chat_messages, projects.json, no conversations","projects":[{"id":"p1",)"
              R"("name":"Launch"}],"projects_linked":false},"error":null,"keep":150,"room":200})");
}

TEST_F(Pick, RoomAndKeepFollowTheStore) {
    fs::path p = file("x.zip", "x");
    // Room is 200 less the notes held, never below 0, and keep is the smaller of room and 150. So
    // 120 notes leave 80 for both, while 230 notes give 0 rather than a negative number.
    for (auto [notes, room, keep] :
         {std::tuple{0, 200, 150}, {120, 80, 80}, {200, 0, 0}, {230, 0, 0}}) {
        // The notes are resized in memory before the store moves into the state. The picked file
        // is no zip, which shows that room and keep are answered even beside an error.
        Sources s = signed_in();
        s.store.file.notes.resize(static_cast<std::size_t>(notes));
        lock_recover(state)->sources = std::move(s);
        auto r = export_pick(state, choosing(p));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)["room"], room) << notes;
        EXPECT_EQ((*r)["keep"], keep) << notes;
    }
}

TEST_F(Pick, CancelKeepsTheEarlierPick) {
    sign_in();
    fs::path first = file("first.zip", "x");
    ASSERT_TRUE(export_pick(state, choosing(first)).has_value());
    // A cancel is a success holding JSON null, not an error. It must leave both the recorded path
    // and the counter untouched, so picks stays at 1.
    auto r = export_pick(state, choosing(std::nullopt));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    auto g = lock_recover(state);
    EXPECT_EQ(g->picked->path, first);
    EXPECT_EQ(g->picks, 1u);
}

// The dialog's own error text is passed on unchanged, and no pick is recorded.
TEST_F(Pick, AFailedDialogRecordsNothing) {
    sign_in();
    auto r = export_pick(state, [] {
        return std::expected<std::optional<fs::path>, std::string>(std::unexpected("no display"));
    });
    EXPECT_EQ(r.error(), "no display");
    EXPECT_FALSE(lock_recover(state)->picked);
}

TEST_F(Pick, AccountChangesDuringTheDialog) {
    const char* kChanged = "Your account changed while you were choosing. Choose the export again.";
    fs::path p = file("x.zip", "x");
    struct Case {
        const char* name;
        // Runs inside the dialog callback and takes the state lock itself, so export_pick must not
        // be holding that lock while the dialog is open.
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"signed out", [&] { sign_out(); }},
        {"another member signed in", [&] { sign_in(kOther); }},
    };
    // Both changes are caught before anything is recorded: the counter is still 0 after the second
    // round, so neither round raised it. Comparing only signed in with signed out would miss the
    // second case, where someone is signed in before and after.
    for (const auto& c : cases) {
        sign_in();
        auto r = export_pick(state, [&] {
            c.meanwhile();
            return std::expected<std::optional<fs::path>, std::string>(p);
        });
        EXPECT_EQ(r.error(), kChanged) << c.name;
        EXPECT_FALSE(lock_recover(state)->picked) << c.name;
        EXPECT_EQ(lock_recover(state)->picks, 0u) << c.name;
    }
}

TEST_F(Pick, ANewerPickOvertakesTheQuickLook) {
    sign_in();
    fs::path first = file("first.zip", "x"), second = file("second.zip", "y");
    std::expected<platform::Json, std::string> inner;
    // The second pick is chosen and looked at while the first one's quick
    // look is still running.
    auto outer = export_pick(state, choosing(first), [&](const fs::path& p) {
        // The third argument stands in for the quick look, so this nested call runs after the
        // outer pick was recorded as number 1. It records number 2, and the outer call then finds
        // itself overtaken and answers null instead of describing first.zip.
        inner = export_pick(state, choosing(second));
        return chat_export::inspect(p);
    });
    ASSERT_TRUE(outer.has_value());
    EXPECT_TRUE(outer->is_null());
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ((*inner)["name"], "second.zip");
    auto g = lock_recover(state);
    EXPECT_EQ(g->picked->path, second);
    EXPECT_EQ(g->picked->pick, 2u);
}

// Once the dialog has closed, a sign-out is no longer an error as it is while choosing: the answer
// is a plain null, the same as for an overtaken pick.
TEST_F(Pick, ASignOutDuringTheQuickLookAnswersNull) {
    sign_in();
    auto r = export_pick(state, choosing(file("x.zip", "x")), [&](const fs::path& p) {
        sign_out();
        return chat_export::inspect(p);
    });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
}

TEST_F(Pick, TheNameIsTheLastComponentMadeReadable) {
    sign_in();
    // The byte 0xff is not valid UTF-8 and could not stand in JSON text, so it becomes U+FFFD. The
    // root path has no last component, which gives an empty name. Both picks still answer with an
    // error member.
    for (auto [path, name] :
         {std::pair<fs::path, std::string>{"/tmp/a\xff.zip", "a\uFFFD.zip"}, {"/", ""}}) {
        auto r = export_pick(state, choosing(path));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ((*r)["name"], name);
        EXPECT_FALSE((*r)["error"].is_null());
        // The path itself is in no answer.
        EXPECT_EQ(r->dump().find("/tmp"), std::string::npos);
    }
}

TEST(PickFilter, MatchesTheExtensionInAnyCase) {
    // Each letter becomes a pair of both cases, so a file dialog that matches patterns by exact
    // case still shows EXPORT.ZIP.
    EXPECT_EQ(platform::dialog::any_case_pattern("zip"), "*.[zZ][iI][pP]");
}

}  // namespace
