// One refresh on a temporary HOME: transcripts, real git repositories, a gh
// stand-in that answers from files the test writes.
#include <openssl/evp.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "work_notes/narrative.h"
#include "work_notes_test_util.h"

namespace tolm::work_notes::store::testing {
namespace {

using nlohmann::json;

// Gives the first 12 hex digits, that is the first six bytes, of the SHA-256 digest. The pull
// request test rebuilds a note id with it, so the id is checked apart from the code that made it.
std::string sha256_12(std::string_view s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(d), n)).substr(0, 12);
}

// Ages, due times and cutoffs are counted back or forward from this fixed instant, so the bounds
// can be tested to the second whatever the real time is.
constexpr std::int64_t kNow = 1'741'161'600;  // 2025-03-05T08:00:00Z

// The fixture points HOME and PATH at the temporary folder and puts scripts for git and gh first
// on PATH. Tests either walk the whole path (transcript, refresh_sessions, probe_all,
// apply_probes) or push pending work straight into the store and hand apply_probes ready-made
// answers.
class Intake : public StoreTest {
  protected:
    fs::path home, bin, repo_dir;
    std::string saved_path, saved_home;
    FakeRedactor terms;
    // Both spellings are needed: a pull request note's id hashes the raw address as git reports
    // it, while branch keys are built from the host/owner/name form below.
    const std::string origin_raw = "git@github.com:acme/app.git";
    const std::string origin = "github.com/acme/app";

    // The base set-up comes first because the paths here are built from `root`. The environment is
    // saved before it is changed, so that TearDown can put it back.
    void SetUp() override {
        StoreTest::SetUp();
        clock = kNow;
        home = root / "home";
        bin = root / "bin";
        fs::create_directories(bin);
        saved_path = ::getenv("PATH");
        // A std::string cannot be built from a null pointer, so an unset HOME is kept as an empty
        // string.
        saved_home = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // The wrapper writes one line of arguments per run and then hands over to the real git by
        // its full path. By bare name it would find itself again, since its own folder is first on
        // PATH.
        spit(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root / "git.log").native() +
                              "'\nexec /usr/bin/git \"$@\"\n");
        // The script is started by name through PATH, which needs the execute bit.
        fs::permissions(bin / "git", fs::perms::owner_all);
        // The gh stand-in: logs its arguments and folder, answers from files.
        spit(bin / "gh", "#!/bin/sh\nprintf '%s | %s\\n' \"$(pwd)\" \"$*\" >> '" +
                             (root / "gh.log").native() + "'\ncase \"$1\" in issue) cat '" +
                             (root / "gh-issue").native() + "';; *) cat '" +
                             (root / "gh-answer").native() + "';; esac\nexit $(cat '" +
                             (root / "gh-status").native() + "' 2>/dev/null || echo 0)\n");
        // The script exits with the number in gh-status, or 0 when that file does not exist. A
        // test therefore makes gh fail by writing the file and makes it work again by removing it.
        fs::permissions(bin / "gh", fs::perms::owner_all);
        ::setenv("PATH", (bin.native() + ":/usr/bin:/bin").c_str(), 1);
        // One glossary entry: "Acme" becomes "a client", and each replacement is counted under
        // "glossary_replace". The prompts and the commit message contain the word so that both
        // ways into a note are covered.
        terms.terms = {{"Acme", "a client", "glossary_replace"}};

        repo_dir = home / "code" / "app";
        // The single commit is dated 07:10, between the transcript's first prompt at 07:00 and its
        // last row at 07:20, so it falls inside the session's time window. Git is called by its
        // full path here, past the logging wrapper.
        run("/usr/bin/git init -q -b main '" + repo_dir.native() + "' && cd '" + repo_dir.native() +
            "' && /usr/bin/git config user.email me@example.com && /usr/bin/git config user.name "
            "Me "
            "&& /usr/bin/git remote add origin " +
            origin_raw +
            " && GIT_AUTHOR_DATE=2025-03-05T07:10:00Z GIT_COMMITTER_DATE=2025-03-05T07:10:00Z "
            "/usr/bin/git commit -q --allow-empty -m 'feat(upload): add retries for Acme'");
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::setenv("HOME", saved_home.c_str(), 1);
        StoreTest::TearDown();
    }
    // ASSERT_EQ can only be used in a function returning void, and it leaves just this helper: the
    // failure is recorded but the caller carries on with its next line.
    void run(const std::string& cmd) {
        ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0) << cmd;
    }

    // Signs in as the first member over the `data` folder. A test may call it again to reopen the
    // same store. The redactor is a copy of `terms`, so changing the fixture's member afterwards
    // does not reach the returned object, and a test can drop it with `terms.reset()`.
    Sources sources() {
        auto s = Sources::sign_in(data, owner_a(), true, clock, env());
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        EXPECT_TRUE(s->store.ensure_salt().has_value());
        s->terms = std::make_shared<FakeRedactor>(terms);
        return std::move(*s);
    }

    // A Claude Code transcript written `age` seconds before now.
    fs::path transcript(const std::string& name, const std::string& branch, int prompts,
                        std::int64_t age = 1500) {
        // Content and age are independent: the rows carry fixed times on the morning of 5 March,
        // while `age` sets just the file's times. The default of 1500 seconds lies past the 1200
        // second quiet bound and well inside the week, and a negative age puts the file in the
        // future.
        std::string t;
        const char* asks[] = {"Please add retry logic to the upload client for Acme",
                              "Make the backoff exponential with a cap please",
                              "Also log each retry attempt at debug level",
                              "Add a unit test that covers three failures",
                              "Run the whole suite and fix anything that breaks"};
        for (int i = 0; i < prompts; ++i) {
            // The minute is one digit appended to "07:0", so the timestamp is well formed for up
            // to ten prompts. The texts repeat after five.
            json row = {{"type", "user"},
                        {"cwd", repo_dir.native()},
                        {"gitBranch", branch},
                        {"timestamp", "2025-03-05T07:0" + std::to_string(i) + ":00Z"},
                        {"message", {{"role", "user"}, {"content", asks[i % 5]}}}};
            t += row.dump() + "\n";
        }
        // The closing answer is the latest row, so 07:20 becomes the note's occurred_at, and its
        // text becomes the "The result" line.
        t +=
            json({{"type", "assistant"},
                  {"timestamp", "2025-03-05T07:20:00Z"},
                  {"message",
                   {{"role", "assistant"},
                    {"content",
                     json::array({{{"type", "text"}, {"text", "Added retries with backoff."}}})}}}})
                .dump() +
            "\n";
        fs::path p = home / ".claude" / "projects" / "app" / name;
        spit(p, t);
        // The times are set after the write, because writing stamps the file with the real clock.
        // With age 1200 the file reads as last changed at 1741160400.
        struct utimbuf times {
            kNow - age, kNow - age
        };
        ::utime(p.c_str(), &times);
        return p;
    }

    // Runs the session half of a refresh: list the files, read them against a snapshot of the
    // sessions already known, then apply what was read to the store. `gh_found` goes to both steps
    // because it decides whether branch work waits or becomes a note. A failure is reported and
    // gives an empty list.
    std::vector<std::string> refresh_sessions(Sources& s, bool gh_found) {
        keys::Git git;
        auto files = session_files(kNow);
        auto scanned = read_scanned(files, kNow, gh_found, s.store.known_snapshot(), git);
        auto ids = apply_scanned(s, std::move(scanned), kNow, gh_found);
        EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error());
        return ids ? *ids : std::vector<std::string>{};
    }

    // Runs the pull request half up to the answers, without applying them. due_probes moves each
    // picked item's next check 1800 seconds ahead, so a second call at kNow finds nothing until
    // the test sets next_check_at back.
    std::vector<std::pair<std::string, pr::PrLookup>> probe_all(NoteStore& store) {
        auto probes = store.due_probes(kNow);
        EXPECT_TRUE(probes.has_value());
        std::vector<std::pair<std::string, pr::PrLookup>> out;
        keys::Git git;
        // Each answer travels with the key of its pending work, since apply_probes finds the work
        // by that key and not by position.
        for (const auto& p : *probes) out.emplace_back(p.key, pr::probe_pr(p, bin / "gh", git, 5));
        return out;
    }
};

// Follows one session from file to note. Work on main has no pull request to wait for, so the note
// is made in the first refresh even though gh is there.
TEST_F(Intake, ASessionOnMainBecomesANote) {
    auto p = transcript("one.jsonl", "main", 5);
    Sources s = sources();
    auto ids = refresh_sessions(s, true);
    // The session key is built from the path and the size, so it is worked out from the finished
    // file on disk.
    std::string key = scan::session_key(p, fs::file_size(p));
    // This has to stop the test on a mismatch, because back() on an empty list is undefined.
    ASSERT_EQ(ids, std::vector<std::string>{key});
    const WorkNote& n = s.store.file.notes.back();
    EXPECT_EQ(n.id, key);
    EXPECT_EQ(n.title, "Please add retry logic to the upload client for a client");
    // The "built" line is the commit subject with "feat(upload): " taken off, a capital put first
    // and a full stop added. Five prompts were written but three are quoted. The escapes are the
    // UTF-8 bytes of curly quotes and a middle dot.
    EXPECT_EQ(n.text,
              "What was built: Add retries for a client.\n"
              "The result: Added retries with backoff.\n"
              "What I asked for: \xE2\x80\x9CPlease add retry logic to the upload client for a "
              "client\xE2\x80\x9D \xC2\xB7 \xE2\x80\x9CMake the backoff exponential with a cap "
              "please\xE2\x80\x9D \xC2\xB7 \xE2\x80\x9C"
              "Also log each retry attempt at debug level\xE2\x80\x9D");
    EXPECT_TRUE(n.keys.empty());  // main is not a work branch
    EXPECT_EQ(n.project, "app");
    EXPECT_EQ(n.written_by, WrittenBy::Agent);
    EXPECT_EQ(n.occurred_at, "2025-03-05T07:20:00Z");
    ASSERT_TRUE(n.sections);
    EXPECT_EQ(n.summary.at("glossary_replace"), 3u);  // once in the title, twice in the text
    // The log gets one line for the note and not one per replacement: three replacements here
    // still make a single line.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("note_redacted") != std::string::npos;
                            }),
              1);
    // Read again: the session is known and nothing more is added.
    EXPECT_TRUE(refresh_sessions(s, true).empty());
    EXPECT_EQ(s.store.file.notes.size(), 1u);
}

// Takes a branch through its whole life: the session is held as pending work, an open pull request
// keeps it waiting, and a merged one turns it into a note that absorbs the earlier notes of the
// same branch.
TEST_F(Intake, BranchWorkWaitsForItsPullRequestAndTakesOverItsNotes) {
    transcript("two.jsonl", "fix-login", 5);
    Sources s = sources();
    EXPECT_TRUE(refresh_sessions(s, true).empty());
    ASSERT_EQ(s.store.file.pending.size(), 1u);
    // This is a copy, so it stays valid when apply_probes later changes the pending list.
    PendingWork w = s.store.file.pending[0];
    // New work is due at once, which lets the same refresh already ask about its pull request.
    EXPECT_EQ(w.next_check_at, kNow);
    EXPECT_EQ(w.branch, "fix-login");
    EXPECT_EQ(w.origin, origin);
    // The commit subject is redacted before it is stored with the pending work, not just when a
    // note is written.
    EXPECT_EQ(w.commits, std::vector<std::string>{"feat(upload): add retries for a client"});

    // OPEN: probed in the same refresh, waits another 30 minutes.
    spit(root / "gh-answer", R"([{"state":"OPEN","number":42}])");
    auto lookups = probe_all(s.store);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<pr::Open>(lookups[0].second));
    auto gh_log = slurp(root / "gh.log");
    EXPECT_EQ(
        gh_log,
        repo_dir.native() +
            " | pr list --head=fix-login --author=@me --state all --limit 1 --json "
            "number,title,body,state,mergedAt,closedAt,baseRefName,closingIssuesReferences,url\n");
    ASSERT_TRUE(s.apply_probes(lookups, kNow).has_value());
    EXPECT_EQ(s.store.file.pending[0].next_check_at, kNow + 1800);

    // Notes of the branch's sessions: two unticked ones are claimed, the ticked one stays.
    std::string work_key = s.store.key_of(story_keys::branch_work_raw(origin, "fix-login"));
    for (int i = 0; i < 3; ++i) {
        WorkNote n = make_note("s-branch-" + std::to_string(i));
        n.work_keys = {work_key};
        // Notes 0 and 1 stay unticked and can be claimed. Note 2 is ticked, meaning the member has
        // chosen it, and must survive.
        n.ticked = i == 2;
        s.store.file.notes.push_back(n);
    }
    // The open answer pushed the check to kNow + 1800. Without this line due_probes would return
    // nothing and the merged answer would never be read.
    s.store.file.pending[0].next_check_at = kNow;
    spit(
        root / "gh-answer",
        R"([{"state":"MERGED","number":42,"title":"fix: keep people signed in","body":"The session expired too early.\n## Testing\nran it","mergedAt":"2025-03-05T12:00:00Z","baseRefName":"main","url":"https://github.com/acme/app/pull/42","closingIssuesReferences":[{"number":7,"url":"https://github.com/acme/app/issues/7"}]}])");
    spit(root / "gh-issue",
         R"({"title":"Login drops after an hour","body":"Members are signed out after an hour."})");
    lookups = probe_all(s.store);
    auto ids = s.apply_probes(lookups, kNow);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // The id joins the hash of the raw remote address and the pull request number, so number 42 in
    // two repositories gives two ids.
    std::string id = "pr-" + sha256_12(origin_raw) + "-42";
    ASSERT_EQ(*ids, std::vector<std::string>{id});
    EXPECT_TRUE(s.store.file.pending.empty());
    const WorkNote* n = s.store.find_note(id);
    ASSERT_TRUE(n);
    // "fix: " is dropped from the pull request's title and the rest gets a capital.
    EXPECT_EQ(n->title, "Keep people signed in");
    // Each line has its own source: the issue, the pull request's body up to the "## Testing"
    // heading, the merge data, and the prompts stored with the pending work.
    EXPECT_EQ(n->text,
              "The problem: Login drops after an hour. Members are signed out after an hour.\n"
              "What was built: The session expired too early.\n"
              "The result: Merged into main as pull request #42 on 5 Mar 2025.\n"
              "What I asked for: \xE2\x80\x9CPlease add retry logic to the upload client for a "
              "client\xE2\x80\x9D \xC2\xB7 \xE2\x80\x9CMake the backoff exponential with a cap "
              "please\xE2\x80\x9D \xC2\xB7 \xE2\x80\x9C"
              "Also log each retry attempt at debug level\xE2\x80\x9D");
    EXPECT_EQ(n->reference, "PR #42");
    EXPECT_EQ(n->source_label, "PR");
    EXPECT_EQ(n->merged, (Merged{"main", "2025-03-05T12:00:00Z"}));
    // The claimed notes are gone, journaled, and their keys carried.
    EXPECT_FALSE(s.store.find_note("s-branch-0"));
    EXPECT_FALSE(s.store.find_note("s-branch-1"));
    EXPECT_TRUE(s.store.find_note("s-branch-2"));
    auto lines = journal_lines();
    // One Gone line is written for each claimed note, so the ticked third note adds none.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const JournalLine& l) { return l.kind == JournalKind::Gone; }),
              2);
    // The new note holds the keys of the two it replaced, which keeps the link to them after their
    // removal.
    for (const char* gone : {"s-branch-0", "s-branch-1"})
        EXPECT_NE(std::find(n->keys.begin(), n->keys.end(), s.store.key_of(gone)), n->keys.end());
    // The issue command named the issue by its address, without --repo.
    EXPECT_NE(slurp(root / "gh.log")
                  .find("issue view https://github.com/acme/app/issues/7 --json title,body"),
              std::string::npos);
}

// Without gh nobody can answer for the branch, so holding the session back would be pointless and
// it becomes a note in the same refresh.
TEST_F(Intake, WithoutGhTheBranchSessionIsANoteNow) {
    transcript("three.jsonl", "fix-login", 5);
    Sources s = sources();
    auto ids = refresh_sessions(s, false);
    ASSERT_EQ(ids.size(), 1u);
    const WorkNote& n = s.store.file.notes.back();
    // The literals pin the raw form of both keys. `keys` includes the day, so it names one day's
    // work on the branch; `work_keys` leaves the day out, so it matches the branch on whatever day
    // the pull request is merged.
    EXPECT_EQ(n.keys, std::vector<std::string>{
                          s.store.key_of("branch:" + origin + "|fix-login|2025-03-05")});
    EXPECT_EQ(n.work_keys,
              std::vector<std::string>{s.store.key_of("branchwork:" + origin + "|fix-login")});
}

// Both bounds are inclusive. A transcript must have been quiet for 1200 seconds and be at most
// 604800 seconds old, so 1199 and 604801 fall out by one second each. A file dated ten seconds
// ahead is left out as well, and four prompts are one too few for a note.
TEST_F(Intake, QuietAndWindowBounds) {
    transcript("young.jsonl", "main", 5, 1199);
    transcript("quiet.jsonl", "main", 5, 1200);
    transcript("week.jsonl", "main", 5, 604800);
    transcript("old.jsonl", "main", 5, 604801);
    transcript("future.jsonl", "main", 5, -10);
    transcript("short.jsonl", "main", 4);
    Sources s = sources();
    auto ids = refresh_sessions(s, true);
    // The two are quiet.jsonl and week.jsonl, the files exactly on a bound.
    EXPECT_EQ(ids.size(), 2u);
    // The four-prompt session made no note but is known now.
    auto p = home / ".claude" / "projects" / "app" / "short.jsonl";
    EXPECT_TRUE(s.store.known(scan::session_key(p, fs::file_size(p))));
}

// Builds the least a pending item needs; tests add an origin, prompts and asks themselves. The
// folder does not exist, so no repository can be found there, and the same folder and branch are
// used again for scan::work_key below.
PendingWork pending(std::string key, std::int64_t last_seen, std::int64_t next_check) {
    PendingWork w;
    w.key = std::move(key);
    w.cwd = "/nowhere";
    w.branch = "feature";
    w.tool = "Claude Code";
    w.last_seen_at = last_seen;
    w.next_check_at = next_check;
    return w;
}

// At most four items are picked: first the two seen most recently, then the two whose check has
// been due longest. Here w0 and w1 win with 600 and 500, and of the rest w5 (due at 5) and w2 (due
// at 30) come first.
TEST_F(Intake, DueProbesPickTheRecentThenTheOldest) {
    NoteStore store = open_store();
    const std::int64_t seen[] = {600, 500, 400, 300, 200, 100};
    const std::int64_t next[] = {10, 20, 30, 40, 50, 5};
    for (int i = 0; i < 6; ++i)
        store.file.pending.push_back(pending("w" + std::to_string(i), seen[i], next[i]));
    // This has the most recent last_seen_at of all but is due one second too late, which shows
    // that being due is checked before recency.
    store.file.pending.push_back(pending("later", 700, kNow + 1));
    auto probes = store.due_probes(kNow);
    ASSERT_TRUE(probes.has_value());
    std::vector<std::string> keys;
    for (const auto& p : *probes) keys.push_back(p.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"w0", "w1", "w5", "w2"}));
    EXPECT_EQ(store.file.pending[0].next_check_at, kNow + 1800);
    // w3 was due but not picked, so its time stays at 40 and it comes earlier in line next time.
    EXPECT_EQ(store.file.pending[3].next_check_at, 40);
}

// Hands one batch with every kind of answer to apply_probes and checks which work ends, which
// waits and which becomes a note.
TEST_F(Intake, ApplyingAnswersEndsPendingWorkAsTheyShould) {
    Sources s = sources();
    auto& st = s.store;
    // Every item is due and has 3 + 2 = 5 prompts, enough to be told alone, so the answer and the
    // age decide the outcome, not the size of the work.
    auto add = [&](std::string key, std::int64_t age) {
        PendingWork w = pending(std::move(key), kNow - age, kNow);
        w.origin = "github.com/acme/app";
        w.session_prompts = {{"s-aaaa", 3}, {"s-bbbb", 2}};
        w.asks = {"Keep people signed in for a day"};
        st.file.pending.push_back(w);
    };
    // The ages sit around one week. At exactly 604800 seconds a NotFound still waits, and one
    // second more ends it. The unanswered item is a further day older.
    add("closed", 10);
    add("recent-notfound", 604800);
    add("quiet-notfound", 604801);
    add("quiet-noanswer", 604801 + 86400);
    add("promotion", 10);
    pr::PrInfo promo;
    // A title like this marks a pull request that just moves one branch into another. It ends the
    // pending work without a note.
    promo.title = "Merge branch 'dev' into main";
    promo.number = 9;
    promo.repo_tag = "abcdefabcdef";
    // The last answer names no pending work. It must be passed over without failing the batch.
    auto ids = s.apply_probes({{"closed", pr::Closed{}},
                               {"recent-notfound", pr::NotFound{}},
                               {"quiet-notfound", pr::NotFound{}},
                               {"quiet-noanswer", pr::NoAnswer{}},
                               {"promotion", pr::MergedPr{promo}},
                               {"no-such-key", pr::Open{}}},
                              kNow);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // Closed work ends without a note and the promotion makes none, so the two quiet items are the
    // only ids, in the order of the answers.
    EXPECT_EQ(*ids, (std::vector<std::string>{"quiet-notfound", "quiet-noanswer"}));
    ASSERT_EQ(st.file.pending.size(), 1u);
    EXPECT_EQ(st.file.pending[0].key, "recent-notfound");
    EXPECT_EQ(st.find_note("quiet-notfound")->text,
              "The result: No pull request for it was merged within a week.\n"
              "What I asked for: \xE2\x80\x9CKeep people signed in for a day\xE2\x80\x9D");
    // When gh gave no answer, nothing is known about a pull request, so the note must not claim
    // there was none.
    EXPECT_EQ(st.find_note("quiet-noanswer")->text.find("No pull request"), std::string::npos);
    // The promotion is remembered by its id although it has no note, so the same pull request
    // counts as dealt with.
    EXPECT_TRUE(st.known("pr-abcdefabcdef-9"));
    EXPECT_NE(std::find_if(
                  log.begin(), log.end(),
                  [](const std::string& l) { return l.find("pr_promotion") != std::string::npos; }),
              log.end());

    // Answers asked for one member are not applied to another.
    st.file.pending.push_back(pending("switch", kNow, kNow));
    // Answers can come back after the member has changed or signed out. A different owner or a
    // null pointer gives an empty list and leaves both pending items in place.
    EXPECT_TRUE(apply_probes_for(&s, owner_b(), {{"switch", pr::Closed{}}}, kNow)->empty());
    EXPECT_TRUE(apply_probes_for(nullptr, owner_a(), {{"switch", pr::Closed{}}}, kNow)->empty());
    EXPECT_EQ(st.file.pending.size(), 2u);
    ASSERT_TRUE(apply_probes_for(&s, owner_a(), {{"switch", pr::Closed{}}}, kNow).has_value());
    EXPECT_EQ(st.file.pending.size(), 1u);

    // Without the workspace's settings nothing is applied.
    s.terms.reset();
    // With no redactor the text could not be redacted. The call returns an empty list, not an
    // error, and the work stays pending for a later refresh.
    st.file.pending.push_back(pending("waits", kNow, kNow));
    EXPECT_TRUE(s.apply_probes({{"waits", pr::Closed{}}}, kNow)->empty());
    EXPECT_EQ(st.file.pending.size(), 2u);
}

// The member skipped this branch's work 29 days ago, so its merged pull request must not bring it
// back as a new note.
TEST_F(Intake, ASkipWithinThirtyDaysIsCarried) {
    Sources s = sources();
    auto& st = s.store;
    PendingWork w = pending("w", kNow, kNow);
    w.origin = "github.com/acme/app";
    st.file.pending.push_back(w);
    std::string work_key = st.key_of(story_keys::branch_work_raw("github.com/acme/app", "feature"));
    // The skip is recorded under the branch's work key, which is how the pull request is matched
    // to it. The value is the time of the skip, one day inside the thirty.
    st.file.skipped_keys[work_key] = kNow - 29 * 86400;
    pr::PrInfo p;
    p.title = "Add feature";
    p.number = 5;
    p.repo_tag = "0123456789ab";
    p.url = "https://github.com/acme/app/pull/5";
    auto ids = s.apply_probes({{"w", pr::MergedPr{p}}}, kNow);
    ASSERT_TRUE(ids.has_value());
    EXPECT_TRUE(ids->empty());
    EXPECT_TRUE(st.file.notes.empty());
    EXPECT_TRUE(st.file.pending.empty());
    // The skip is now also held under the pull request's own key, and the id counts as known, so
    // the pull request stays skipped in its own right.
    EXPECT_TRUE(st.file.skipped_keys.contains(st.key_of("pr-0123456789ab-5")));
    EXPECT_TRUE(st.known("pr-0123456789ab-5"));
}

// The store is filled with ticked notes, which leaves the two unticked branch notes as the only
// ones that could be evicted. If one were dropped for room before being claimed, its key would be
// missing from the new note.
TEST_F(Intake, AClaimInAFullStoreLosesNoNote) {
    Sources s = sources();
    auto& st = s.store;
    for (int i = 0; i < 200; ++i) {
        WorkNote n = make_note("kept-" + std::to_string(i));
        n.ticked = true;  // protected: make_room can evict none of them
        st.file.notes.push_back(n);
    }
    std::string work_key = st.key_of(story_keys::branch_work_raw("github.com/acme/app", "feature"));
    for (int i = 0; i < 2; ++i) {
        WorkNote n = make_note("s-feature-" + std::to_string(i));
        n.work_keys = {work_key};
        st.file.notes.push_back(n);
    }
    PendingWork w = pending("w", kNow, kNow);
    w.origin = "github.com/acme/app";
    st.file.pending.push_back(w);
    pr::PrInfo p;
    p.title = "Add feature";
    p.number = 8;
    p.repo_tag = "0123456789ab";
    p.merged_at = "2025-03-05T07:00:00Z";
    auto ids = s.apply_probes({{"w", pr::MergedPr{p}}}, kNow);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    ASSERT_EQ(*ids, std::vector<std::string>{"pr-0123456789ab-8"});
    const WorkNote* n = st.find_note("pr-0123456789ab-8");
    ASSERT_TRUE(n);
    for (const char* gone : {"s-feature-0", "s-feature-1"})
        EXPECT_NE(std::find(n->keys.begin(), n->keys.end(), st.key_of(gone)), n->keys.end());
}

// The member comes back to a branch in the same folder: the work key is the
// same as the earlier stint's, whose note may still be in the inbox or on the
// Skipped shelf. Sending one note never takes the other with it.
TEST_F(Intake, WorkToldAloneAgainGetsAnIdOfItsOwn) {
    for (bool shelved : {false, true}) {
        SCOPED_TRACE(shelved ? "earlier note skipped" : "earlier note in the inbox");
        // Both rounds open the same data folder, so notes, the shelf and the seen list are emptied
        // to keep the first round's ids from changing the suffix expected in the second.
        Sources s = sources();
        auto& st = s.store;
        st.file.notes.clear();
        st.file.skipped.clear();
        st.file.seen.clear();
        const std::string key = scan::work_key("/nowhere", "feature");
        WorkNote earlier = make_note(key);
        (shelved ? st.file.skipped : st.file.notes).push_back(earlier);
        // The bare key and "-2" are both taken now, one of them perhaps on the shelf, so the next
        // free id is the one ending in "-3".
        st.file.notes.push_back(make_note(key + "-2"));
        // Eight days without an answer is long enough for the work to be told alone, and six
        // prompts are enough to be worth a note.
        PendingWork w = pending(key, kNow - 8 * 86400, kNow);
        w.session_prompts = {{"s-cccc", 6}};
        w.asks = {"Make the export resumable"};
        st.file.pending.push_back(w);

        auto ids = s.apply_probes({{key, pr::NoAnswer{}}}, kNow);
        ASSERT_TRUE(ids.has_value()) << ids.error();
        ASSERT_EQ(*ids, std::vector<std::string>{key + "-3"});
        WorkNote* later = st.find_note(key + "-3");
        ASSERT_TRUE(later);
        EXPECT_NE(later->text.find("Make the export resumable"), std::string::npos);
        EXPECT_EQ(std::count_if(st.file.notes.begin(), st.file.notes.end(),
                                [&](const WorkNote& n) { return n.id == key; }),
                  shelved ? 0 : 1);

        // The earlier note is sent: the later one stays, and is sent in its turn.
        ASSERT_TRUE(st.mark_uploaded({key}, std::nullopt).has_value());
        // The pointer is fetched again because mark_uploaded can remove an element from the
        // vector, which would leave the old pointer dangling.
        later = st.find_note(key + "-3");
        ASSERT_TRUE(later);
        // Stands for the member having looked at the note before ticking it. The hash covers the
        // current title and text, so it must be taken after the last change to either.
        later->previewed_at = "2025-03-05T08:00:00Z";
        later->previewed_hash = text_hash(later->title, later->text);
        auto ticked = st.tick(key + "-3", terms, kNow);
        ASSERT_TRUE(ticked.has_value()) << ticked.error();
        EXPECT_TRUE(ticked->first.ticked);
        auto payload = st.upload_payload({key + "-3"}, terms);
        ASSERT_TRUE(payload.has_value()) << payload.error();
        ASSERT_EQ(payload->notes.size(), 1u);
        // The payload's `hash` field carries the note's id, suffix included, so the service sees
        // the two stints as different notes.
        EXPECT_EQ(payload->notes[0].hash, key + "-3");
        ASSERT_TRUE(st.mark_uploaded({key + "-3"}, std::nullopt).has_value());
        EXPECT_FALSE(st.find_note(key + "-3"));
        EXPECT_TRUE(st.find_note(key + "-2"));
        // Sending a note under the same id does not touch the Skipped shelf: the earlier note is
        // still there in the round that put it there.
        EXPECT_EQ(st.file.skipped.size(), shelved ? 1u : 0u);
    }
}

// The earlier stint's note was sent and is gone from the store; the service
// still knows its id, and would take a second note under it for a duplicate
// and the page would drop it. The id stays taken after a reopen, and after a
// crash that left only the send's journal line.
TEST_F(Intake, WorkToldAloneAfterASendNeverReusesTheSentId) {
    for (bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "crash before the send's save" : "send saved");
        // The second round must start without any history, or the first round's ids would already
        // be taken and the first note would not get the bare key.
        fs::remove_all(data);
        const std::string key = scan::work_key("/nowhere", "feature");
        // Plays one stint that ends as a note told alone and returns its id, or an empty string
        // unless exactly one note was made. The ask is part of the session id, so the two stints
        // count as different sessions.
        auto tell = [&](Sources& s, const std::string& ask) {
            PendingWork w = pending(key, kNow - 8 * 86400, kNow);
            w.session_prompts = {{"s-" + ask, 6}};
            w.asks = {ask};
            s.store.file.pending.push_back(w);
            auto ids = s.apply_probes({{key, pr::NoAnswer{}}}, kNow);
            EXPECT_TRUE(ids.has_value()) << ids.error();
            return ids && ids->size() == 1 ? ids->front() : std::string();
        };
        std::string first;
        {
            // The inner scope destroys this store before the folder is opened again, so the second
            // stint can rely only on what reached the disk.
            Sources s = sources();
            first = tell(s, "Make the export resumable");
            ASSERT_EQ(first, key);
            if (crashed) {
                // Writes the send's journal line but not the store file, as a crash between the
                // two would. Opening the store again must take the note out from this line alone.
                ASSERT_TRUE(s.store.journal(JournalKind::Gone, kNow, {s.store.key_of(first)}));
            } else {
                ASSERT_TRUE(s.store.mark_uploaded({first}, std::nullopt).has_value());
            }
        }
        Sources s = sources();
        ASSERT_FALSE(s.store.find_note(first));
        const std::string second = tell(s, "Resume the export after a crash");
        EXPECT_NE(second, first);
        WorkNote* later = s.store.find_note(second);
        ASSERT_TRUE(later);
        later->previewed_at = "2025-03-05T08:00:00Z";
        later->previewed_hash = text_hash(later->title, later->text);
        ASSERT_TRUE(s.store.tick(second, terms, kNow).has_value());
        auto payload = s.store.upload_payload({second}, terms);
        ASSERT_TRUE(payload.has_value()) << payload.error();
        ASSERT_EQ(payload->notes.size(), 1u);
        EXPECT_NE(payload->notes[0].hash, first);
    }
}

// Five prompts are the least for work to be told alone: 2 + 2 falls short and 3 + 2 is enough.
TEST_F(Intake, WorthTellingAloneAndMajorityTool) {
    NoteStore st = open_store();
    PendingWork w = pending("w", 0, 0);
    w.session_prompts = {{"s-a", 2}, {"s-b", 2}};
    EXPECT_FALSE(st.worth_telling_alone(w));
    w.session_prompts = {{"s-a", 3}, {"s-b", 2}};
    EXPECT_TRUE(st.worth_telling_alone(w));
    // When the commits are nothing but merges there is no work of the member's own to tell,
    // whatever the number of prompts.
    w.commits = {"Merge branch 'x'"};
    EXPECT_FALSE(st.worth_telling_alone(w));
    w.commits.clear();
    // Marking the work as told uses up its sessions, so the same prompts cannot carry a second
    // note.
    st.mark_told(w);
    EXPECT_FALSE(st.worth_telling_alone(w));

    // A tie goes to "Claude Code" in either order; otherwise the larger count wins. An empty list
    // has no majority.
    EXPECT_EQ(majority_tool({"Codex", "Claude Code"}), "Claude Code");
    EXPECT_EQ(majority_tool({"Codex", "Codex", "Claude Code"}), "Codex");
    EXPECT_EQ(majority_tool({"Claude Code", "Codex", "Codex", "Claude Code"}), "Claude Code");
    EXPECT_EQ(majority_tool({}), std::nullopt);
}

TEST_F(Intake, GhAnswers) {
    // `first_ts` is the start of the session. A pull request merged or closed before it belongs to
    // earlier work on a branch of the same name and counts as NotFound: 09:59:59 is too early for
    // 10:00:00, while 10:00:00.9 is not. An unreadable merge time does not rule a pull request
    // out. The state must match in upper case, and the first entry of the list decides.
    struct Case {
        std::string answer;
        std::optional<std::string> first_ts;
        std::string want;  // variant name
    } cases[] = {
        {"[]", std::nullopt, "NotFound"},
        {"not json", std::nullopt, "NoAnswer"},
        {"{}", std::nullopt, "NoAnswer"},
        {R"([{"state":"merged"}])", std::nullopt, "NoAnswer"},
        {R"([{"number":1}])", std::nullopt, "NoAnswer"},
        {R"([{"state":"MERGED","mergedAt":"2025-01-01T09:59:59Z"}])", "2025-01-01T10:00:00Z",
         "NotFound"},
        {R"([{"state":"MERGED","mergedAt":"2025-01-01T10:00:00.9Z"}])", "2025-01-01T10:00:00Z",
         "MergedPr"},
        {R"([{"state":"MERGED","mergedAt":"junk"}])", "2025-01-01T10:00:00Z", "MergedPr"},
        {R"([{"state":"MERGED"}])", std::nullopt, "MergedPr"},
        {R"([{"state":"CLOSED","closedAt":"2025-01-02T00:00:00Z"}])", "2025-01-01T10:00:00Z",
         "Closed"},
        {R"([{"state":"CLOSED","closedAt":"2024-12-31T00:00:00Z"}])", "2025-01-01T10:00:00Z",
         "NotFound"},
        {R"([{"state":"OPEN"},{"state":"MERGED"}])", std::nullopt, "Open"},
    };
    // index() picks the name, so this order must stay that of the variant's alternatives.
    const char* names[] = {"MergedPr", "Open", "Closed", "NotFound", "NoAnswer"};
    for (const auto& c : cases)
        EXPECT_EQ(names[pr::parse_pr_list(c.answer, c.first_ts).index()], c.want) << c.answer;

    // gh in fixed places wins over PATH; relative and empty PATH entries are passed over.
    spit(root / "fixed" / "gh", "x");
    EXPECT_EQ(pr::gh_path_in({(root / "fixed" / "gh").native()}, bin.native()),
              root / "fixed" / "gh");
    EXPECT_EQ(pr::gh_path_in({"/no/such/gh"}, ":.:bin:" + bin.native()), bin / "gh");
    fs::create_directories(root / "dirpath" / "gh");
    // A folder named gh is on this path, and it must not be taken for the program.
    EXPECT_EQ(pr::gh_path_in({}, (root / "dirpath").native()), std::nullopt);
    EXPECT_EQ(pr::gh_path_in({}, std::nullopt), std::nullopt);

    // Failing, flooding and hanging gh: NoAnswer, bounded.
    pr::PrProbe probe{"k", repo_dir.native(), "-x", std::nullopt, std::nullopt};
    keys::Git git;
    // The answer below is valid, but the exit status is 1, so it must not be believed.
    spit(root / "gh-status", "1");
    spit(root / "gh-answer", R"([{"state":"OPEN"}])");
    EXPECT_TRUE(std::holds_alternative<pr::NoAnswer>(pr::probe_pr(probe, bin / "gh", git, 5)));
    fs::remove(root / "gh-status");
    // Three MiB (3 << 20 = 3145728 bytes) of opening brackets tests both the amount read and the
    // depth a JSON parser could be led into.
    spit(root / "gh-answer", std::string(3 << 20, '['));
    EXPECT_TRUE(std::holds_alternative<pr::NoAnswer>(pr::probe_pr(probe, bin / "gh", git, 5)));
    // The background sleep inherits the script's output. Stopping just the shell would leave that
    // end open, and a reader waiting for end of file would hang for the full minute.
    spit(bin / "hang-gh", "#!/bin/sh\nsleep 60 &\nsleep 60\n");
    fs::permissions(bin / "hang-gh", fs::perms::owner_all);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<pr::NoAnswer>(pr::probe_pr(probe, bin / "hang-gh", git, 1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Outside a work tree without an origin: nothing runs.
    fs::remove(root / "gh.log");
    pr::PrProbe lost{"k", (root / "nowhere").native(), "b", std::nullopt, std::nullopt};
    EXPECT_TRUE(std::holds_alternative<pr::NoAnswer>(pr::probe_pr(lost, bin / "gh", git, 5)));
    // An origin on another host does not help, since gh is given a repository only for a GitHub
    // origin.
    lost.origin = "gitlab.com/acme/app";
    EXPECT_TRUE(std::holds_alternative<pr::NoAnswer>(pr::probe_pr(lost, bin / "gh", git, 5)));
    EXPECT_FALSE(fs::exists(root / "gh.log"));
    // With a GitHub origin it runs in the home folder with --repo.
    lost.origin = "github.com/acme/app";
    spit(root / "gh-answer", "[]");
    EXPECT_TRUE(std::holds_alternative<pr::NotFound>(pr::probe_pr(lost, bin / "gh", git, 5)));
    // The 30 characters after the home path are exactly the expected tail, which stops inside the
    // option that follows --repo.
    EXPECT_EQ(slurp(root / "gh.log").substr(0, home.native().size() + 30),
              (home.native() + " | pr list --repo=acme/app --h"));
}

}  // namespace
}  // namespace tolm::work_notes::store::testing
