// Start-up benchmark: launch to the main page's DOMContentLoaded, and the
// resident memory of the program's process tree (main, web and network
// processes) after an idle wait, for tolm-desktop and for a bare WebKitGTK
// window loading one local page, alternating, several rounds each.
//
// Needs a display and a session bus (bench/startup/run provides both).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        out[std::stoi(name)] = ppid;
    }
    return out;
}

std::vector<pid_t> tree(pid_t root) {
    auto pp = parents();
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i) {
        for (auto [pid, ppid] : pp) {
            if (ppid == out[i]) out.push_back(pid);
        }
    }
    return out;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

struct Sample {
    double startup_ms = -1;
    double rss_mb = 0;
    int processes = 0;
};

Sample run_one(const std::vector<std::string>& argv, const std::string& home, int idle_s) {
    fs::create_directories(home);
    int pipefd[2];
    if (pipe(pipefd) != 0) std::abort();
    const double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(pipefd[0]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
        setenv("TOLM_TRACE_READY", "1", 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    Sample s;
    std::atomic<double> ready{-1};
    std::thread reader([&] {
        FILE* f = fdopen(pipefd[0], "r");
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            const char* mark = strstr(line, "page ready: main at ");
            if (mark && ready.load() < 0) ready = atof(mark + strlen("page ready: main at "));
        }
        fclose(f);
    });
    const double deadline = now_ms() + 30000;
    while (ready.load() < 0 && now_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ready.load() >= 0) s.startup_ms = ready.load() - t0;
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    long kb = 0;
    auto pids = tree(pid);
    for (pid_t p : pids) kb += rss_kb(p);
    s.rss_mb = kb / 1024.0;
    s.processes = static_cast<int>(pids.size());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    for (pid_t p : pids) kill(p, SIGTERM);
    reader.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string program, bare, page;
    int rounds = 5, idle = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--program") program = v;
        else if (k == "--bare") bare = v;
        else if (k == "--page") page = v;
        else if (k == "--rounds") rounds = std::stoi(v);
        else if (k == "--idle") idle = std::stoi(v);
    }
    if (program.empty() || bare.empty() || page.empty()) {
        std::fprintf(stderr, "usage: %s --program PATH --bare PATH --page PAGE.html [--rounds N] [--idle S]\n",
                     argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/tolm-bench-startup-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    std::vector<double> ours_ms, ours_mb, bare_ms, bare_mb;
    int ours_procs = 0, bare_procs = 0;
    for (int r = 0; r < rounds; ++r) {
        auto a = run_one({program}, work + "/ours-" + std::to_string(r), idle);
        auto b = run_one({bare, page}, work + "/bare-" + std::to_string(r), idle);
        std::printf("round %d: tolm-desktop %.0f ms %.1f MB (%d processes) | bare window %.0f ms %.1f MB (%d processes)\n",
                    r + 1, a.startup_ms, a.rss_mb, a.processes, b.startup_ms, b.rss_mb, b.processes);
        std::fflush(stdout);
        if (a.startup_ms >= 0) ours_ms.push_back(a.startup_ms);
        if (b.startup_ms >= 0) bare_ms.push_back(b.startup_ms);
        ours_mb.push_back(a.rss_mb);
        bare_mb.push_back(b.rss_mb);
        ours_procs = a.processes;
        bare_procs = b.processes;
    }
    fs::remove_all(work);
    const double om = median(ours_ms), bm = median(bare_ms), orss = median(ours_mb), brss = median(bare_mb);
    std::printf("\nmedian of %d rounds (idle %d s):\n", rounds, idle);
    std::printf("  launch to DOMContentLoaded: tolm-desktop %.0f ms, bare window %.0f ms, ratio %.2f\n", om, bm,
                bm > 0 ? om / bm : 0);
    std::printf("  resident memory:            tolm-desktop %.1f MB (%d processes), bare window %.1f MB (%d "
                "processes), ratio %.2f\n",
                orss, ours_procs, brss, bare_procs, brss > 0 ? orss / brss : 0);
    return 0;
}
