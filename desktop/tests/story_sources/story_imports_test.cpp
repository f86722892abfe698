// The slow story-sources commands on a temporary HOME and data folder: their
// checks in order with the page's exact messages, the one-import rule, what
// each import brings into the snapshot, and the writer commands with stand-in
// agent runs.
#include "story_sources/imports.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "../work_notes/work_notes_test_util.h"
#include "chat_export_builder.h"
#include "work_notes/cli.h"
#include "work_notes/themes.h"
#include "work_notes/writeup.h"

namespace tolm::story_imports {
namespace {

using nlohmann::json;
using work_notes::agent::AgentCli;
using work_notes::agent::CodingAgent;
using work_notes::store::Sources;
using work_notes::store::testing::make_note;
using work_notes::store::testing::owner_a;
using work_notes::store::testing::owner_b;
using work_notes::store::testing::spit;

constexpr std::int64_t kNow = 1'741'161'600;  // 2025-03-05T08:00:00Z
// With kMember this names the same account as owner_a, so the default arguments of the helpers
// below get past the account check after a plain sign_in.
const std::string kTenant = "0AAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kMember = "0BBBBBBBBBBBBBBBBBBBBBBBBB";
// A well-formed id that isn't the one signed in. It gets past the id check, which "bad" and "x" do
// not, and so reaches the other-account refusal.
const std::string kOtherTenant = "0CCCCCCCCCCCCCCCCCCCCCCCCC";

// gh in process, answering every search with an empty list.
struct QuietGh : work_notes::import::GhRunner {
    std::function<void()> during;
    std::optional<std::string> run(const std::vector<std::string>&, const std::string&) override {
        if (during) during();
        return std::string("[]");
    }
};

// Reads from offset 0 with pread, so it doesn't matter where the writer left the file position,
// and that position isn't moved. It needs a seekable file, since pread fails on a pipe. An error
// ends the loop just as the end of the file does, and returns what was read so far.
std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

// The commands run in the test's own thread, and the seams call back into this object. A test can
// therefore change the account or a card in the middle of a command by setting a callback. The
// lambdas hold a pointer to the fixture, so nothing built from them may outlive it.
class StoryImports : public work_notes::store::testing::StoreTest {
  protected:
    fs::path home;
    std::string saved_home;
    // Held by pointer so that TearDown can destroy it before the base class cleans up the store.
    std::unique_ptr<StorySources> state;
    work_notes::store::testing::FakeRedactor terms;
    bool gh_found = false;
    // Runs when a command asks for the path of gh, which is in the middle of gathering. Tests use
    // it to sign out between two steps of one import.
    std::function<void()> while_gathering;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    // The agents whose readiness was asked about, in order. It shows which agent a command chose,
    // even when no run follows.
    std::vector<CodingAgent> asked;
    std::optional<std::string> tool_error;
    int scans = 0;
    // The filter of the latest scan, kept so that a test can see what the request was turned into.
    std::optional<chat_export::ScanFilter> scanned_filter;
    // What the stand-in agent is shown and answers.
    std::vector<std::string> prompts;
    // While this is empty, every agent run counts as failed, so a test that expects an answer has
    // to set it.
    std::function<work_notes::pr::BoundedRun()> agent_answer;

    void SetUp() override {
        // The base class goes first because root, used just below, has to be set up before the
        // home folder can be made inside it.
        StoreTest::SetUp();
        clock = kNow;
        home = root / "home";
        fs::create_directories(home);
        // getenv returns null when HOME is unset, and a std::string can't be built from null, so
        // the empty string is kept in that case.
        saved_home = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
        state = std::make_unique<StorySources>(std::optional<fs::path>(data));
        // Acme is the word to watch for in the tests below. Text that went through the word list
        // reads "a client" instead, so "Acme cache" becomes "a client cache".
        terms.terms = {{"Acme", "a client", "glossary_replace"}};
        // The runner sits in a seam shared beyond this fixture and captures this object, so
        // TearDown has to put the default back before the fixture goes away.
        work_notes::cli::seam().runner =
            [this](const std::string&, const std::vector<std::string>&, const fs::path&,
                   std::uint64_t, const work_notes::pr::EnvPairs&, bool, int stdin_fd) {
                // One entry is added for each run, an empty one if there is no input descriptor,
                // so the size of prompts is also the number of agent runs.
                prompts.push_back(stdin_fd >= 0 ? read_fd(stdin_fd) : std::string());
                return agent_answer ? agent_answer() : work_notes::pr::BoundedRun::failed();
            };
    }
    void TearDown() override {
        work_notes::cli::seam() = work_notes::cli::RunSeam{};
        state.reset();
        ::setenv("HOME", saved_home.c_str(), 1);
        StoreTest::TearDown();
    }

    Seams seams() {
        Seams s = Seams::of(nullptr);
        s.clock = [this] { return clock; };
        // The callback comes before the answer and also runs when gh is not found, so a test
        // doesn't need gh_found to step in here.
        s.gh_path = [this]() -> std::optional<fs::path> {
            if (while_gathering) while_gathering();
            return gh_found ? std::optional<fs::path>("/stand-in/gh") : std::nullopt;
        };
        s.gh = [](const fs::path&) -> std::unique_ptr<work_notes::import::GhRunner> {
            return std::make_unique<QuietGh>();
        };
        s.home = [this]() -> std::optional<fs::path> { return home; };
        // The real scan is copied out before the seam is replaced. The wrapper counts the call and
        // notes the filter, then reads the archive for real, so the export tests cover the scanner
        // as well.
        auto real_scan = s.scan;
        s.scan = [this, real_scan](const fs::path& p, const chat_export::ScanFilter& f,
                                   std::size_t keep, auto known, auto progress) {
            ++scans;
            scanned_filter = f;
            return real_scan(p, f, keep, std::move(known), std::move(progress));
        };
        s.progress = [this](std::uint64_t r, std::uint64_t t) { events.emplace_back(r, t); };
        // The path is made up and never started, because the runner installed in SetUp takes the
        // place of the process.
        s.ready = [this](CodingAgent a) -> std::expected<AgentCli, std::string> {
            asked.push_back(a);
            if (tool_error) return std::unexpected(*tool_error);
            return AgentCli{"/stand-in/agent", std::nullopt};
        };
        return s;
    }

    // Signs owner A in, with the word list loaded unless told otherwise.
    void sign_in(bool with_terms = true, const story_seeds::QueueOwner& who = owner_a()) {
        // Signing in builds a new Sources from the data folder, and that replaces the one in use.
        // Notes that a test put in the store without saving are lost at the next sign_in.
        auto s = Sources::sign_in(data, who, true, clock, env());
        ASSERT_TRUE(s.has_value()) << s.error();
        ASSERT_TRUE(s->store.ensure_salt().has_value());
        // Without this step terms stays empty, which the import commands report as a word list
        // that is still loading.
        if (with_terms)
            s->terms = std::make_shared<work_notes::store::testing::FakeRedactor>(terms);
        lock_recover(*state)->sources = std::move(*s);
    }
    void sign_out() { lock_recover(*state)->sources.reset(); }
    bool importing() { return lock_recover(*state)->importing; }
    // The lock is held just while the reference is taken. The reference is good until the next
    // sign_in or sign_out, and calling this while signed out is not allowed, as there is no object
    // to refer to.
    Sources& sources() { return *lock_recover(*state)->sources; }

    void pick(const fs::path& archive, const story_seeds::QueueOwner& who = owner_a()) {
        // The pick remembers who made it, which lets the command refuse an archive that another
        // member chose.
        lock_recover(*state)->picked = PickedExport{who, archive, 1};
    }

    Answer run_import(const std::string& tenant = kTenant) {
        // Asks for the last 30 days with both sessions and pull requests, so gh_path is reached
        // and while_gathering gets its turn.
        return import_earlier(*state, {30, true, true, false}, tenant, kMember, seams());
    }
    Answer run_export(std::int64_t to = kNow, const std::string& tenant = kTenant) {
        ExportRequest r;
        // Starting at zero puts every chat date since 1970 inside the range. The projects are left
        // unset, which the filter passes on as no choice of projects.
        r.from = 0;
        r.to = to;
        r.include_unfiled = true;
        r.tenant_id = tenant;
        r.member_id = kMember;
        return export_import(*state, r, seams());
    }

    // A Claude Code transcript with `prompts` member prompts, quiet for a day.
    void transcript(const std::string& name, int prompts_n) {
        std::string t;
        // The index is the last digit of the minute, so prompts_n may be at most 10. With 10, i
        // would reach 9 and give 07:09, and one more would make the invalid 07:010.
        for (int i = 0; i < prompts_n; ++i)
            t += json({{"type", "user"},
                       {"cwd", home.native()},
                       {"timestamp", "2025-03-04T07:0" + std::to_string(i) + ":00Z"},
                       {"message",
                        {{"role", "user"},
                         {"content", "Please make the Acme importer step " + std::to_string(i) +
                                         " handle empty files"}}}})
                     .dump() +
                 "\n";
        fs::path p = home / ".claude" / "projects" / "p" / name;
        spit(p, t);
        // Writing the file stamps it with the real time, which has nothing to do with the fixed
        // clock, so the time is set back after the write and not before.
        struct utimbuf times {
            kNow - 86'400, kNow - 86'400
        };
        ::utime(p.c_str(), &times);
    }

    fs::path small_export() {
        fs::path p = root / "export.zip";
        // EXPECT is used because the ASSERT macros return without a value and can't stand in a
        // function that returns a path.
        EXPECT_TRUE(chat_export_builder::write_zip(
            p, {{"conversations.json", chat_export_builder::claude_text(20'000)},
                {"users.json", "[]"}}));
        return p;
    }
};

// ---- Earlier work

TEST_F(StoryImports, ImportChecksComeInOrderAndAlwaysFreeTheFlag) {
    // The ids are checked before the flag is looked at, so a malformed id can't leave an import
    // marked as running.
    EXPECT_EQ(run_import("not-an-id").error(), kNotThisAccount);
    EXPECT_FALSE(importing());

    // Nobody is signed in at this point, so getting kAlreadyImporting and not kSignInFirst shows
    // that the flag is checked before the account.
    lock_recover(*state)->importing = true;
    EXPECT_EQ(run_import().error(), kAlreadyImporting);
    EXPECT_TRUE(importing());  // the running import is left alone
    // An estimate still answers meanwhile.
    sign_in();
    EXPECT_TRUE(import_estimate(*state, {30, true, true, false}, seams()).has_value());
    lock_recover(*state)->importing = false;

    sign_out();
    EXPECT_EQ(run_import().error(), kSignInFirst);
    EXPECT_FALSE(importing());
    sign_in(true, owner_b());
    EXPECT_EQ(run_import().error(), kOtherAccount);
    EXPECT_FALSE(importing());
    // The account matches now and just the word list is missing, which makes this the last of the
    // checks before the work starts.
    sign_in(false);
    EXPECT_EQ(run_import().error(), kTermsLoading);
    EXPECT_FALSE(importing());

    // Signed out while the transcripts are read: the next step refuses, the
    // flag is cleared and the next import starts.
    sign_in();
    // The sign-out takes the state lock in the middle of the import. An import that held a plain
    // mutex while gathering would hang here.
    while_gathering = [this] { sign_out(); };
    EXPECT_EQ(run_import().error(), kSignInFirst);
    EXPECT_FALSE(importing());
    // Left in place, the callback would sign the member out again during the next import, which is
    // meant to succeed.
    while_gathering = nullptr;
    sign_in();
    EXPECT_TRUE(run_import().has_value());
}

TEST_F(StoryImports, EstimateNeedsASignInAndTheWordList) {
    // Just sessions are asked for, which is why the answer has no pull requests and gives gh as
    // "skipped".
    const ImportRequest r{0, true, false, false};
    EXPECT_EQ(import_estimate(*state, r, seams()).error(), kSignInFirst);
    sign_in(false);
    EXPECT_EQ(import_estimate(*state, r, seams()).error(), kTermsLoading);
    sign_in();
    transcript("a.jsonl", 6);
    auto est = import_estimate(*state, r, seams());
    ASSERT_TRUE(est.has_value()) << est.error();
    // The whole text is compared, so the order of the keys is fixed too. They are not in
    // alphabetical order, so the answer must be built as ordered JSON. The room is 200 because the
    // store is still empty.
    EXPECT_EQ(est->dump(),
              R"({"sessions":1,"prs":0,"other_repo_prs":0,"total":1,"room":200,"gh":"skipped"})");
    // Signed out while gathering.
    while_gathering = [this] { sign_out(); };
    // This request asks for pull requests, unlike the first one, because while_gathering runs only
    // when the path of gh is wanted.
    EXPECT_EQ(import_estimate(*state, {0, false, true, false}, seams()).error(), kSignInFirst);
}

TEST_F(StoryImports, EarlierSessionsReachTheSnapshot) {
    sign_in();
    // The transcript with six prompts becomes a note and the one with two does not, so both counts
    // below are 1.
    transcript("long.jsonl", 6);
    transcript("short.jsonl", 2);
    gh_found = true;
    auto r = run_import();
    ASSERT_TRUE(r.has_value()) << r.error();
    const json& outcome = (*r)["outcome"];
    EXPECT_EQ(outcome["added"], 1);
    EXPECT_EQ(outcome["sessions"], 1);
    EXPECT_EQ(outcome["gh"], "ok");
    EXPECT_EQ(outcome["more"], false);
    // Counting back 30 days from 5 March 2025 takes 5 days to reach 28 February and 25 more to
    // reach 3 February.
    EXPECT_EQ(outcome["covered_back_to"], "2025-02-03");
    // The store has room for 200 notes and one was added.
    EXPECT_EQ(outcome["room"], 199);
    ASSERT_EQ((*r)["snapshot"]["notes"].size(), 1u);
    const json& note = (*r)["snapshot"]["notes"][0];
    EXPECT_EQ(note["imported"], true);
    // The prompts in the transcript name Acme, so its absence shows that the word list was applied
    // before the note was stored.
    EXPECT_EQ(note["text"].get<std::string>().find("Acme"), std::string::npos);
    EXPECT_FALSE(importing());
    // The log line gives counts and no text from the sessions.
    EXPECT_EQ(log.back(), "[stories] import prs=0 sessions=1");

    // The cursors moved: a second import finds nothing new.
    auto again = run_import();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["outcome"]["added"], 0);
    EXPECT_EQ(sources().store.file.notes.size(), 1u);
}

// ---- Chat exports

TEST_F(StoryImports, ExportImportChecksComeInOrder) {
    EXPECT_EQ(run_export(kNow, "bad").error(), kNotThisAccount);
    EXPECT_EQ(run_export().error(), kChooseAgain);  // nothing picked
    // The archive itself is readable, so the refusal can come only from the owner noted with the
    // pick.
    pick(small_export(), owner_b());
    EXPECT_EQ(run_export().error(), kChooseAgain);  // another member picked it
    pick(small_export());
    // Still signed out here, so this fixes the order: the pick is checked first, then the running
    // import, then the sign-in.
    lock_recover(*state)->importing = true;
    EXPECT_EQ(run_export().error(), kAlreadyImporting);
    lock_recover(*state)->importing = false;
    EXPECT_EQ(run_export().error(), kSignInFirst);
    EXPECT_FALSE(importing());
    sign_in(true, owner_b());
    EXPECT_EQ(run_export().error(), kOtherAccount);
    sign_in(false);
    EXPECT_EQ(run_export().error(), kTermsLoading);
    EXPECT_FALSE(importing());
    // No refusal above got as far as opening the archive.
    EXPECT_EQ(scans, 0);
}

TEST_F(StoryImports, AnExportBecomesNotesOnce) {
    sign_in();
    pick(small_export());
    auto r = run_export(kNow + 5000);  // a future end counts as now
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(scanned_filter);
    // The request ended 5000 seconds after the clock, and the scan was given the clock's own time
    // instead.
    EXPECT_EQ(scanned_filter->to, kNow);
    EXPECT_TRUE(scanned_filter->include_unfiled);
    EXPECT_FALSE(scanned_filter->projects);
    EXPECT_TRUE((*r)["export_error"].is_null());
    const json& outcome = (*r)["outcome"];
    EXPECT_EQ(outcome["vendor"], "claude");
    // How many notes the built archive yields isn't fixed by this test, so the count is taken from
    // the answer and then compared with the snapshot and the store.
    const auto added = outcome["added"].get<std::size_t>();
    EXPECT_GT(added, 0u);
    EXPECT_EQ((*r)["snapshot"]["notes"].size(), added);
    EXPECT_EQ((*r)["snapshot"]["notes"][0]["source_label"], "Claude");
    EXPECT_TRUE(events.empty());  // under 4 MiB: no progress
    EXPECT_FALSE(importing());
    // The export stays picked; the same chats are not brought in twice.
    auto again = run_export();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["outcome"]["added"], 0);
    EXPECT_EQ(sources().store.file.notes.size(), added);
}

TEST_F(StoryImports, AFullStoreOrABadArchiveStillAnswers) {
    sign_in();
    fs::path bad = root / "bad.zip";
    spit(bad, "this is no zip archive at all");
    pick(bad);
    // An unreadable archive is not a failed command. The answer still arrives, with a null outcome
    // and the reason in export_error, so the page gets its snapshot either way.
    auto r = run_export();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE((*r)["outcome"].is_null());
    EXPECT_TRUE((*r)["export_error"].is_string());
    EXPECT_FALSE((*r)["export_error"].get<std::string>().empty());
    EXPECT_FALSE(importing());

    // The notes go straight into the store to reach the limit of 200 without an import.
    for (int i = 0; i < 200; ++i)
        sources().store.file.notes.push_back(make_note("n" + std::to_string(i)));
    scans = 0;
    auto full = run_export();
    ASSERT_TRUE(full.has_value()) << full.error();
    // The pick is still the broken archive. A scan would have filled export_error again, so zero
    // scans and a null error together show that a full store is answered before the archive is
    // opened.
    EXPECT_EQ(scans, 0);
    EXPECT_EQ((*full)["outcome"].dump(),
              R"({"vendor":null,"added":0,"full":true,"more":true,"conversations":0,)"
              R"("short":0,"unreadable":0,"room":0})");
    EXPECT_TRUE((*full)["export_error"].is_null());
    EXPECT_FALSE(importing());
}

TEST_F(StoryImports, ProgressFollowsTheConversationsFile) {
    sign_in();
    fs::path big = root / "big.zip";
    // The size is 10 MiB, so a report for each 4 MiB read gives two, near 4 and near 8, and the
    // next at 12 is never reached.
    ASSERT_TRUE(chat_export_builder::write_zip(
        big, {{"conversations.json", chat_export_builder::claude_text(10u << 20)},
              {"users.json", "[]"}}));
    pick(big);
    auto r = run_export();
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(events.size(), 2u);
    // The count may pass the 4 MiB mark by part of a read, so the test allows anything below 5 MiB
    // rather than an exact number.
    EXPECT_GE(events[0].first, 4u << 20);
    EXPECT_LT(events[0].first, 5u << 20);
    EXPECT_GE(events[1].first, 8u << 20);
    // The total has to stay the same between reports and cover at least the text of the
    // conversations.
    EXPECT_EQ(events[0].second, events[1].second);
    EXPECT_GE(events[0].second, 10u << 20);
}

// ---- The coding agent as a writer

TEST_F(StoryImports, WriterChecksComeFirst) {
    sign_in();
    auto note = make_note("n1");
    sources().store.file.notes = {note, make_note("n2")};
    struct Case {
        const char* name;
        std::optional<std::string> agent;
        std::string tenant;
        std::optional<std::string> tool_error;
        std::string message;
    };
    // The cases follow the order of the checks: the agent's name, then the ids, then whether the
    // tool is ready, then the account.
    const Case cases[] = {
        {"capital C", "Claude", kTenant, {}, std::string(kOnlyTwoAgents)},
        {"bad owner", "codex", "x", {}, std::string(kNotThisAccount)},
        {"no tool",
         {},
         kTenant,
         "Claude Code isn't installed on this computer.",
         "Claude Code isn't installed on this computer."},
        {"another member", "claude", kOtherTenant, {}, std::string(kOtherAccount)},
    };
    // Every case goes through all three writer commands, so a check that is changed in one of them
    // alone shows up here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool_error = c.tool_error;
        EXPECT_EQ(write_up(*state, "n1", c.tenant, kMember, c.agent, seams()).error(), c.message);
        EXPECT_EQ(group_themes(*state, {"n1", "n2"}, c.tenant, kMember, c.agent, seams()).error(),
                  c.message);
        EXPECT_EQ(
            draft_story(*state, {"n1", "n2"}, {}, "", c.tenant, kMember, c.agent, seams()).error(),
            c.message);
    }
    EXPECT_TRUE(prompts.empty());  // no agent ever ran
    tool_error.reset();
    // The cases above already asked about agents, so the list is emptied to make the next
    // comparison exact.
    asked.clear();
    sign_out();
    EXPECT_EQ(write_up(*state, "n1", kTenant, kMember, std::nullopt, seams()).error(),
              kSignInFirst);
    // The agent was asked about although nobody is signed in, so readiness is checked before the
    // sign-in.
    EXPECT_EQ(asked, (std::vector<CodingAgent>{CodingAgent::ClaudeCode}));  // absent: Claude Code
}

TEST_F(StoryImports, WriteUpRewritesTheCardOrKeepsTheMembersEdit) {
    sign_in();
    sources().store.file.notes = {make_note("n1")};
    // The agent's output is JSON whose "result" is a string that holds JSON again, hence the
    // escaped quotation marks. The writer has to parse twice.
    agent_answer = [] {
        return work_notes::pr::BoundedRun{
            work_notes::pr::BoundedRun::Kind::Output,
            R"({"result":"{\"title\":\"Acme cache\",\"what_happened\":\"We moved the cache.\"}"})"};
    };
    auto r = write_up(*state, "n1", kTenant, kMember, std::nullopt, seams());
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("Title of n1"), std::string::npos);
    // The agent answered with Acme in the title, so the word list is applied to what comes back
    // from the agent as well as to what is sent.
    EXPECT_EQ((*r)["notes"][0]["title"], "a client cache");
    EXPECT_EQ((*r)["notes"][0]["written_by"], "agent");

    // The member edits the card while the agent writes: the edit stays.
    agent_answer = [this] {
        // The edit goes through the state lock while the agent is still running, so write_up must
        // not keep that lock during the run.
        EXPECT_TRUE(sources().store.edit("n1", "Mine", "My own words").has_value());
        return work_notes::pr::BoundedRun{
            work_notes::pr::BoundedRun::Kind::Output,
            R"({"result":"{\"title\":\"Theirs\",\"what_happened\":\"Other words.\"}"})"};
    };
    EXPECT_EQ(write_up(*state, "n1", kTenant, kMember, std::nullopt, seams()).error(),
              work_notes::writeup::kCardChanged);
    EXPECT_EQ(sources().store.find_note("n1")->title, "Mine");

    // A card no longer in the list, in Codex's wording; and a failed run.
    EXPECT_EQ(write_up(*state, "gone", kTenant, kMember, "codex", seams()).error(),
              "This card changed while Codex was writing. Your card is unchanged: try again.");
    // With no answer set, the runner reports a failed run, and the title from the member's edit
    // must survive that too.
    agent_answer = nullptr;
    EXPECT_EQ(write_up(*state, "n1", kTenant, kMember, "claude", seams()).error(),
              work_notes::writeup::kCouldNotWriteUp);
    EXPECT_EQ(sources().store.find_note("n1")->title, "Mine");

    // No word list: the prompt is refused before the agent runs.
    prompts.clear();
    // Just the word list is dropped and the member stays signed in, so the refusal can't come from
    // the account checks.
    lock_recover(*state)->sources->terms.reset();
    EXPECT_EQ(write_up(*state, "n1", kTenant, kMember, std::nullopt, seams()).error(),
              work_notes::writeup::kNoWordList);
    EXPECT_TRUE(prompts.empty());
}

// Another member signs in while the agent writes: the answer lands nowhere,
// not even on a card of the same id in the other member's store.
TEST_F(StoryImports, AWriteUpFinishedAfterASwitchChangesNothing) {
    // The member id is the same as in the first account and just the tenant differs, so an owner
    // comparison that looked at the member id alone would miss the switch.
    const auto owner_b = *story_seeds::QueueOwner::make(kOtherTenant, kMember);
    sign_in(true, owner_b);
    sources().store.file.notes = {make_note("n1", kNow)};
    // Saving matters here: the next sign_in replaces the store in memory, and this card has to
    // come back from disk when the callback signs in again.
    ASSERT_TRUE(sources().store.save());
    sign_in();
    sources().store.file.notes = {make_note("n1")};
    agent_answer = [&] {
        sign_in(true, owner_b);
        return work_notes::pr::BoundedRun{
            work_notes::pr::BoundedRun::Kind::Output,
            R"({"result":"{\"title\":\"Theirs\",\"what_happened\":\"Other words.\"}"})"};
    };
    EXPECT_EQ(write_up(*state, "n1", kTenant, kMember, std::nullopt, seams()).error(),
              "Another account is signed in now, so nothing was changed.");
    // The agent did run, so the refusal comes from a second look at the account after the answer
    // and not from the checks at the start.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(sources().owner, owner_b);
    const auto* kept = sources().store.find_note("n1");
    ASSERT_TRUE(kept);
    // The other store holds a card with the same id, so a write that went by id alone would have
    // changed this title.
    EXPECT_EQ(kept->title, "Title of n1");
    EXPECT_FALSE(kept->written_by_agent);
}

TEST_F(StoryImports, ThemesTakeCardsInStoreOrder) {
    sign_in();
    auto skipped = make_note("shelved");
    sources().store.file.notes = {make_note("n1"), make_note("n2"), make_note("n3")};
    sources().store.file.skipped = {skipped};
    agent_answer = [] {
        return work_notes::pr::BoundedRun{
            work_notes::pr::BoundedRun::Kind::Output,
            R"({"result":"{\"themes\":[{\"name\":\"Acme speed\",\"value\":\"Faster.\",\"ids\":[\"n1\",\"n3\"]}]}"})"};
    };
    // The request has its ids out of order, one twice, one that is shelved and one that is
    // unknown. What remains is n1 and n3, in the order of the store.
    auto r = group_themes(*state, {"n3", "n1", "n3", "shelved", "nope"}, kTenant, kMember,
                          std::nullopt, seams());
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(prompts.size(), 1u);
    const std::string& p = prompts[0];
    // This has to hold before the comparison of positions, because a title that is missing gives
    // npos and would make that comparison meaningless.
    ASSERT_NE(p.find("Title of n1"), std::string::npos);
    EXPECT_LT(p.find("Title of n1"), p.find("Title of n3"));
    EXPECT_EQ(p.find("Title of n2"), std::string::npos);
    EXPECT_EQ(p.find("shelved"), std::string::npos);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["ids"], json::array({"n1", "n3"}));
    // The agent named the theme after Acme, so theme names go through the word list too.
    EXPECT_EQ((*r)[0]["name"].get<std::string>().find("Acme"), std::string::npos);

    // One matching card (a shelved one chooses nothing): the writer's refusal.
    EXPECT_EQ(
        group_themes(*state, {"n1", "shelved"}, kTenant, kMember, std::nullopt, seams()).error(),
        work_notes::themes::kTooFew);
}

TEST_F(StoryImports, DraftsNeedTheWordListAndTwoCards) {
    sign_in(false);
    sources().store.file.notes = {make_note("n1"), make_note("n2")};
    const std::vector<StoryExtraCard> one_extra = {{"From the page", "Text kept by the page."}};
    // One card is also too few, so this shows that the missing word list is reported ahead of the
    // number of cards.
    EXPECT_EQ(draft_story(*state, {"n1"}, {}, "", kTenant, kMember, std::nullopt, seams()).error(),
              work_notes::writeup::kNoWordList);
    lock_recover(*state)->sources->terms =
        std::make_shared<work_notes::store::testing::FakeRedactor>(terms);
    // The same request as before, now with the word list loaded, gets as far as the count and is
    // refused there.
    EXPECT_EQ(draft_story(*state, {"n1"}, {}, "", kTenant, kMember, std::nullopt, seams()).error(),
              kTwoCards);
    EXPECT_TRUE(prompts.empty());

    agent_answer = [] {
        return work_notes::pr::BoundedRun{
            work_notes::pr::BoundedRun::Kind::Output,
            R"({"result":"{\"title\":\"Acme story\",\"body\":\"We did it.\",\"claims\":[]}"})"};
    };
    // One card from the store and one from the page make the two that a story needs.
    auto mixed =
        draft_story(*state, {"n1"}, one_extra, "Speed", kTenant, kMember, std::nullopt, seams());
    ASSERT_TRUE(mixed.has_value()) << mixed.error();
    EXPECT_EQ((*mixed)["title"], "a client story");
    EXPECT_NE(prompts.back().find("From the page"), std::string::npos);
    // The same extra card is given twice and both count, so extras are not checked for duplicates.
    // No card from the store is needed at all.
    auto extras_only = draft_story(*state, {}, {one_extra[0], one_extra[0]}, "", kTenant, kMember,
                                   std::nullopt, seams());
    EXPECT_TRUE(extras_only.has_value()) << extras_only.error();

    // Two valid cards get past every check, so this error comes from the failed run itself, and
    // its wording names the default agent.
    agent_answer = nullptr;
    EXPECT_EQ(
        draft_story(*state, {"n1", "n2"}, {}, "", kTenant, kMember, std::nullopt, seams()).error(),
        "Claude Code couldn't write the story. Your cards are unchanged.");
}

}  // namespace
}  // namespace tolm::story_imports
