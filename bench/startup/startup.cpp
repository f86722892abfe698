// Start-up benchmark: tolm-desktop beside a bare WebKitGTK window loading
// one local page, the two sides alternated round by round (the side that
// goes first swaps each round). For each launch: the time from launch to
// the main page's DOMContentLoaded, the memory of the launched program's
// process tree (main, web and network processes) after an idle wait, and
// the CPU that tree spent during that wait. Memory is counted as distinct
// physical pages (a page the processes share counts once; reading the
// page frames needs root, else the figure is absent), with the summed
// resident sizes beside it, which count the shared WebKit and GTK pages
// once per process, and a breakdown of the distinct pages by process and
// kind (WebKit's own code, other libraries, the program, anonymous memory)
// that shows which part of a difference is WebKit's. Each figure is
// reported as the median of the rounds' pairwise ratios, so a machine that
// slows down between rounds slows both sides of a pair alike.
//
// Every launch gets a fresh home and, with --bus-per-launch, a session bus
// of its own (dbus-run-session), so nothing a launch activated on the bus
// is still running for the next one.
//
// Needs a display (bench/startup/run provides one).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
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

std::string exe_of(pid_t pid) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

// The launched program under `launcher` (itself, or the child of
// dbus-run-session that runs it): the bus daemon and whatever the bus
// activated are not the program's.
pid_t program_pid(pid_t launcher, const std::string& program) {
    std::error_code ec;
    const std::string want = fs::weakly_canonical(program, ec).string();
    for (pid_t p : tree(launcher)) {
        if (exe_of(p) == want) return p;
    }
    return launcher;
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

// What a mapping holds, for the breakdown of the distinct pages: WebKit's
// and JavaScriptCore's own code and data, the rest of the shared libraries
// (GTK, Mesa, ICU...), the launched binary, fonts, shared memory, and the
// process's anonymous memory (malloc, the JS heap, the DOM, JIT code).
std::string mapping_class(const std::string& name, const std::string& exe) {
    if (name.empty() || name == "[heap]" || name.rfind("[anon", 0) == 0) return "anonymous";
    if (name[0] == '[') return "other";
    if (name == exe) return "program binary";
    if (name.find("libwebkit2gtk") != std::string::npos ||
        name.find("libjavascriptcoregtk") != std::string::npos ||
        name.find("/webkit2gtk-") != std::string::npos)
        return "WebKit/JSC code";
    if (name.find("/fonts/") != std::string::npos) return "fonts";
    if (name.find(".so") != std::string::npos) return "other libraries";
    if (name.rfind("/SYSV", 0) == 0 || name.rfind("/dev/shm", 0) == 0 ||
        name.rfind("/memfd:", 0) == 0)
        return "shared memory";
    return "other files";
}

std::string process_role(const std::string& exe, const std::string& program) {
    if (exe.find("WebKitWebProcess") != std::string::npos) return "web process";
    if (exe.find("WebKitNetworkProcess") != std::string::npos) return "network process";
    if (exe == program) return "main process";
    return "other process";
}

// Distinct physical pages mapped by any of `pids`, in KiB: each present
// page's frame from /proc/PID/pagemap, counted once however many map it.
// 0 when the frames cannot be read (they read as 0 without root). A page
// is credited in `breakdown` ("process: class", MB) to the first of `pids`
// that maps it, the program itself first.
long distinct_kb(const std::vector<pid_t>& pids, std::map<std::string, double>* breakdown) {
    std::unordered_set<std::uint64_t> frames;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<std::uint64_t> entries;
    bool any_frame = false;
    const std::string program = pids.empty() ? std::string() : exe_of(pids.front());
    for (pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid);
        const std::string exe = exe_of(pid);
        const std::string role = process_role(exe, program);
        int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::ifstream maps(dir + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long lo = 0, hi = 0;
            int name_at = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &name_at) < 2 ||
                hi <= lo)
                continue;
            if (line.find("[vsyscall]") != std::string::npos) continue;
            std::string name = name_at > 0 ? line.substr(static_cast<std::size_t>(name_at)) : "";
            if (auto del = name.find(" (deleted)"); del != std::string::npos) name.resize(del);
            const std::size_t n = (hi - lo) / static_cast<unsigned long>(page);
            entries.resize(n);
            const off_t at = static_cast<off_t>(lo / static_cast<unsigned long>(page) * 8);
            ssize_t got = ::pread(fd, entries.data(), n * 8, at);
            if (got <= 0) continue;
            long fresh = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i) {
                const std::uint64_t e = entries[i];
                if (((e >> 63) & 1) == 0) continue;  // not present (or swapped)
                const std::uint64_t pfn = e & ((1ULL << 55) - 1);
                if (pfn != 0) any_frame = true;
                if (frames.insert(pfn).second) ++fresh;
            }
            if (breakdown != nullptr && fresh > 0)
                (*breakdown)[role + ": " + mapping_class(name, exe)] +=
                    static_cast<double>(fresh * page) / (1024.0 * 1024.0);
        }
        ::close(fd);
    }
    if (!any_frame) return 0;
    return static_cast<long>(frames.size()) * page / 1024;
}

// Nanoseconds on a CPU so far, per thread of every process in `pids`.
std::map<std::string, double> cpu_ns(const std::vector<pid_t>& pids) {
    std::map<std::string, double> out;
    for (pid_t pid : pids) {
        std::error_code ec;
        for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream in(t.path() / "schedstat");
            double ns = 0;
            if (in >> ns) out[t.path().string()] = ns;
        }
    }
    return out;
}

// CPU spent between two readings. A thread that ended in between takes its
// whole past with it, so only threads alive at the end count, from where
// they stood at the start (or from nothing when they are new).
double cpu_spent_ns(const std::map<std::string, double>& before,
                    const std::map<std::string, double>& after) {
    double total = 0;
    for (const auto& [thread, ns] : after) {
        auto was = before.find(thread);
        total += ns - (was == before.end() ? 0 : was->second);
    }
    return total;
}

struct Sample {
    double startup_ms = -1;
    double rss_mb = 0;
    double distinct_mb = 0;
    double idle_cpu_percent = 0;
    int processes = 0;
    std::map<std::string, double> breakdown;            // distinct MB by process and mapping class
    std::vector<std::pair<std::string, double>> steps;  // start-up steps since launch
};

struct Options {
    std::string program, bare, page;
    int rounds = 10;
    int idle_s = 10;
    int settle_s = 10;
    bool bus_per_launch = false;
};

Sample run_one(const Options& o, const std::vector<std::string>& argv, const std::string& home) {
    fs::create_directories(home);
    int pipefd[2];
    if (pipe(pipefd) != 0) std::abort();
    std::vector<std::string> full;
    if (o.bus_per_launch) full = {"/usr/bin/dbus-run-session", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    const double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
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
        for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    Sample s;
    std::mutex steps_lock;
    std::atomic<double> ready{-1};
    std::thread reader([&] {
        FILE* f = fdopen(pipefd[0], "r");
        char line[4096];
        static const char* kReady = "page ready: main at ";
        static const char* kStep = "] start-up: ";
        while (fgets(line, sizeof line, f)) {
            if (const char* mark = strstr(line, kReady); mark && ready.load() < 0) {
                ready = atof(mark + strlen(kReady));
            } else if (const char* step = strstr(line, kStep)) {
                std::string text(step + strlen(kStep));
                auto at = text.rfind(" at ");
                if (at == std::string::npos) continue;
                std::lock_guard lock(steps_lock);
                s.steps.emplace_back(text.substr(0, at), atof(text.c_str() + at + 4) - t0);
            }
        }
        fclose(f);
    });
    const double deadline = now_ms() + 30000;
    while (ready.load() < 0 && now_ms() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ready.load() >= 0) s.startup_ms = ready.load() - t0;
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_s));
    const pid_t program = program_pid(pid, argv[0]);
    auto pids = tree(program);
    const auto cpu0 = cpu_ns(pids);
    const double w0 = now_ms();
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_s));
    pids = tree(program);
    const auto cpu1 = cpu_ns(pids);
    const double w1 = now_ms();
    s.idle_cpu_percent = std::max(0.0, cpu_spent_ns(cpu0, cpu1)) / 1e6 / (w1 - w0) * 100.0;
    long kb = 0;
    for (pid_t p : pids) kb += rss_kb(p);
    s.rss_mb = kb / 1024.0;
    s.distinct_mb = static_cast<double>(distinct_kb(pids, &s.breakdown)) / 1024.0;
    s.processes = static_cast<int>(pids.size());
    kill(program, SIGTERM);
    const double stop_by = now_ms() + 5000;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && now_ms() < stop_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Whatever is left of the launch (its bus, a web process): its own
    // process group, by id.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    for (pid_t p : pids) kill(p, SIGKILL);
    reader.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long online_cores() { return sysconf(_SC_NPROCESSORS_ONLN); }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--bus-per-launch") {
            o.bus_per_launch = true;
            continue;
        }
        if (i + 1 >= argc) break;
        std::string v = argv[++i];
        if (k == "--program")
            o.program = v;
        else if (k == "--bare")
            o.bare = v;
        else if (k == "--page")
            o.page = v;
        else if (k == "--rounds")
            o.rounds = std::stoi(v);
        else if (k == "--idle")
            o.idle_s = std::stoi(v);
        else if (k == "--settle")
            o.settle_s = std::stoi(v);
    }
    if (o.program.empty() || o.bare.empty() || o.page.empty()) {
        std::fprintf(
            stderr,
            "usage: %s --program PATH --bare PATH --page PAGE.html [--rounds N] [--idle S] "
            "[--settle S] [--bus-per-launch]\n",
            argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/tolm-bench-startup-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const long cores = online_cores();
    std::vector<double> ms_ratio, mb_ratio, cpu_ratio, ours_ms, bare_ms, ours_mb, bare_mb, ours_cpu,
        bare_cpu, loads, dmb_ratio, ours_dmb, bare_dmb;
    std::map<std::string, std::vector<double>> steps, bare_steps, ours_parts, bare_parts;
    std::vector<std::string> step_order, bare_order;
    std::vector<std::pair<double, double>> served;  // per launch: count, handler ms
    int ours_procs = 0, bare_procs = 0;
    for (int r = 0; r < o.rounds; ++r) {
        const std::string n = std::to_string(r);
        auto ours = [&] { return run_one(o, {o.program}, work + "/ours-" + n); };
        auto bare = [&] { return run_one(o, {o.bare, o.page}, work + "/bare-" + n); };
        Sample a, b;
        const double load = load_average();
        if (r % 2 == 0) {
            a = ours();
            b = bare();
        } else {
            b = bare();
            a = ours();
        }
        loads.push_back(load);
        std::printf(
            "round %2d (%s first, load %.2f): tolm-desktop %4.0f ms %6.1f MB distinct %6.1f MB "
            "summed RSS %.3f%% cpu (%d processes) | bare window %4.0f ms %6.1f MB distinct "
            "%6.1f MB summed RSS %.3f%% cpu (%d processes)\n",
            r + 1, r % 2 == 0 ? "tolm-desktop" : "bare window", load, a.startup_ms, a.distinct_mb,
            a.rss_mb, a.idle_cpu_percent, a.processes, b.startup_ms, b.distinct_mb, b.rss_mb,
            b.idle_cpu_percent, b.processes);
        std::fflush(stdout);
        if (load > cores)
            std::printf(
                "  warning: load average %.2f is above the %ld cores: this round's ratio "
                "cannot be trusted\n",
                load, cores);
        if (a.startup_ms >= 0 && b.startup_ms > 0) {
            ms_ratio.push_back(a.startup_ms / b.startup_ms);
            ours_ms.push_back(a.startup_ms);
            bare_ms.push_back(b.startup_ms);
        }
        if (b.rss_mb > 0) mb_ratio.push_back(a.rss_mb / b.rss_mb);
        if (b.distinct_mb > 0 && a.distinct_mb > 0) {
            dmb_ratio.push_back(a.distinct_mb / b.distinct_mb);
            ours_dmb.push_back(a.distinct_mb);
            bare_dmb.push_back(b.distinct_mb);
        }
        if (b.idle_cpu_percent > 0) cpu_ratio.push_back(a.idle_cpu_percent / b.idle_cpu_percent);
        ours_mb.push_back(a.rss_mb);
        bare_mb.push_back(b.rss_mb);
        ours_cpu.push_back(a.idle_cpu_percent);
        bare_cpu.push_back(b.idle_cpu_percent);
        for (auto& [k, mb] : a.breakdown) ours_parts[k].push_back(mb);
        for (auto& [k, mb] : b.breakdown) bare_parts[k].push_back(mb);
        ours_procs = a.processes;
        bare_procs = b.processes;
        std::map<std::string, int> seen;
        std::pair<double, double> round_served{0, 0};
        for (auto& [step, at] : a.steps) {
            if (step.rfind("served ", 0) == 0) {
                auto in = step.rfind(" in ");
                round_served.first += 1;
                if (in != std::string::npos) round_served.second += atof(step.c_str() + in + 4);
                continue;
            }
            // A step seen twice in one launch (a second window) keeps its count.
            std::string key = step;
            if (int k = seen[step]++; k > 0) key += " #" + std::to_string(k + 1);
            if (!steps.count(key)) step_order.push_back(key);
            steps[key].push_back(at);
        }
        served.push_back(round_served);
        for (auto& [step, at] : b.steps) {
            if (!bare_steps.count(step)) bare_order.push_back(step);
            bare_steps[step].push_back(at);
        }
    }
    fs::remove_all(work);

    std::printf("\ntolm-desktop start-up steps, median ms since launch:\n");
    for (const auto& key : step_order) {
        std::printf("  %8.1f  %s\n", median(steps[key]), key.c_str());
    }
    std::printf("\nbare window start-up steps, median ms since launch:\n");
    for (const auto& key : bare_order)
        std::printf("  %8.1f  %s\n", median(bare_steps[key]), key.c_str());
    std::vector<double> served_n, served_ms;
    for (const auto& [n, ms] : served) {
        served_n.push_back(n);
        served_ms.push_back(ms);
    }
    std::printf("  assets served per launch: %.0f, %.1f ms inside the scheme handler\n",
                median(served_n), median(served_ms));
    if (!ours_parts.empty()) {
        // A part missing from a round counts as nothing in that round.
        std::map<std::string, int> keys;
        for (auto& [k, v] : ours_parts) keys[k] = 1;
        for (auto& [k, v] : bare_parts) keys[k] = 1;
        std::printf(
            "\ndistinct physical memory by process and kind, median MB (a page shared by two "
            "processes counts with the main process, else the first helper read):\n");
        std::printf("  %9s %9s %8s  %s\n", "ours", "bare", "diff", "part");
        auto padded = [&](std::vector<double> v) {
            v.resize(static_cast<std::size_t>(o.rounds), 0.0);
            return median(v);
        };
        for (auto& [k, one] : keys) {
            const double a = padded(ours_parts[k]), b = padded(bare_parts[k]);
            if (a < 0.5 && b < 0.5) continue;
            std::printf("  %9.1f %9.1f %+8.1f  %s\n", a, b, a - b, k.c_str());
        }
    }
    const double load = median(loads);
    std::printf(
        "\nmedian of %d alternated rounds (idle %d s after %d s), load average %.2f on %ld "
        "cores:\n",
        o.rounds, o.idle_s, o.settle_s, load, cores);
    std::printf(
        "  launch to DOMContentLoaded: tolm-desktop %.0f ms, bare window %.0f ms, ratio %.2f "
        "(goal <= 1.2)\n",
        median(ours_ms), median(bare_ms), median(ms_ratio));
    if (!dmb_ratio.empty())
        std::printf(
            "  distinct physical memory:   tolm-desktop %.1f MB, bare window %.1f MB, ratio %.2f "
            "(goal <= 1.1)\n",
            median(ours_dmb), median(bare_dmb), median(dmb_ratio));
    else
        std::printf("  distinct physical memory:   not readable (page frames need root)\n");
    std::printf(
        "  summed resident memory:     tolm-desktop %.1f MB (%d processes), bare window %.1f MB "
        "(%d processes), ratio %.2f\n",
        median(ours_mb), ours_procs, median(bare_mb), bare_procs, median(mb_ratio));
    std::printf(
        "  idle CPU:                   tolm-desktop %.3f%%, bare window %.3f%% of a core, "
        "ratio %.2f\n",
        median(ours_cpu), median(bare_cpu), median(cpu_ratio));
    if (load > cores) {
        std::printf(
            "warning: the load average (%.2f) was above the %ld cores: both sides slow "
            "alike and the ratios drown; measure again on a quiet machine\n",
            load, cores);
    }
    return 0;
}
