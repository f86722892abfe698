// Spawn-to-exit timings of tolm-desktop-mcp. The reference for the server is
// /bin/true; the reference for the Stop hook is the two git probes it runs.
// After the runs, alternated spawns of /bin/true and the server's handshake
// print their medians (wall and child CPU), the ratio against the goal
// (<= 2.3x) and the load average. TOLM_MCP_BENCH_BINARY measures another
// build of the helper (an earlier one, for a before-and-after figure).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kTenant = "01HZX3V6Q8M2K5N7P9R1S3T5V7";
const std::string kMember = "01HZX3V6Q8M2K5N7P9R1S3T5W8";

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A HOME with Story sources and the hook on, a salt, a three-prompt
// transcript, and a repository on a work branch with an origin.
struct Fixture {
    fs::path root;
    fs::path home, repo, data, notes;
    std::string hook_input;
    Fixture() {
        char tmpl[] = "/tmp/tolm-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root / "home";
        data = home / ".local/share/app.tolm.desktop";
        notes = data / "work-notes" / kTenant / kMember;
        write(data / "stories-sources.enabled", kTenant + "/" + kMember + "\n");
        write(data / "stories-hook.enabled", kTenant + "/" + kMember + "\n");
        write(notes / "salt", std::string(32, 's'));
        const std::string prompt =
            R"({"type":"user","message":{"role":"user","content":"please fix it"}})";
        write(root / "session.jsonl", prompt + "\n" + prompt + "\n" + prompt + "\n");
        repo = home / "src/widgets";
        fs::create_directories(repo);
        std::string cmd =
            "cd '" + repo.string() +
            "' && git init -q -b feature/login && git remote add origin "
            "git@github.com:acme/widgets.git"
            " && git -c user.email=a@b.c -c user.name=n commit -q --allow-empty -m init";
        if (std::system(cmd.c_str()) != 0) std::abort();
        hook_input = R"({"transcript_path":")" + (root / "session.jsonl").string() +
                     R"(","cwd":")" + repo.string() + R"(","stop_hook_active":false})";
        write(root / "hook.in", hook_input);
        write(
            root / "server.in",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"bench","version":"1"}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
            "\n");
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// CPU time (user + system) of the spawned children, in microseconds: less
// sensitive to a busy machine than the wall time.
double g_child_cpu_us = 0;

// Spawns argv with stdin from `in` (or /dev/null) and output discarded; waits.
void run(const std::vector<std::string>& args, const fs::path& in, const fs::path& cwd,
         const std::vector<std::string>& env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int status;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    g_child_cpu_us += ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1e6 +
                      ru.ru_stime.tv_usec;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

std::string helper() {
    const char* other = ::getenv("TOLM_MCP_BENCH_BINARY");
    return other && *other ? other : TOLM_MCP_BINARY;
}

std::vector<std::string> env() { return {"HOME=" + fixture().home.string(), "PATH=/usr/bin:/bin"}; }

void BM_SpawnTrue(benchmark::State& state) {
    g_child_cpu_us = 0;
    for (auto _ : state) run({"/bin/true"}, {}, {}, env());
    state.counters["child_cpu_us"] =
        benchmark::Counter(g_child_cpu_us, benchmark::Counter::kAvgIterations);
}

void BM_ServerInitializeToolsListEof(benchmark::State& state) {
    g_child_cpu_us = 0;
    for (auto _ : state) run({helper()}, fixture().root / "server.in", {}, env());
    state.counters["child_cpu_us"] =
        benchmark::Counter(g_child_cpu_us, benchmark::Counter::kAvgIterations);
}

void BM_GitProbesAlone(benchmark::State& state) {
    g_child_cpu_us = 0;
    for (auto _ : state) {
        run({"/usr/bin/git", "rev-parse", "--abbrev-ref", "HEAD"}, {}, fixture().repo, env());
        run({"/usr/bin/git", "remote", "get-url", "origin"}, {}, fixture().repo, env());
    }
    state.counters["child_cpu_us"] =
        benchmark::Counter(g_child_cpu_us, benchmark::Counter::kAvgIterations);
}

// The silent path without gh: transcript, both git probes, a gh lookup that
// finds no gh, and the recorded check. asked.json is removed between runs so
// every run takes the same path.
void BM_HookSilentWithoutGh(benchmark::State& state) {
    g_child_cpu_us = 0;
    fs::path asked = fixture().notes / "asked.json";
    for (auto _ : state) {
        run({helper(), "hook", "stop"}, fixture().root / "hook.in", {}, env());
        state.PauseTiming();
        fs::remove(asked);
        state.ResumeTiming();
    }
    state.counters["child_cpu_us"] =
        benchmark::Counter(g_child_cpu_us, benchmark::Counter::kAvgIterations);
}

// The same stop within 30 minutes of the last lookup: transcript, both git
// probes and a read of asked.json; nothing is written.
void BM_HookSilentThrottled(benchmark::State& state) {
    fs::path asked = fixture().notes / "asked.json";
    run({helper(), "hook", "stop"}, fixture().root / "hook.in", {}, env());
    g_child_cpu_us = 0;
    for (auto _ : state) run({helper(), "hook", "stop"}, fixture().root / "hook.in", {}, env());
    fs::remove(asked);
    state.counters["child_cpu_us"] =
        benchmark::Counter(g_child_cpu_us, benchmark::Counter::kAvgIterations);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One spawn's wall and child CPU time, in microseconds.
std::pair<double, double> timed(const std::vector<std::string>& args, const fs::path& in) {
    g_child_cpu_us = 0;
    auto t0 = std::chrono::steady_clock::now();
    run(args, in, {}, env());
    auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::micro>(t1 - t0).count(), g_child_cpu_us};
}

void compare_with_true(int rounds) {
    std::vector<double> tw, tc, sw, sc;
    for (int i = 0; i < rounds; ++i) {
        auto t = timed({"/bin/true"}, {});
        auto s = timed({helper()}, fixture().root / "server.in");
        tw.push_back(t.first);
        tc.push_back(t.second);
        sw.push_back(s.first);
        sc.push_back(s.second);
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf(
        "\nspawn + initialize + tools/list + EOF, median of %d alternated spawns: /bin/true "
        "%.0f us wall %.0f us CPU, tolm-desktop-mcp %.0f us wall %.0f us CPU; ratio %.2fx wall, "
        "%.2fx CPU (goal <= 2.3x); load average %s\n",
        rounds, median(tw), median(tc), median(sw), median(sc), median(sw) / median(tw),
        median(sc) / std::max(1.0, median(tc)), load.c_str());
}

}  // namespace

BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ServerInitializeToolsListEof)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_GitProbesAlone)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_HookSilentWithoutGh)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_HookSilentThrottled)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_true(401);
    return 0;
}
