/*
 * Tests the two halves of sign-in: reading the code from a link and keeping the token that
 * follows. Accepted links are emitted as events, and the latest is held until it is taken. A token
 * goes to the keyring, or to a private file when the keyring fails, and a sequence number decides
 * whether a change still counts. The Store fixture joins a real TokenStore to a keyring that can
 * be made to fail and to a temporary folder, so tests can look at both places directly. The secret
 * file functions are also tested on their own.
 */
#include "auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/secret_file.h"
#include "commands/router.h"
#include "file_mode.h"
#include "planted.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm;
using nlohmann::ordered_json;

namespace {

using tolm::testing::TempDir;

using tolm::testing::mode_of;

// A file that can't be opened gives "", so a missing token file shows up as a failed comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes with plain streams, not through secret_file, so a test can plant content that the store
// would not write itself.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// An in-memory keyring that can be switched off.
struct FakeKeyring {
    // nullopt means no entry at all, which differs from a blank secret.
    std::optional<std::string> value;
    // Switching this off fails reading, storing and removing alike; each refuse_ flag fails one
    // operation and leaves the others working.
    bool available = true;
    bool refuse_remove = false;
    bool refuse_store = false;
    int removes = 0;

    // The callbacks are given by position: load, store, remove. They capture this, so tests can
    // change the switches later, but the FakeKeyring must outlive the result and stay where it is.
    auth::Keyring entry() {
        return auth::Keyring{
            [this]() -> std::expected<std::optional<std::string>, std::string> {
                if (!available) return std::unexpected(std::string("no secret service"));
                return value;
            },
            [this](const std::string& v) -> std::expected<void, std::string> {
                if (!available || refuse_store)
                    return std::unexpected(std::string("no secret service"));
                value = v;
                return {};
            },
            [this]() -> std::expected<void, std::string> {
                ++removes;
                if (!available || refuse_remove)
                    return std::unexpected(std::string("no secret service"));
                value.reset();
                return {};
            },
        };
    }
};

// The order of the members matters: secrets is built from tmp, dir from secrets, and store from
// keyring and dir. The callbacks hold pointers to this object, so it must not be copied or moved.
struct Store {
    TempDir tmp;
    FakeKeyring keyring;
    fs::path secrets = tmp.path / "data" / "secrets";
    std::optional<fs::path> dir = secrets;
    // The folder is asked for through a callback, so a test can reset dir after the store has been
    // built.
    auth::TokenStore store{keyring.entry(), [this] { return dir; }};
    fs::path file() const { return secrets / "auth-token"; }
};

// ordered_json keeps the keys in the order they were written, so the tests can compare the dumped
// text exactly.
ordered_json js(const auth::TokenWrite& w) { return w; }
ordered_json js(const auth::StoredAuthToken& t) { return t; }

}  // namespace

// ---- links ----

TEST(AuthLink, ReadsCodeAndStateFromLinksOfTheScheme) {
    struct Case {
        const char* link;
        std::optional<auth::AuthPayload> want;
    };
    // The code must be there and not empty, while a missing state becomes "". The host and path
    // don't matter. The last of two codes wins, "+" reads as a space and "%2B" as a plus, and a
    // broken escape such as "%zz" stays as it is.
    const Case cases[] = {
        {"tolm-desktop://auth?code=X&state=Y", auth::AuthPayload{"X", "Y"}},
        {"TOLM-DESKTOP://auth?code=X&state=Y", auth::AuthPayload{"X", "Y"}},
        {"tolm-desktop://elsewhere/deep/path?code=X", auth::AuthPayload{"X", ""}},
        {"tolm-desktop://auth?state=Y", std::nullopt},
        {"tolm-desktop://auth?code=&state=Y", std::nullopt},
        {"tolm-desktop://auth", std::nullopt},
        {"tolm-desktop://auth?code=A&code=B&state=Y", auth::AuthPayload{"B", "Y"}},
        {"tolm-desktop://auth?code=a%2Bb&state=s", auth::AuthPayload{"a+b", "s"}},
        {"tolm-desktop://auth?code=a+b&state=s%20t", auth::AuthPayload{"a b", "s t"}},
        {"tolm-desktop://auth?code=X&state=Y#frag", auth::AuthPayload{"X", "Y"}},
        {"tolm-desktop://auth?code=X&other=1&state=%zz", auth::AuthPayload{"X", "%zz"}},
        {"https://auth?code=X&state=Y", std::nullopt},
        {"tolm-desktopx://auth?code=X", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::parse_auth_link(c.link), c.want) << c.link;
}

namespace {

struct RecordingApp : platform::App {
    std::vector<std::pair<std::string, platform::Json>> events;
    bool emit(std::string_view event, const platform::Json& payload,
              std::optional<std::string>) override {
        events.emplace_back(std::string(event), payload);
        return true;
    }
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    // Runs the job at once on the calling thread, so its effects can be checked as soon as the
    // tested call returns.
    bool post_main(std::function<void()> job) override {
        job();
        return true;
    }
    void exit(int) override {}
};

}  // namespace

TEST(AuthLink, EachAcceptedLinkIsEmittedAndOnlyTheLastWaits) {
    RecordingApp app;
    // handle_auth_links keeps the waiting sign-in in this state, so it is registered first.
    app.manage(std::make_shared<auth::PendingAuth>());
    auth::handle_auth_links(
        app, {"tolm-desktop://auth?code=A&state=1", "mailto:x@example.com",
              "tolm-desktop://auth?state=nocode", "tolm-desktop://auth?code=B&state=2"});
    // Of the four links, the mailto link has the wrong scheme and the third has no code, which
    // leaves A and B.
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "auth-token");
    EXPECT_EQ(app.events[0].second.dump(), R"({"code":"A","state":"1"})");
    EXPECT_EQ(app.events[1].second.dump(), R"({"code":"B","state":"2"})");

    auto& pending = app.state<auth::PendingAuth>();
    EXPECT_EQ(auth::take_pending(pending), (auth::AuthPayload{"B", "2"}));
    // Taking the payload also clears it, so a sign-in can't be picked up twice.
    EXPECT_EQ(auth::take_pending(pending), std::nullopt);
}

// ---- token storage ----

TEST(TokenStore, SequenceRuleRefusesChangesThatAreNotNewer) {
    Store s;
    EXPECT_EQ(js(s.store.load()).dump(), R"({"token":null,"seq":0})");
    EXPECT_EQ(js(s.store.store("t5", 5)).dump(), R"({"stored":true,"stale":false,"seq":5})");
    // clear returns the number now in force, here raised from 5 to 6.
    EXPECT_EQ(s.store.clear(6), 6u);
    // A store sent before the sign-out that lands after it.
    EXPECT_EQ(js(s.store.store("t5", 5)).dump(), R"({"stored":false,"stale":true,"seq":6})");
    // An equal number is stale as well: a change has to be above 6 to count.
    EXPECT_EQ(js(s.store.store("t6", 6)).dump(), R"({"stored":false,"stale":true,"seq":6})");
    // The refused stores must leave no token in the keyring or the file, whatever they report.
    EXPECT_FALSE(s.keyring.value);
    EXPECT_FALSE(fs::exists(s.file()));

    EXPECT_EQ(js(s.store.store("t7", 7)).dump(), R"({"stored":true,"stale":false,"seq":7})");
    EXPECT_EQ(js(s.store.load()).dump(), R"({"token":"t7","seq":7})");
    // A clear that is not newer deletes nothing.
    EXPECT_EQ(s.store.clear(7), 7u);
    EXPECT_EQ(s.store.clear(3), 7u);
    EXPECT_EQ(s.store.load().token, "t7");
}

TEST(TokenStore, FallsBackToAPrivateFileWithoutAKeyring) {
    Store s;
    s.keyring.available = false;
    auto w = s.store.store("tok-a", 1);
    EXPECT_TRUE(w.stored);
    EXPECT_EQ(slurp(s.file()), "tok-a");
    // The fallback holds the token as plain text, so the file and its folder are open to the owner
    // alone.
    EXPECT_EQ(mode_of(s.file()), 0600u);
    EXPECT_EQ(mode_of(s.secrets), 0700u);
    EXPECT_EQ(s.store.load().token, "tok-a");

    // The keyring comes back: the next store moves the token there and no
    // plain copy remains.
    s.keyring.available = true;
    EXPECT_TRUE(s.store.store("tok-b", 2).stored);
    EXPECT_FALSE(fs::exists(s.file()));
    EXPECT_EQ(s.keyring.value, "tok-b");
    EXPECT_EQ(s.store.load().token, "tok-b");
}

TEST(TokenStore, FileIsReadFirstTrimmedAndIgnoredWhenBlankOrALink) {
    Store s;
    s.keyring.value = "from-keyring";
    // Both places hold a token here, and the file wins. This is why a store that reaches the
    // keyring has to remove the file.
    put(s.file(), "  from-file\n");
    EXPECT_EQ(s.store.load().token, "from-file");

    put(s.file(), " \n\t ");
    EXPECT_EQ(s.store.load().token, "from-keyring");

    fs::remove(s.file());
    // The target holds a usable token, so following the link would give "linked-token" and fail
    // the test.
    put(s.tmp.path / "elsewhere", "linked-token");
    fs::create_symlink(s.tmp.path / "elsewhere", s.file());
    EXPECT_EQ(s.store.load().token, "from-keyring");

    // A blank keyring secret reads as no token, which lets a clear overwrite a secret that it
    // can't delete.
    s.keyring.value = "   ";
    EXPECT_EQ(s.store.load().token, std::nullopt);
    s.keyring.value = " spaced ";  // a keyring secret is returned as stored
    EXPECT_EQ(s.store.load().token, " spaced ");
    s.keyring.available = false;
    EXPECT_EQ(s.store.load().token, std::nullopt);
}

// Whatever is planted at the token file's name reads as no file, at once
// and without taking its size in memory: the load goes on to the keyring.
TEST(TokenStore, APlantedTokenFileFallsThroughToTheKeyringAtOnce) {
    for (auto p : tolm::testing::kPlantedOrHuge) {
        Store s;
        s.keyring.value = "from-keyring";
        // plant puts its item straight at the file's name, so the folder has to exist first.
        fs::create_directories(s.secrets);
        const auto fifo = tolm::testing::plant(p, s.file());
        const std::string what = tolm::testing::planted_name(p);
        auto loaded =
            tolm::testing::answers_within_a_second([&] { return s.store.load(); }, fifo, what);
        EXPECT_EQ(loaded.token, "from-keyring") << what;
    }
}

// A secret file is read only up to its cap, which the caller may narrow: one
// past it reads as none, never whole.
TEST(SecretFile, AFileOverItsCapReadsAsNone) {
    TempDir t;
    const fs::path d = t.path / "secrets";
    ASSERT_TRUE(secret_file::write(d, "key", std::string(64, 'a')));
    // The cap is inclusive: 64 bytes pass a cap of 64 and fail one of 63, and the result is
    // nullopt rather than a shortened text.
    EXPECT_EQ(secret_file::read(d, "key", 64), std::string(64, 'a'));
    EXPECT_EQ(secret_file::read(d, "key", 63), std::nullopt);
    // write accepts one byte more than the default cap, so the refusal is seen in read.
    ASSERT_TRUE(secret_file::write(d, "big", std::string(secret_file::kMaxSecretFile + 1, 'b')));
    EXPECT_EQ(secret_file::read(d, "big"), std::nullopt);
}

TEST(TokenStore, NothingStoredAnywhereAnswersNotStoredButMovesTheNumber) {
    Store s;
    s.keyring.available = false;
    // The data folder's place is taken by a plain file, so no folder can be made.
    put(s.tmp.path / "data", "not a folder");
    auto w = s.store.store("tok", 4);
    EXPECT_FALSE(w.stored);
    EXPECT_FALSE(w.stale);
    // The number moves to 4 although nothing was kept, so a delayed change numbered 4 or lower is
    // still refused.
    EXPECT_EQ(w.seq, 4u);
    EXPECT_EQ(s.store.load().seq, 4u);

    // Without any folder name at all the keyring's outcome decides.
    Store t;
    // With no folder there is no fallback file: the store succeeds while the keyring works and
    // fails once it doesn't.
    t.dir.reset();
    EXPECT_TRUE(t.store.store("tok", 1).stored);
    t.keyring.available = false;
    EXPECT_FALSE(t.store.store("tok", 2).stored);
}

TEST(TokenStore, NoClearedOrOlderTokenComesBack) {
    {
        // An older token in the file must not shadow a newer keyring store.
        Store s;
        s.keyring.available = false;
        ASSERT_TRUE(s.store.store("old", 1).stored);
        s.keyring.available = true;
        // This has to delete the file holding "old", because the load below looks at the file
        // first.
        ASSERT_TRUE(s.store.store("new", 2).stored);
        EXPECT_EQ(s.store.load().token, "new");
    }
    {
        // A keyring that refuses to delete gets a blank secret instead.
        Store s;
        ASSERT_TRUE(s.store.store("old", 1).stored);
        s.keyring.refuse_remove = true;
        EXPECT_EQ(s.store.clear(2), 2u);
        // The blank secret is still in the keyring but loads as no token.
        EXPECT_EQ(s.store.load().token, std::nullopt);
    }
    {
        // A fallback file that cannot be deleted or overwritten fails the clear.
        Store s;
        s.keyring.available = false;
        // A folder with something in it stands at the file's name, so it can be neither unlinked
        // nor written over.
        fs::create_directories(s.file() / "inside");
        // The clear must report this as an error; otherwise the caller would take the sign-out as
        // complete.
        auto cleared = s.store.clear(1);
        ASSERT_FALSE(cleared.has_value());
        EXPECT_FALSE(cleared.error().empty());
    }
    {
        // A store kept nowhere takes the previous member's token away too.
        Store s;
        ASSERT_TRUE(s.store.store("member-a", 1).stored);
        s.keyring.refuse_store = true;
        // The file cannot be written either: its name is taken by a folder.
        fs::create_directories(s.file() / "x");
        // With the keyring refusing and the file's name taken, "member-b" has nowhere to go. If
        // "member-a" stayed behind, the next load would sign in the wrong person.
        EXPECT_FALSE(s.store.store("member-b", 2).stored);
        EXPECT_EQ(s.store.load().token, std::nullopt);
    }
}

// ---- secret files ----

TEST(SecretFile, WritesPrivatelyAndRefusesALinkedFolder) {
    TempDir t;
    fs::path d = t.path / "a" / "secrets";
    // Neither folder exists yet, and both are created with mode 0700, not just the innermost.
    ASSERT_TRUE(secret_file::write(d, "k", "v1"));
    EXPECT_EQ(mode_of(d), 0700u);
    EXPECT_EQ(mode_of(t.path / "a"), 0700u);
    EXPECT_EQ(mode_of(d / "k"), 0600u);
    EXPECT_EQ(secret_file::read(d, "k"), "v1");

    ::chmod(d.c_str(), 0755);
    // The folder was opened to 0755 above; a write sets it back to 0700 as well as replacing the
    // value.
    ASSERT_TRUE(secret_file::write(d, "k", "v2"));
    EXPECT_EQ(mode_of(d), 0700u);
    EXPECT_EQ(secret_file::read(d, "k"), "v2");
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : fs::directory_iterator(d)) (void)e, ++files;
    EXPECT_EQ(files, 1);

    fs::path real = t.path / "real";
    fs::create_directories(real);
    fs::path linked = t.path / "linked";
    fs::create_directory_symlink(real, linked);
    // The link leads to a real folder and is refused all the same, before a key file appears in
    // the target.
    auto w = secret_file::write(linked, "k", "v");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "the secrets folder is not a plain directory");
    EXPECT_FALSE(fs::exists(real / "k"));

    EXPECT_TRUE(secret_file::remove(d, "k"));
    EXPECT_TRUE(secret_file::remove(d, "k"));  // already gone: fine
    EXPECT_EQ(secret_file::read(d, "k"), std::nullopt);

    // These two bytes are not valid UTF-8, so the file reads as none although it exists and is
    // small.
    put(d / "bad", std::string("\xff\xfe", 2));
    EXPECT_EQ(secret_file::read(d, "bad"), std::nullopt);
}

// A relative XDG_DATA_HOME is ignored and the default under HOME is used. The environment belongs
// to the whole process, so both variables are put back at the end, or unset if they weren't set
// before.
TEST(SecretFile, DirFollowsXdgDataHomeOnlyWhenAbsolute) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate the pointers that getenv returned.
    std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(secret_file::dir(), fs::path("/xdg") / TOLM_APP_ID / "secrets");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(secret_file::dir(), fs::path("/home/someone/.local/share") / TOLM_APP_ID / "secrets");
    if (old_xdg)
        ::setenv("XDG_DATA_HOME", keep_xdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (old_home)
        ::setenv("HOME", keep_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}
