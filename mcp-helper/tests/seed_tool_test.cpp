// The save_story_seed tool: its answers, the seed it writes, the tickets it
// links and drops.
#include <gtest/gtest.h>

#include <limits>

#include "helpers.h"
#include "hook.h"
#include "lib.h"

using namespace tolm::mcp;
using namespace mcp_test;
using nlohmann::json;
using tolm::story_seeds::SeedAgent;

namespace {

// The fixed clock reading, 2027-01-15T08:00:00Z, which the saved seed shows as its created_at.
constexpr std::int64_t kNow = 1'800'000'000;

// Calls the tool in this process, with fake probes and a fixed clock, so no git or gh runs. What
// the agent sees comes back as the answer, while the event line goes to a file through `err_fd`.
class SeedTool : public ::testing::Test {
  protected:
    TempDir tmp;
    Member member{tmp.path};
    FakeProbes probes;
    ServerContext ctx;
    // No test creates this folder; it only has to give the same key as the folder in a ticket.
    fs::path work = "/home/m/src/widgets";
    int err_fd = -1;

    void SetUp() override {
        ctx.data_dir = member.data;
        ctx.working_dir = work;
        ctx.probes = &probes;
        ctx.agent = SeedAgent::ClaudeCode;
        ctx.clock = [] { return kNow; };
        // O_APPEND matters because `call` truncates the file each time: the next write then starts
        // at the new end, byte 0, rather than at the old offset behind a run of zeros.
        err_fd = ::open((tmp.path / "events").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    void TearDown() override { ::close(err_fd); }

    struct Answer {
        std::string text;
        bool is_error;
        std::string event;
    };
    Answer call(const json& arguments) {
        ::ftruncate(err_fd, 0);
        json params = {{"name", "save_story_seed"}};
        // A discarded value leaves the key out altogether, while json(nullptr) sends an explicit
        // null.
        if (!arguments.is_discarded()) params["arguments"] = arguments;
        auto r = call_tool(params, ctx, Events(err_fd));
        EXPECT_TRUE(r.has_value());
        std::string ev = read_text(tmp.path / "events");
        // Removes one newline only, so comparing the result with a single line also checks that
        // the call wrote no second event.
        if (ev.ends_with("\n")) ev.pop_back();
        return {(*r)["content"][0]["text"].get<std::string>(), (*r)["isError"].get<bool>(), ev};
    }
    std::vector<tolm::story_seeds::Seed> seeds() {
        std::vector<tolm::story_seeds::Seed> out;
        for (auto& [id, s] : tolm::story_seeds::read_queue(member.queue)) out.push_back(s);
        return out;
    }
    // The default folder ends in a slash and `work` doesn't, so the linking tests also need both
    // spellings to give one key. The branch part is always feature/login, so a test changes the
    // ticket's side through the folder, key, number or time.
    Ticket ticket(std::int64_t asked_at, const std::string& pr_key, std::uint64_t number = 42,
                  const std::string& dir = "/home/m/src/widgets/") {
        return Ticket{member.key(cwd_raw(dir)),
                      member.key("branchwork:github.com/acme/widgets|feature/login"), pr_key,
                      number, asked_at};
    }
};

// Carries neither `via` nor `story_key`, so saving it looks for a ticket to link.
const json kGood = {{"title", "  Faster sign-in "}, {"what_happened", "We cut it in half."}};

}  // namespace

TEST_F(SeedTool, OffBeforeAnyArgumentIsLookedAt) {
    const std::string off = "tolm-desktop-mcp: save_story_seed outcome=off";
    fs::remove(member.data / "stories-sources.enabled");
    // A good seed, a bare number and an empty object get the same answer, so the marker is checked
    // before the arguments.
    for (const json& args : {kGood, json(7), json::object()}) {
        auto a = call(args);
        EXPECT_EQ(a.text, "Story sources are off in tolm");
        EXPECT_TRUE(a.is_error);
        EXPECT_EQ(a.event, off);
    }
    // The marker has to hold the right content: with the two ids run together on one line, the
    // tool stays off.
    write_text(member.data / "stories-sources.enabled", kTenant + kMember + "\n");
    EXPECT_EQ(call(kGood).event, off);
    // Having no data directory also counts as off, not as an error of its own.
    ctx.data_dir.reset();
    EXPECT_EQ(call(kGood).event, off);
}

TEST_F(SeedTool, ArgumentChecks) {
    // Text and reason are checked separately because one sentence can stand for two reasons. Null
    // arguments and a title of spaces both say that the title can't be blank, but the event says
    // "arguments" for the first and "missing" for the second.
    struct Case {
        // The number 1e3 is parsed as a floating-point value, so it is refused like 12.5 although
        // it is a whole number. Zero has the right type but the wrong value and gives "invalid".
        json args;
        std::string text;
        std::string reason;
    } cases[] = {
        {json(nullptr), "`title` is required and can't be blank.", "arguments"},
        {json::array(), "Arguments must be an object with `title` and `what_happened`.",
         "arguments"},
        {{{"title", "t"}}, "`what_happened` is required and can't be blank.", "arguments"},
        {{{"title", 5}, {"what_happened", "w"}}, "`title` must be a string.", "arguments"},
        {{{"title", "  "}, {"what_happened", "w"}},
         "`title` is required and can't be blank.",
         "missing"},
        {{{"title", "t"}, {"what_happened", "w"}, {"why_it_mattered", false}},
         "`why_it_mattered` must be a string.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"via", 1}},
         "`via` must be a string.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"via", "HOOK"}},
         "`via` must be \"hook\", \"ask\" or \"manual\".",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"pr_number", 12.5}},
         "`pr_number` must be a whole number.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"pr_number", -3}},
         "`pr_number` must be a whole number.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"pr_number", json::parse("1e3")}},
         "`pr_number` must be a whole number.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"pr_number", "3"}},
         "`pr_number` must be a whole number.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"pr_number", 0}},
         "`pr_number` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you.",
         "invalid"},
        {{{"title", "t"}, {"what_happened", "w"}, {"reuse", {1}}},
         "`reuse` must be a string.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"story_key", 1}},
         "`story_key` must be a string.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"story_key", "k-1"}},
         "`story_key` isn't in the form tolm expects. Leave it out, or pass the value tolm gave "
         "you.",
         "invalid"},
        {{{"title", "t"}, {"what_happened", "w"}, {"open_questions", "q"}},
         "`open_questions` must be a list of strings.",
         "arguments"},
        {{{"title", "t"}, {"what_happened", "w"}, {"open_questions", {"q", 1}}},
         "`open_questions` must be a list of strings.",
         "arguments"},
        {{{"title", "t"},
          {"what_happened", "w"},
          {"open_questions", {"1", "2", "3", "4", "5", "6"}}},
         "`open_questions` has more than 5 items. Keep the 5 that matter most and save again.",
         "too_many_questions"},
        {{{"title", std::string(121, 't')}, {"what_happened", "w"}},
         "`title` is longer than 120 characters. Shorten it and save again \u2014 nothing was cut "
         "or saved.",
         "too_long"},
        {{{"title", "t"},
          {"what_happened", "w\x01" + std::string(1998, '\x01')},
          {"why_it_mattered", std::string(1000, '\x01')}},
         "This seed is too large to store. Shorten `what_happened` or `why_it_mattered` and save "
         "again.",
         "too_large"},
    };
    // In the last case `what_happened` has 2000 characters and `why_it_mattered` 1000, which
    // passes the length checks. But 2999 of them are control characters that JSON writes as six
    // bytes each, 17994 bytes in all, so the stored form is too large.
    for (const auto& c : cases) {
        auto a = call(c.args);
        EXPECT_EQ(a.text, c.text) << c.args.dump();
        EXPECT_TRUE(a.is_error);
        EXPECT_EQ(a.event, "tolm-desktop-mcp: save_story_seed outcome=invalid reason=" + c.reason)
            << c.args.dump();
    }
    // Leaving the arguments out altogether is answered like an explicit null.
    auto missing = call_tool(json{{"name", "save_story_seed"}}, ctx, Events(err_fd));
    EXPECT_EQ((*missing)["content"][0]["text"], "`title` is required and can't be blank.");
    // Checked once at the end: no refused call above may have left a seed in the queue.
    EXPECT_TRUE(seeds().empty());
}

TEST_F(SeedTool, SavesTheSeedAndCountsTheQueue) {
    // Tries the clean-up of the input: texts are trimmed, the blank question and the empty `reuse`
    // are dropped, and the unknown `extra` is ignored.
    auto a = call({{"title", " Faster sign-in "},
                   {"what_happened", "We cut it in half."},
                   {"via", " ask "},
                   {"decision", " I chose B "},
                   {"reuse", ""},
                   {"pr_number", 7},
                   {"open_questions", {" how much? ", "  "}},
                   {"extra", true}});
    EXPECT_EQ(a.text, "Saved on this computer. Review it in tolm \u2192 Story sources.");
    EXPECT_FALSE(a.is_error);
    EXPECT_EQ(a.event, "tolm-desktop-mcp: save_story_seed outcome=saved queued=1");
    EXPECT_EQ(probes.branch_calls, 0);  // "ask" never looks for a ticket
    auto files = tolm::story_seeds::read_queue(member.queue);
    ASSERT_EQ(files.size(), 1u);
    // Compares the file's exact bytes, so field order counts as well. A missing `why_it_mattered`
    // is written as an empty string, whereas the optional `reuse` is left out.
    EXPECT_EQ(
        read_text(member.queue / (files[0].first + ".json")),
        R"({"version":2,"title":"Faster sign-in","what_happened":"We cut it in half.","why_it_mattered":"",)"
        R"("open_questions":["how much?"],"created_at":"2027-01-15T08:00:00Z","agent":"claude-code",)"
        R"("decision":"I chose B","pr_number":7,"via":"ask","written_by":"agent"})");
    EXPECT_EQ(mode_of(member.queue / (files[0].first + ".json")), 0600u);
}

TEST_F(SeedTool, QueueOfFiftyIsFull) {
    // All these seeds have the same text and the same clock reading, so each needs an id of its
    // own or the count would fall short. The fiftieth is still accepted and the next one is
    // refused; `via` "ask" keeps tickets out of it.
    for (int i = 0; i < 49; ++i)
        ASSERT_FALSE(call({{"title", "t"}, {"what_happened", "w"}, {"via", "ask"}}).is_error);
    EXPECT_EQ(call({{"title", "t"}, {"what_happened", "w"}, {"via", "ask"}}).event,
              "tolm-desktop-mcp: save_story_seed outcome=saved queued=50");
    auto full = call({{"title", "t"}, {"what_happened", "w"}, {"via", "ask"}});
    EXPECT_EQ(full.text, "Your story-seed queue is full; review some in tolm \u2192 Story sources");
    EXPECT_EQ(full.event, "tolm-desktop-mcp: save_story_seed outcome=full");
}

TEST_F(SeedTool, FileSystemFailureIsClassed) {
    fs::path real = tmp.path / "real";
    // The data directory becomes a link to its real place. The outcome is failed and not off, so
    // the marker is still read through the link while saving through it is refused.
    fs::rename(member.data, real);
    fs::create_symlink(real, member.data);
    auto a = call(kGood);
    EXPECT_EQ(a.text, "tolm couldn't save this seed on this computer. Nothing was saved.");
    EXPECT_EQ(a.event, "tolm-desktop-mcp: save_story_seed outcome=failed kind=InvalidInput");
    // fs::remove deletes the link itself, not the directory behind it, so the real one can be
    // moved back.
    fs::remove(member.data);
    fs::rename(real, member.data);
    fs::create_directories(member.data / "story-seeds");
    // Puts a plain file where the queue's path needs a directory, which gives a different failure
    // kind.
    write_text(member.data / "story-seeds" / kTenant, "a file in the way");
    EXPECT_EQ(call(kGood).event,
              "tolm-desktop-mcp: save_story_seed outcome=failed kind=NotADirectory");
}

TEST_F(SeedTool, LinksTheFreshestTicketOfThisFolderAndBranch) {
    const std::string k1 = member.key("pr:github.com/acme/widgets#41");
    const std::string k2 = member.key("pr:github.com/acme/widgets#42");
    const std::string k3 = member.key("pr:github.com/acme/widgets#43");
    // `extra` is merged into the good seed; `key` and `pr` are what the seed must end up with. A
    // ticket counts from age 0 to 7200 seconds inclusive, so 7201 and one second in the future
    // both fail. The damaged stamp is so low that subtracting it from the clock would overflow a
    // 64-bit integer, so it has to be refused without that subtraction.
    struct Case {
        const char* name;
        std::vector<Ticket> tickets;
        json extra;
        std::optional<std::string> key;
        std::optional<std::uint64_t> pr;
    } cases[] = {
        {"exactly 7200 s old", {ticket(kNow - 7200, k1, 41)}, json::object(), k1, 41},
        {"7201 s old", {ticket(kNow - 7201, k1, 41)}, json::object(), std::nullopt, std::nullopt},
        {"in the future", {ticket(kNow + 1, k1, 41)}, json::object(), std::nullopt, std::nullopt},
        {"damaged stamp",
         {ticket(std::numeric_limits<std::int64_t>::min() + 1, k1, 41)},
         json::object(),
         std::nullopt,
         std::nullopt},
        {"newer wins",
         {ticket(kNow - 10, k2, 42), ticket(kNow - 20, k1, 41)},
         json::object(),
         k2,
         42},
        {"equal: later wins",
         {ticket(kNow - 10, k1, 41), ticket(kNow - 10, k3, 43)},
         json::object(),
         k3,
         43},
        {"other folder",
         {ticket(kNow - 10, k1, 41, "/elsewhere")},
         json::object(),
         std::nullopt,
         std::nullopt},
        {"agent's number kept", {ticket(kNow - 10, k1, 41)}, {{"pr_number", 9}}, k1, 9},
        {"via hook links", {ticket(kNow - 10, k1, 41)}, {{"via", "hook"}}, k1, 41},
        {"via ask never",
         {ticket(kNow - 10, k1, 41)},
         {{"via", "ask"}},
         std::nullopt,
         std::nullopt},
        {"via manual never",
         {ticket(kNow - 10, k1, 41)},
         {{"via", "manual"}},
         std::nullopt,
         std::nullopt},
        {"blank key: no link, no key",
         {ticket(kNow - 10, k1, 41)},
         {{"story_key", "  "}},
         std::nullopt,
         std::nullopt},
        {"given key kept", {ticket(kNow - 10, k1, 41)}, {{"story_key", k2}}, k2, std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts from an empty queue, so the single seed found below is the one from this case.
        fs::remove_all(member.queue);
        Asked doc;
        doc.tickets = c.tickets;
        // Replaces the tickets of the previous case, including any that its save left in place.
        ASSERT_TRUE(write_asked(member.notes, doc));
        json args = kGood;
        args.update(c.extra);
        ASSERT_FALSE(call(args).is_error) << c.name;
        auto s = seeds();
        ASSERT_EQ(s.size(), 1u) << c.name;
        EXPECT_EQ(s[0].story_key, c.key) << c.name;
        EXPECT_EQ(s[0].pr_number, c.pr) << c.name;
        // A key that came from a ticket also gives the seed a `via`, even when the agent sent
        // none. A key the agent gave doesn't: that seed has no `via`, and no number is borrowed
        // from the ticket.
        bool linked = c.key && !c.extra.contains("story_key");
        EXPECT_EQ(s[0].via.has_value(), linked || c.extra.contains("via")) << c.name;
    }
}

TEST_F(SeedTool, NoLinkWithoutSaltBranchOrOrigin) {
    const std::string k1 = member.key("pr:github.com/acme/widgets#41");
    Asked doc;
    // This ticket would link in a normal call, as its age, folder and branch all fit, so a missing
    // link comes from the changes below.
    doc.tickets = {ticket(kNow - 10, k1, 41)};
    ASSERT_TRUE(write_asked(member.notes, doc));
    // On a trunk branch the seed is saved but not linked.
    probes.branch = "main";
    ASSERT_FALSE(call(kGood).is_error);
    // Puts the branch back, so the next call differs only in its origin, a local path that names
    // no hosted repository.
    probes.branch = "feature/login";
    probes.origin = "/srv/local/repo";
    ASSERT_FALSE(call(kGood).is_error);
    ctx.working_dir.reset();
    ASSERT_FALSE(call(kGood).is_error);
    // Covers the seeds of all three calls, which are still together in the queue.
    for (const auto& s : seeds()) EXPECT_FALSE(s.story_key);
}

TEST_F(SeedTool, SavedSeedDropsTheTicketsItFulfils) {
    const std::string k1 = member.key("pr:github.com/acme/widgets#41");
    const std::string k2 = member.key("pr:github.com/acme/widgets#42");
    Asked doc;
    // The record that this key was asked about must outlive its tickets, or the hook could ask
    // again for the same work.
    doc.keys[k1].asked_at = kNow - 5;
    // The second ticket is for another folder and 9000 seconds old, so it could never be linked
    // itself. It goes all the same because it has the saved seed's key; the third has another key
    // and stays.
    doc.tickets = {ticket(kNow - 10, k1, 41), ticket(kNow - 9000, k1, 41, "/other"),
                   ticket(kNow - 10, k2, 42, "/x")};
    ASSERT_TRUE(write_asked(member.notes, doc));
    ASSERT_FALSE(call(kGood).is_error);
    Asked after = read_asked(member.notes);
    ASSERT_EQ(after.tickets.size(), 1u);
    EXPECT_EQ(after.tickets[0].story_key, k2);
    EXPECT_EQ(after.keys, doc.keys);
    // Nothing to drop: the file is left as it is.
    struct stat before {};
    ::stat((member.notes / "asked.json").c_str(), &before);
    // The key is given outright, but its tickets went with the first save, so there is nothing
    // left to remove.
    ASSERT_FALSE(call({{"title", "t"}, {"what_happened", "w"}, {"story_key", k1}}).is_error);
    struct stat later {};
    ::stat((member.notes / "asked.json").c_str(), &later);
    // Putting a new file in place by rename would change the inode number, so an equal one shows
    // that the file wasn't replaced.
    EXPECT_EQ(before.st_ino, later.st_ino);
}
