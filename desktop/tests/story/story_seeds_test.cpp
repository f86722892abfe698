/*
 * Follows a story seed from its fields to a file in the member's queue and back, using real files
 * in a temporary folder. A seed is built and validated, turned into compact JSON, and stored under
 * a ULID file name below the tenant's and the member's folders. write_seed needs a marker file
 * naming the same owner and works under a lock in the data folder, so the tests place the marker
 * before they expect a write to succeed. Reading goes the other way: read_queue returns just the
 * entries that parse and validate, while count_seeds counts seed files by name. The remaining
 * cases cover withdrawal, leftovers of crashed writes, and processes writing at once.
 */
#include "story/story_seeds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <set>

#include "base/text.h"
#include "story/story_keys.h"
#include "story_test_util.h"

using namespace tolm::story_seeds;
using story_test::mode_of;
using story_test::ScopedEnv;
using story_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Both ids are 26 characters long, so the marker text "tenant/member" has 53, a number the marker
// test relies on.
const std::string kTenant = "01HZX3V6Q8M2K5N7P9R1S3T5V7";
const std::string kMember = "01HZX3V6Q8M2K5N7P9R1S3T5W8";

// Dereferences without a check, which holds as long as both constants are well-formed ULIDs.
QueueOwner owner() { return *QueueOwner::make(kTenant, kMember); }

// The valid starting point that the tests alter. why_it_mattered stays empty, which validation
// accepts.
Seed good_seed() {
    Seed s;
    s.title = "Faster sign-in";
    s.what_happened = "We cut the sign-in time in half.";
    s.created_at = "2026-01-02T03:04:05Z";
    s.agent = SeedAgent::ClaudeCode;
    return s;
}

// Overwrites in place and does not create the parent folder. The stream closes at the end of the
// statement, so a read that follows sees the whole text.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// ---- Data directories and the owner ----

TEST(DataDirs, HomeMustBeAbsoluteAndXdgFallsBack) {
    {
        // A null value stands for an unset variable. With both XDG variables unset, the folders
        // fall back to their usual places under the home folder.
        ScopedEnv h("HOME", "/home/m");
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        ScopedEnv c("XDG_CONFIG_HOME", nullptr);
        ASSERT_EQ(home_dir(), fs::path("/home/m"));
        EXPECT_EQ(app_support_dir(*home_dir()), fs::path("/home/m/.local/share/app.tolm.desktop"));
        EXPECT_EQ(config_root(*home_dir()), fs::path("/home/m/.config"));
    }
    {
        ScopedEnv h("HOME", "/home/m");
        ScopedEnv x("XDG_DATA_HOME", "/data");
        ScopedEnv c("XDG_CONFIG_HOME", "/conf");
        EXPECT_EQ(app_support_dir(*home_dir()), fs::path("/data/app.tolm.desktop"));
        EXPECT_EQ(config_root(*home_dir()), fs::path("/conf"));
    }
    {
        ScopedEnv h("HOME", "/home/m");
        // A relative path and an empty one are treated as unset, as the XDG base directory rules
        // ask. Otherwise the data would depend on the working directory.
        ScopedEnv x("XDG_DATA_HOME", "rel/data");
        ScopedEnv c("XDG_CONFIG_HOME", "");
        EXPECT_EQ(app_support_dir(*home_dir()), fs::path("/home/m/.local/share/app.tolm.desktop"));
        EXPECT_EQ(config_root(*home_dir()), fs::path("/home/m/.config"));
    }
    // The cast gives the three entries one type. A bare nullptr would keep the list's element type
    // from being deduced.
    for (const char* bad : {"", "home/m", static_cast<const char*>(nullptr)}) {
        ScopedEnv h("HOME", bad);
        // A null pointer must not be streamed as text, so the unset case gets a label of its own.
        EXPECT_FALSE(home_dir()) << (bad ? bad : "(unset)");
    }
}

TEST(QueueOwnerTest, AcceptsOnlyUlidIds) {
    EXPECT_TRUE(QueueOwner::make(kTenant, kMember));
    // Lower case is accepted and kept as written, and it compares unequal to the upper-case form,
    // so it names a different owner.
    std::string lower = "01hzx3v6q8m2k5n7p9r1s3t5v7";
    auto lo = QueueOwner::make(lower, kMember);
    ASSERT_TRUE(lo);
    EXPECT_EQ(lo->tenant(), lower);
    EXPECT_FALSE(*lo == owner());
    // In turn: 25 characters, 27 characters, two first characters above 7, the letters I, L, O and
    // U that the ULID alphabet leaves out, and an accented letter. 26 characters of 5 bits hold
    // 130 bits and a ULID has 128, hence the bound on the first. The accented case is 24 + 2 = 26
    // bytes long, so a check of the length alone would let it through.
    for (std::string bad :
         {kTenant.substr(0, 25), kTenant + "0", "8" + kTenant.substr(1), "A" + kTenant.substr(1),
          kTenant.substr(0, 25) + "I", kTenant.substr(0, 25) + "L", kTenant.substr(0, 25) + "O",
          kTenant.substr(0, 25) + "U", kTenant.substr(0, 24) + "\xC3\xA9"}) {
        EXPECT_FALSE(QueueOwner::make(bad, kMember)) << bad;
        EXPECT_FALSE(QueueOwner::make(kTenant, bad)) << bad;
    }
    auto o = owner();
    // The ids become folder names as they stand, which is one reason to refuse anything but a ULID
    // above.
    EXPECT_EQ(o.queue_dir("/d"), fs::path("/d/story-seeds/" + kTenant + "/" + kMember));
    EXPECT_EQ(o.work_notes_dir("/d"), fs::path("/d/work-notes/" + kTenant + "/" + kMember));
}

// ---- The seed record ----

TEST(SeedRecord, PromptTextHasItsFixedSize) {
    // Characters outside ASCII make up the 10 bytes between the two counts. A change to the prompt
    // text needs these three numbers updated with it.
    EXPECT_EQ(STORY_SEED_PROMPT.size(), 1940u);
    EXPECT_EQ(tolm::story_text::char_count(STORY_SEED_PROMPT), 1930u);
    EXPECT_EQ(std::count(STORY_SEED_PROMPT.begin(), STORY_SEED_PROMPT.end(), '\n'), 14);
}

TEST(SeedRecord, ValidateInOrderWithExactMessages) {
    struct Case {
        const char* name;
        // Applied to a fresh good seed, so a case describes just its difference from a valid one.
        std::function<void(Seed&)> change;
        std::optional<std::string> message;
    };
    const std::string k120(120, 'x');
    // 120 letters in 240 bytes: valid, because the limit counts characters.
    const std::string accented120 = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
        return s;
    }();
    // Several cases break two rules at once to fix the order of the checks. Six questions with one
    // of 300 characters report the count, not the length. Spaces at the ends count towards nothing
    // that is refused here: 118 letters with a space on either side make exactly 120. A pull
    // request number may run from 1 to 1,000,000,000.
    std::vector<Case> cases = {
        {"good", [](Seed&) {}, std::nullopt},
        {"title 120", [&](Seed& s) { s.title = k120; }, std::nullopt},
        {"title 120 accented", [&](Seed& s) { s.title = accented120; }, std::nullopt},
        {"title 118 with spaces", [&](Seed& s) { s.title = " " + std::string(118, 'x') + " "; },
         std::nullopt},
        {"title 121", [&](Seed& s) { s.title = k120 + "x"; },
         "`title` is longer than 120 characters. Shorten it and save again \u2014 nothing was cut "
         "or saved."},
        {"blank title", [](Seed& s) { s.title = "  "; }, "`title` is required and can't be blank."},
        {"nbsp title", [](Seed& s) { s.title = "\xC2\xA0\xE3\x80\x80"; },
         "`title` is required and can't be blank."},
        {"blank what", [](Seed& s) { s.what_happened = "\n"; },
         "`what_happened` is required and can't be blank."},
        {"six questions",
         [](Seed& s) { s.open_questions = {"a", "b", "c", "d", "e", std::string(300, 'f')}; },
         "`open_questions` has more than 5 items. Keep the 5 that matter most and save again."},
        {"long question",
         [](Seed& s) {
             // The blank first question passes, so the message has to come from the second, which
             // is one character over 200.
             s.open_questions = {"", std::string(201, 'q')};
         },
         "`open_questions` is longer than 200 characters. Shorten it and save again \u2014 nothing "
         "was cut or saved."},
        {"v1 with pr",
         [](Seed& s) {
             // Version 1 does not go together with a pull request number. The title is blank as
             // well, and the version message shows that this check comes before the title's.
             s.version = 1;
             s.pr_number = 3;
             s.title = "";
         },
         "`version` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"v3", [](Seed& s) { s.version = 3; },
         "`version` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"pr 0", [](Seed& s) { s.pr_number = 0; },
         "`pr_number` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"pr max", [](Seed& s) { s.pr_number = 1'000'000'000; }, std::nullopt},
        {"pr over", [](Seed& s) { s.pr_number = 1'000'000'001; },
         "`pr_number` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"bad key", [](Seed& s) { s.story_key = "k-XYZ"; },
         "`story_key` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"codex by member",
         [](Seed& s) {
             // Agent and writer have to agree: a seed by Codex can't be credited to the member,
             // and below, a member's seed can't be credited to an agent.
             s.agent = SeedAgent::Codex;
             s.written_by = WrittenBy::Member;
         },
         "`written_by` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"member by agent",
         [](Seed& s) {
             s.agent = SeedAgent::Member;
             s.written_by = WrittenBy::Agent;
         },
         "`written_by` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you."},
        {"member by member",
         [](Seed& s) {
             s.agent = SeedAgent::Member;
             s.written_by = WrittenBy::Member;
         },
         std::nullopt},
        {"decision 1001", [](Seed& s) { s.decision = std::string(1001, 'd'); },
         "`decision` is longer than 1000 characters. Shorten it and save again \u2014 nothing was "
         "cut or saved."},
        {"reuse 401", [](Seed& s) { s.reuse = std::string(401, 'r'); },
         "`reuse` is longer than 400 characters. Shorten it and save again \u2014 nothing was cut "
         "or saved."},
    };
    for (auto& c : cases) {
        // A new copy for each case keeps one change from leaking into the next.
        Seed s = good_seed();
        c.change(s);
        auto err = validate(s);
        if (c.message) {
            ASSERT_TRUE(err) << c.name;
            EXPECT_EQ(err->message(), *c.message) << c.name;
        } else {
            // The message is evaluated only when the expectation fails, which is exactly when err
            // holds a value.
            EXPECT_FALSE(err) << c.name << ": " << err->message();
        }
    }
    // This kind ignores the key and the number, so both are left blank here.
    EXPECT_EQ((SeedError{SeedError::Kind::TooLarge, "", 0}).message(),
              "This seed is too large to store. Shorten `what_happened` or `why_it_mattered` and "
              "save again.");
}

TEST(SeedRecord, BuildSeedTrimsAndCreditsTheWriter) {
    // Texts are trimmed, a blank question is dropped and a missing reason becomes an empty string.
    // A member as the agent also sets via to manual and the writer to member.
    auto s = build_seed("  T  ", " W ", std::nullopt, {" q ", "   ", "r"}, SeedAgent::Member,
                        "2026-01-01T00:00:00Z");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "T");
    EXPECT_EQ(s->why_it_mattered, "");
    EXPECT_EQ(s->open_questions, (std::vector<std::string>{"q", "r"}));
    EXPECT_EQ(s->via, SeedVia::Manual);
    EXPECT_EQ(s->written_by, WrittenBy::Member);
    // Fields without a value, such as decision or pr_number, are left out of the JSON and not
    // written as null. The order of the names is part of the comparison.
    EXPECT_EQ(
        seed_to_json(*s),
        R"({"version":2,"title":"T","what_happened":"W","why_it_mattered":"","open_questions":["q","r"],)"
        R"("created_at":"2026-01-01T00:00:00Z","agent":"member","via":"manual","written_by":"member"})");
    // For an agent, via stays unset and the writer is the agent. The "x" shows that build_seed
    // does not check the form of created_at.
    auto a = build_seed("T", "W", " why ", {}, SeedAgent::Codex, "x");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->via);
    EXPECT_EQ(a->written_by, WrittenBy::Agent);
    EXPECT_EQ(build_seed(" ", "W", std::nullopt, {}, SeedAgent::Codex, "x").error().key, "title");
}

TEST(SeedRecord, JsonRoundTripAndReaderRules) {
    Seed s = good_seed();
    // Has quotes, a line break and an accented letter: the first two must be escaped in the JSON,
    // the letter must stay as its UTF-8 bytes.
    s.decision = "I chose \"B\"\n\u00e9";
    s.story_key = "k-0123456789abcdef0123456789abcdef";
    s.pr_number = 42;
    s.via = SeedVia::Hook;
    s.written_by = WrittenBy::Agent;
    std::string json = seed_to_json(s);
    EXPECT_NE(json.find(R"("decision":"I chose \"B\"\n)"
                        "\xC3\xA9"
                        R"(","story_key")"),
              std::string::npos)
        << json;
    EXPECT_EQ(seed_from_json(json), s);

    // Left without its closing brace, so a case can append fields and close the object itself.
    const std::string base =
        R"({"version":1,"title":"t","what_happened":"w","why_it_mattered":"","open_questions":[],"created_at":"c","agent":"codex")";
    // Unknown fields are skipped, so a seed with extra names from another writer can still be
    // read.
    EXPECT_TRUE(seed_from_json(base + R"(,"future":{"x":1}})"));
    // These four optional fields accept null as unset. decision does not, as the first refused
    // text below shows.
    EXPECT_TRUE(seed_from_json(
        base + R"(,"story_key":null,"pr_number":null,"via":null,"written_by":null})"));
    for (
        const std::string& bad :
        {base + R"(,"decision":null})", base + R"(,"pr_number":-1})", base + R"(,"pr_number":1.5})",
         base + R"(,"agent":"gpt"})", base + R"(,"via":"HOOK"})", base + R"(,"title":"again"})",
         std::string(
             R"({"version":1,"title":"t","what_happened":"w","open_questions":[],"created_at":"c","agent":"codex"})"),
         std::string(
             R"({"version":1,"title":"t","what_happened":"w","why_it_mattered":"","created_at":"c","agent":"codex"})"),
         std::string(
             R"({"version":1,"title":"t","what_happened":"w","why_it_mattered":"","open_questions":[1],"created_at":"c","agent":"codex"})"),
         std::string(
             R"({"version":-1,"title":"t","what_happened":"w","why_it_mattered":"","open_questions":[],"created_at":"c","agent":"codex"})"),
         std::string("[]"), std::string("{")})
        EXPECT_FALSE(seed_from_json(bad)) << bad;
}

// ---- The queue ----

class Queue : public ::testing::Test {
  protected:
    // Declared before data and queue, whose initialisers build on its path. Neither folder exists
    // when a test begins.
    TempDir tmp;
    fs::path data = tmp.path / "data";
    fs::path queue = owner().queue_dir(data);
    // Writes the marker by hand instead of through write_owner, so that tests can give it
    // malformed text too.
    void mark(const std::string& text) {
        fs::create_directories(data);
        write_text(data / "stories-sources.enabled", text);
    }
};

TEST_F(Queue, WriteNeedsTheMarkedOwnerYetMakesDataDirAndLock) {
    // With no marker the write is refused as off, but the folder and the lock file are already
    // made, because the marker is read under the lock.
    auto r = write_seed(data, owner(), good_seed());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WriteError::Kind::Off);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "stories-sources.lock"), 0600u);
    // Lower-case ids name another owner.
    mark("01hzx3v6q8m2k5n7p9r1s3t5v7/01hzx3v6q8m2k5n7p9r1s3t5w8\n");
    // The right letters in the wrong case are another owner, so the write stays off.
    EXPECT_EQ(write_seed(data, owner(), good_seed()).error().kind, WriteError::Kind::Off);
    mark(kTenant + "/" + kMember + "\n");
    auto id = write_seed(data, owner(), good_seed());
    ASSERT_TRUE(id) << id.error().io.text;
    EXPECT_TRUE(is_ulid_text(*id));
    EXPECT_EQ(mode_of(queue), 0700u);
    // The folder between the data folder and the queue has to be private too, not just the last
    // one.
    EXPECT_EQ(mode_of(data / "story-seeds" / kTenant), 0700u);
    EXPECT_EQ(mode_of(queue / (*id + ".json")), 0600u);
    // The stored bytes are the compact JSON itself, with no line break added. The size limit is
    // measured on the same text.
    EXPECT_EQ(read_text(queue / (*id + ".json")), seed_to_json(good_seed()));
    auto q = read_queue(queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, *id);
}

TEST_F(Queue, MarkerForms) {
    struct Case {
        std::string text;
        bool owner;
    } cases[] = {{kTenant + "/" + kMember + "\n", true},
                 {"  " + kTenant + "/" + kMember + "  \n", true},
                 {kTenant + "/" + kMember, true},
                 {kTenant + kMember, false},
                 {kTenant + "/" + kMember + std::string(257 - 53, ' '), false},
                 {kTenant + "/" + kMember + std::string(256 - 53, ' '), true},
                 {"\xff" + kTenant + "/" + kMember, false}};
    for (const auto& c : cases) {
        mark(c.text);
        EXPECT_EQ(read_owner(data).has_value(), c.owner) << c.text.size();
    }
    fs::remove(data / "stories-sources.enabled");
    write_text(tmp.path / "target", kTenant + "/" + kMember + "\n");
    // The target's text would be valid, so the refusal is due to the link alone.
    fs::create_symlink(tmp.path / "target", data / "stories-sources.enabled");
    EXPECT_FALSE(read_owner(data));
}

TEST_F(Queue, SeedIdEncodesTimeThenRandomBits) {
    std::array<std::uint8_t, 10> ones{};
    ones.fill(0xFF);
    // The first 10 characters carry the time and the last 16 the 80 random bits, and zero in both
    // gives 26 zeros.
    EXPECT_EQ(seed_id(0, {}), std::string(26, '0'));
    // The time has 48 bits but its 10 characters could hold 50, so the first character goes no
    // higher than 7.
    EXPECT_EQ(seed_id(0xFFFFFFFFFFFFull, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
    EXPECT_EQ(seed_id(1, {}).substr(0, 10), "0000000001");
    std::array<std::uint8_t, 10> low{};
    // 33 is 1 * 32 + 1, so in base 32 the lowest byte shows as "11" at the end.
    low[9] = 33;
    EXPECT_EQ(seed_id(0, low).substr(10), "0000000000000011");
    auto a = random_80(), b = random_80();
    EXPECT_NE(a, b);
}

TEST_F(Queue, LimitOfFiftyCountsOnlyReadableSeeds) {
    mark(kTenant + "/" + kMember + "\n");
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    // Neither a temporary nor another json file is a seed; an unreadable ULID-named file is
    // counted as a file but does not hold the queue full.
    write_text(queue / "01ARZ3NDEKTSV4RRFFQ69G5FAV.json.tmp", "x");
    write_text(queue / "notes.json", "x");
    write_text(queue / "01ARZ3NDEKTSV4RRFFQ69G5FAV.json", "not json");
    // 48 seeds and the unreadable ULID file make 49. The temporary and notes.json don't count.
    EXPECT_EQ(count_seeds(queue).value(), 49u);
    ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    // Now 51 seed files stand in the folder, of which 50 are readable. The limit looks at the
    // readable ones, so this write succeeds and the next is refused.
    ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    EXPECT_EQ(read_queue(queue).size(), 50u);
    auto full = write_seed(data, owner(), good_seed());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, WriteError::Kind::Full);
    // A full queue must not make room by deleting a file that it can't read.
    EXPECT_TRUE(fs::exists(queue / "01ARZ3NDEKTSV4RRFFQ69G5FAV.json"));
}

TEST_F(Queue, SizeLimitIsOnTheCompactJson) {
    mark(kTenant + "/" + kMember + "\n");
    // Control characters are escaped to six bytes each, so a seed within every
    // character limit can still outgrow the file limit.
    Seed big = good_seed();
    big.what_happened = "w" + std::string(1999, '\x01');
    // The empty why_it_mattered is already in this JSON with its quotes, so the difference is
    // exactly what its text may add.
    std::size_t need = kMaxSeedBytes - seed_to_json(big).size();
    // need / 6 control characters take six bytes each and need % 6 plain letters one each, which
    // adds up to `need`. With 20 bytes to fill that would be 3 controls and 2 letters.
    big.why_it_mattered = std::string(need / 6, '\x01') + std::string(need % 6, 'y');
    ASSERT_EQ(seed_to_json(big).size(), kMaxSeedBytes);
    EXPECT_TRUE(write_seed(data, owner(), big));
    // One byte over the file limit while the title is still far below its own limit, so the
    // refusal can only be about size.
    big.title += "x";
    auto r = write_seed(data, owner(), big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WriteError::Kind::Invalid);
    EXPECT_EQ(r.error().seed_error.kind, SeedError::Kind::TooLarge);
    EXPECT_EQ(count_seeds(queue).value(), 1u);
}

TEST_F(Queue, PlainFoldersOnly) {
    fs::create_directories(tmp.path / "real");
    // The link leads to a real folder, yet the data folder has to be a plain directory itself, so
    // writing through the link is refused.
    fs::create_symlink(tmp.path / "real", data);
    auto r = write_seed(data, owner(), good_seed());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WriteError::Kind::Io);
    EXPECT_EQ(r.error().io.text, "seed queue path is not a plain directory");
    EXPECT_EQ(r.error().io.code, EINVAL);
    EXPECT_FALSE(write_owner(data, owner()));
    // Removes the link and not the folder behind it, which clears the path for an ordinary data
    // folder.
    fs::remove(data);
    mark(kTenant + "/" + kMember + "\n");
    fs::create_directories(queue);
    // A queue folder that others may read is accepted, but the next write has to bring it back to
    // 0700.
    fs::permissions(queue, fs::perms(0755));
    ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    EXPECT_EQ(mode_of(queue), 0700u);
}

TEST_F(Queue, ReadQueueSkipsWhatItCannotUse) {
    // A queue that doesn't exist yet reads as empty.
    EXPECT_TRUE(read_queue(queue).empty());
    fs::create_directories(queue);
    const std::string ok = seed_to_json(good_seed());
    write_text(queue / "01ARZ3NDEKTSV4RRFFQ69G5FB0.json", ok);
    write_text(queue / "01arz3ndektsv4rrffq69g5fa0.json", ok);
    // Lacks created_at. The following entries are one byte over the size limit, blank in the
    // title, and a link to a good seed.
    write_text(
        queue / "01ARZ3NDEKTSV4RRFFQ69G5FB1.json",
        R"({"version":2,"title":"t","what_happened":"w","why_it_mattered":"","open_questions":[],"agent":"codex"})");
    write_text(queue / "01ARZ3NDEKTSV4RRFFQ69G5FB2.json", std::string(kMaxSeedBytes + 1, ' '));
    write_text(
        queue / "01ARZ3NDEKTSV4RRFFQ69G5FB3.json",
        R"({"version":2,"title":" ","what_happened":"w","why_it_mattered":"","open_questions":[],"created_at":"c","agent":"codex"})");
    fs::create_symlink(queue / "01ARZ3NDEKTSV4RRFFQ69G5FB0.json",
                       queue / "01ARZ3NDEKTSV4RRFFQ69G5FB4.json");
    write_text(queue / "short.json", ok);
    auto q = read_queue(queue);
    ASSERT_EQ(q.size(), 2u);
    // The order is by the bytes of the name, where capitals sort before small letters, so the
    // lower-case id comes last.
    EXPECT_EQ(q[0].first, "01ARZ3NDEKTSV4RRFFQ69G5FB0");
    EXPECT_EQ(q[1].first, "01arz3ndektsv4rrffq69g5fa0");
    // Counts the two good seeds and the three unusable regular files with ULID names. The link and
    // short.json are left out.
    EXPECT_EQ(count_seeds(queue).value(), 5u);
    EXPECT_EQ(count_seeds(tmp.path / "missing").value(), 0u);
}

TEST_F(Queue, MarkerWritersAndWithdrawal) {
    // Clearing a marker that was never written is a success, not an error.
    ASSERT_TRUE(clear_owner(data));
    ASSERT_TRUE(write_owner(data, owner()));
    EXPECT_EQ(read_text(data / "stories-sources.enabled"), kTenant + "/" + kMember + "\n");
    EXPECT_EQ(mode_of(data / "stories-sources.enabled"), 0600u);
    ASSERT_TRUE(set_hook_owner(data, owner()));
    EXPECT_EQ(read_marker(hook_marker(data)), owner());
    ASSERT_TRUE(set_hook_owner(data, std::nullopt));
    EXPECT_FALSE(fs::exists(hook_marker(data)));
    ASSERT_TRUE(set_hook_owner(data, owner()));
    ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    // Withdrawing takes away both markers and the queue with the seed in it.
    ASSERT_TRUE(withdraw_owner(data, owner()));
    EXPECT_FALSE(fs::exists(hook_marker(data)));
    EXPECT_FALSE(fs::exists(sources_marker(data)));
    EXPECT_FALSE(fs::exists(queue));
    // A second withdrawal finds nothing left and still succeeds, so a caller may repeat it.
    ASSERT_TRUE(withdraw_owner(data, owner()));
    ASSERT_TRUE(write_owner(data, owner()));
    ASSERT_TRUE(clear_owner(data));
    EXPECT_FALSE(fs::exists(sources_marker(data)));
    // The root path has no last part to name the file after, so the write is refused with a
    // message of its own.
    EXPECT_EQ(write_atomic("/", "x").error().text, "no file name");
}

TEST_F(Queue, NextWriteClearsWhatACrashedWriteLeft) {
    using namespace std::chrono_literals;
    fs::create_directories(queue);
    fs::path outside = tmp.path / "outside";
    write_text(outside, "member's file");
    struct Plant {
        fs::path path;
        // Age tells a dead write from a running one: 120 s old is cleared, 0 s old is kept.
        std::chrono::seconds age;
        bool link;
        bool stays;
        const char* what;
    };
    // The names matter as much as the age. notes.json and the hook marker aged just as long, but
    // the two writes below have no business with their leftovers.
    const Plant plants[] = {
        {queue / ".01ARZ3NDEKTSV4RRFFQ69G5FAV.json.tmp-abcdefghij12", 120s, false, false,
         "a seed write that died"},
        {queue / ".01ARZ3NDEKTSV4RRFFQ69G5FB0.json.tmp-abcdefghij12", 0s, false, true,
         "a seed write in progress"},
        {queue / ".01ARZ3NDEKTSV4RRFFQ69G5FB1.json.tmp-abcdefghij12", 120s, true, false,
         "a link where a leftover would be"},
        {queue / ".notes.json.tmp-abcdefghij12", 120s, false, true, "not a seed's"},
        {data / ".stories-sources.enabled.tmp-abcdefghij12", 120s, false, false,
         "a marker write that died"},
        {data / ".stories-sources.enabled.tmp-0123456789ab", 0s, false, true,
         "a marker write in progress"},
        {data / ".stories-hook.enabled.tmp-abcdefghij12", 120s, false, true,
         "another file's, not written here"},
    };
    for (const auto& p : plants) {
        if (p.link)
            fs::create_symlink(outside, p.path);
        else
            write_text(p.path, "half a write");
        // Sets the age after the entry is made, as creating it would reset the time.
        story_test::age_by(p.path, p.age);
    }
    // Leftovers lie in the data folder and in the queue, so the test writes one marker and one
    // seed before it looks at either.
    ASSERT_TRUE(write_owner(data, owner()));
    ASSERT_TRUE(write_seed(data, owner(), good_seed()));
    for (const auto& p : plants)
        EXPECT_EQ(fs::exists(fs::symlink_status(p.path)), p.stays) << p.what;
    // The planted link itself must go while the file it points to keeps its text.
    EXPECT_EQ(read_text(outside), "member's file");
    EXPECT_EQ(read_queue(queue).size(), 1u);
}

TEST_F(Queue, EightTakenIdsGiveUp) {
    mark(kTenant + "/" + kMember + "\n");
    // A fixed clock and fixed random bytes give the same id on every attempt. The first write
    // takes that id, so the second can find no free one and has to stop with an error instead of
    // looping or overwriting.
    auto fixed = [] { return std::array<std::uint8_t, 10>{}; };
    auto clock = [] { return std::uint64_t{1000}; };
    ASSERT_TRUE(write_seed_with(data, owner(), good_seed(), clock, fixed));
    auto r = write_seed_with(data, owner(), good_seed(), clock, fixed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io.text, "could not pick a free seed id");
    EXPECT_EQ(r.error().io.code, EEXIST);
}

TEST_F(Queue, ConcurrentProcessesKeepEverySeedAndTheLimit) {
    mark(kTenant + "/" + kMember + "\n");
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; ++k) {
        pid_t pid = ::fork();
        // The child leaves through _exit, which skips the destructors. A normal return would let
        // the child's copy of the fixture clean up the folder its siblings still use.
        if (pid == 0) {
            // Travels back as the exit status, which holds 0 to 255, so the 20 attempts of a child
            // fit.
            int saved = 0;
            for (int i = 0; i < 20; ++i)
                if (write_seed(data, owner(), good_seed())) ++saved;
            ::_exit(saved);
        }
        kids.push_back(pid);
    }
    int total = 0;
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        total += WEXITSTATUS(status);
    }
    // 4 processes with 20 attempts make 80, of which 50 may succeed. An equal count of files shows
    // that no reported seed was overwritten and that the limit held between processes, not just
    // within one.
    EXPECT_EQ(total, 50);
    EXPECT_EQ(count_seeds(queue).value(), 50u);
    EXPECT_EQ(read_queue(queue).size(), 50u);
}

// The queue's lock file is opened like the program's other files: a planted
// link creates nothing where it points and a pipe is refused, not waited on.
TEST_F(Queue, LockFileRefusesLinksAndPipes) {
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    const fs::path lock = data / "stories-sources.lock";
    const fs::path target = tmp.path / "planted";
    // The target doesn't exist, so an open that followed the link with leave to create would make
    // it. The check below looks for exactly that.
    fs::create_symlink(target, lock);
    EXPECT_FALSE(QueueLock::acquire(data).has_value());
    EXPECT_FALSE(fs::exists(target));
    fs::remove(lock);
    // Opening a pipe can block until someone opens its other end, so a missing refusal would show
    // up as a hanging test.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_FALSE(QueueLock::acquire(data).has_value());
    fs::remove(lock);
    // With the planted entries gone the same folder gives a lock, so the refusals above were about
    // the entries and not the folder.
    EXPECT_TRUE(QueueLock::acquire(data).has_value());
    EXPECT_EQ(mode_of(lock), 0600u);
}
