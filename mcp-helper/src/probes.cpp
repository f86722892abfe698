#include "probes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "story/story_text.h"

extern char** environ;

namespace tolm::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputCap = 65536;

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> child_environment() {
    static constexpr std::pair<const char*, const char*> kSet[] = {{"GH_PROMPT_DISABLED", "1"},
                                                                   {"GH_NO_UPDATE_NOTIFIER", "1"},
                                                                   {"GIT_TERMINAL_PROMPT", "0"},
                                                                   {"NO_COLOR", "1"}};
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : kSet) {
            std::string prefix = std::string(name) + "=";
            if (entry.starts_with(prefix)) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : kSet) env.push_back(std::string(name) + "=" + value);
    return env;
}

std::optional<std::string> trimmed(std::optional<std::string> out) {
    if (!out) return std::nullopt;
    std::string t(story_text::trim(*out));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& path_value, const std::string& name,
                                     bool executable) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string entry = path_value.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry[0] != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        if (regular_file(candidate) && (!executable || ::access(candidate.c_str(), X_OK) == 0))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> run_probe(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& dir, std::chrono::seconds deadline_after) {
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) return std::nullopt;
    if (program.native().find('\0') != std::string::npos ||
        dir.native().find('\0') != std::string::npos)
        return std::nullopt;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store;
    argv_store.push_back(program.filename().string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return std::nullopt;
    }

    // The reader hands back what it read; when the caller stops waiting, it
    // finishes on its own once the pipe closes.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = promise->get_future();
    int read_fd = pipefd[0];
    auto reader = [promise, read_fd] {
        std::string out;
        char buf[8192];
        bool failed = false;
        while (out.size() < kOutputCap) {
            ssize_t n = ::read(read_fd, buf, std::min(sizeof buf, kOutputCap - out.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(read_fd);
        promise->set_value(failed ? std::nullopt : std::optional<std::string>(std::move(out)));
    };
    try {
        std::thread(reader).detach();
    } catch (const std::system_error&) {
        // No thread to read with: give the child up rather than wait on it.
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(read_fd);
        return std::nullopt;
    }

    auto deadline = start + deadline_after;
    // A process descriptor lets the 10 ms pause end as soon as the child
    // exits; without one the pause is a plain sleep.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool exited = false;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            exited = w == pid;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int pause = static_cast<int>(std::min<long long>(10, std::max<long long>(1, left)));
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            ::poll(&pfd, 1, pause);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    if (!exited) {
        // Not reaped yet, so neither the descriptor nor the id can name another process.
        if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) ::close(pidfd);
        return std::nullopt;
    }
    if (pidfd >= 0) ::close(pidfd);
    if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    auto bytes = result.get();
    if (!bytes) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return story_text::lossy_utf8(*bytes);
}

PrAnswer parse_pr_list(const std::string& output) {
    PrAnswer failed;
    nlohmann::json j = nlohmann::json::parse(output, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return failed;
    if (j.empty()) return PrAnswer{PrAnswer::Kind::NoPr, 0, "", ""};
    const auto& first = j[0];
    if (!first.is_object()) return failed;
    auto number = first.find("number");
    auto state = first.find("state");
    auto url = first.find("url");
    if (number == first.end() || state == first.end() || url == first.end()) return failed;
    if (!(number->is_number_unsigned() ||
          (number->is_number_integer() && number->get<std::int64_t>() >= 0)))
        return failed;
    if (!state->is_string() || !url->is_string()) return failed;
    return PrAnswer{PrAnswer::Kind::Found, number->get<std::uint64_t>(), state->get<std::string>(),
                    url->get<std::string>()};
}

SystemProbes::SystemProbes(std::optional<std::string> path_value, std::vector<fs::path> gh_fixed)
    : path_value_(std::move(path_value)), gh_fixed_(std::move(gh_fixed)) {}

SystemProbes SystemProbes::from_environment() {
    const char* p = std::getenv("PATH");
    return SystemProbes(p ? std::optional<std::string>(p) : std::nullopt);
}

std::optional<fs::path> SystemProbes::gh_path() const {
    for (const auto& p : gh_fixed_)
        if (regular_file(p)) return p;
    if (!path_value_) return std::nullopt;
    return find_on_path(*path_value_, "gh", false);
}

std::optional<std::string> SystemProbes::git(const fs::path& dir, std::vector<std::string> args) {
    if (!path_value_) return std::nullopt;
    auto git = find_on_path(*path_value_, "git", true);
    if (!git) return std::nullopt;
    return trimmed(run_probe(*git, args, dir, std::chrono::seconds(3)));
}

std::optional<std::string> SystemProbes::current_branch(const fs::path& dir) {
    return git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
}

std::optional<std::string> SystemProbes::origin_url(const fs::path& dir) {
    return git(dir, {"remote", "get-url", "origin"});
}

PrAnswer SystemProbes::find_pr(const fs::path& dir, const std::string& branch) {
    auto gh = gh_path();
    if (!gh) return PrAnswer{};
    auto out = run_probe(*gh,
                         {"pr", "list", "--head=" + branch, "--author=@me", "--state", "all",
                          "--limit", "1", "--json", "number,state,url"},
                         dir, std::chrono::seconds(5));
    if (!out) return PrAnswer{};
    return parse_pr_list(*out);
}

}  // namespace tolm::mcp
