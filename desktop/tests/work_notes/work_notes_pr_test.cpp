/*
 * Runs real shell scripts and programs through run_bounded_with and checks how each run ends: with
 * output, as a failure, or timed out. The sh helper covers the common call, while tests about
 * environment, program lookup or start failures call the runner directly. Tests about killing have
 * the script write process ids into a temporary folder, then read them back and poll /proc until
 * those processes are gone. The tests depend on Linux and on a POSIX shell.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "work_notes/pr.h"

namespace fs = std::filesystem;
using tolm::work_notes::pr::BoundedRun;
using tolm::work_notes::pr::run_bounded_with;
using Kind = BoundedRun::Kind;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/tolm-pr-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

BoundedRun sh(const std::string& script, std::uint64_t timeout = 5, const fs::path& cwd = "/tmp") {
    // The last argument, false, lets the child inherit this process's environment; the empty
    // braces before it add no variables.
    return run_bounded_with("sh", {"-c", script}, cwd, timeout, {}, false);
}

// A file that does not exist yet gives an empty string, which read_pid takes as a reason to try
// again.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Alive means present and not a zombie: an orphan's zombie may linger until
// the container's first process gets round to reaping it.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched for. The state letter sits two characters after it:
    // in "12 (a) b) S 1" that is S.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool eventually_dead(pid_t pid) {
    // Waits up to about two seconds, since a killed process may take a moment to disappear.
    for (int i = 0; i < 100; ++i) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

pid_t read_pid(const fs::path& p) {
    for (int i = 0; i < 100; ++i) {
        std::string s = slurp(p);
        // The newline is written last, so waiting for it avoids parsing half a number. After about
        // one second without it the result is -1.
        if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::stol(s));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(BoundedRunner, OutcomesOfShortPrograms) {
    struct Case {
        std::string script;
        Kind kind;
        // A failed run gives no output, even when the script printed something first. In the last
        // case the stray byte \377 and the cut-off sequence \342\202 each become one U+FFFD.
        std::string output;
    } cases[] = {
        {"echo word", Kind::Output, "word\n"},
        {"echo word; exit 1", Kind::Failed, ""},
        {"kill -TERM $$", Kind::Failed, ""},
        {"cat; echo stdin-closed", Kind::Output, "stdin-closed\n"},
        {"echo to-stderr >&2; printf 'x'", Kind::Output, "x"},
        {"printf 'a\\377b\\342\\202'", Kind::Output,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = sh(c.script);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.output, c.output);
    }
}

TEST(BoundedRunner, StartFailuresComeBackAtOnce) {
    // The limit for these runs is five seconds, so finishing within one shows that a program that
    // cannot start is reported without waiting for the deadline.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_bounded_with("tolm-no-such-program", {}, "/tmp", 5, {}, false).kind,
              Kind::Failed);
    EXPECT_EQ(run_bounded_with("/bin/echo", {"x"}, "/tmp/tolm-no-such-folder", 5, {}, false).kind,
              Kind::Failed);
    EXPECT_EQ(run_bounded_with("/etc/hostname", {}, "/tmp", 5, {}, false).kind, Kind::Failed);
    EXPECT_LT(seconds_since(t0), 1.0);
}

TEST(BoundedRunner, DeadlineKillsTheWholeGroup) {
    TempDir t;
    auto t0 = std::chrono::steady_clock::now();
    // The shell records its own id and that of a background sleep, then blocks in a second sleep,
    // so at the deadline both a leader and a worker are running.
    auto r = sh("echo $$ > " + (t.path / "leader").string() + "; sleep 30 & echo $! > " +
                    (t.path / "worker").string() + "; sleep 30",
                1);
    double took = seconds_since(t0);
    EXPECT_EQ(r.kind, Kind::TimedOut);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 2.0);  // one 50 ms poll past the deadline, plus slack for a busy machine
    pid_t leader = read_pid(t.path / "leader"), worker = read_pid(t.path / "worker");
    // These checks must come first: for -1 there is no /proc entry, so eventually_dead would
    // report success without having tested anything.
    ASSERT_GT(leader, 0);
    ASSERT_GT(worker, 0);
    EXPECT_TRUE(eventually_dead(leader));
    EXPECT_TRUE(eventually_dead(worker));
}

TEST(BoundedRunner, GrandchildHoldingOutputEndsAtTheDeadline) {
    TempDir t;
    auto t0 = std::chrono::steady_clock::now();
    // The shell exits with 0 at once, but the background sleep inherited its output and keeps the
    // pipe open. The run therefore lasts until the deadline and counts as timed out, and the sleep
    // must be killed although its parent has already gone.
    auto r = sh("echo started; sleep 30 & echo $! > " + (t.path / "bg").string() + "; exit 0", 1);
    double took = seconds_since(t0);
    EXPECT_EQ(r.kind, Kind::TimedOut);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.0);  // one 50 ms poll past the deadline, plus slack for a busy machine
    pid_t bg = read_pid(t.path / "bg");
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(eventually_dead(bg));
}

TEST(BoundedRunner, ZeroLimitTimesOutARunningChild) {
    // A limit of zero means the time is up at once, not that there is no limit.
    auto r = sh("sleep 5", 0);
    EXPECT_EQ(r.kind, Kind::TimedOut);
}

TEST(BoundedRunner, OutputIsCutAtTwoMebibytes) {
    // The shell ignores SIGPIPE so the writer sees EPIPE and the script
    // still exits 0; the run keeps exactly the first 2 MiB.
    auto r = sh("trap '' PIPE; head -c 3145728 /dev/zero | tr '\\0' a; exit 0", 20);
    ASSERT_EQ(r.kind, Kind::Output);
    EXPECT_EQ(r.output.size(), 2097152u);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), 'a'), 2097152);

    // A writer that does not ignore the broken pipe dies of it: Failed.
    EXPECT_EQ(sh("head -c 3145728 /dev/zero", 20).kind, Kind::Failed);
}

TEST(BoundedRunner, EnvironmentIsFixedOrInherited) {
    // The order of the variables is not part of the check, so the lines are sorted before
    // comparing.
    auto lines = [](const std::string& s) {
        std::vector<std::string> out;
        std::stringstream ss(s);
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto cleared = run_bounded_with("/usr/bin/env", {}, "/tmp", 5, {}, true);
    ASSERT_EQ(cleared.kind, Kind::Output);
    EXPECT_EQ(lines(cleared.output),
              (std::vector<std::string>{"GH_NO_UPDATE_NOTIFIER=1", "GH_PROMPT_DISABLED=1",
                                        "NO_COLOR=1"}));

    // The three fixed variables win over the caller's pairs, so NO_COLOR stays 1, and of two pairs
    // with the same name the later one counts.
    auto with_pairs = run_bounded_with("/usr/bin/env", {}, "/tmp", 5,
                                       {{"NO_COLOR", "0"}, {"TOLM_X", "y"}, {"TOLM_X", "z"}}, true);
    ASSERT_EQ(with_pairs.kind, Kind::Output);
    EXPECT_EQ(lines(with_pairs.output),
              (std::vector<std::string>{"GH_NO_UPDATE_NOTIFIER=1", "GH_PROMPT_DISABLED=1",
                                        "NO_COLOR=1", "TOLM_X=z"}));

    ::setenv("TOLM_PR_TEST_INHERITED", "kept", 1);
    auto inherited = run_bounded_with("sh", {"-c", "echo $TOLM_PR_TEST_INHERITED $NO_COLOR $PWD"},
                                      "/tmp", 5, {{"GH_PROMPT_DISABLED", "0"}}, false);
    ::unsetenv("TOLM_PR_TEST_INHERITED");
    ASSERT_EQ(inherited.kind, Kind::Output);
    EXPECT_EQ(inherited.output, "kept 1 /tmp\n");
}

TEST(BoundedRunner, ProgramLookupUsesTheChildPathAndSkipsRelativeEntries) {
    TempDir t;
    fs::create_directories(t.path / "bin");
    // Each copy prints the name of its own folder, so the output tells which one ran. Both folders
    // can also be reached through relative PATH entries, which the last run uses to show that
    // those are skipped.
    for (const auto& dir : {t.path, t.path / "bin"}) {
        // The unnamed stream closes at the end of this statement; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream(dir / "tolm-probe") << "#!/bin/sh\necho " << dir.filename().string() << "\n";
        fs::permissions(dir / "tolm-probe", fs::perms::owner_all);
    }
    auto found =
        run_bounded_with("tolm-probe", {}, t.path, 5, {{"PATH", (t.path / "bin").string()}}, false);
    ASSERT_EQ(found.kind, Kind::Output);
    EXPECT_EQ(found.output, "bin\n");
    // "." and empty entries would find the copy in the working folder.
    EXPECT_EQ(run_bounded_with("tolm-probe", {}, t.path, 5, {{"PATH", ".::bin"}}, false).kind,
              Kind::Failed);
}

TEST(BoundedRunner, RunsConcurrently) {
    std::vector<std::thread> threads;
    // Sized up front so that each thread fills its own element without the vector moving.
    std::vector<BoundedRun> results(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { results[i] = sh("echo " + std::to_string(i)); });
    for (auto& th : threads) th.join();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(results[i].kind, Kind::Output);
        EXPECT_EQ(results[i].output, std::to_string(i) + "\n");
    }
}
