#include "work_notes/pr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "story/story_text.h"

extern char** environ;

namespace tolm::work_notes::pr {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The one message from the reader thread to the caller, plus a way for the
// caller to tell the reader to stop when it gives up on the run, so a
// descendant that escaped the group cannot keep the thread alive forever.
struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> bytes;
    bool reader_gone = false;
    int cancel_fd = -1;
    ~Channel() {
        if (cancel_fd >= 0) ::close(cancel_fd);
    }
    void cancel() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(cancel_fd, &one, sizeof one);
    }
};

void read_output(int fd, std::shared_ptr<Channel> ch) {
    std::string out;
    char buf[65536];
    while (out.size() < kMaxOutputBytes) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {ch->cancel_fd, POLLIN, 0}};
        int pr = ::poll(fds, 2, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        std::size_t want = std::min(sizeof buf, kMaxOutputBytes - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    {
        std::lock_guard lock(ch->mu);
        ch->bytes = std::move(out);
        ch->reader_gone = true;
    }
    ch->cv.notify_all();
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> build_env(const EnvPairs& pairs, bool clear_env) {
    std::vector<std::pair<std::string, std::string>> vars;
    auto set = [&](const std::string& name, const std::string& value) {
        for (auto& [n, v] : vars) {
            if (n == name) {
                v = value;
                return;
            }
        }
        vars.emplace_back(name, value);
    };
    if (!clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    for (const auto& [n, v] : pairs) set(n, v);
    set("GH_PROMPT_DISABLED", "1");
    set("GH_NO_UPDATE_NOTIFIER", "1");
    set("NO_COLOR", "1");
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [n, v] : vars) out.push_back(n + "=" + v);
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t waitpid_retry(pid_t pid, int* status, int flags) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, flags);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Kills the child's whole process group, and the child itself unless it was
// already reaped (its id may then belong to someone else), then reaps it.
void kill_group(pid_t pid, bool reaped) {
    bool group_killed = false;
    {
        std::string target(1, '-');
        target.append(std::to_string(pid));
        std::vector<std::string> argv_s = {"/bin/kill", "-KILL", "--", target};
        auto argv = c_strings(argv_s);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t kp = -1;
        if (::posix_spawn(&kp, "/bin/kill", &fa, nullptr, argv.data(), environ) == 0) {
            int st = 0;
            if (waitpid_retry(kp, &st, 0) == kp && WIFEXITED(st) && WEXITSTATUS(st) == 0)
                group_killed = true;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    // /bin/kill missing or refused: signal the group directly.
    if (!group_killed) ::kill(-pid, SIGKILL);
    if (!reaped) {
        ::kill(pid, SIGKILL);
        int st = 0;
        waitpid_retry(pid, &st, 0);
    }
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var) {
    if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
    std::size_t pos = 0;
    while (pos <= path_var.size()) {
        std::size_t end = path_var.find(':', pos);
        if (end == std::string::npos) end = path_var.size();
        std::string dir = path_var.substr(pos, end - pos);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
            if (is_executable_file(candidate)) return candidate;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

BoundedRun run_bounded_with(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, std::uint64_t timeout_secs,
                            const EnvPairs& env, bool clear_env, int stdin_fd) {
    const auto started = Clock::now();
    std::vector<std::string> env_s = build_env(env, clear_env);

    std::string path_var;
    bool child_has_path = false;
    for (const auto& e : env_s) {
        if (e.starts_with("PATH=")) {
            path_var = e.substr(5);
            child_has_path = true;
        }
    }
    if (!child_has_path) {
        const char* p = std::getenv("PATH");
        path_var = p ? p : "/usr/local/bin:/usr/bin:/bin";
    }
    // A path is used as given; a bare name is looked up on PATH.
    auto resolved = program.find('/') != std::string::npos ? std::optional<std::string>(program)
                                                           : find_on_path(program, path_var);
    if (!resolved) return BoundedRun::failed();

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return BoundedRun::failed();

    std::vector<std::string> argv_s;
    argv_s.reserve(args.size() + 1);
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = c_strings(argv_s);
    auto envp = c_strings(env_s);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0) {
        if (::lseek(stdin_fd, 0, SEEK_SET) != 0) {
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            posix_spawn_file_actions_destroy(&fa);
            return BoundedRun::failed();
        }
        posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return BoundedRun::failed();
    }

    auto ch = std::make_shared<Channel>();
    ch->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ch->cancel_fd < 0) {
        ::close(pipefd[0]);
        kill_group(pid, false);
        return BoundedRun::failed();
    }
    try {
        std::thread(read_output, pipefd[0], ch).detach();
    } catch (...) {
        ::close(pipefd[0]);
        kill_group(pid, false);
        return BoundedRun::failed();
    }

    const auto deadline = started + std::chrono::seconds(timeout_secs);
    // Waiting on the child's pidfd between the checks lets a quick child end
    // the wait at once instead of at the next interval.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        pid_t r = waitpid_retry(pid, &status, WNOHANG);
        if (r < 0) {
            if (pidfd >= 0) ::close(pidfd);
            ch->cancel();
            kill_group(pid, false);
            return BoundedRun::failed();
        }
        if (r == pid) break;
        if (Clock::now() >= deadline) {
            if (pidfd >= 0) ::close(pidfd);
            ch->cancel();
            kill_group(pid, false);
            return BoundedRun::timed_out();
        }
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(kPollInterval.count()));
        } else {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    if (pidfd >= 0) ::close(pidfd);

    // The child is reaped: from here on only its group may be signalled.
    std::optional<std::string> bytes;
    {
        std::unique_lock lock(ch->mu);
        ch->cv.wait_until(lock, deadline, [&] { return ch->reader_gone; });
        bytes = std::move(ch->bytes);
    }
    if (!bytes) {
        ch->cancel();
        kill_group(pid, true);
        return BoundedRun::timed_out();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return BoundedRun::failed();
    return {BoundedRun::Kind::Output, story_text::lossy_utf8(*bytes)};
}

int private_input(std::string_view text) {
    int fd = ::memfd_create("tolm-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace tolm::work_notes::pr
