// Finding the coding agents and running them: candidates, install layouts,
// the probe cache, exact command lines and environments, the prompt over
// standard input, Claude Code's envelope and Codex's login copy-back. The
// agents are stand-in scripts that log what they were given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "work_notes/agent.h"
#include "work_notes_test_util.h"

namespace tolm::work_notes::agent {
namespace {

namespace fs = std::filesystem;
using store::testing::slurp;
using store::testing::spit;

// Runs `--version` like the real tools, then does what `mode` in its log
// folder says: answer with the reply file, fail, hang, flood, or (for Codex)
// write its reply and replace the login.
constexpr std::string_view kStandIn = R"SH(#!/bin/sh
dir="${LC_STANDIN:-$STANDIN}"
if [ "$1" = "--version" ]; then
  echo probe >> "$dir/probes"
  case "$(cat "$dir/version" 2>/dev/null)" in
    stderr) echo "1.0.0" >&2 ;;
    none) ;;
    hang) sleep 30 ;;
    *) echo "1.0.0" ;;
  esac
  exit 0
fi
pwd > "$dir/cwd"
env > "$dir/env"
cat /proc/$$/cmdline > "$dir/cmdline"
: > "$dir/args"
for a in "$@"; do printf '%s\n' "$a" >> "$dir/args"; done
cat > "$dir/stdin"
out=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
for m in $(cat "$dir/mode" 2>/dev/null); do
  case "$m" in
    print) cat "$dir/reply" ;;
    write) cp "$dir/reply" "$out" ;;
    link) ln -s "$dir/reply" "$out" ;;
    login) rm -f "$CODEX_HOME/auth.json"; cp "$dir/login" "$CODEX_HOME/auth.json" ;;
    member) echo '{"tokens":"typed in a terminal"}' > "$dir/home/.codex/auth.json" ;;
    fail) exit 1 ;;
    hang) sleep 30 ;;
    child) sleep 30 & exit 0 ;;
    flood) head -c 3145728 /dev/zero | tr '\0' 'x' ;;
  esac
done
exit 0
)SH";

// Gives each test its own home, temporary folder and environment, all under one root that is
// deleted afterwards. The script finds its log folder through STANDIN or LC_STANDIN. Both are set
// because a Codex run passes on only a short list of names, to which those beginning with LC_
// belong.
class AgentTest : public ::testing::Test {
  protected:
    fs::path root;
    std::string old_home, old_path, old_tmp;
    bool had_codex_home = false;

    void SetUp() override {
        char tmpl[] = "/tmp/tolm-agent-XXXXXX";
        root = ::mkdtemp(tmpl);
        // The values are copied into strings, since a pointer from getenv may not survive the
        // setenv calls below. An unset variable is remembered as empty.
        old_home = getenv("HOME") ? getenv("HOME") : "";
        old_path = getenv("PATH") ? getenv("PATH") : "";
        old_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        had_codex_home = getenv("CODEX_HOME") != nullptr;
        fs::create_directories(root / "home/.codex");
        fs::create_directories(root / "tmp");
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        setenv("STANDIN", root.c_str(), 1);
        setenv("LC_STANDIN", root.c_str(), 1);
        // Without this, a developer's own setting would lead the tests away from the home folder
        // prepared here.
        unsetenv("CODEX_HOME");
        // The seam holds the replaceable runner and time limits and outlives a single test, so it
        // is reset both before and after.
        cli::seam() = cli::RunSeam{};
    }
    void TearDown() override {
        cli::seam() = cli::RunSeam{};
        setenv("HOME", old_home.c_str(), 1);
        setenv("PATH", old_path.c_str(), 1);
        // Empty stands for unset here, and an empty TMPDIR is not the same as none, so the
        // variable is removed instead of set.
        if (old_tmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmp.c_str(), 1);
        unsetenv("STANDIN");
        unsetenv("LC_STANDIN");
        fs::remove_all(root);
    }

    // Writes the script and gives its owner every right, since a file just written cannot be
    // executed.
    fs::path stand_in(const fs::path& where) {
        spit(where, kStandIn);
        fs::permissions(where, fs::perms::owner_all);
        return where;
    }
    // A native program that answers `--version`.
    fs::path native(const fs::path& where) {
        // The copied program prints its version and exits with 0 when asked. The copy throws if
        // the target exists, so each path can be used once in a test.
        fs::create_directories(where.parent_path());
        fs::copy_file("/usr/bin/env", where);
        return where;
    }
    // The words are separated by spaces and carried out from left to right, so "print child"
    // answers first and then leaves a process behind.
    void mode(std::string_view m) { spit(root / "mode", m); }
    // A missing file gives an empty list, which is why probes() is 0 before the first probe.
    std::vector<std::string> lines(const fs::path& p) {
        std::vector<std::string> out;
        std::ifstream in(p);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The script adds one line to this log at each `--version` call, so the count is the number of
    // real launches.
    std::size_t probes() { return lines(root / "probes").size(); }
    // Lists what the runs left in the temporary folder; an empty list means that they cleaned up
    // after themselves.
    std::vector<std::string> tmp_entries() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root / "tmp"))
            out.push_back(e.path().filename());
        return out;
    }
};

// ---- Discovery ----

TEST_F(AgentTest, CandidateOrder) {
    // The fixed folders come first, then the home folder, PATH, and last the application, both
    // system-wide and under the home folder. From "/a::rel/bin:/b/" only /a and /b remain: the
    // empty and the relative entry are dropped, and the trailing slash does not double.
    auto c = cli::candidates("codex", {".local/bin/codex"}, {"/Applications/Codex.app/codex"}, "/h",
                             "/a::rel/bin:/b/");
    std::vector<std::string> want = {"/opt/homebrew/bin/codex",
                                     "/usr/local/bin/codex",
                                     "/h/.local/bin/codex",
                                     "/a/codex",
                                     "/b/codex",
                                     "/Applications/Codex.app/codex",
                                     "/h/Applications/Codex.app/codex"};
    EXPECT_EQ(c, want);
    // With neither a home folder nor a PATH, the two fixed places are still tried.
    EXPECT_EQ(cli::candidates("claude", {".local/bin/claude"}, {}, std::nullopt, std::nullopt),
              (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
}

TEST_F(AgentTest, ScriptInstallsFindNodeAndNativeCodex) {
    // <prefix>/lib/node_modules/pkg/cli.js, linked from <prefix>/bin, node beside it.
    fs::path prefix = root / "prefix";
    fs::path script = stand_in(prefix / "lib/node_modules/pkg/cli.js");
    // An empty file is enough, because the search only looks for node and does not run it.
    spit(prefix / "bin/node", "");
    fs::create_directories(root / "links");
    fs::create_symlink(script, root / "links/claude");
    // The folder of the link holds no node, so it has to be found from the real script, by way of
    // the prefix that contains lib/node_modules.
    EXPECT_EQ(cli::node_dir(root / "links/claude", script), (prefix / "bin").string());
    cli::AgentCli tool{(root / "links/claude").string(), (prefix / "bin").string()};
    // The node folder goes in front, so the script starts with the node it was installed with. A
    // missing PATH is replaced by the system folders, and so is an empty one.
    EXPECT_EQ(tool.path_env("/usr/bin").second, (prefix / "bin").string() + ":/usr/bin");
    EXPECT_EQ(tool.path_env(std::nullopt).second,
              (prefix / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ((cli::AgentCli{"/x", std::nullopt}.path_env("").second),
              "/usr/bin:/bin:/usr/sbin:/sbin");

    // Codex's package carries its own native program.
    fs::path pkg = prefix / "lib/node_modules/@openai/codex";
    fs::path js = stand_in(pkg / "bin/codex.js");
    fs::path vendored = native(pkg / "vendor/x86_64-unknown-linux-musl/codex/codex");
    // The native program is preferred to the script and needs no node, so its folder is left
    // empty.
    EXPECT_EQ(cli::codex_native(js, js), (cli::AgentCli{vendored.string(), std::nullopt}));
    fs::path earlier = native(pkg / "vendor/x86_64-unknown-linux-musl/bin/codex");
    // With both layouts present, the one under bin/ wins.
    EXPECT_EQ(cli::codex_native(js, js).program, earlier.string());
    fs::remove(earlier);
    fs::remove(vendored);
    // Once both native programs are gone, the script itself is the answer, now with its node
    // folder.
    EXPECT_EQ(cli::codex_native(js, js), (cli::AgentCli{js.string(), (prefix / "bin").string()}));
}

TEST_F(AgentTest, FirstRunnableProbesEachProgramOnce) {
    fs::path a = stand_in(root / "a/claude");
    fs::create_directories(root / "b");
    fs::create_symlink(a, root / "b/claude");
    fs::path nat = native(root / "c/claude");
    int calls = 0;
    // Turns a candidate and its resolved path into a runnable tool, as discovery does for Claude
    // Code style installs.
    auto rule = [](const fs::path& f, const fs::path& r) {
        return cli::AgentCli{f.string(), cli::node_dir(f, r)};
    };
    auto r =
        cli::first_runnable({(root / "missing").string(), a.string(), a.string(), nat.string()},
                            rule, [&](const cli::AgentCli& t) {
                                ++calls;
                                return t.program == nat.string() ? cli::ProbeAnswer::Answered
                                                                 : cli::ProbeAnswer::TimedOut;
                            });
    // Four candidates make two probes: the missing file is skipped, the repeated path is asked
    // once, and the native program answers after the first one timed out.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::get<cli::AgentCli>(r).program, nat.string());
    calls = 0;
    r = cli::first_runnable({a.string(), a.string()}, rule, [&](const cli::AgentCli&) {
        ++calls;
        return cli::ProbeAnswer::TimedOut;
    });
    EXPECT_EQ(calls, 1);
    // The flag records that a probe ran out of time, which the cache uses to decide whether asking
    // again is worthwhile.
    EXPECT_EQ(std::get<cli::NotFound>(r), cli::NotFound{true});
}

TEST_F(AgentTest, ProbeAnswers) {
    fs::path s = stand_in(root / "bin/claude");
    // The hanging script sleeps for 30 seconds; a limit of one second keeps the test short.
    cli::seam().probe_secs = 1;
    struct Case {
        const char* version;
        cli::ProbeAnswer want;
    };
    // Only text on standard output counts as an answer, although the script exits with 0 in the
    // first three cases. "stdout" has no branch of its own in the script and falls through to the
    // normal reply.
    for (auto c :
         {Case{"stdout", cli::ProbeAnswer::Answered}, Case{"stderr", cli::ProbeAnswer::NoAnswer},
          Case{"none", cli::ProbeAnswer::NoAnswer}, Case{"hang", cli::ProbeAnswer::TimedOut}}) {
        spit(root / "version", c.version);
        EXPECT_EQ(cli::probe_answer(s.string(), {}, false), c.want) << c.version;
    }
    // A program that cannot be started gives no answer and is not mistaken for a slow one.
    EXPECT_EQ(cli::probe_answer((root / "nothing").string(), {}, false),
              cli::ProbeAnswer::NoAnswer);
}

TEST_F(AgentTest, RealDeadlinesArePassed) {
    std::vector<std::uint64_t> seen;
    // Replaces the launch of a process, so the limits can be checked without waiting for them. It
    // notes the seconds and returns a plausible output.
    cli::seam().runner = [&](const std::string&, const std::vector<std::string>&, const fs::path&,
                             std::uint64_t secs, const pr::EnvPairs&, bool, int) {
        seen.push_back(secs);
        return pr::BoundedRun{pr::BoundedRun::Kind::Output, "1.0"};
    };
    cli::probe_answer("/bin/true", {}, false);
    run_claude({"/bin/true", std::nullopt}, "p", "{}");
    // With the default seam, a probe gets 20 seconds and a run gets 180. The other tests shorten
    // these, so only this one would notice a changed default.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{20, 180}));
}

TEST_F(AgentTest, CacheRemembersMissesAndRetriesTimeOuts) {
    cli::ProbeCache cache;
    int calls = 0;
    // True means that a probe timed out. Such a miss is not kept, so the next request probes
    // again.
    cli::Runnable next = cli::NotFound{true};
    auto probe = [&] {
        ++calls;
        return next;
    };
    EXPECT_FALSE(cache.get_or_probe(probe));
    EXPECT_FALSE(cache.settled());
    // Now the miss is certain and is kept: the two requests after it leave the count at 2.
    next = cli::NotFound{false};
    EXPECT_FALSE(cache.get_or_probe(probe));
    EXPECT_TRUE(cache.settled());
    EXPECT_FALSE(cache.get_or_probe(probe));
    EXPECT_FALSE(cache.warm(probe));
    EXPECT_EQ(calls, 2);

    // Two warm-ups at once probe once.
    cli::ProbeCache fresh;
    std::atomic<int> probing{0};
    std::atomic<bool> release{false};
    // Holds the probe open until the test lets go, which guarantees that the two warm-ups overlap.
    auto slow = [&]() -> cli::Runnable {
        ++probing;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return cli::AgentCli{"/x", std::nullopt};
    };
    bool first = false;
    std::thread t([&] { first = fresh.warm(slow); });
    while (probing == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The probe is known to be running at this point. The second warm-up must return at once,
    // because release is set only afterwards and waiting for the first would never end.
    EXPECT_FALSE(fresh.warm(slow));
    release = true;
    t.join();
    // The flag is a plain bool written by the thread, so it may be read only after join().
    EXPECT_TRUE(first);
    EXPECT_EQ(probing, 1);
    EXPECT_EQ(fresh.peek(), (cli::AgentCli{"/x", std::nullopt}));
}

TEST_F(AgentTest, WordingAndLogin) {
    // The wording is written for Claude Code, and the name is swapped for Codex. Text without that
    // name passes through unchanged.
    EXPECT_EQ(says(CodingAgent::Codex, "Claude Code isn't installed on this Mac."),
              "Codex isn't installed on this Mac.");
    EXPECT_EQ(says(CodingAgent::ClaudeCode, "Claude Code isn't installed on this Mac."),
              "Claude Code isn't installed on this Mac.");
    EXPECT_EQ(says(CodingAgent::Codex, "Something else"), "Something else");
    EXPECT_EQ(real_codex_home(), root / "home/.codex");
    // An empty variable counts as unset and does not point at the current folder.
    setenv("CODEX_HOME", "", 1);
    EXPECT_EQ(real_codex_home(), root / "home/.codex");
    EXPECT_FALSE(codex_auth_file());
    spit(root / "home/.codex/auth.json", "{}");
    EXPECT_EQ(codex_auth_file(), root / "home/.codex/auth.json");
    setenv("CODEX_HOME", (root / "elsewhere").c_str(), 1);
    // A login exists in the default folder, but once CODEX_HOME names another one the default is
    // not consulted.
    EXPECT_FALSE(codex_auth_file());
    unsetenv("CODEX_HOME");
}

TEST_F(AgentTest, SweepRemovesOnlyOldOwnFolders) {
    fs::path tmp = root / "tmp";
    // Sets both times two hours back. The link itself is aged and not what it points to, otherwise
    // the link case below would not look old.
    auto old = [&](const fs::path& p) {
        struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    fs::create_directories(tmp / "tolm-codex-1-1-0/codex-home");
    spit(root / "keep.json", "member login");
    // This stands for a login linked into a scratch folder: removing the folder must delete the
    // link and leave the file behind it.
    fs::create_symlink(root / "keep.json", tmp / "tolm-codex-1-1-0/codex-home/auth.json");
    // The time is set last, since adding an entry to a folder makes it look new again.
    old(tmp / "tolm-codex-1-1-0");
    fs::create_directories(tmp / "tolm-codex-young");
    fs::create_directories(root / "target");
    fs::create_symlink(root / "target", tmp / "tolm-codex-link");
    old(tmp / "tolm-codex-link");
    spit(tmp / "tolm-codex-file", "x");
    old(tmp / "tolm-codex-file");
    fs::create_directories(tmp / "other-old");
    old(tmp / "other-old");
    EXPECT_EQ(sweep_codex_scratch(tmp), 1u);
    EXPECT_FALSE(fs::exists(tmp / "tolm-codex-1-1-0"));
    EXPECT_EQ(slurp(root / "keep.json"), "member login");
    // Each of these misses one condition: the first is too recent, the second is a link, the third
    // is a plain file and the last has another prefix. The status is read without following links.
    for (const char* stays :
         {"tolm-codex-young", "tolm-codex-link", "tolm-codex-file", "other-old"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / stays))) << stays;
    EXPECT_TRUE(fs::exists(root / "target"));
}

// ---- Runs ----

TEST_F(AgentTest, ClaudeRunArgumentsInputAndFolder) {
    fs::path s = stand_in(root / "bin/claude");
    mode("print");
    spit(root / "reply", R"({"structured_output":{"a":1}})");
    // 200 theme blocks of multi-byte text: well over what one argument may hold.
    std::string prompt;
    for (int i = 0; i < 200; ++i) {
        prompt += "id: n" + std::to_string(i) + "\ngist: " + std::string(200, 'x');
        for (int k = 0; k < 15; ++k) prompt += " 日本語のテキスト — ünïcödé";
        prompt += "\n\n";
    }
    // About 166,000 bytes here. Linux usually refuses a single argument of 128 KiB or more, so a
    // prompt passed on the command line would keep the program from starting.
    ASSERT_GT(prompt.size(), 128u * 1024);
    auto out = run_claude({s.string(), std::nullopt}, prompt, R"({"type":"object"})");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({"structured_output":{"a":1}})");
    // The whole prompt arrives byte for byte, multi-byte letters included.
    EXPECT_EQ(slurp(root / "stdin"), prompt);
    std::vector<std::string> want = claude_args(R"({"type":"object"})");
    EXPECT_EQ(want.size(), 12u);
    // The script logs one argument per line, so this comparison holds only while no argument
    // contains a line break.
    EXPECT_EQ(lines(root / "args"), want);
    EXPECT_EQ(slurp(root / "cmdline").find("日本語"), std::string::npos);
    std::string cwd = lines(root / "cwd").at(0);
    EXPECT_TRUE(fs::path(cwd).filename().string().starts_with("tolm-claude-")) << cwd;
    // The run had a folder of its own as working directory, and it is gone by the time the result
    // is returned.
    EXPECT_FALSE(fs::exists(cwd));
    EXPECT_TRUE(tmp_entries().empty());
    // Claude Code keeps the inherited environment.
    EXPECT_NE(slurp(root / "env").find("STANDIN="), std::string::npos);

    mode("fail");
    EXPECT_FALSE(run_claude({s.string(), std::nullopt}, "p", "{}"));
    // 3 MiB: only the runner's 2 MiB come back, which no envelope reads.
    mode("flood");
    auto flood = run_claude({s.string(), std::nullopt}, "p", "{}");
    // Two outcomes are fine: the runner reports a failure, or it returns a capped output that is
    // then rejected as an envelope.
    EXPECT_TRUE(!flood || (flood->size() <= pr::kMaxOutputBytes && !claude_reply(*flood)));
    cli::seam().run_secs = 1;
    // In the second case the script exits with 0 after printing, but its background child keeps
    // the output open. The run must give up at its limit and not wait 30 seconds for the end of
    // the stream.
    for (const char* m : {"hang", "print child"}) {
        mode(m);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(run_claude({s.string(), std::nullopt}, "p", "{}")) << m;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }
}

TEST_F(AgentTest, ClaudeEnvelope) {
    struct Case {
        const char* out;
        std::optional<nlohmann::json> want;
    };
    // The rows fix the order of the decisions. An error flag beats a usable result, and
    // structured_output counts only if it is an object. Otherwise the result text is searched for
    // an object: words or an array around it are ignored, but two objects are ambiguous and give
    // nothing.
    std::vector<Case> cases = {
        {R"(  {"structured_output":{"t":1}}  )", nlohmann::json{{"t", 1}}},
        {R"({"is_error":true,"result":"{\"t\":1}"})", std::nullopt},
        {R"({"structured_output":"text","result":"Here: {\"t\":2} done"})",
         nlohmann::json{{"t", 2}}},
        {R"({"result":"{\"a\":1} and {\"b\":2}"})", std::nullopt},
        {R"({"result":"no object"})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {"not json", std::nullopt},
        {R"({"result":"[1] {\"t\":3}"})", nlohmann::json{{"t", 3}}},
    };
    for (const auto& c : cases) {
        auto r = claude_reply(c.out);
        if (c.want) {
            ASSERT_TRUE(r) << c.out;
            EXPECT_EQ(*r, *c.want) << c.out;
        } else {
            EXPECT_FALSE(r) << c.out;
        }
    }
    // Here the whole text must be one object; only white space may surround it.
    EXPECT_TRUE(codex_object(" {\"a\":1}\n"));
    EXPECT_FALSE(codex_object("[1]"));
    EXPECT_FALSE(codex_object("nope"));
}

TEST_F(AgentTest, CodexRunArgumentsEnvironmentAndReply) {
    fs::path s = stand_in(root / "bin/codex");
    spit(root / "home/.codex/auth.json", R"({"tokens":"old"})");
    setenv("LANG", "C.UTF-8", 1);
    // Planted to show that the environment is built from a list of allowed names and not
    // inherited.
    setenv("SECRET_TOKEN", "must-not-pass", 1);
    mode("write");
    spit(root / "reply", R"({"title":"x"})");
    auto out = run_codex({s.string(), std::nullopt}, "the prompt ünï", R"({"type":"object"})", 180);
    // Removed before the first assertion, which could otherwise leave the test early with the
    // variable still set.
    unsetenv("SECRET_TOKEN");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({"title":"x"})");
    auto args = lines(root / "args");
    // The checks below go by position, so an option added or removed shifts all that follow. The
    // last eight entries, 63 to 70, are the schema, the reply file, the working folder, the end of
    // the options and "-".
    ASSERT_EQ(args.size(), 71u);
    EXPECT_EQ(args[0], "exec");
    EXPECT_EQ(args[8], "approval_policy=\"never\"");
    EXPECT_EQ(args[16], "features.shell_tool=false");
    EXPECT_EQ(args[62], "features.workspace_dependencies=false");
    EXPECT_EQ(args[63], "--output-schema");
    EXPECT_TRUE(args[64].ends_with("/schema.json"));
    EXPECT_EQ(args[65], "-o");
    EXPECT_TRUE(args[66].ends_with("/reply.json"));
    EXPECT_EQ(args[67], "-C");
    EXPECT_TRUE(args[68].ends_with("/work"));
    EXPECT_EQ(args[69], "--");
    // The "-" stands where the prompt would be and tells Codex to read it from standard input.
    EXPECT_EQ(args[70], "-");
    EXPECT_EQ(slurp(root / "stdin"), "the prompt ünï");
    EXPECT_EQ(lines(root / "cwd").at(0), args[68]);
    std::set<std::string> names;
    for (const auto& l : lines(root / "env")) names.insert(l.substr(0, l.find('=')));
    // The last four names come from the shell that runs the script. STANDIN is not on the list, so
    // the script must have found its folder through LC_STANDIN.
    for (const auto& n : names) {
        bool allowed = n == "PATH" || n == "CODEX_HOME" || n == "HOME" || n == "LANG" ||
                       n == "USER" || n == "LOGNAME" || n == "TMPDIR" || n.starts_with("LC_") ||
                       n == "GH_PROMPT_DISABLED" || n == "GH_NO_UPDATE_NOTIFIER" ||
                       n == "NO_COLOR" || n == "PWD" || n == "OLDPWD" || n == "SHLVL" || n == "_";
        EXPECT_TRUE(allowed) << n;
    }
    EXPECT_TRUE(names.count("CODEX_HOME"));
    EXPECT_TRUE(tmp_entries().empty());

    // The link leads to a valid reply and is still refused, so the reply has to be a regular file
    // written by the run.
    mode("link");
    EXPECT_FALSE(run_codex({s.string(), std::nullopt}, "p", "{}", 180));
    mode("fail");
    EXPECT_FALSE(run_codex({s.string(), std::nullopt}, "p", "{}", 180));
    // The script now exits with 0 but writes nothing: success without a reply file is still a
    // failure.
    mode("");
    EXPECT_FALSE(run_codex({s.string(), std::nullopt}, "p", "{}", 180));
}

TEST_F(AgentTest, CodexLoginCopyBack) {
    fs::path s = stand_in(root / "bin/codex");
    const fs::path member = root / "home/.codex/auth.json";
    const std::string before = R"({"tokens":"old"})";
    spit(root / "reply", "{}");
    struct Case {
        const char* name;
        const char* mode;
        std::string login;
        std::string want;
    };
    // The mode "login" deletes the linked login before it writes a new one, so the member's file
    // is not changed through the link. A new login is handed back only if it holds tokens and the
    // member's file is still as it was at the start. In the fourth row that file changed during
    // the run, so the member's version stays; its line break comes from echo.
    std::vector<Case> cases = {
        {"link left in place", "write", "", before},
        {"new file without tokens", "write login", R"({"other":1})", before},
        {"identical file", "write login", before, before},
        {"member signed in meanwhile", "write login member", R"({"tokens":"new"})",
         "{\"tokens\":\"typed in a terminal\"}\n"},
        {"refreshed", "write login", R"({"tokens":"new"})", R"({"tokens":"new"})"},
    };
    for (const auto& c : cases) {
        // Each row starts again from the old login, since the row before may have replaced it.
        spit(member, before);
        spit(root / "login", c.login);
        mode(c.mode);
        // The run succeeds in each row; declining to copy a login back is not an error.
        EXPECT_TRUE(run_codex({s.string(), std::nullopt}, "p", "{}", 180)) << c.name;
        EXPECT_EQ(slurp(member), c.want) << c.name;
        // No half-finished copy stays beside the login, and the login is still a regular file.
        EXPECT_FALSE(fs::exists(root / "home/.codex/auth.json.tmp")) << c.name;
        EXPECT_FALSE(fs::is_symlink(member)) << c.name;
    }
    // A run that times out after refreshing the login still hands it back.
    cli::seam().run_secs = 1;
    spit(member, before);
    spit(root / "login", R"({"tokens":"late"})");
    // The words run in order, so the login is already replaced when the script starts to hang.
    mode("login hang");
    EXPECT_FALSE(run_codex({s.string(), std::nullopt}, "p", "{}", 1));
    EXPECT_EQ(slurp(member), R"({"tokens":"late"})");
    EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(AgentTest, DiscoveryThroughTheHomeFolder) {
    stand_in(root / "home/.local/bin/claude");
    // The same program now comes up twice among the candidates, once from the home folder and once
    // from PATH.
    setenv("PATH", (root / "home/.local/bin").c_str(), 1);
    auto r = probe_now(CodingAgent::ClaudeCode);
    ASSERT_TRUE(std::holds_alternative<cli::AgentCli>(r));
    EXPECT_EQ(std::get<cli::AgentCli>(r).program, (root / "home/.local/bin/claude").string());
    EXPECT_EQ(probes(), 1u);  // found in the home folder and on PATH, probed once
    unsetenv("PATH");
    // The home folder alone is enough, so discovery also works when a desktop start provides no
    // PATH.
    EXPECT_TRUE(std::holds_alternative<cli::AgentCli>(probe_now(CodingAgent::ClaudeCode)));
    // Codex: found, but not signed in.
    native(root / "home/.local/bin/codex");
    ASSERT_TRUE(std::holds_alternative<cli::AgentCli>(probe_now(CodingAgent::Codex)));
    EXPECT_TRUE(tmp_entries().empty());
}

}  // namespace
}  // namespace tolm::work_notes::agent
