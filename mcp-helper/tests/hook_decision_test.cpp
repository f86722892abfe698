// The Stop hook's decision, driven in-process with scripted probes: every
// silent reason, what each outcome leaves in asked.json, and the block.
#include <gtest/gtest.h>

#include <limits>

#include "helpers.h"
#include "hook.h"
#include "lib.h"

using namespace tolm::mcp;
using namespace mcp_test;
using nlohmann::json;

namespace {

// A fixed clock, so that every age in these tests is exact.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kCwd = "/home/m/src/widgets";
const std::string kPrompt =
    R"({"type":"user","message":{"role":"user","content":"please fix it"}})";

// Holds a setup in which the decision is to block, so each test changes just what it is about. The
// order of the fields matters: member and transcript need tmp, and the two keys need member.
class HookDecisionTest : public ::testing::Test {
  protected:
    TempDir tmp;
    Member member{tmp.path};
    FakeProbes probes;
    HookContext ctx;
    fs::path transcript = tmp.path / "session.jsonl";
    std::string branch_key = member.key("branchwork:github.com/acme/widgets|feature/login");
    std::string pr_key = member.key("pr:github.com/acme/widgets#42");

    void SetUp() override {
        ctx.data_dir = member.data;
        ctx.probes = &probes;
        ctx.now = kNow;
        // Three prompts are just enough to pass the few_prompts check. Each line ends in a line
        // feed because count_member_prompts does not count a last line without one.
        write_text(transcript, kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n");
    }
    std::string input(const std::string& cwd = kCwd) {
        return json{{"session_id", "s"},
                    {"transcript_path", transcript.string()},
                    {"cwd", cwd},
                    {"stop_hook_active", false}}
            .dump();
    }
    // Folds a decision into one word, "block" or the silent reason, so the block's long message is
    // not compared here.
    std::string decide(const std::string& in) {
        HookDecision d = stop_decision(in, ctx);
        return d.block ? "block" : d.text;
    }
    std::string decide() { return decide(input()); }
    bool asked_exists() { return fs::exists(member.notes / "asked.json"); }
};

}  // namespace

// A wrong type, a repeated key or a second value after the first makes the input malformed, even
// where the field is not needed yet. White space around the object is fine, as the last check
// shows.
TEST_F(HookDecisionTest, MalformedInputs) {
    for (std::string in : {std::string(""), std::string("[]"), std::string("{"),
                           std::string("null"), std::string(R"({"stop_hook_active":null})"),
                           std::string(R"({"stop_hook_active":"true"})"),
                           std::string(R"({"cwd":1})"), std::string(R"({"transcript_path":[]})"),
                           std::string(R"({"cwd":"/a","cwd":"/b"})"), std::string("{} {}")})
        EXPECT_EQ(decide(in), "malformed") << in;
    EXPECT_EQ(decide(R"( {"stop_hook_active":true} )"), "stop_hook_active");
}

TEST_F(HookDecisionTest, ChecksBeforeTheRepositoryInOrder) {
    ctx.entrypoint = "sdk-cli";
    EXPECT_EQ(decide(), "headless");
    // The trailing space makes this a different entrypoint, so the comparison is exact and the
    // stop is judged as usual.
    ctx.entrypoint = "sdk-cli ";
    EXPECT_EQ(decide(), "block");
    // The block just above recorded its ask. Without this removal the cases below would find
    // asked.json and fail.
    fs::remove_all(member.notes / "asked.json");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string in;
        std::string want;
    };
    // Each case spoils one thing and names the reason expected for it. In "no cwd" the transcript
    // path does not exist either, and "transcript" wins over "malformed", which fixes the order of
    // those two checks.
    std::vector<Case> cases = {
        {"no data dir", [&] { ctx.data_dir.reset(); }, input(), "off"},
        {"no sources marker", [&] { fs::remove(member.data / "stories-sources.enabled"); }, input(),
         "off"},
        {"no hook marker", [&] { fs::remove(member.data / "stories-hook.enabled"); }, input(),
         "hook_off"},
        {"hook marker of another member",
         [&] { write_text(member.data / "stories-hook.enabled", kTenant + "/" + kOther + "\n"); },
         input(), "hook_off"},
        {"no salt", [&] { fs::remove(member.notes / "salt"); }, input(), "no_salt"},
        {"no transcript path", [] {}, json{{"cwd", kCwd}, {"transcript_path", nullptr}}.dump(),
         "malformed"},
        {"missing transcript", [&] { fs::remove(transcript); }, input(), "transcript"},
        {"two prompts", [&] { write_text(transcript, kPrompt + "\n" + kPrompt + "\n"); }, input(),
         "few_prompts"},
        {"relative cwd", [] {}, input("src/widgets"), "malformed"},
        {"empty cwd", [] {}, input(""), "malformed"},
        {"no cwd", [] {}, json{{"transcript_path", "/x"}}.dump(), "transcript"},
        {"not a repo", [&] { probes.branch.reset(); }, input(), "not_repo"},
        {"detached", [&] { probes.branch = "HEAD"; }, input(), "trunk"},
        {"main", [&] { probes.branch = "main"; }, input(), "trunk"},
        {"no origin", [&] { probes.origin.reset(); }, input(), "no_origin"},
        {"local origin", [&] { probes.origin = "/srv/git/widgets"; }, input(), "no_origin"},
    };
    for (auto& c : cases) {
        SetUp();
        // Built on the same root to put back the markers and the salt that an earlier case removed
        // or changed.
        Member fresh(tmp.path);
        probes = FakeProbes{};
        // SetUp leaves entrypoint as it is, so it has to be cleared here.
        ctx.entrypoint.reset();
        c.arrange();
        EXPECT_EQ(decide(c.in), c.want) << c.name;
        // These outcomes must leave no trace: no asked.json and no pull request lookup.
        EXPECT_FALSE(asked_exists()) << c.name;
        EXPECT_EQ(probes.pr_calls, 0) << c.name;
    }
    // The transcript is read before the folder is judged.
    SetUp();
    probes = FakeProbes{};
    write_text(transcript, kPrompt + "\n");
    EXPECT_EQ(decide(input("relative")), "few_prompts");
}

TEST_F(HookDecisionTest, BusyAskedSeenAndThrottledWriteNothing) {
    {
        // Held to the end of this block only, so the decisions further down can take the lock.
        auto held = AskedLock::try_lock(member.notes);
        EXPECT_EQ(decide(), "busy");
    }
    Asked doc;
    doc.keys[branch_key].asked_at = kNow - 100;
    ASSERT_TRUE(write_asked(member.notes, doc));
    const std::string before = read_text(member.notes / "asked.json");
    EXPECT_EQ(decide(), "asked");
    doc.keys.clear();
    // A lookup is due again after 1800 seconds. At 1799 the branch is throttled, and at exactly
    // 1800, set near the end of this test, it goes through.
    doc.keys[branch_key].last_pr_check_at = kNow - 1799;
    ASSERT_TRUE(write_asked(member.notes, doc));
    EXPECT_EQ(decide(), "throttled");
    // A check stamp a minute ahead of the clock is still believed and throttles as well.
    doc.keys[branch_key].last_pr_check_at = kNow + 60;
    ASSERT_TRUE(write_asked(member.notes, doc));
    EXPECT_EQ(decide(), "throttled");
    // The throttling stamp is still in asked.json, so "seen" here shows that the notes are
    // consulted before the throttle.
    write_text(member.notes / "notes.json", notes_json("\"" + branch_key + "\"", ""));
    EXPECT_EQ(decide(), "seen");
    EXPECT_EQ(probes.pr_calls, 0);
    // Compares with the last document this test wrote, so neither "throttled" nor "seen" changed
    // the file.
    EXPECT_EQ(read_asked(member.notes), doc);
    doc.keys[branch_key].last_pr_check_at = kNow - 1800;
    ASSERT_TRUE(write_asked(member.notes, doc));
    fs::remove(member.notes / "notes.json");
    EXPECT_EQ(decide(), "block");
}

// A check time no clock of this program can have written (before 1970, past
// the year 9999, or so low that the age would overflow) counts as none: the
// branch is looked up again and the stamp mended, instead of staying
// throttled for ever.
TEST_F(HookDecisionTest, AnImpossibleCheckTimeDoesNotThrottle) {
    const std::int64_t low = std::numeric_limits<std::int64_t>::min();
    // low + kNow is chosen for the subtraction: kNow - (low + kNow) is 2^63, one more than the
    // type can hold. 253402300800 is the first second of the year 10000.
    for (std::int64_t damaged :
         {low, low + 1, low + kNow, std::int64_t{-1}, std::int64_t{253402300800},
          std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(damaged);
        fs::remove(member.notes / "asked.json");
        Asked doc;
        doc.keys[branch_key].last_pr_check_at = damaged;
        ASSERT_TRUE(write_asked(member.notes, doc));
        EXPECT_EQ(decide(), "block");
        EXPECT_EQ(read_asked(member.notes).keys[branch_key].last_pr_check_at, kNow);
    }
}

// Once the lookup has been made, its time is recorded whatever the answer, even a failure, so the
// next stop is throttled. The state is compared exactly, so "open" is not taken as open, and a
// pull request whose address lacks its own number counts as none.
TEST_F(HookDecisionTest, PullRequestLookupOutcomesRecordTheCheck) {
    struct Case {
        const char* name;
        PrAnswer pr;
        std::string want;
    } cases[] = {
        {"no pr", {PrAnswer::Kind::NoPr, 0, "", ""}, "no_pr"},
        {"gh failed", {PrAnswer::Kind::Failed, 0, "", ""}, "gh"},
        {"closed",
         {PrAnswer::Kind::Found, 42, "CLOSED", "https://github.com/acme/widgets/pull/42"},
         "pr_closed"},
        {"lower-case open",
         {PrAnswer::Kind::Found, 42, "open", "https://github.com/acme/widgets/pull/42"},
         "pr_closed"},
        {"url without number",
         {PrAnswer::Kind::Found, 42, "OPEN", "https://github.com/acme/widgets"},
         "no_pr"},
        {"url of another number",
         {PrAnswer::Kind::Found, 42, "OPEN", "https://github.com/acme/widgets/pull/43"},
         "no_pr"},
    };
    for (const auto& c : cases) {
        Asked old;
        // One second past the limit for a check, so the write that records the lookup must also
        // prune this entry while keeping the recent ask beside it.
        old.keys["k-stale"].last_pr_check_at = kNow - 86'401;
        old.keys["k-kept"].asked_at = kNow - 5;
        ASSERT_TRUE(write_asked(member.notes, old));
        probes.pr = c.pr;
        EXPECT_EQ(decide(), c.want) << c.name;
        Asked doc = read_asked(member.notes);
        EXPECT_FALSE(doc.keys.contains("k-stale")) << c.name;
        EXPECT_TRUE(doc.keys.contains("k-kept")) << c.name;
        // Only the check time is set. The ask stays empty, so the branch can still lead to a block
        // later.
        EXPECT_EQ(doc.keys[branch_key], (AskedEntry{std::nullopt, kNow})) << c.name;
        EXPECT_TRUE(doc.tickets.empty());
    }
}

// The pull request may be known from asked.json, from the notes' seen list or skipped keys, or
// from a queued seed. In each case the branch gets an ask stamp too, which settles later stops
// without a lookup, and no ticket is made because nobody is asked.
TEST_F(HookDecisionTest, KnownPullRequestIsSeenAndMarksTheBranch) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"asked before",
         [&] {
             Asked d;
             d.keys[pr_key].asked_at = kNow - 1000;
             // ASSERT_TRUE returns from the lambda only, so after a failure here the loop goes on
             // to decide().
             ASSERT_TRUE(write_asked(member.notes, d));
         }},
        {"in the notes' seen list",
         [&] {
             write_text(member.notes / "notes.json", notes_json("\"x\",\"" + pr_key + "\"", ""));
         }},
        {"skipped in the notes",
         [&] {
             write_text(member.notes / "notes.json",
                        notes_json("", "\"" + pr_key + "\":1700000000"));
         }},
        {"queued seed",
         [&] {
             tolm::story_seeds::Seed s;
             s.title = "t";
             s.what_happened = "w";
             s.created_at = "c";
             s.story_key = pr_key;
             ASSERT_TRUE(tolm::story_seeds::write_seed(member.data, owner(), s));
         }},
    };
    for (const auto& c : cases) {
        // Clears all the places that may know the key, so that only the one the case arranges can
        // answer.
        fs::remove(member.notes / "asked.json");
        fs::remove(member.notes / "notes.json");
        fs::remove_all(member.queue);
        c.arrange();
        EXPECT_EQ(decide(), "seen") << c.name;
        Asked doc = read_asked(member.notes);
        EXPECT_EQ(doc.keys[branch_key], (AskedEntry{kNow, kNow})) << c.name;
        EXPECT_TRUE(doc.tickets.empty()) << c.name;
    }
    // A notes file that is not JSON, or lists the key elsewhere, knows nothing.
    fs::remove(member.notes / "asked.json");
    fs::remove_all(member.queue);
    write_text(member.notes / "notes.json", R"({"seen":{"k":1},"notes":[")" + pr_key + R"("]})");
    EXPECT_EQ(decide(), "block");
}

// A block stamps the branch and the pull request and leaves a ticket for each folder the seed may
// come from. The old ticket for the project folder is replaced, while the one for /elsewhere
// stays, so three remain, with the new ones last.
TEST_F(HookDecisionTest, BlockRecordsAskAndTickets) {
    Asked old;
    std::string project_ticket = member.key("cwd:/home/m/src");
    old.tickets.push_back(Ticket{project_ticket, "k-old-work", "k-old", 1, kNow - 60});
    old.tickets.push_back(Ticket{member.key("cwd:/elsewhere"), "w", "k-x", 2, kNow - 30});
    ASSERT_TRUE(write_asked(member.notes, old));
    // Ends in "/" while project_ticket was made without it, so the two match only if the slash is
    // dropped.
    ctx.project_dir = "/home/m/src/";
    HookDecision d = stop_decision(input(kCwd + "/"), ctx);
    ASSERT_TRUE(d.block);
    EXPECT_EQ(d.text, block_message(42, pr_key));
    Asked doc = read_asked(member.notes);
    EXPECT_EQ(doc.keys[branch_key], (AskedEntry{kNow, kNow}));
    // The pull request gets no check stamp, since lookups are throttled by branch.
    EXPECT_EQ(doc.keys[pr_key], (AskedEntry{kNow, std::nullopt}));
    ASSERT_EQ(doc.tickets.size(), 3u);
    EXPECT_EQ(doc.tickets[0].cwd, member.key("cwd:/elsewhere"));
    // The working folder's key drops its trailing "/", the same way the seed tool makes it.
    EXPECT_EQ(doc.tickets[1], (Ticket{member.key("cwd:" + kCwd), branch_key, pr_key, 42, kNow}));
    EXPECT_EQ(doc.tickets[2], (Ticket{project_ticket, branch_key, pr_key, 42, kNow}));
    // Once asked, the branch stays quiet.
    EXPECT_EQ(decide(), "asked");
    // Still one, from the block itself: the "asked" answer came without another lookup.
    EXPECT_EQ(probes.pr_calls, 1);
}

TEST_F(HookDecisionTest, ProjectDirEqualToCwdMakesOneTicket) {
    ctx.project_dir = kCwd;
    ASSERT_EQ(decide(), "block");
    EXPECT_EQ(read_asked(member.notes).tickets.size(), 1u);
    // The project folder earns a second ticket only when it is an absolute path other than the
    // working folder. Relative and empty values are ignored.
    EXPECT_EQ(extra_ticket_dir(std::string("relative"), kCwd), std::nullopt);
    EXPECT_EQ(extra_ticket_dir(std::string(""), kCwd), std::nullopt);
    EXPECT_EQ(extra_ticket_dir(std::string("/p"), kCwd), "/p");
}

// A folder in place of asked.json makes the write fail. The stop must then pass silently, because
// a block that is not recorded would be repeated at each stop.
TEST_F(HookDecisionTest, UnwritableAskedTurnsTheBlockSilent) {
    fs::create_directory(member.notes / "asked.json");
    EXPECT_EQ(decide(), "write");
    EXPECT_TRUE(fs::is_directory(member.notes / "asked.json"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(member.notes)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Lists everything in the folder, so a temporary file left by the failed write would show up
    // here.
    EXPECT_EQ(left, (std::vector<std::string>{"asked.json", "asked.lock", "salt"}));
    // Nothing was recorded, so the next stop runs the same checks again.
    EXPECT_EQ(decide(), "write");
    // Two decisions made two lookups, as no check time could be stored to throttle the second.
    EXPECT_EQ(probes.pr_calls, 2);
}

TEST(HookMessage, BlockTextAndJson) {
    const std::string key = "k-0123456789abcdef0123456789abcdef";
    std::string msg = block_message(7, key);
    // The wording is spelled out in full, so a change to the text of block_message has to be made
    // here too.
    const std::string head =
        "tolm: this branch has pull request #7, so this is a good moment to save the work as a "
        "story seed while you "
        "still know why it was done. If nothing here is worth telling colleagues about, just "
        "finish; tolm won't ask "
        "again for this work.\n\n";
    const std::string tail =
        "\n\nAlso pass `via`: \"hook\", `story_key`: \"" + key + "\" and `pr_number`: 7.";
    EXPECT_EQ(msg, head + std::string(tolm::story_seeds::STORY_SEED_PROMPT) + tail);
    // The quote and the line feed must come out escaped, which keeps the JSON on one line. A
    // silent decision yields no JSON at all.
    auto j = decision_json(HookDecision{true, "a\"b\nc"});
    EXPECT_EQ(j, R"({"decision":"block","reason":"a\"b\nc"})");
    EXPECT_FALSE(decision_json(HookDecision::silent("off")));
}

// Opening a pipe for reading normally waits for a writer, and none ever comes here, so a blocking
// open would hang the test. A notes pipe counts as knowing nothing, a transcript pipe as having no
// prompts, and a salt pipe as no salt.
TEST_F(HookDecisionTest, PipesInPlaceOfFilesNeverHoldUpTheStop) {
    ASSERT_EQ(::mkfifo((member.notes / "notes.json").c_str(), 0600), 0);
    EXPECT_EQ(decide(), "block");
    fs::remove(transcript);
    ASSERT_EQ(::mkfifo(transcript.c_str(), 0600), 0);
    EXPECT_EQ(decide(), "few_prompts");  // read as empty, not waited on
    // The transcript is still a pipe at this point, so "no_salt" also shows that the salt is
    // checked before the prompts are counted.
    fs::remove(member.notes / "salt");
    ASSERT_EQ(::mkfifo((member.notes / "salt").c_str(), 0600), 0);
    EXPECT_EQ(decide(), "no_salt");
}
