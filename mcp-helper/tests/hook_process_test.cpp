// The built program as Claude Code runs it: `hook stop` in a temporary HOME,
// against a real git repository and a `gh` stand-in found on PATH.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers.h"
#include "hook.h"

using namespace tolm::mcp;
using namespace mcp_test;
using namespace std::chrono;

namespace {

// One user line of a transcript. Three of these let a run pass the prompt count, while a single
// one ends it with few_prompts.
const std::string kPrompt =
    R"({"type":"user","message":{"role":"user","content":"please fix it"}})";

bool system_gh_present() {
    for (const char* p : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"})
        if (fs::exists(p)) return true;
    return false;
}

// ASSERT_EQ returns from this helper only. A failing command marks the test as failed, but the
// caller carries on with its next line.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Escapes by hand, so the hook's output is compared byte for byte with text that no JSON library
// produced. Only quotes, backslashes and newlines are handled; another control character in the
// expected reason would go through raw and be invalid JSON.
std::string json_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Each test gets its own home with markers, repository, transcript and scripts. `run` is `start`
// followed by `finish`; tests that need two hooks alive at once, or the child's resource usage,
// call the halves themselves.
class HookProcess : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    TempDir tmp;
    fs::path home = tmp.path / "home";
    Member member{home / ".local" / "share"};
    fs::path repo = home / "src" / "widgets";
    fs::path bin = home / "bin";
    fs::path transcript = home / "session.jsonl";
    // The temporary bin comes first, so a script named gh or git placed there wins. The system
    // folders stay on the path for the real git and for what the scripts call, such as sleep.
    std::string path_value = bin.string() + ":/usr/local/bin:/usr/bin:/bin";

    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running at all.
        if (system_gh_present()) GTEST_SKIP() << "a gh is installed where the probe looks first";
        make_repo(repo, "feature/login", "git@github.com:acme/widgets.git");
        write_text(transcript, kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n");
        gh("printf "
           "'[{\"number\":42,\"state\":\"OPEN\",\"url\":\"https://github.com/acme/widgets/pull/"
           "42\"}]'");
    }
    // The empty commit gives the branch something to point at; until then HEAD names a branch that
    // doesn't exist yet. The identity is passed on the command line so the commit doesn't depend
    // on the machine's git settings. Paths are put in single quotes, so they must not contain one.
    void make_repo(const fs::path& dir, const std::string& branch, const std::string& origin) {
        fs::create_directories(dir);
        sh("cd '" + dir.string() + "' && git init -q -b '" + branch +
           "' && git remote add origin '" + origin +
           "' && git -c user.email=a@b.c -c user.name=n commit -q --allow-empty -m init");
    }
    void gh(const std::string& body) { write_text(bin / "gh", "#!/bin/sh\n" + body + "\n", 0755); }
    std::string input(const fs::path& cwd) {
        return nlohmann::json{{"session_id", "s"},
                              {"transcript_path", transcript.string()},
                              {"cwd", cwd.string()},
                              {"hook_event_name", "Stop"},
                              {"stop_hook_active", false}}
            .dump();
    }
    std::string log() { return read_text(member.data / "stories-hook.log"); }
    // Gives what the newest log line says after " hook decision=", a marker 15 characters long. A
    // line ending in "hook decision=silent reason=asked" yields "silent reason=asked". An empty
    // log yields an empty string; otherwise at least one decision line is expected.
    std::string last_reason() {
        std::string l = log();
        if (l.empty()) return "";
        l.pop_back();
        return l.substr(l.rfind(" hook decision=") + 15);
    }

    // A file-size limit the hook runs under, as `ulimit -f` sets it.
    std::optional<rlim_t> file_limit;
    struct Result {
        int status = -1;
        std::string out;
        milliseconds took{};
    };
    // Returns without waiting, so the caller must reap the pid. Input comes from a file next to
    // `out`, which spares the parent from feeding a pipe; runs that overlap therefore need
    // different `out` paths. The environment is exactly `env` plus HOME and PATH: nothing leaks in
    // from the shell that runs the tests, such as its own CLAUDE_CODE_ENTRYPOINT.
    pid_t start(const std::string& in, const fs::path& out, std::vector<std::string> env = {}) {
        write_text(out.string() + ".in", in);
        env.push_back("HOME=" + home.string());
        env.push_back("PATH=" + path_value);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (file_limit) {
                // Set in the child only, so the test process can still write large files. The
                // limit survives execve and so applies to the hook.
                const struct rlimit rl { *file_limit, *file_limit };
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            int i = ::open((out.string() + ".in").c_str(), O_RDONLY);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(i, 0);
            ::dup2(o, 1);
            // These pointers refer into the strings of `env`, which must stay unchanged until
            // execve. The list has to end with a null pointer.
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::string prog = binary_path();
            char* argv[] = {prog.data(), const_cast<char*>("hook"), const_cast<char*>("stop"),
                            nullptr};
            ::execve(prog.c_str(), argv, envp.data());
            ::_exit(127);
        }
        return pid;
    }
    // Reads the output only after the child has ended, so it is complete. `took` counts from
    // `began`, which for overlapping runs includes time spent on the other one.
    Result finish(pid_t pid, const fs::path& out, steady_clock::time_point began) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Result r;
        r.took = duration_cast<milliseconds>(steady_clock::now() - began);
        // A hook killed by a signal gives -1, which can't be mistaken for an exit code.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_text(out);
        return r;
    }
    // Every call uses the same output file; opening it with O_TRUNC in `start` keeps an earlier
    // decision from showing up in a later silent run.
    Result run(const std::string& in, std::vector<std::string> env = {}) {
        auto began = steady_clock::now();
        fs::path out = tmp.path / "out";
        return finish(start(in, out, std::move(env)), out, began);
    }
};

}  // namespace

TEST_F(HookProcess, BlocksOnceWithTheExactDecisionThenStaysQuiet) {
    Result r = run(input(repo));
    EXPECT_EQ(r.status, 0);
    const std::string pr_key = member.key("pr:github.com/acme/widgets#42");
    // The sentences around the prompt are spelled out here, so changing them in the hook means
    // changing them here too. The prompt itself comes from the shared constant and may change
    // freely.
    const std::string reason =
        "tolm: this branch has pull request #42, so this is a good moment to save the work as a "
        "story seed while "
        "you still know why it was done. If nothing here is worth telling colleagues about, just "
        "finish; tolm won't "
        "ask again for this work.\n\n" +
        std::string(tolm::story_seeds::STORY_SEED_PROMPT) +
        "\n\nAlso pass `via`: \"hook\", `story_key`: \"" + pr_key + "\" and `pr_number`: 42.";
    EXPECT_EQ(r.out, "{\"decision\":\"block\",\"reason\":\"" + json_escape(reason) + "\"}\n");
    EXPECT_EQ(last_reason(), "block");
    EXPECT_EQ(mode_of(member.notes / "asked.json"), 0600u);
    EXPECT_EQ(mode_of(member.data / "stories-hook.log"), 0600u);

    // Same branch, same pull request: the repeat is reported as asked, while the second clone
    // below is reported as seen.
    Result again = run(input(repo));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(last_reason(), "silent reason=asked");

    // Another clone on another branch whose pull request is the same one: asked once per pull
    // request.
    fs::path clone = home / "src" / "widgets-2";
    // Scheme, letter case, the .git ending and the branch all differ from the first clone, yet gh
    // answers with pull request 42 again.
    make_repo(clone, "feature/login-2", "https://github.com/Acme/Widgets");
    Result other = run(input(clone));
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(last_reason(), "silent reason=seen");

    std::string l = log();
    // Three runs, one line each: silent runs are logged as well.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 3);
    EXPECT_NE(l.find("Z [stories] hook decision=block\n"), std::string::npos);
}

// The cases share one home and run in table order, and some lean on earlier ones. "throttled"
// needs the no_pr run just before it, and removed markers stay removed. With both markers gone the
// reason is off, not hook_off, and oversized input is still malformed, so the size is judged
// before the markers.
TEST_F(HookProcess, SilentReasonsAreLoggedAndNothingIsPrinted) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string in;
        std::vector<std::string> env;
        std::string want;
    };
    std::vector<Case> cases = {
        {"headless", [] {}, input(repo), {"CLAUDE_CODE_ENTRYPOINT=sdk-cli"}, "headless"},
        {"few prompts",
         [&] { write_text(transcript, kPrompt + "\n"); },
         input(repo),
         {},
         "few_prompts"},
        {"trunk",
         [&] { sh("cd '" + repo.string() + "' && git checkout -q -b main"); },
         input(repo),
         {},
         "trunk"},
        {"not a repository", [] {}, input(home), {}, "not_repo"},
        {"no pull request", [&] { gh("echo '[]'"); }, input(repo), {}, "no_pr"},
        {"throttled", [] {}, input(repo), {}, "throttled"},
        {"hook marker off",
         [&] { fs::remove(member.data / "stories-hook.enabled"); },
         input(repo),
         {},
         "hook_off"},
        {"stories off",
         [&] { fs::remove(member.data / "stories-sources.enabled"); },
         input(repo),
         {},
         "off"},
        {"too much input", [] {}, std::string(kMaxHookInput + 1, ' '), {}, "malformed"},
    };
    for (auto& c : cases) {
        // Restores the three prompts, or the shortened transcript of "few prompts" would decide
        // the later cases too.
        write_text(transcript, kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n");
        c.arrange();
        Result r = run(c.in, c.env);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(last_reason(), "silent reason=" + c.want) << c.name;
        // Goes back to the feature branch, as the cases after this one would otherwise end with
        // trunk.
        if (std::string(c.name) == "trunk")
            sh("cd '" + repo.string() + "' && git checkout -q feature/login");
    }
    // Exactly 1 MiB of input is read and judged.
    std::string padded = input(repo);
    // Trailing spaces are legal JSON whitespace, so the document still parses at exactly the
    // limit. Getting off instead of malformed shows that it did.
    padded += std::string(kMaxHookInput - padded.size(), ' ');
    run(padded);
    EXPECT_EQ(last_reason(), "silent reason=off");
    // Without a data directory nothing is logged at all.
    fs::remove_all(member.data);
    run(input(repo));
    // The hook must not create the directory just to have a place for its log.
    EXPECT_FALSE(fs::exists(member.data));
}

TEST_F(HookProcess, GhMissingOrHangingIsSilentWithinItsDeadline) {
    fs::remove(bin / "gh");
    Result missing = run(input(repo));
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(last_reason(), "silent reason=gh");

    // Forgets the first run's check, so that the second one reaches gh again and isn't stopped by
    // the throttle.
    fs::remove(member.notes / "asked.json");
    // With exec the sleep takes over the shell's process, so killing that one process leaves
    // nothing behind.
    gh("exec sleep 30");
    Result hung = run(input(repo));
    EXPECT_EQ(hung.out, "");
    EXPECT_EQ(last_reason(), "silent reason=gh");
    EXPECT_GE(hung.took, milliseconds(5000));
    EXPECT_LT(hung.took, milliseconds(8000));
    // A check that failed is stamped like one that worked. The file was removed before this run,
    // so its first key comes from this run.
    EXPECT_TRUE(read_asked(member.notes).keys.begin()->second.last_pr_check_at);
}

TEST_F(HookProcess, HangingGitIsKilledAtItsDeadline) {
    // Shadows the real git for the hook only; the repository was already made in SetUp with the
    // test process's own PATH.
    write_text(bin / "git", "#!/bin/sh\nexec sleep 30\n", 0755);
    Result r = run(input(repo));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(last_reason(), "silent reason=not_repo");
    EXPECT_GE(r.took, milliseconds(3000));
    // Under 5 seconds there is no room for a second 3-second wait, so the hook must give up after
    // the first git call that hangs.
    EXPECT_LT(r.took, milliseconds(5000));
}

TEST_F(HookProcess, ARunHoldingAskedLockMakesAnotherBusy) {
    {
        // The lock held by anyone: the hook does not wait.
        int fd = ::open((member.notes / "asked.lock").c_str(), O_RDWR | O_CREAT, 0600);
        // A flock belongs to the open file description, so the hook's own open of the file is
        // refused even though it also inherits this descriptor.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        Result r = run(input(repo));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(last_reason(), "silent reason=busy");
        EXPECT_LT(r.took, milliseconds(2000));
        ::close(fd);
    }
    // Two stops at once: the first holds the lock while gh answers slowly; gh
    // runs only under the lock, so its mark says the lock is taken.
    const fs::path mark = tmp.path / "gh-started";
    // Two seconds leave the second hook time to run into the lock, and stay below the 5 seconds
    // after which gh would be killed.
    gh("touch '" + mark.string() +
       "'; sleep 2; printf "
       "'[{\"number\":42,\"state\":\"OPEN\",\"url\":\"https://github.com/acme/widgets/pull/"
       "42\"}]'");
    auto began = steady_clock::now();
    pid_t first = start(input(repo), tmp.path / "first");
    // Waits for the mark instead of a fixed time, and gives up after 20 seconds so a broken hook
    // fails the test rather than hanging it.
    while (!fs::exists(mark) && steady_clock::now() - began < seconds(20))
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(fs::exists(mark));
    Result second = run(input(repo));
    Result one = finish(first, tmp.path / "first", began);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(one.out.find("\"decision\":\"block\""), std::string::npos);
    std::string l = log();
    EXPECT_NE(l.find("silent reason=busy\n"), std::string::npos);
    // The second hook logs busy while the first still waits for gh, so the block line comes last.
    EXPECT_TRUE(l.ends_with("decision=block\n"));
}

// A writer that keeps the hook's input open does not hold up the agent's
// stop: past the deadline the hook ends silently.
TEST_F(HookProcess, AnInputLeftOpenEndsSilentlyAtTheDeadline) {
    // Forks by hand because `start` feeds the hook from a file, which always has an end. Here the
    // input must be a pipe whose write end the parent keeps open.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const fs::path out = tmp.path / "out";
    auto began = steady_clock::now();
    pid_t pid = ::fork();
    // The child drops its copy of the write end, leaving the parent's as the only one that holds
    // the input open.
    if (pid == 0) {
        ::close(fds[1]);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fds[0], 0);
        ::dup2(o, 1);
        std::string home_env = "HOME=" + home.string(), path_env = "PATH=" + path_value;
        char* envp[] = {home_env.data(), path_env.data(), nullptr};
        std::string prog = binary_path();
        char* argv[] = {prog.data(), const_cast<char*>("hook"), const_cast<char*>("stop"), nullptr};
        ::execve(prog.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(fds[0]);
    const std::string in = input(repo);
    // The JSON is complete, so the malformed result below comes only from the input never ending.
    ASSERT_EQ(::write(fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Taken before the parent closes its write end, so an end of input can't be what stopped the
    // hook.
    auto took = duration_cast<milliseconds>(steady_clock::now() - began);
    ::close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(out), "");
    EXPECT_EQ(last_reason(), "silent reason=malformed");
    EXPECT_GE(took, milliseconds(kHookInputDeadlineMs - 100));
    EXPECT_LT(took, milliseconds(kHookInputDeadlineMs + 2000));
}

// A giant notes.json is treated as unreadable: no wait, no memory spent on
// it, and the hook goes on as if the notes knew nothing.
TEST_F(HookProcess, AGiantNotesFileIsNotRead) {
    const fs::path notes = member.notes / "notes.json";
    fs::create_directories(member.notes);
    {
        int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Growing an empty file this way writes no data, so it takes almost no disk space, yet a
        // reader would get 1 GiB of zeros.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // 1 GiB, sparse
        ::close(fd);
    }
    const fs::path out = tmp.path / "out";
    auto began = steady_clock::now();
    pid_t pid = start(input(repo), out);
    int status = 0;
    // wait4 reports the resource usage of this one child, which `finish` doesn't collect.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    auto took = duration_cast<milliseconds>(steady_clock::now() - began);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(last_reason(), "block");
    EXPECT_LT(took, milliseconds(3000));
    // The limit is 102400 KiB, or 100 MiB; holding the whole file would take 1048576 KiB.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024);  // KiB
}

// asked.lock is opened without following links: a planted link creates
// nothing where it points, and the hook stays silent.
TEST_F(HookProcess, APlantedLockLinkCreatesNothing) {
    fs::create_directories(member.notes);
    // Nothing exists at the target, so an open that followed the link with O_CREAT would create it
    // and give itself away.
    const fs::path target = tmp.path / "planted";
    fs::create_symlink(target, member.notes / "asked.lock");
    Result r = run(input(repo));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A lock file that can't be opened is reported just like one that is held.
    EXPECT_EQ(last_reason(), "silent reason=busy");
    EXPECT_FALSE(fs::exists(target));
}

// Under a file-size limit the log line that would cross it is lost, not the
// hook: it ends as it would without the line.
TEST_F(HookProcess, ALogLinePastTheFileSizeLimitDoesNotEndTheHook) {
    // 4095 characters and a newline make 4096 bytes, exactly the limit set below, so not one more
    // byte fits. Writing past it raises SIGXFSZ, which by default kills the process; `finish`
    // would then report -1.
    write_text(member.data / "stories-hook.log", std::string(4095, '#') + "\n");
    file_limit = 4096;
    // A headless run prints nothing and would normally add one log line, so the log is the only
    // file that could hit the limit.
    Result r = run(input(repo), {"CLAUDE_CODE_ENTRYPOINT=sdk-cli"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(log(), std::string(4095, '#') + "\n");
}
