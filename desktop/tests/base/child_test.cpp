// The one child runner: outcomes, the time limit over the whole process
// group, the output cap, start failures, descriptors kept from the child,
// and children reaped whether waited for or not.
#include "base/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "instrumented.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm;
using tolm::testing::TempDir;
using Kind = child::Outcome::Kind;
using namespace std::chrono_literals;

namespace {

// Everything appended to args after the script becomes a shell parameter, starting at $0. With
// {"-c", script, "sh", "/tmp/d"} the script sees $0 = sh and $1 = /tmp/d, which is why the tests
// insert a filler "sh" before the values they mean to pass.
child::Command sh(const std::string& script) {
    child::Command c;
    c.program = "sh";
    c.args = {"-c", script};
    return c;
}

child::Limits within(std::chrono::milliseconds timeout, std::size_t cap = 64 * 1024) {
    child::Limits l;
    l.timeout = timeout;
    l.max_output = cap;
    return l;
}

// A file that does not exist reads as an empty string, since the stream never opens and both
// iterators are equal at once. Callers can therefore poll a path before the child has created it.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that came true during the final 10 ms sleep
    // still counts.
    return done();
}

// The state letter of a process, or 0 when there is none.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name stands in parentheses and may hold spaces or a ')' of its own, so the
    // search runs from the end. In "42 (a) b) S 1" the last ')' is the one after b, and the state
    // letter S sits two characters further.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Dead means gone or a zombie: an orphan's zombie belongs to whoever adopts
// it, which may take its time to collect it.
bool dead(pid_t pid) {
    char s = state_of(pid);
    return s == 0 || s == 'Z';
}

// The shell creates the file before it writes the number, so this waits up to 2 s for the closing
// newline rather than read an empty or partial pid. If the file never appears the result stays -1,
// and callers check for a value above 0 before using it.
pid_t pid_in(const fs::path& p) {
    pid_t pid = -1;
    wait_for([&] { return slurp(p).ends_with("\n"); }, 2s);
    std::ifstream(p) >> pid;
    return pid;
}

// Children of this process that ended and were never collected.
int zombie_children() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        // Entries of /proc that are no process have no such stat file, and a process may vanish
        // between the listing and the read; both are passed over.
        if (!std::getline(in, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size()) continue;
        char state = line[close + 2];
        // After the last ')' come a space, the state, a space and the parent's pid. In "7 (sh) Z
        // 12 7" the state is at close + 2 and "12" starts at close + 4, where strtol stops at the
        // next space.
        long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
        if (ppid == ::getpid() && state == 'Z') ++n;
    }
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(ChildRun, OutcomesOfShortPrograms) {
    TempDir t;
    struct Case {
        const char* name;
        child::Command command;
        std::size_t cap;
        Kind kind;
        int status;
        std::string output;
    };
    child::Command missing;
    missing.program = "tolm-no-such-program-anywhere";
    child::Command no_folder = sh("echo x");
    no_folder.cwd = t.path / "missing";
    child::Command in_folder = sh("pwd");
    in_folder.cwd = t.path;
    child::Command not_a_program;
    // The file is created without an execute bit, so it is found but cannot be executed: EACCES
    // rather than ENOENT.
    not_a_program.program = (t.path / "data").string();
    std::ofstream(t.path / "data") << "plain text\n";
    // The length of 8 keeps the NUL inside the string; built from the literal alone it would end
    // after "echo a". Passed on as a C string the argument would be cut there silently, so the run
    // has to refuse it with EINVAL.
    child::Command nul_argument = sh(std::string("echo a\0b", 8));
    child::Command named = sh("echo \"$0\"");
    named.args.push_back("the-name");
    // No name follows the script here, so the shell reports its own argv[0] as $0. That makes arg0
    // visible apart from the program's path.
    child::Command arg0;
    arg0.program = "/bin/sh";
    arg0.arg0 = "called-so";
    arg0.args = {"-c", "echo \"$0\""};
    // "sh" fills $0 and leaves three values for "$@". printf repeats its format for each, so the
    // angle brackets show where one argument ends and the next begins.
    child::Command no_shell = sh("printf '<%s>' \"$@\"");
    no_shell.args.insert(no_shell.args.end(), {"sh", "a b", "$(touch x)", ";|&"});
    // HOME is not in the list, so it expands to nothing and the line reads "this|". An inherited
    // environment would normally show a folder after the bar.
    child::Command own_env = sh("echo \"$ONLY|$HOME\"");
    own_env.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};

    // The meaning of status depends on kind: the exit code for Exited, the signal number for
    // Signalled, an errno value for NotStarted. The script cut at the cap ends in `exit 0`, so the
    // shell's status does not depend on how head and tr fare once nobody reads their output.
    const Case cases[] = {
        {"exit 0 with output", sh("echo word"), 1024, Kind::Exited, 0, "word\n"},
        {"exit code kept", sh("echo word; exit 3"), 1024, Kind::Exited, 3, "word\n"},
        {"killed by a signal", sh("kill -TERM $$"), 1024, Kind::Signalled, SIGTERM, ""},
        {"standard input is empty", sh("cat; echo done"), 1024, Kind::Exited, 0, "done\n"},
        {"standard error is not read", sh("echo err >&2; printf x"), 1024, Kind::Exited, 0, "x"},
        {"output cut at the cap", sh("head -c 100000 /dev/zero | tr '\\0' x; exit 0"), 1000,
         Kind::Exited, 0, std::string(1000, 'x')},
        {"arguments without a shell", no_shell, 1024, Kind::Exited, 0, "<a b><$(touch x)><;|&>"},
        {"the name it is given", named, 1024, Kind::Exited, 0, "the-name\n"},
        {"argv[0] set apart", arg0, 1024, Kind::Exited, 0, "called-so\n"},
        {"its own environment only", own_env, 1024, Kind::Exited, 0, "this|\n"},
        {"working folder", in_folder, 1024, Kind::Exited, 0, t.path.string() + "\n"},
        {"missing program", missing, 1024, Kind::NotStarted, ENOENT, ""},
        {"missing working folder", no_folder, 1024, Kind::NotStarted, ENOENT, ""},
        {"not a program", not_a_program, 1024, Kind::NotStarted, EACCES, ""},
        {"a NUL in an argument", nul_argument, 1024, Kind::NotStarted, EINVAL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = std::chrono::steady_clock::now();
        auto r = child::run(c.command, within(5s, c.cap));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_LT(seconds_since(t0), test_support::time_limit(2.0));
    }
    // Counted after the whole table, so a child left behind by any case shows up, including those
    // whose program never started.
    EXPECT_EQ(zombie_children(), 0);
}

// A filter sees the output as it streams; only what it keeps counts
// against the cap, so far more can pass through than the cap holds.
TEST(ChildRun, AFilterKeepsWhatItWantsAndTheCapCountsOnlyThat) {
    child::Limits l = within(20s, 1024);
    std::size_t seen = 0;
    l.keep = [&seen](std::string_view read, std::string& kept) {
        seen += read.size();
        for (char c : read)
            if (c == '!') kept += c;
    };
    // The three million zero bytes are dropped by the filter and only the three '!' are kept, so 3
    // of the 1024 bytes are used while seen reaches 3,000,003.
    auto run = child::run(sh("head -c 3000000 /dev/zero; printf '!!!'"), l);
    EXPECT_EQ(run.kind, Kind::Exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "!!!");
    EXPECT_EQ(seen, 3'000'003u);

    // Past the cap of kept bytes the pipe closes, as without a filter.
    l.keep = [](std::string_view read, std::string& kept) { kept.append(read); };
    // Now each byte read is kept, and 1024 is passed long before head is done. No `exit 0` follows
    // in the script, so the failed write is not hidden behind a good status.
    auto over = child::run(sh("head -c 3000000 /dev/zero"), l);
    EXPECT_FALSE(over.ok());
}

TEST(ChildRun, TheLimitKillsTheChildAndItsGroup) {
    TempDir t;
    // Both scripts write the shell's own pid to leader and that of the background sleep to worker,
    // in the folder passed as $1.
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"still running", "echo $$ > \"$1/leader\"; sleep 30 & echo $! > \"$1/worker\"; sleep 30"},
        // The child ends, but a descendant keeps its output open: the output
        // never completes, so the run counts as timed out.
        {"output held by a descendant",
         "echo $$ > \"$1/leader\"; sleep 30 & echo $! > \"$1/worker\"; exit 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pid files left by the previous case would satisfy pid_in at once with processes that are
        // long dead.
        fs::remove(t.path / "leader");
        fs::remove(t.path / "worker");
        auto command = sh(c.script);
        command.args.insert(command.args.end(), {"sh", t.path.string()});
        auto t0 = std::chrono::steady_clock::now();
        auto r = child::run(command, within(700ms));
        double took = seconds_since(t0);
        EXPECT_EQ(r.kind, Kind::TimedOut);
        EXPECT_TRUE(r.output.empty());
        // In the second case the shell exits right away, so the lower bound shows that the run
        // waits for the output to close and not just for the child. The upper bound is far below
        // the 30 s the sleeps would take.
        EXPECT_GE(took, 0.7);
        EXPECT_LT(took, 0.7 + test_support::time_limit(1.0));
        pid_t leader = pid_in(t.path / "leader"), worker = pid_in(t.path / "worker");
        ASSERT_GT(leader, 0);
        ASSERT_GT(worker, 0);
        // The leader is a direct child, so the run itself must have collected it and not even a
        // zombie may remain. The worker was orphaned when the shell went, so for it being dead is
        // enough.
        EXPECT_EQ(state_of(leader), 0) << "the child was not reaped";
        EXPECT_TRUE(wait_for([&] { return dead(worker); }, 2s)) << "the group outlived the limit";
    }
    EXPECT_EQ(zombie_children(), 0);
}

TEST(ChildRun, KeepsTheCallersDescriptorsFromTheChild) {
    TempDir t;
    // Opened without close-on-exec, as a library might.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The shell looks for the two numbers among its own open descriptors. The closing "checked" is
    // printed either way, so a script that never ran cannot pass as one that found no leak.
    const std::string check = "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                              "; do [ -e /proc/$$/fd/$fd ] && echo leaked $fd; done; echo checked";
    auto r = child::run(sh(check), within(5s));
    EXPECT_EQ(r.output, "checked\n");

    // A detached child hands back no output, so it writes to a file. The rename makes that file
    // appear complete, and its existence is a sufficient signal to read it.
    auto detached = sh(check + " > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"");
    detached.args.insert(detached.args.end(), {"sh", (t.path / "out").string()});
    ASSERT_TRUE(child::start_detached(detached).has_value());
    ASSERT_TRUE(wait_for([&] { return fs::exists(t.path / "out"); }, 5s));
    EXPECT_EQ(slurp(t.path / "out"), "checked\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

// The program ignores SIGXFSZ for itself; a child gets the default it
// expects, so a tool writing past a file-size limit ends as it would from a
// shell instead of writing on.
TEST(ChildRun, TheChildGetsTheDefaultOfASignalTheProgramIgnores) {
    TempDir t;
    // An ignored signal stays ignored across exec, so without a reset in the child head would
    // inherit SIG_IGN, get a write error and exit normally. The old handler is put back before the
    // checks.
    auto* old = std::signal(SIGXFSZ, SIG_IGN);
    const std::string big = (t.path / "big").string();
    // The 8192 bytes exceed a limit of one block whether a block is 512 or 1024 bytes. exec puts
    // head in the shell's place, so the signal ends the very process being waited for instead of
    // turning into a shell's exit code.
    auto r = child::run(sh("ulimit -f 1; exec head -c 8192 /dev/zero > '" + big + "'"), within(5s));
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(r.kind, child::Outcome::Kind::Signalled);
    EXPECT_EQ(r.status, SIGXFSZ);
}

TEST(ChildDetached, MissingProgramFailsAtOnce) {
    // One name has to be searched for and the other is a path. Both must be reported by the call
    // itself, since nobody waits for a detached child later.
    for (const char* program : {"tolm-no-such-program-anywhere", "/nonexistent/dir/tool"}) {
        child::Command c;
        c.program = program;
        auto t0 = std::chrono::steady_clock::now();
        auto r = child::start_detached(c);
        ASSERT_FALSE(r.has_value()) << program;
        EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory) << program;
        EXPECT_LT(seconds_since(t0), test_support::time_limit(2.0));
    }
}

TEST(ChildDetached, ReturnsWhileChildRunsAndLeavesNoZombie) {
    TempDir t;
    const fs::path pidfile = t.path / "pid";
    const fs::path release = t.path / "release";
    // The child records its pid, then waits until the test lets it end.
    auto c = sh(
        "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.02; done");
    c.args.insert(c.args.end(), {"sh", pidfile.string(), release.string()});
    ASSERT_TRUE(child::start_detached(c).has_value());

    ASSERT_TRUE(wait_for([&] { return fs::exists(pidfile); }, 5s));
    pid_t pid = pid_in(pidfile);
    ASSERT_GT(pid, 0);
    EXPECT_NE(state_of(pid), 0);  // the call did not wait for the child

    std::ofstream(release) << "";
    // Tests for state 0 rather than dead(), because a zombie must not pass here. The test never
    // waits for the child, so collecting it is left to the code that started it.
    EXPECT_TRUE(wait_for([&] { return state_of(pid) == 0; }, 5s))
        << "the child was not collected and stays a zombie";
}

TEST(ChildDetached, ArgumentsReachTheChildUnchangedWithoutAShell) {
    TempDir t;
    const fs::path out = t.path / "args";
    // Here $0 carries the path of the result file, so "$@" holds exactly the three arguments under
    // test.
    auto c = sh("printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"");
    c.args.insert(c.args.end(), {out.string(), "a b", "$(touch x)", ";|&"});
    ASSERT_TRUE(child::start_detached(c).has_value());
    ASSERT_TRUE(wait_for([&] { return fs::exists(out); }, 5s));
    EXPECT_EQ(slurp(out), "a b\n$(touch x)\n;|&\n");
    EXPECT_FALSE(fs::exists(t.path / "x"));
}

TEST(ChildEnvironment, SetsAndReplacesInOrder) {
    ::setenv("TOLM_CHILD_TEST_KEPT", "kept", 1);
    ::setenv("TOLM_CHILD_TEST_REPLACED", "old", 1);
    auto env = child::environment_with({{"TOLM_CHILD_TEST_REPLACED", "new"}, {"ADDED", "1"}});
    auto has = [&](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_TRUE(has("TOLM_CHILD_TEST_KEPT=kept"));
    EXPECT_TRUE(has("TOLM_CHILD_TEST_REPLACED=new"));
    EXPECT_FALSE(has("TOLM_CHILD_TEST_REPLACED=old"));
    // A name that was not in the environment yet is added at the end.
    EXPECT_EQ(env.back(), "ADDED=1");
    // With false the process's own environment is left out. The second A replaces the first, so
    // one entry remains and the later value wins.
    EXPECT_EQ(child::environment_with({{"A", "1"}, {"A", "2"}}, false),
              std::vector<std::string>{"A=2"});
    ::unsetenv("TOLM_CHILD_TEST_KEPT");
    ::unsetenv("TOLM_CHILD_TEST_REPLACED");
}
