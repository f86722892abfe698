// Earlier work into notes: the import window, gathering over a temporary
// HOME with real git repositories and planted transcripts, gh answered by a
// recording stand-in (in process, and once as a script on PATH), fetching,
// the estimate and selection, and apply with its limits and cursors.
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "work_notes/import.h"
#include "work_notes_test_util.h"

namespace tolm::work_notes::store::testing {
namespace {

using nlohmann::json;
using namespace import;

constexpr std::int64_t kNow = 1'741'161'600;  // 2025-03-05T08:00:00Z
constexpr std::int64_t kDay = 86'400;
const std::string kOrigin = "github.com/acme/app";
const std::string kOtherOrigin = "github.com/elsewhere/lib";

// The address is also the key under which fetched pull requests and unreadable ones are filed, so
// tests must build it the same way for the search, the choice and the fetch.
std::string pr_url(const std::string& origin, std::uint64_t n) {
    return "https://" + origin + "/pull/" + std::to_string(n);
}

// One element of a `gh search prs` answer.
json search_item(const std::string& origin, std::uint64_t n, std::int64_t closed) {
    // The repository field carries a bare name, the same for each origin, so the origin a test
    // expects has to come from the URL. The time is `closedAt`, which becomes the `closed_at` that
    // ordering and cursors go by.
    return {{"number", n},
            {"title", "t"},
            {"url", pr_url(origin, n)},
            {"closedAt", rfc3339(closed)},
            {"repository", {{"name", "app"}}}};
}

// gh in process: records every run and answers through `answer`.
struct FakeGh : GhRunner {
    // A run is recorded before it is answered, so failed runs are counted too, and `calls[i]` and
    // `cwds[i]` belong to the same run. With no `answer` set each run returns nothing, which the
    // import treats as a failed run.
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> cwds;
    std::function<std::optional<std::string>(const std::vector<std::string>&)> answer;
    std::optional<std::string> run(const std::vector<std::string>& args,
                                   const std::string& cwd) override {
        calls.push_back(args);
        cwds.push_back(cwd);
        return answer ? answer(args) : std::nullopt;
    }
};

// The (start, end) of a recorded search's "--merged-at" range.
std::pair<std::string, std::string> searched_range(const std::vector<std::string>& args) {
    // In a search the range is argument 4, after `search`, `prs`, `--author=@me` and
    // `--merged-at`. Its two ends are joined by two dots, hence the step of 2.
    const std::string& r = args.at(4);
    auto dots = r.find("..");
    return {r.substr(0, dots), r.substr(dots + 2)};
}

// Gives each test its own HOME, so transcripts are looked for in planted folders, and its own git
// repositories. The environment belongs to the whole process, so whatever SetUp changes in it must
// be put back by TearDown or later tests would see it.
class ImportTest : public StoreTest {
  protected:
    fs::path home, bin;
    std::string saved_path, saved_home;
    FakeRedactor terms;

    void SetUp() override {
        StoreTest::SetUp();
        clock = kNow;
        home = root / "home";
        bin = root / "bin";
        fs::create_directories(bin);
        fs::create_directories(home);
        // Both values are read before HOME is replaced, as they could not be recovered afterwards.
        // With HOME in the temporary folder and the system configuration switched off, the
        // machine's own git settings do not reach the test repositories.
        saved_path = ::getenv("PATH");
        saved_home = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        terms.terms = {{"Acme", "a client", "glossary_replace"},
                       {"Globex", "[client]", "glossary_block"}};
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::setenv("HOME", saved_home.c_str(), 1);
        StoreTest::TearDown();
    }
    // The parentheses make the redirection cover the whole chain of commands and not just the
    // last. A failed ASSERT here leaves this helper only; the test that called it goes on, already
    // marked as failed.
    void run(const std::string& cmd) {
        ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0) << cmd;
    }

    // A git repository under HOME with an origin and one commit by the member.
    fs::path repo(const std::string& name, const std::string& origin_raw) {
        // The commit's date is fixed at 07:02 because a transcript's prompts start at 07:00 and
        // its answer stands at 07:20. The commit thus falls inside the session, which is what lets
        // the fetch list it as that session's work.
        fs::path dir = home / "code" / name;
        // Name and address are set in the repository itself, since the temporary HOME holds no git
        // configuration and a commit without an identity can be refused. The commit is empty, so
        // no file has to be made for it.
        run("/usr/bin/git init -q -b main '" + dir.native() + "' && cd '" + dir.native() +
            "' && /usr/bin/git config user.email me@example.com && /usr/bin/git config user.name "
            "Me && /usr/bin/git remote add origin " +
            origin_raw +
            " && GIT_AUTHOR_DATE=2025-03-05T07:02:00Z GIT_COMMITTER_DATE=2025-03-05T07:02:00Z "
            "/usr/bin/git commit -q --allow-empty -m 'feat: add retries to the uploader'");
        return dir;
    }

    // Gathering goes by a file's modification time, not by the timestamps in its rows, so this is
    // what places a transcript inside or outside a span. It must run after the write, which would
    // otherwise leave the time at the present.
    static void set_mtime(const fs::path& p, std::int64_t t) {
        struct utimbuf times {
            t, t
        };
        ::utime(p.c_str(), &times);
    }

    // A Claude Code transcript of `prompts` member prompts in `cwd`.
    fs::path claude_transcript(const std::string& name, const fs::path& cwd,
                               const std::string& branch, int prompts, std::int64_t mtime) {
        std::string t;
        // The prompt number is the last digit of the minute, so this holds for up to ten prompts;
        // an eleventh would give `07:010`. The number also stands in the text, so no two prompts
        // are the same.
        for (int i = 0; i < prompts; ++i) {
            json row = {{"type", "user"},
                        {"cwd", cwd.native()},
                        {"gitBranch", branch},
                        {"timestamp", "2025-03-05T07:0" + std::to_string(i) + ":00Z"},
                        {"message",
                         {{"role", "user"},
                          {"content", "Please make step " + std::to_string(i) +
                                          " of the uploader retry more carefully"}}}};
            t += row.dump() + "\n";
        }
        t += json({{"type", "assistant"},
                   {"timestamp", "2025-03-05T07:20:00Z"},
                   {"message",
                    {{"role", "assistant"},
                     {"content", json::array({{{"type", "text"}, {"text", "Done."}}})}}}})
                 .dump() +
             "\n";
        // The folder under `projects` is the same for each transcript whatever `cwd` says. The
        // repository is found through the `cwd` in the rows, not through where the file lies.
        fs::path p = home / ".claude" / "projects" / "app" / name;
        spit(p, t);
        set_mtime(p, mtime);
        return p;
    }

    // For files whose exact bytes matter, under either tool's root: empty ones, broken rows, or
    // rows in the other tool's shape.
    fs::path planted(const fs::path& rel, std::string_view bytes, std::int64_t mtime) {
        fs::path p = home / rel;
        spit(p, bytes);
        set_mtime(p, mtime);
        return p;
    }

    NoteStore salted_store() {
        NoteStore s = open_store();
        EXPECT_TRUE(s.ensure_salt().has_value());
        return s;
    }

    // With no cursors and 30 days the newer spans are empty and the older ones reach from 30 days
    // back. A test that passes none therefore gathers into the older span, newest first.
    ImportWindow window(bool sessions, bool prs, bool other_repos = false,
                        const ImportCursors& cursors = {}, std::uint32_t days = 30) {
        return import_window(cursors, days, sessions, prs, other_repos, kNow);
    }
};

// ---- The window

TEST_F(ImportTest, TheWindowFollowsDaysAndCursors) {
    // Session spans end 1200 seconds before now, while pull request spans run up to now itself.
    const std::int64_t quiet_end = kNow - 1200;
    // A cursor is the covered range, from its start to its end: here from seven days ago to two
    // days ago.
    Cursor last_week{kNow - 7 * kDay, kNow - 2 * kDay};
    struct Case {
        const char* name;
        ImportCursors cursors;
        std::uint32_t days;
        bool other_repos;
        std::int64_t since;
        std::optional<TimeSpan> sessions_newer, sessions_older, prs_newer, prs_older;
    };
    // The days are held between 1 and 90. The newer span runs from the cursor's end to now and the
    // older from `since` to the cursor's start: covered from 7 to 2 days ago with 30 asked leaves
    // days 2 to 0 and days 30 to 7. Without a usable cursor there is no newer span and the older
    // one takes it all. A span whose start is not before its end is left out. The three cursors
    // stand in the order sessions, pull requests, pull requests of all repositories.
    const Case cases[] = {
        {"0 days is one day",
         {},
         0,
         false,
         kNow - kDay,
         {},
         {{kNow - kDay, quiet_end}},
         {},
         {{kNow - kDay, kNow}}},
        {"365 days is 90",
         {},
         365,
         false,
         kNow - 90 * kDay,
         {},
         {{kNow - 90 * kDay, quiet_end}},
         {},
         {{kNow - 90 * kDay, kNow}}},
        {"covered last week, 30 asked",
         {last_week, last_week, {}},
         30,
         false,
         kNow - 30 * kDay,
         {{kNow - 2 * kDay, quiet_end}},
         {{kNow - 30 * kDay, kNow - 7 * kDay}},
         {{kNow - 2 * kDay, kNow}},
         {{kNow - 30 * kDay, kNow - 7 * kDay}}},
        {"other repositories read prs_all, never prs",
         {{}, last_week, {}},
         30,
         true,
         kNow - 30 * kDay,
         {},
         {{kNow - 30 * kDay, quiet_end}},
         {},
         {{kNow - 30 * kDay, kNow}}},
        {"a cursor reaching past since and now leaves nothing",
         {{kNow - 40 * kDay, kNow}, {kNow - 40 * kDay, kNow}, {}},
         30,
         false,
         kNow - 30 * kDay,
         {},
         {},
         {},
         {}},
        {"a half-set cursor counts as none",
         {{std::nullopt, kNow - kDay}, {}, {}},
         30,
         false,
         kNow - 30 * kDay,
         {},
         {{kNow - 30 * kDay, quiet_end}},
         {},
         {{kNow - 30 * kDay, kNow}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = import_window(c.cursors, c.days, true, true, c.other_repos, kNow);
        EXPECT_EQ(w.since, c.since);
        EXPECT_EQ(w.sessions_newer, c.sessions_newer);
        EXPECT_EQ(w.sessions_older, c.sessions_older);
        EXPECT_EQ(w.prs_newer, c.prs_newer);
        EXPECT_EQ(w.prs_older, c.prs_older);
        EXPECT_EQ(w.max_files, 2000u);
    }
}

// ---- Gathering

TEST_F(ImportTest, FilesInASpanAreOrderedByTimeThenKey) {
    // The roots are worked out from HOME when called, and both are listed although neither folder
    // has been made yet.
    auto roots = session_roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0],
              (std::pair<std::string, fs::path>{"Claude Code", home / ".claude" / "projects"}));
    EXPECT_EQ(roots[1], (std::pair<std::string, fs::path>{"Codex", home / ".codex" / "sessions"}));

    // The first two files share a modification time, so only the key can order them. Their paths
    // and sizes differ, and so do their keys.
    planted(".claude/projects/p/a.jsonl", "{}\n", kNow - 3 * kDay);
    planted(".claude/projects/p/b.jsonl", "{}\n{}\n", kNow - 3 * kDay);  // same time
    planted(".codex/sessions/2025/03/c.jsonl", "{}\n", kNow - 1 * kDay);
    planted(".claude/projects/p/old.jsonl", "{}\n", kNow - 10 * kDay);  // outside
    planted(".claude/projects/p/notes.txt", "x", kNow - 2 * kDay);      // not a transcript
    planted(".claude/projects/p/edge.jsonl", "{}\n", kNow - 5 * kDay);  // on the start

    // The start belongs to the span: the file exactly five days old is counted, which makes four
    // with the two of equal time and the Codex one. The ten-day-old file and the text file fall
    // away.
    const TimeSpan span{kNow - 5 * kDay, kNow};
    // The last argument turns the order round, oldest first for a newer span and newest first for
    // an older one, and is carried on each file as `older`. The order matters because a cursor can
    // move only over an unbroken run from the covered range outward.
    auto newer = files_between(roots, span, false);
    auto older = files_between(roots, span, true);
    ASSERT_EQ(newer.files.size(), 4u);
    EXPECT_FALSE(newer.capped);
    auto names = [](const std::vector<FoundFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path.filename());
        return out;
    };
    auto same_time = names(newer.files);
    // Place 0 is the five-day-old file, so the pair of equal time stands at 1 and 2. These names
    // mean places and not the files planted above: either file may come first, depending on its
    // key.
    const FoundFile& a = newer.files[1];
    const FoundFile& b = newer.files[2];
    EXPECT_LT(a.key, b.key);  // equal times go by key
    EXPECT_EQ(same_time.front(), "edge.jsonl");
    EXPECT_EQ(same_time.back(), "c.jsonl");
    EXPECT_EQ(newer.files.back().tool, "Codex");
    EXPECT_EQ(newer.files.front().tool, "Claude Code");
    EXPECT_FALSE(newer.files.front().older);
    EXPECT_EQ(names(older.files).front(), "c.jsonl");
    EXPECT_EQ(names(older.files).back(), "edge.jsonl");
    EXPECT_TRUE(older.files.front().older);
    // The key is the path and the size.
    EXPECT_EQ(newer.files.back().key,
              scan::session_key(home / ".codex/sessions/2025/03/c.jsonl", 3));
    // Negative ends count as 0: nothing before 1970.
    EXPECT_TRUE(files_between(roots, {-50, -1}, false).files.empty());

    ::unsetenv("HOME");
    // No HOME means no roots, not a path relative to the working folder. TearDown sets the
    // variable again.
    EXPECT_TRUE(session_roots().empty());
}

TEST_F(ImportTest, RepositoriesComeFromTheTranscriptsEvenWithoutGh) {
    // One origin is in the ssh form with capitals and the other is a web address ending in `.git`;
    // both must come out in the one lower-case form. The third folder exists but is no repository,
    // so its transcript adds nothing.
    fs::path app = repo("app", "git@github.com:Acme/App.git");
    fs::path lib = repo("lib", "https://github.com/elsewhere/lib.git");
    fs::path bare = home / "scratch";
    fs::create_directories(bare);
    claude_transcript("s1.jsonl", app, "main", 2, kNow - 2 * kDay);
    // Codex keeps the folder under the payload; a null cwd is passed over.
    planted(".codex/sessions/x.jsonl",
            json({{"cwd", nullptr}}).dump() + "\nnot json\n" +
                json({{"type", "session_meta"}, {"payload", {{"cwd", lib.native()}}}}).dump() +
                "\n",
            kNow - 3 * kDay);
    planted(".codex/sessions/y.jsonl", json({{"cwd", bare.native()}}).dump() + "\n",
            kNow - 3 * kDay);
    // A folder named only past the first 40 lines does not count.
    std::string late;
    // Forty filler rows put the row with the folder at place 41, just past what is read.
    for (int i = 0; i < 40; ++i) late += "{}\n";
    late += json({{"cwd", "/nowhere"}}).dump() + "\n";
    planted(".codex/sessions/z.jsonl", late, kNow - 3 * kDay);

    // Sessions are not asked for, yet the transcripts are still opened for their folders, because
    // the repositories found there decide which pull requests count as the member's own. A null
    // runner is reported as gh missing and does not stop that.
    auto g = import_gather(window(false, true), session_roots(), nullptr, home.native());
    EXPECT_EQ(g.gh, GhState::Missing);
    EXPECT_TRUE(g.prs.empty());
    EXPECT_EQ(g.repos, (std::set<std::string>{"github.com/acme/app", "github.com/elsewhere/lib"}));
    EXPECT_TRUE(g.files.empty());  // sessions were not asked

    // The other way round: with pull requests not asked for, gh is skipped rather than missing and
    // no folder is looked up. All four transcripts are listed, even those whose rows could not be
    // read.
    auto skipped = import_gather(window(true, false), session_roots(), nullptr, home.native());
    EXPECT_EQ(skipped.gh, GhState::Skipped);
    EXPECT_TRUE(skipped.repos.empty());
    EXPECT_EQ(skipped.files.size(), 4u);
    EXPECT_EQ(skipped.sessions_older_capped, false);
    EXPECT_FALSE(skipped.sessions_newer_end);  // no newer span without a cursor
}

// The folder of a head row is read as a parsed row gives it: the last of
// a repeated name, an escaped name, a row past a long one, a last line
// without its line feed; never from a deeper object, a broken or too deep
// row, or a payload replaced by a later one.
TEST_F(ImportTest, HeadRowsNameTheirFolderAsAParsedRowWould) {
    // The row is a function of the folder because the repository's path is known only once the
    // temporary HOME has been made.
    struct Case {
        const char* name;
        bool counts;
        std::function<std::string(const std::string&)> text;  // of the folder
    };
    // Gives the folder as a quoted JSON string, so that whatever the path contains is escaped and
    // a row fails for the reason its case names and no other.
    auto q = [](const std::string& folder) { return json(folder).dump(); };
    // Seventy nested lists are correct JSON but deeper than is accepted. They stand after the
    // `cwd`, so a reader that took the folder as soon as it met it would wrongly count the row.
    std::string deep_open(70, '['), deep_close(70, ']');
    // Where a case counts, a wrong reading loses the repository: taking the first of two `cwd`
    // values gives `/nowhere`. Where it does not, a wrong reading adds one: a `cwd` of 5 at the
    // top still hides the one in the payload, a payload replaced by a list takes its folder with
    // it, and text after the closing brace spoils the whole row.
    const std::vector<Case> cases = {
        {"last-wins", true, [&](auto f) { return R"({"cwd":"/nowhere","cwd":)" + q(f) + "}\n"; }},
        {"escaped", true, [&](auto f) { return R"({"\u0063wd":)" + q(f) + "}\n"; }},
        {"after-long-row", true,
         [&](auto f) {
             return json({{"x", std::string(20'000, 'x')}}).dump() + "\n" +
                    json({{"type", "session_meta"}, {"payload", {{"id", 1}, {"cwd", f}}}}).dump() +
                    "\n";
         }},
        {"no-line-feed", true, [&](auto f) { return "{}\n{\"cwd\":" + q(f) + "}"; }},
        {"not-string-first", false,
         [&](auto f) { return R"({"cwd":5,"payload":{"cwd":)" + q(f) + "}}\n"; }},
        {"deeper", false,
         [&](auto f) { return R"({"x":{"cwd":)" + q(f) + R"(},"payload":{"x":{"cwd":)" + q(f) + "}}}\n"; }},
        {"payload-replaced", false,
         [&](auto f) { return R"({"payload":{"cwd":)" + q(f) + R"(},"payload":[1]})" "\n"; }},
        {"broken", false, [&](auto f) { return "{\"cwd\":" + q(f) + "} x\n"; }},
        {"too-deep", false,
         [&](auto f) { return "{\"cwd\":" + q(f) + ",\"x\":" + deep_open + deep_close + "}\n"; }},
        {"in-a-list", false, [&](auto f) { return "[{\"cwd\":" + q(f) + "}]\n"; }},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        // Each case has a repository and a transcript named after it, so one gathering serves them
        // all and a wrong result shows by name which case was read wrongly.
        const std::string origin = std::string("https://github.com/acme/") + c.name + ".git";
        fs::path dir = repo(c.name, origin);
        planted(std::string(".codex/sessions/") + c.name + ".jsonl", c.text(dir.native()),
                kNow - 3 * kDay);
        if (c.counts) expected.insert(std::string("github.com/acme/") + c.name);
    }
    auto g = import_gather(window(false, true), session_roots(), nullptr, home.native());
    EXPECT_EQ(g.repos, expected);
}

TEST_F(ImportTest, PullRequestSearchesNarrowFailAndKeepOrder) {
    // Covered from ten to five days ago, which leaves a newer span of five days and an older one
    // of twenty.
    const ImportCursors covered{{}, {kNow - 10 * kDay, kNow - 5 * kDay}, {}};
    const auto w = window(false, true, false, covered);
    ASSERT_TRUE(w.prs_newer && w.prs_older);

    // Short answers: the newer span oldest first, then the older newest first.
    FakeGh gh;
    // The two spans are told apart by the start of the range asked for. Each answer is in an order
    // of its own, so the order of the result has to come from the closing times. Two entries must
    // be dropped without failing the search: one without a closing time and one whose address is
    // an issue.
    gh.answer = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        auto [from, to] = searched_range(args);
        if (from == rfc3339(w.prs_newer->first))
            return json::array({search_item(kOrigin, 1, kNow - 3 * kDay),
                                search_item(kOrigin, 2, kNow - 1 * kDay),
                                {{"url", pr_url(kOrigin, 9)}},  // no closedAt
                                {{"url", "https://github.com/acme/app/issues/3"},
                                 {"closedAt", rfc3339(kNow)}}})
                .dump();
        return json::array({search_item(kOrigin, 4, kNow - 20 * kDay),
                            search_item(kOrigin, 5, kNow - 12 * kDay)})
            .dump();
    };
    // No session roots are given, so this looks at the searches alone; the last argument is the
    // folder gh runs in.
    auto g = import_gather(w, {}, &gh, "/");
    EXPECT_EQ(g.gh, GhState::Ok);
    ASSERT_EQ(gh.calls.size(), 2u);
    EXPECT_EQ(gh.calls[0],
              (std::vector<std::string>{
                  "search", "prs", "--author=@me", "--merged-at",
                  rfc3339(w.prs_newer->first) + ".." + rfc3339(w.prs_newer->second), "--limit",
                  "150", "--json", "number,title,url,closedAt,repository"}));
    EXPECT_EQ(gh.cwds, (std::vector<std::string>{"/", "/"}));
    std::vector<std::uint64_t> numbers;
    for (const auto& p : g.prs) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 5, 4}));
    EXPECT_FALSE(g.prs[1].older);
    EXPECT_TRUE(g.prs[2].older);
    EXPECT_EQ(g.prs[0].origin, kOrigin);
    // Both answers are shorter than the limit of 150, so nothing was cut off and each span may be
    // reported as covered to its outer edge.
    EXPECT_EQ(g.prs_newer_end, w.prs_newer->second);
    EXPECT_EQ(g.prs_older_start, w.prs_older->first);
    EXPECT_FALSE(g.prs_older_full);

    // A full answer every time: the newer span is halved toward the covered
    // range until under two seconds, the last list kept and no covered end
    // given; then the older span the same way from the other side.
    FakeGh full;
    // An answer as long as the limit may have left some out. This one is that long however narrow
    // the range, so narrowing never gets a complete list.
    full.answer = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        json list = json::array();
        for (int i = 0; i < 150; ++i) list.push_back(search_item(kOrigin, 100 + i, kNow - i));
        return list.dump();
    };
    // Works out how many searches a span takes when each answer is full: the first, then one for
    // each halving while two seconds or more are left, with 24 halvings at the most. The five-day
    // span of 432000 seconds takes 19 halvings and so 20 searches; the twenty-day one takes 22.
    auto searches = [](TimeSpan span) {
        std::size_t n = 1;
        for (int k = 0; k < 24 && span.second - span.first >= 2; ++k, ++n)
            span.second -= (span.second - span.first) / 2;
        return n;
    };
    const std::size_t newer_runs = searches(*w.prs_newer);
    auto f = import_gather(w, {}, &full, "/");
    ASSERT_EQ(full.calls.size(), newer_runs + searches(*w.prs_older));
    // The newer span keeps its start, which touches the covered range, and gives up its later
    // half: the second search ends two and a half days ago. Narrowing from the other side would
    // leave a gap next to the covered range.
    EXPECT_EQ(searched_range(full.calls[1]).first, rfc3339(w.prs_newer->first));
    const std::int64_t width = w.prs_newer->second - w.prs_newer->first;
    EXPECT_EQ(searched_range(full.calls[1]).second, rfc3339(w.prs_newer->second - width / 2));
    EXPECT_FALSE(f.prs_newer_end);
    EXPECT_TRUE(f.prs_older_full);
    // The older span mirrors this: its end touches the covered range and stays, while its start
    // moves from 30 to 20 days ago.
    EXPECT_EQ(searched_range(full.calls[newer_runs]).first, rfc3339(w.prs_older->first));
    EXPECT_EQ(searched_range(full.calls[newer_runs + 1]).first,
              rfc3339(w.prs_older->first + (w.prs_older->second - w.prs_older->first) / 2));
    EXPECT_EQ(searched_range(full.calls[newer_runs + 1]).second, rfc3339(w.prs_older->second));
    EXPECT_EQ(f.prs.front().closed_at, kNow - 149);  // newer reversed: oldest first

    // A span wide enough stops after 24 narrowings.
    ImportWindow wide = w;
    // Halving 2^30 seconds 24 times leaves 64, still wide enough to go on, so it is the limit that
    // stops it: one search and 24 more. The older span is taken away so that the count is of this
    // one alone.
    wide.prs_newer = TimeSpan{kNow - (std::int64_t{1} << 30), kNow};
    wide.prs_older.reset();
    full.calls.clear();
    import_gather(wide, {}, &full, "/");
    EXPECT_EQ(full.calls.size(), 25u);

    // A span under two seconds is not narrowed further.
    ImportWindow tiny = w;
    // Three seconds become two and then one, which makes three searches.
    tiny.prs_newer = TimeSpan{kNow - 3, kNow};
    tiny.prs_older.reset();
    full.calls.clear();
    import_gather(tiny, {}, &full, "/");
    EXPECT_EQ(full.calls.size(), 3u);

    // The newer span fails: the older is never searched.
    for (const char* bad : {"", "not json", "{\"a\":1}"}) {
        SCOPED_TRACE(bad);
        // The three cases are a run without an answer, an answer that is no JSON, and JSON that is
        // no list. The single call shows that the older span is not tried after any of them.
        FakeGh failing;
        failing.answer = [&](const std::vector<std::string>&) -> std::optional<std::string> {
            if (*bad == '\0') return std::nullopt;
            return std::string(bad);
        };
        auto r = import_gather(w, {}, &failing, "/");
        EXPECT_EQ(r.gh, GhState::Failed);
        EXPECT_EQ(failing.calls.size(), 1u);
        EXPECT_TRUE(r.prs.empty());
    }
}

// Each pull request found is later given to `gh pr view` as an argument:
// only a web address may become one, never a text gh would read as an option.
TEST_F(ImportTest, SearchAnswersThatLookLikeOptionsAreDropped) {
    json answer = json::array({search_item(kOrigin, 1, kNow - kDay)});
    // Each text ends like a real pull request address and has a valid closing time, so its
    // beginning is the one reason to drop it. The good entry in front must survive its bad
    // neighbours.
    for (const char* url : {"--web:acme/app/pull/2", "-Rx:acme/app/pull/3",
                            " --repo=acme/app/pull/4", "ssh://github.com/acme/app/pull/5"})
        answer.push_back({{"url", url}, {"closedAt", rfc3339(kNow - kDay)}});
    std::vector<std::string> urls;
    for (const auto& pr : parse_pr_search(answer, false)) urls.push_back(pr.url);
    EXPECT_EQ(urls, (std::vector<std::string>{pr_url(kOrigin, 1)}));
}

TEST_F(ImportTest, SystemGhRunsTheStandInWithTheExactLine) {
    // The shell's printf repeats its format for each argument, so every argument ends with a bar
    // in the log and one split or joined on the way would show. The working folder is written
    // first, and the empty list is a valid answer.
    spit(bin / "gh", "#!/bin/sh\nprintf '%s|' \"$(pwd)\" \"$@\" > '" + (root / "gh.log").native() +
                         "'\necho '[]'\n");
    fs::permissions(bin / "gh", fs::perms::owner_all);
    SystemGh gh(bin / "gh");
    auto g = import_gather(window(false, true), {}, &gh, "/");
    EXPECT_EQ(g.gh, GhState::Ok);
    // Built a second time to compare with; the current time is passed in, so both windows are the
    // same.
    const auto w = window(false, true);
    EXPECT_EQ(slurp(root / "gh.log"),
              "/|search|prs|--author=@me|--merged-at|" + rfc3339(w.since) + ".." + rfc3339(kNow) +
                  "|--limit|150|--json|number,title,url,closedAt,repository|");
    EXPECT_EQ(g.prs_older_start, w.since);

    // The output is still a valid list, so it is the exit status alone that makes this a failure.
    spit(bin / "gh", "#!/bin/sh\necho '[]'\nexit 1\n");
    EXPECT_EQ(import_gather(window(false, true), {}, &gh, "/").gh, GhState::Failed);
}

// ---- Fetching

TEST_F(ImportTest, FetchReadsChosenSessionsAndPullRequests) {
    fs::path app = repo("app", "git@github.com:acme/app.git");
    // Times one second apart fix the order, and with it the indexes used below: the vanished file
    // is newest and comes first, the four-prompt transcript is oldest and comes last.
    claude_transcript("four.jsonl", app, "main", 4, kNow - 2 * kDay);
    claude_transcript("five.jsonl", app, "main", 5, kNow - 2 * kDay + 1);
    planted(".claude/projects/app/empty.jsonl", "", kNow - 2 * kDay + 2);
    fs::path gone = planted(".claude/projects/app/gone.jsonl", "{}\n", kNow - 2 * kDay + 3);
    auto g = import_gather(window(true, false), session_roots(), nullptr, home.native());
    ASSERT_EQ(g.files.size(), 4u);
    fs::remove(gone);  // vanished between gathering and fetching

    FakeGh gh;
    // The answers cover one good reading and three bad ones: a blank title, text that is no JSON,
    // and no answer for number 10. Each must fail for itself without stopping the others.
    gh.answer = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        const std::string& url = args.at(2);
        if (url == pr_url(kOrigin, 7))
            return json({{"number", 7},
                         {"title", "Add retries"},
                         {"body", "Helps people on trains."},
                         {"baseRefName", "main"},
                         {"headRefName", "feat/retries"},
                         {"mergedAt", "2025-03-01T10:00:00Z"},
                         {"url", url}})
                .dump();
        if (url == pr_url(kOrigin, 8)) return json({{"title", "  "}}).dump();
        if (url == pr_url(kOrigin, 9)) return std::string("oops");
        return std::nullopt;
    };
    // A choice names pull requests by address but sessions by their index in `g.files`, so it
    // belongs to this gathering and must not be used with another.
    ImportTodo todo{
        {pr_url(kOrigin, 7), pr_url(kOrigin, 8), pr_url(kOrigin, 9), pr_url(kOrigin, 10)},
        {0, 1, 2, 3}};
    auto f = import_fetch(todo, g, home.native(), &gh);
    EXPECT_EQ(gh.calls[0],
              (std::vector<std::string>{"pr", "view", pr_url(kOrigin, 7), "--json",
                                        "number,title,body,baseRefName,headRefName,mergedAt,url"}));
    ASSERT_EQ(f.prs.size(), 1u);
    // A blank title, an answer that is no JSON and a failed run.
    EXPECT_EQ(f.unreadable_prs,
              (std::set<std::string>{pr_url(kOrigin, 8), pr_url(kOrigin, 9), pr_url(kOrigin, 10)}));
    const auto& pr = f.prs.at(pr_url(kOrigin, 7));
    EXPECT_EQ(pr.head, "feat/retries");
    EXPECT_EQ(pr.info.number, 7u);
    EXPECT_EQ(pr.info.base_ref_name, "main");
    EXPECT_EQ(pr.info.merged_at, "2025-03-01T10:00:00Z");
    EXPECT_EQ(pr.info.repo_tag.size(), 12u);
    EXPECT_EQ(pr.info.url, pr_url(kOrigin, 7));

    // Gathered newest first (the older span): gone, empty, five, four.
    EXPECT_EQ(f.empty, (std::set<std::size_t>{1}));
    EXPECT_EQ(f.unreadable, (std::set<std::size_t>{0}));
    ASSERT_EQ(f.sessions.size(), 2u);
    // Both sessions ran in the same repository, yet the one with four prompts comes back without
    // origin or commits. Five is also the least that makes a note when sessions are applied, so
    // the shorter one would gain nothing from them.
    const auto& four = f.sessions.at(3);
    const auto& five = f.sessions.at(2);
    EXPECT_EQ(four.summary.prompts, 4u);
    EXPECT_FALSE(four.summary.origin);
    EXPECT_TRUE(four.commits.empty());
    EXPECT_EQ(five.summary.prompts, 5u);
    EXPECT_EQ(five.summary.origin, kOrigin);
    EXPECT_EQ(five.commits, (std::vector<std::string>{"feat: add retries to the uploader"}));

    // Without gh, no pull request is read at all.
    EXPECT_TRUE(import_fetch(todo, g, home.native(), nullptr).prs.empty());
}

// The refresh meets a merged pull request through the clone it was worked
// in; the history import meets the same one through its URL. Both must give
// it the id stored notes already carry (the clone's origin as git prints it),
// or one pull request could stand in the store twice under two ids.
TEST_F(ImportTest, APullRequestHasOneIdWhicheverPathMeetsIt) {
    // The clone's origin and the web address spell the same repository differently, in form and in
    // case. The id expected at the end is built from this raw spelling, so the fetch has to find
    // its way from the address to the clone.
    const std::string raw = "git@github.com:Acme/App.git";
    fs::path app = repo("app", raw);
    // This transcript leads the gathering to the clone; without it there would be no folder whose
    // raw origin could be read.
    claude_transcript("s1.jsonl", app, "feat/retries", 2, kNow - 2 * kDay);

    auto view = [](const std::string& url) {
        // The answer says number 7 for both addresses, yet the second note's id must end in 3. The
        // number therefore has to come from the pull request that was found and not from this
        // field.
        return json({{"number", 7},
                     {"title", "Add retries"},
                     {"baseRefName", "main"},
                     {"headRefName", "feat/retries"},
                     {"mergedAt", "2025-03-01T10:00:00Z"},
                     {"url", url}})
            .dump();
    };
    FakeGh gh;
    gh.answer = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        // One runner serves both stages, told apart by the first argument: the search while
        // gathering, the view while fetching.
        if (args.at(0) == "search")
            return json::array({search_item(kOrigin, 7, kNow - kDay),
                                search_item(kOtherOrigin, 3, kNow - kDay)})
                .dump();
        return view(args.at(2));
    };
    auto g = import_gather(window(false, true, true), session_roots(), &gh, home.native());
    ASSERT_EQ(g.prs.size(), 2u);
    auto f =
        import_fetch({{pr_url(kOrigin, 7), pr_url(kOtherOrigin, 3)}, {}}, g, home.native(), &gh);
    ASSERT_EQ(f.prs.size(), 2u);

    // The refresh takes the path of a gh program and not a runner object, so it needs a real
    // script. The script prints a prepared file whatever it is asked.
    spit(bin / "gh", "#!/bin/sh\ncat '" + (root / "gh-answer").native() + "'\n");
    fs::permissions(bin / "gh", fs::perms::owner_all);
    json listed = json::parse(view(pr_url(kOrigin, 7)));
    // The refresh reads a list whose entries carry a state, so the same description is given one
    // and wrapped.
    listed["state"] = "MERGED";
    spit(root / "gh-answer", json::array({listed}).dump());
    keys::Git git;
    auto probed = pr::probe_pr({"k", app.native(), "feat/retries", std::nullopt, std::nullopt},
                               bin / "gh", git, 5);
    // The probe can end in several ways; a null here means it found something other than a merged
    // pull request, and the lines below could not read it.
    auto* merged = std::get_if<pr::MergedPr>(&probed);
    ASSERT_TRUE(merged);

    const std::string id = "pr-" + pr::repo_tag_of(raw) + "-7";
    EXPECT_EQ(pr::note_id(merged->pr), id);
    EXPECT_EQ(pr::note_id(f.prs.at(pr_url(kOrigin, 7)).info), id);
    // No clone of the other repository here: its tag comes from the URL's origin.
    EXPECT_EQ(pr::note_id(f.prs.at(pr_url(kOtherOrigin, 3)).info),
              "pr-" + pr::repo_tag_of(kOtherOrigin) + "-3");
}

// ---- Estimate, selection and apply on a store

class ImportApply : public ImportTest {
  protected:
    // A gathering of pull requests in the member's own repository (numbers
    // given, newest closed first in the older span).
    Gathered prs_gathered(const std::vector<std::uint64_t>& numbers, bool older = true) {
        // Each pull request closes one second before the one listed ahead of it, so a cursor that
        // stops at one can be checked to the second. The start of the older search is given, which
        // stands for a search that was complete; the end of the newer one is left unset and a test
        // adds it where needed.
        Gathered g;
        g.gh = GhState::Ok;
        g.repos = {kOrigin};
        std::int64_t t = kNow - kDay;
        for (auto n : numbers) g.prs.push_back({pr_url(kOrigin, n), kOrigin, n, t--, older});
        g.prs_older_start = kNow - 30 * kDay;
        return g;
    }
    // The fixed repository tag makes the note id predictable: number 3 becomes
    // `pr-abcdefabcdef-3`. An empty `head` is a pull request with no branch known, so it cannot be
    // tied to session work.
    static FetchedPr fetched_pr(std::uint64_t n, std::string title, std::string head = "",
                                std::string body = "") {
        FetchedPr f;
        f.info.title = std::move(title);
        f.info.body = std::move(body);
        f.info.number = n;
        f.info.url = pr_url(kOrigin, n);
        f.info.repo_tag = "abcdefabcdef";
        f.info.merged_at = "2025-03-01T10:00:00Z";
        f.info.base_ref_name = "main";
        f.head = std::move(head);
        return f;
    }
    // Needs at least one prompt, since the first ask is taken from the front of the list. The key
    // given here is also the id of the note that a session becomes.
    static FetchedSession session(std::string key, std::uint32_t prompts,
                                  std::optional<std::string> origin = {},
                                  std::vector<std::string> branches = {}) {
        FetchedSession s;
        s.summary.tool = "Codex";
        s.summary.key = std::move(key);
        s.summary.prompts = prompts;
        s.summary.origin = std::move(origin);
        s.summary.branches = std::move(branches);
        s.summary.first_ts = "2025-03-04T10:00:00Z";
        s.summary.last_ts = "2025-03-04T11:00:00Z";
        for (std::uint32_t i = 0; i < prompts; ++i)
            s.summary.asks.push_back(
                {std::nullopt, "Please tidy the upload retry code part " + std::to_string(i)});
        s.summary.first_ask = s.summary.asks.front().second;
        return s;
    }
    static FoundFile found_file(std::string key, std::int64_t modified, bool older = true) {
        // The parts of a braced list are evaluated from left to right, so the path is built from
        // `key` before `key` is moved away. Swapping the two would leave the path without its
        // name.
        return {"Codex", "/x/" + key, std::move(key), modified, older};
    }
};

TEST_F(ImportApply, EstimateAndSelectionCountWhatIsNewAndFits) {
    NoteStore s = salted_store();
    Gathered g = prs_gathered({1, 2, 3});
    // Of the four, number 2 is seen and number 3 skipped, which leaves number 1 of the member's
    // own and number 4 of another repository. Of the two sessions the second is seen under its
    // salted key.
    g.prs.push_back({pr_url(kOtherOrigin, 4), kOtherOrigin, 4, kNow - 5 * kDay, true});
    s.mark_seen(s.pr_story_key(g.prs[1]));              // seen before
    s.file.skipped_keys[s.pr_story_key(g.prs[2])] = 1;  // skipped by the member
    g.files = {found_file("s-a", kNow - 100), found_file("s-b", kNow - 200)};
    s.mark_seen(s.key_of("s-b"));

    // The other repository's pull request is counted in its own field either way, but enters `prs`
    // and `total` only when other repositories are asked for: 1 session and 1 pull request make 2,
    // and with number 4 the total is 3.
    auto own = s.import_estimate(window(true, true), g);
    EXPECT_EQ(own, (ImportEstimate{1, 1, 1, 2, 200, GhState::Ok}));
    auto all = s.import_estimate(window(true, true, true), g);
    EXPECT_EQ(all, (ImportEstimate{1, 2, 1, 3, 200, GhState::Ok}));
    EXPECT_EQ(to_json(all).dump(),
              R"({"sessions":1,"prs":2,"other_repo_prs":1,"total":3,"room":200,"gh":"ok"})");

    EXPECT_EQ(s.import_select(window(true, true), g), (ImportTodo{{pr_url(kOrigin, 1)}, {0}}));
    EXPECT_EQ(s.import_select(window(true, true, true), g),
              (ImportTodo{{pr_url(kOrigin, 1), pr_url(kOtherOrigin, 4)}, {0}}));

    // Without any session repository every pull request is another repository's.
    Gathered nowhere = g;
    // The repositories are what mark a pull request as the member's own. With none, numbers 1 and
    // 4 both count as belonging elsewhere.
    nowhere.repos.clear();
    EXPECT_EQ(s.import_estimate(window(true, true), nowhere).prs, 0u);
    EXPECT_EQ(s.import_estimate(window(true, true), nowhere).other_repo_prs, 2u);

    // A full store: no room, nothing to add, no pull request chosen.
    for (int i = 0; i < 200; ++i) s.file.notes.push_back(make_note("n" + std::to_string(i)));
    auto est = s.import_estimate(window(true, true), g);
    EXPECT_EQ(est.room, 0u);
    EXPECT_EQ(est.total, 0u);
    // The choice of pull requests is cut to the room left, but the session is still chosen; it is
    // the apply step that keeps it out of a full store.
    auto todo = s.import_select(window(true, true), g);
    EXPECT_TRUE(todo.prs.empty());
    EXPECT_EQ(todo.files, (std::vector<std::size_t>{0}));
}

TEST_F(ImportApply, PullRequestsBecomeNotesUnderTheStoreRules) {
    NoteStore s = salted_store();
    Gathered g = prs_gathered({1, 2, 3, 4, 5});
    Fetched f;
    // One pull request for each way an item can end: passed over as a mere promotion, shelved as
    // upkeep, made a note, dropped for an earlier skip, and known already.
    f.prs[pr_url(kOrigin, 1)] = fetched_pr(1, "Merge branch 'main' into release");
    f.prs[pr_url(kOrigin, 2)] = fetched_pr(2, "chore: bump the linter");
    f.prs[pr_url(kOrigin, 3)] = fetched_pr(3, "Add retries to the Acme uploader", "feat/retries",
                                           "Helps people on trains.\n\nGenerated with Claude Code");
    f.prs[pr_url(kOrigin, 4)] = fetched_pr(4, "Fix the login page", "fix/login");
    f.prs[pr_url(kOrigin, 5)] = fetched_pr(5, "Faster search");
    // The member skipped the login branch's work three days before it merged.
    s.file.skipped_keys[s.key_of(story_keys::branch_work_raw(kOrigin, "fix/login"))] =
        kNow - 30 * kDay + 1;
    // A note already under pull request 5's id.
    s.mark_seen("pr-abcdefabcdef-5");
    // A session on the retries branch waits in the inbox and is claimed.
    WorkNote earlier = make_note("s-earlier");
    // The shared branch key is what ties this note to pull request 3. Its own key must pass to the
    // new note when it is claimed, or the same session could be imported again later.
    earlier.work_keys = {s.key_of(story_keys::branch_work_raw(kOrigin, "feat/retries"))};
    earlier.keys = {s.key_of("s-earlier")};
    earlier.tool = "Codex";
    s.file.notes.push_back(earlier);

    auto out = s.import_apply(window(false, true), g, f, terms);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->added, 1u);
    EXPECT_EQ(out->prs, 1u);
    EXPECT_FALSE(out->full);

    // 1: a promotion, marked seen, never a note.
    EXPECT_FALSE(s.find_note("pr-abcdefabcdef-1"));
    EXPECT_TRUE(s.known("pr-abcdefabcdef-1"));
    // Besides the id, the story key is marked. It can be made from a search result alone, so the
    // next selection leaves this one out without fetching it again.
    EXPECT_NE(std::find(s.file.seen.begin(), s.file.seen.end(), s.pr_story_key(g.prs[0])),
              s.file.seen.end());
    // 2: upkeep goes to the Skipped shelf and is not counted.
    ASSERT_EQ(s.file.skipped.size(), 1u);
    EXPECT_EQ(s.file.skipped[0].id, "pr-abcdefabcdef-2");
    EXPECT_EQ(s.file.skipped[0].skip_reason, "upkeep");
    // 3: the note, redacted, claiming the branch's session note.
    const WorkNote* n = s.find_note("pr-abcdefabcdef-3");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title.find("Acme"), std::string::npos);
    EXPECT_EQ(n->source_label, "PR");
    EXPECT_EQ(n->reference, "PR #3");
    EXPECT_EQ(n->project, "app");
    EXPECT_TRUE(n->imported);
    EXPECT_FALSE(n->other_repo);
    EXPECT_EQ(n->tool, "Codex");  // from the branch's notes
    EXPECT_EQ(n->written_by, WrittenBy::Agent);
    EXPECT_EQ(n->occurred_at, "2025-03-01T10:00:00Z");
    EXPECT_EQ(n->keys.front(), s.pr_story_key(g.prs[2]));
    EXPECT_NE(std::find(n->keys.begin(), n->keys.end(), s.key_of("s-earlier")), n->keys.end());
    // The branch key is known both from the pull request and from the claimed note, and must be
    // stored once.
    EXPECT_EQ(n->work_keys, earlier.work_keys);
    EXPECT_FALSE(s.find_note("s-earlier"));
    // 4: the member's skip is carried: no note, id marked seen.
    EXPECT_FALSE(s.find_note("pr-abcdefabcdef-4"));
    EXPECT_TRUE(s.known("pr-abcdefabcdef-4"));
    // 5: already known by id.
    EXPECT_FALSE(s.find_note("pr-abcdefabcdef-5"));

    // Everything consumed and the older search complete: covered back to since.
    EXPECT_EQ(s.file.import.prs.from, kNow - 30 * kDay);
    EXPECT_EQ(s.file.import.prs.to, kNow);
    EXPECT_EQ(out->covered_back_to, rfc3339(kNow - 30 * kDay).substr(0, 10));
    EXPECT_FALSE(out->more);
    // Other repositories were not asked for, so their cursor must stay as it was; moving it would
    // hide their pull requests from a later import that does ask.
    EXPECT_EQ(s.file.import.prs_all, Cursor{});
    EXPECT_EQ(log.back(), "[stories] import prs=1 sessions=0");

    // Importing the same again adds nothing.
    auto again = s.import_apply(window(false, true), g, f, terms);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->added, 0u);
}

TEST_F(ImportApply, MoreThanRoomStopsAtTheFirstUnselected) {
    NoteStore s = salted_store();
    // 198 of 200 notes leave room for two.
    for (int i = 0; i < 198; ++i) s.file.notes.push_back(make_note("n" + std::to_string(i)));
    // Newer span items 1..2, older span items 3..5.
    const ImportCursors covered{{}, {kNow - 20 * kDay, kNow - 10 * kDay}, {}};
    // The store and the window must start from the same cursors, because applying extends the
    // range the store holds by what the window covered.
    s.file.import = covered;
    const auto w = window(true, true, false, covered);
    Gathered g = prs_gathered({1, 2}, false);
    auto older = prs_gathered({3, 4, 5}, true);
    g.prs.insert(g.prs.end(), older.prs.begin(), older.prs.end());
    // Says that the newer search was complete. With both of its items taken in, the end of the
    // range may then move up to now.
    g.prs_newer_end = kNow;
    g.files = {found_file("s-a", kNow - 3 * kDay)};
    auto todo = s.import_select(w, g);
    ASSERT_EQ(todo.prs.size(), 2u);  // the room
    Fetched f;
    for (std::uint64_t n : {1, 2})
        f.prs[pr_url(kOrigin, n)] = fetched_pr(n, "Work " + std::to_string(n));
    // The session was fetched and has enough prompts, so a full store is the one thing that keeps
    // it out. It must not be marked as seen either, or it would be lost once room is made.
    f.sessions[0] = session("s-a", 6);

    auto out = s.import_apply(w, g, f, terms);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->added, 2u);
    EXPECT_TRUE(out->full);
    EXPECT_TRUE(out->more);
    EXPECT_EQ(out->room, 0u);
    EXPECT_EQ(out->sessions, 0u);  // the session phase never ran
    EXPECT_FALSE(s.known("s-a"));
    // The newer span was consumed whole; the older one not at all: from stays.
    EXPECT_EQ(s.file.import.prs.to, kNow);
    EXPECT_EQ(s.file.import.prs.from, kNow - 20 * kDay);
}

TEST_F(ImportApply, ANewerSpanStoppedEarlyMovesOnlyTo) {
    NoteStore s = salted_store();
    const ImportCursors covered{{}, {kNow - 20 * kDay, kNow - 10 * kDay}, {}};
    s.file.import = covered;
    const auto w = window(false, true, false, covered);
    Gathered g = prs_gathered({1, 2, 3}, false);
    auto older = prs_gathered({4}, true);
    g.prs.push_back(older.prs[0]);
    Fetched f;
    f.prs[pr_url(kOrigin, 1)] = fetched_pr(1, "Work one");
    // The second of three cannot be read, but the third is still added, hence two. `more` is true
    // because numbers 2 and 4 are left, and `full` is false because there was plenty of room.
    f.unreadable_prs = {pr_url(kOrigin, 2)};
    f.prs[pr_url(kOrigin, 3)] = fetched_pr(3, "Work three");  // 4 was not chosen
    auto out = s.import_apply(w, g, f, terms);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->added, 2u);
    EXPECT_TRUE(out->more);
    EXPECT_FALSE(out->full);
    // The end moves to the closing time of the first item, the last one before the gap, and not to
    // that of the third.
    EXPECT_EQ(s.file.import.prs.to, g.prs[0].closed_at);
    EXPECT_EQ(s.file.import.prs.from, kNow - 20 * kDay);
}

// A pull request gh can never describe (a deleted repository, lost access)
// must not hold back every later import at the same place.
TEST_F(ImportApply, AnUnreadablePullRequestIsPassedAndOfferedAgain) {
    NoteStore s = salted_store();
    const auto w = window(true, true);
    Gathered g = prs_gathered({1, 2, 3});
    g.files = {found_file("s-a", kNow - 2 * kDay)};
    Fetched f;
    f.prs[pr_url(kOrigin, 1)] = fetched_pr(1, "Add retries");
    f.unreadable_prs = {pr_url(kOrigin, 2)};
    f.prs[pr_url(kOrigin, 3)] = fetched_pr(3, "Faster search");
    f.sessions[0] = session("s-a", 6);

    auto out = s.import_apply(w, g, f, terms);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->prs, 2u);
    // An unreadable pull request does not keep the session phase from running, unlike a full store
    // or an item that was not chosen.
    EXPECT_EQ(out->sessions, 1u);
    EXPECT_TRUE(out->more);
    EXPECT_TRUE(s.find_note("pr-abcdefabcdef-3"));
    EXPECT_TRUE(s.find_note("s-a"));
    // The cursor stops at the last one before it, so the next import asks again.
    EXPECT_EQ(s.file.import.prs.from, g.prs[0].closed_at);
    // Numbers 1 and 3 are known by now, so number 2 is all that the same gathering still offers,
    // although the cursor stopped before number 3 as well.
    EXPECT_EQ(s.import_estimate(w, g).prs, 1u);
    EXPECT_EQ(s.import_select(w, g).prs, std::vector<std::string>{pr_url(kOrigin, 2)});

    // Readable at last: it comes in once and the span is covered.
    Fetched later;
    // Holds number 2 alone: the others and the session are known and pass without being fetched.
    // With no gap left, the range reaches back to the full 30 days.
    later.prs[pr_url(kOrigin, 2)] = fetched_pr(2, "Fix the login page");
    auto again = s.import_apply(w, g, later, terms);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->prs, 1u);
    EXPECT_EQ(again->sessions, 0u);
    EXPECT_FALSE(again->more);
    EXPECT_EQ(s.file.import.prs.from, kNow - 30 * kDay);
}

TEST_F(ImportApply, SessionsAreImportedMarkedOrHeldBack) {
    NoteStore s = salted_store();
    const auto w = window(true, true);
    Gathered g = prs_gathered({1});
    // One day apart and newest first, so index `i` lies `i + 1` days back. The indexes are the
    // keys used in the fetched sets below.
    g.files = {found_file("s-four", kNow - 1 * kDay),   found_file("s-five", kNow - 2 * kDay),
               found_file("s-branch", kNow - 3 * kDay), found_file("s-empty", kNow - 4 * kDay),
               found_file("s-bad", kNow - 5 * kDay),    found_file("s-auto", kNow - 6 * kDay),
               found_file("s-late", kNow - 7 * kDay)};
    Fetched f;
    f.prs[pr_url(kOrigin, 1)] = fetched_pr(1, "Add retries", "feat/retries");
    // Four prompts are one too few for a note, and the next session, with five, is just enough.
    f.sessions[0] = session("s-four", 4);
    f.sessions[1] = session("s-five", 5);
    // Long enough for a note, but it ran on the branch that pull request 1 came from. Pull
    // requests are applied first, so by now its work is told by that note and the session is only
    // marked.
    f.sessions[2] = session("s-branch", 8, kOrigin, {"feat/retries"});
    f.empty = {3};
    f.unreadable = {4};
    f.sessions[5] = session("s-auto", 9);
    // Nine prompts would be enough; being automated is what keeps this one from becoming a note.
    f.sessions[5].summary.automated = true;
    f.sessions[6] = session("s-late", 6);

    auto out = s.import_apply(w, g, f, terms);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->prs, 1u);
    EXPECT_EQ(out->sessions, 2u);
    // One pull request and two sessions. `s-late` is among them although it comes after the
    // unreadable one, so a bad transcript does not hold back those behind it.
    EXPECT_EQ(out->added, 3u);
    EXPECT_TRUE(s.find_note("s-five"));
    EXPECT_TRUE(s.find_note("s-late"));
    EXPECT_TRUE(s.find_note("s-five")->imported);
    for (const char* marked : {"s-four", "s-branch", "s-empty", "s-auto"}) {
        SCOPED_TRACE(marked);
        EXPECT_FALSE(s.find_note(marked));
        EXPECT_TRUE(s.known(marked));
    }
    EXPECT_FALSE(s.known("s-bad"));  // unreadable: tried again next time
    // The cursor stops before the unreadable transcript.
    EXPECT_EQ(s.file.import.sessions.to, w.sessions_older->second);
    // Four days back is `s-empty`, the last one before the unreadable transcript at five days.
    // `s-late` lies beyond the cursor and will be met again, but it is known by its key and not
    // added twice.
    EXPECT_EQ(s.file.import.sessions.from, kNow - 4 * kDay);
    EXPECT_TRUE(out->more);
    EXPECT_EQ(log.back(), "[stories] import prs=1 sessions=2");
}

TEST_F(ImportApply, NothingAskedLeavesTheCursorsAndFullStoresStop) {
    NoteStore s = salted_store();
    // An empty gathering reports gh as skipped, which is what the outcome's JSON shows further
    // down.
    Gathered g;
    auto out = s.import_apply(window(false, false), g, {}, terms);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(s.file.import, ImportCursors{});
    EXPECT_FALSE(out->covered_back_to);
    EXPECT_EQ(to_json(*out).dump(),
              R"({"added":0,"prs":0,"sessions":0,"full":false,"more":false,"gh":"skipped",)"
              R"("covered_back_to":null,"room":200})");

    for (int i = 0; i < 200; ++i) s.file.notes.push_back(make_note("n" + std::to_string(i)));
    Gathered waiting = prs_gathered({1});
    waiting.files = {found_file("s-a", kNow - kDay)};
    // No pull request is fetched, as a full store chooses none, but the session is. Neither may
    // become a note, and `more` must still say that something is waiting.
    Fetched f;
    f.sessions[0] = session("s-a", 6);
    auto full = s.import_apply(window(true, true), waiting, f, terms);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->added, 0u);
    EXPECT_TRUE(full->full);
    EXPECT_TRUE(full->more);
    EXPECT_EQ(full->room, 0u);
}

TEST_F(ImportApply, KnownSnapshotSeesSaltedSkippedKeys) {
    NoteStore s = salted_store();
    // Skipped keys are stored salted while the snapshot is asked with the raw key, so it has to
    // salt the question itself. The other entry is marked as plain text and must be found as it
    // stands, so both forms are tried.
    s.file.skipped_keys[s.key_of("s-raw")] = 5;
    s.mark_seen("plain");
    auto snap = s.known_snapshot();
    EXPECT_TRUE(snap.known("s-raw"));
    EXPECT_TRUE(snap.known("plain"));
    EXPECT_FALSE(snap.known("other"));
}

}  // namespace
}  // namespace tolm::work_notes::store::testing
