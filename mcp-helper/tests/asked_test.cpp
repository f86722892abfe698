// asked.json, its lock and pruning, and the hook's decision log.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <limits>

#include "helpers.h"
#include "hook.h"
#include "lib.h"

using namespace tolm::mcp;
using namespace mcp_test;

namespace {

// kA sorts before kB, so a test can insert them the other way round and see the order restored.
const std::string kA = "k-aa000000000000000000000000000000";
const std::string kB = "k-ab000000000000000000000000000000";

}  // namespace

// Stamps that are not set are left out, and an entry with neither becomes {}. The keys go in as
// kB, kA, "k-b" and come out in byte order, since "k-aa" < "k-ab" < "k-b". Tickets keep their
// place, and a negative asked_at is written as it is; judging stamps is left to pruning. Reading
// the text back must give an equal document.
TEST(AskedFile, WrittenCompactInKeyOrder) {
    Asked doc;
    doc.keys[kB].asked_at = 5;
    doc.keys[kA].last_pr_check_at = 7;
    doc.keys["k-b"];
    doc.tickets.push_back(Ticket{"k-c", "k-w", kA, 42, -3});
    EXPECT_EQ(
        asked_to_json(doc),
        R"({"keys":{"k-aa000000000000000000000000000000":{"last_pr_check_at":7},)"
        R"("k-ab000000000000000000000000000000":{"asked_at":5},"k-b":{}},)"
        R"("tickets":[{"cwd":"k-c","work":"k-w","story_key":"k-aa000000000000000000000000000000","pr_number":42,"asked_at":-3}]})");
    EXPECT_EQ(asked_to_json(Asked{}), R"({"keys":{},"tickets":[]})");
    EXPECT_EQ(asked_from_json(asked_to_json(doc)), doc);
}

TEST(AskedFile, ReadRules) {
    struct Case {
        std::string text;
        bool usable;
    } cases[] = {
        {R"({})", true},
        {R"({"keys":{"x":{"asked_at":null,"last_pr_check_at":3,"future":1}},"other":[]})", true},
        {R"({"tickets":[{"cwd":"c","work":"w","story_key":"s","asked_at":1}]})", false},
        {R"({"tickets":[{"cwd":"c","work":"w","story_key":"s","pr_number":-1,"asked_at":1}]})",
         false},
        {R"({"tickets":[{"cwd":"c","work":"w","story_key":"s","pr_number":1.5,"asked_at":1}]})",
         false},
        {R"({"tickets":[{"cwd":"c","work":"w","story_key":"s","pr_number":1,"asked_at":1.0}]})",
         false},
        {R"({"keys":{"x":{"asked_at":"1"}}})", false},
        {R"({"keys":{"x":{"asked_at":1},"x":{}}})", false},
        {R"({"keys":[]})", false},
        {R"([])", false},
        {R"({"keys":{}} x)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asked_from_json(c.text).has_value(), c.usable) << c.text;
}

TEST(AskedFile, ReadAskedFallsBackToEmpty) {
    TempDir t;
    EXPECT_EQ(read_asked(t.path), Asked{});
    Asked doc;
    doc.keys[kA].asked_at = 1;
    // A file of exactly 4 MiB is read; one byte more reads as empty.
    std::string body = asked_to_json(doc);
    // The spaces go in just before the closing brace, so the text stays valid JSON for the same
    // document and only its size changes.
    body.insert(body.size() - 1, std::string(4194304 - body.size(), ' '));
    ASSERT_EQ(body.size(), 4194304u);
    write_text(t.path / "asked.json", body);
    EXPECT_EQ(read_asked(t.path), doc);
    // Now 4194305 bytes and still valid JSON, so the empty result can only come from the size
    // limit.
    body.insert(body.size() - 1, " ");
    write_text(t.path / "asked.json", body);
    EXPECT_EQ(read_asked(t.path), Asked{});
    write_text(t.path / "real.json", asked_to_json(doc));
    fs::remove(t.path / "asked.json");
    // The link leads to a readable, valid document, so reading it as empty shows that the link
    // itself is refused.
    fs::create_symlink(t.path / "real.json", t.path / "asked.json");
    EXPECT_EQ(read_asked(t.path), Asked{});
    fs::remove(t.path / "asked.json");
    ASSERT_TRUE(write_asked(t.path, doc));
    EXPECT_EQ(mode_of(t.path / "asked.json"), 0600u);
    EXPECT_EQ(read_asked(t.path), doc);
}

// A leftover temporary file is removed only if it carries this file's own prefix and is old
// enough. Of the three, 120 seconds old with the right prefix goes, a fresh one stays because
// another process may still be writing it, and an equally old one for notes.json is left alone.
TEST(AskedFile, WriteClearsWhatACrashedWriteLeft) {
    using namespace std::chrono_literals;
    TempDir t;
    const std::pair<std::string, std::chrono::seconds> dead{".asked.json.tmp-abcdefghij12", 120s};
    const std::pair<std::string, std::chrono::seconds> live{".asked.json.tmp-0123456789ab", 0s};
    const std::pair<std::string, std::chrono::seconds> other{".notes.json.tmp-abcdefghij12", 120s};
    for (const auto& [name, age] : {dead, live, other}) {
        write_text(t.path / name, "{\"keys\":");
        story_test::age_by(t.path / name, age);
    }
    Asked doc;
    doc.keys[kA].asked_at = 1;
    ASSERT_TRUE(write_asked(t.path, doc));
    EXPECT_EQ(read_asked(t.path), doc);
    EXPECT_FALSE(fs::exists(t.path / dead.first)) << "a write that died";
    EXPECT_TRUE(fs::exists(t.path / live.first)) << "a write in progress";
    EXPECT_TRUE(fs::exists(t.path / other.first)) << "another file's";
}

// Each limit is tested on both sides. An ask is kept for 365 days: 100,000,000 - 68,464,000 =
// 31,536,000 seconds, which is 365 * 86,400, and one second more drops it. A check without an ask
// is kept for 86,400 seconds and a ticket for 7,200, both inclusive.
TEST(AskedFile, PruneBoundaries) {
    const std::int64_t now = 100'000'000;
    Asked doc;
    doc.keys["asked-old"].asked_at = 68'463'999;
    doc.keys["asked-kept"].asked_at = 68'464'000;
    doc.keys["looked-kept"].last_pr_check_at = now - 86'400;
    doc.keys["looked-old"].last_pr_check_at = now - 86'401;
    // A check stamp slightly ahead of now is kept, whereas the entry below, with no stamp at all,
    // is dropped.
    doc.keys["future"].last_pr_check_at = now + 50;
    doc.keys["bare"];
    // Impossible stamps count as none, and no age overflows.
    const std::int64_t low = std::numeric_limits<std::int64_t>::min();
    const std::int64_t high = std::numeric_limits<std::int64_t>::max();
    // Subtracting a value this low from now would overflow a signed 64-bit integer, so the stamp
    // has to be ruled out before an age is computed.
    doc.keys["damaged-check"].last_pr_check_at = low + 5;
    doc.keys["damaged-asked"].asked_at = low;
    doc.keys["damaged-asked-far"] = AskedEntry{high, std::nullopt};
    // The ask of -1 counts as none, but the check ten seconds ago is good and keeps the entry
    // alive.
    doc.keys["damaged-asked-looked"] = AskedEntry{-1, now - 10};
    doc.tickets = {Ticket{"a", "w", kA, 1, now - 7200}, Ticket{"b", "w", kA, 1, now - 7201},
                   Ticket{"c", "w", kA, 1, low + 1}, Ticket{"d", "w", kA, 1, high}};
    prune_asked(doc, now);
    std::vector<std::string> names;
    for (const auto& [n, e] : doc.keys) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"asked-kept", "damaged-asked-looked", "future",
                                               "looked-kept"}));
    ASSERT_EQ(doc.tickets.size(), 1u);
    EXPECT_EQ(doc.tickets[0].cwd, "a");
}

TEST(AskedFile, PruneCaps) {
    const std::int64_t now = 100'000'000;
    Asked doc;
    // Makes 4001 names, k10000 to k14000, one more than the cap. Their stamps are recent, so age
    // removes none of them.
    for (int i = 0; i < 4001; ++i) doc.keys["k" + std::to_string(10000 + i)].asked_at = now - 10;
    doc.keys["k10500"].asked_at = now - 20;  // the oldest stamp goes
    prune_asked(doc, now);
    EXPECT_EQ(doc.keys.size(), 4000u);
    EXPECT_FALSE(doc.keys.contains("k10500"));
    // Equal stamps: the first name in byte order goes.
    doc.keys["k10500"].asked_at = now - 10;
    prune_asked(doc, now);
    EXPECT_FALSE(doc.keys.contains("k10000"));
    // All 70 tickets have the same stamp, so position decides: the first six, "0" to "5", go and
    // 64 remain, starting with "6".
    for (int i = 0; i < 70; ++i) doc.tickets.push_back(Ticket{std::to_string(i), "w", kA, 1, now});
    prune_asked(doc, now);
    ASSERT_EQ(doc.tickets.size(), 64u);
    EXPECT_EQ(doc.tickets.front().cwd, "6");
}

TEST(AskedLockTest, TryLockFailsWhileHeldWaitLockWaits) {
    TempDir t;
    auto held = AskedLock::try_lock(t.path);
    ASSERT_TRUE(held);
    EXPECT_EQ(mode_of(t.path / "asked.lock"), 0600u);
    // This attempt comes from the same process as the holder, so the lock must conflict between
    // two holders and not just between two processes.
    EXPECT_FALSE(AskedLock::try_lock(t.path));
    { auto moved = std::move(*held); }
    // The lock was moved into the block above and released at its end. Each temporary lock here is
    // likewise freed at the end of its own statement, which lets the waiting call return.
    EXPECT_TRUE(AskedLock::try_lock(t.path));
    EXPECT_TRUE(AskedLock::wait_lock(t.path));
    EXPECT_FALSE(AskedLock::try_lock(t.path / "missing"));
}

TEST(HookLog, LinesRotationAndNonFiles) {
    TempDir t;
    fs::path log = t.path / "stories-hook.log";
    log_decision(t.path, HookDecision::silent("few_prompts"), 0);
    // A block is logged without a reason, and its message text does not reach the log.
    log_decision(t.path, HookDecision{true, "msg"}, 1'700'000'000);
    EXPECT_EQ(read_text(log),
              "1970-01-01T00:00:00Z [stories] hook decision=silent reason=few_prompts\n"
              "2023-11-14T22:13:20Z [stories] hook decision=block\n");
    EXPECT_EQ(mode_of(log), 0600u);
    // At exactly 65536 bytes the log is still appended to. The line added next takes it past the
    // limit, so the call after that starts the file afresh and only its own line is left.
    write_text(log, std::string(65536, 'x'));
    log_decision(t.path, HookDecision::silent("off"), 0);
    EXPECT_EQ(
        fs::file_size(log),
        65536u +
            std::string("1970-01-01T00:00:00Z [stories] hook decision=silent reason=off\n").size());
    log_decision(t.path, HookDecision::silent("off"), 0);
    EXPECT_EQ(read_text(log), "1970-01-01T00:00:00Z [stories] hook decision=silent reason=off\n");
    // A link is removed, not followed; its target stays untouched.
    fs::remove(log);
    write_text(t.path / "target", "keep");
    fs::create_symlink(t.path / "target", log);
    log_decision(t.path, HookDecision::silent("off"), 0);
    EXPECT_EQ(read_text(t.path / "target"), "keep");
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(read_text(log), "1970-01-01T00:00:00Z [stories] hook decision=silent reason=off\n");
    // A folder of that name stays and nothing is logged.
    fs::remove(log);
    fs::create_directory(log);
    log_decision(t.path, HookDecision::silent("off"), 0);
    EXPECT_TRUE(fs::is_directory(log));
}
