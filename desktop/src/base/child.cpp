/*
 * Starts child processes through posix_spawn with clean signals and no inherited descriptors above
 * 2, and collects how they end. The three entry points share spawn and differ in what follows. run
 * gives the child its own process group, reads its output on a second thread through a shared
 * Channel, and kills the group when the deadline passes. start_detached and start_watched leave
 * the child running and pass its pid to one process-wide Reaper, with a thread per child as the
 * fallback. A pid may be signalled only until it has been waited for, because the system can then
 * reuse it.
 */
#include "base/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace tolm::child {

namespace {

using Clock = std::chrono::steady_clock;

// Used when neither the command's environment nor the program's own has a PATH.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Destroys the actions only if their init succeeded. Copying is off because two owners would
// destroy the same storage twice.
class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class Attributes {
  public:
    Attributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~Attributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// The pointers lead into `items`, which must outlive the result and stay unchanged. The closing
// null is the end mark that argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A C string ends at its first NUL, so "a\0b" would reach the child as "a"; spawn refuses such
// input instead.
bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The regular-file test is needed because directories usually pass X_OK too.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The last PATH entry of the command's environment wins. An environment without one falls back to
// the program's own PATH, while an empty "PATH=" is returned as it is and then finds nothing.
std::string path_for(const Command& command) {
    if (command.env) {
        std::optional<std::string> found;
        for (const auto& e : *command.env) {
            if (e.starts_with("PATH=")) found = e.substr(5);
        }
        if (found) return *found;
    }
    const char* p = std::getenv("PATH");
    return p != nullptr ? p : kDefaultPath;
}

// A signal that interrupts the wait is not a result. With WNOHANG, 0 means the child still runs.
pid_t waitpid_retry(pid_t pid, int* status, int flags) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, flags);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Where the child's standard output goes: a descriptor of the caller's, or
// as `Command::out` says.
struct OutputTo {
    int fd = -1;
};

// Starts the child; the errno of the failure otherwise.
std::expected<pid_t, int> spawn(const Command& command, OutputTo output, bool own_group) {
    if (command.program.empty() || holds_nul(command.program) || holds_nul(command.cwd.native()) ||
        (command.arg0 && holds_nul(*command.arg0)))
        return std::unexpected(EINVAL);
    for (const auto& a : command.args)
        if (holds_nul(a)) return std::unexpected(EINVAL);

    std::string resolved = command.program;
    // A bare name is looked up here, on the PATH the child will get. A name with a slash goes to
    // exec unchanged, so a relative one counts from command.cwd, which is entered first.
    if (command.program.find('/') == std::string::npos) {
        auto found = find_on_path(command.program, path_for(command));
        if (!found) return std::unexpected(ENOENT);
        resolved = *found;
    }

    FileActions actions;
    Attributes attr;
    if (!actions.ok() || !attr.ok()) return std::unexpected(ENOMEM);
    auto* fa = actions.get();
    int rc = 0;
    // Keeps the first error, so one check after the last action is enough. The child carries the
    // actions out in the order added: the dup2 calls must come before closefrom, which closes
    // their source descriptors.
    auto add = [&](int r) {
        if (rc == 0) rc = r;
    };
    if (command.stdin_fd >= 0) {
        // The child shares the file offset with the caller, who may have just written the input,
        // so it is rewound. This needs a seekable descriptor; a pipe fails with ESPIPE.
        if (::lseek(command.stdin_fd, 0, SEEK_SET) != 0)
            return std::unexpected(errno ? errno : EIO);
        add(::posix_spawn_file_actions_adddup2(fa, command.stdin_fd, 0));
    } else if (command.in == Stdio::Null) {
        add(::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
    }
    // The source may be close-on-exec, as run's pipe is; the copy made on descriptor 1 is not, so
    // it survives the exec.
    if (output.fd >= 0) {
        add(::posix_spawn_file_actions_adddup2(fa, output.fd, 1));
    } else if (command.out == Stdio::Null) {
        add(::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
    }
    if (command.err == Stdio::Null)
        add(::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
    if (!command.cwd.empty()) add(::posix_spawn_file_actions_addchdir_np(fa, command.cwd.c_str()));
    // Whatever the program holds open (sockets, the store's files, pipes of
    // other children) stays out of the child, close-on-exec or not.
    add(::posix_spawn_file_actions_addclosefrom_np(fa, 3));
    if (rc != 0) return std::unexpected(rc);

    // A clean signal state: the spawning thread may block signals and the
    // program ignores SIGPIPE and SIGXFSZ, none of which a child expects to
    // inherit.
    sigset_t empty;
    sigemptyset(&empty);
    // Ignored signals stay ignored across an exec, while handled ones fall back to the default by
    // themselves, so the ignored ones have to be listed.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigmask(attr.get(), &empty);
    ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what lets
    // kill_group reach its descendants through -pid.
    if (own_group) {
        ::posix_spawnattr_setpgroup(attr.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(attr.get(), flags);

    std::vector<std::string> argv_s;
    argv_s.reserve(command.args.size() + 1);
    // arg0 changes only the name the child sees; the file that runs is still `resolved`.
    argv_s.push_back(command.arg0 ? *command.arg0 : command.program);
    argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
    auto argv = c_strings(argv_s);
    std::vector<std::string> env_s;
    char** envp = environ;
    if (command.env) {
        env_s = *command.env;
        envp = nullptr;
    }
    // Built after env_s has its final content, since the pointers lead into it. A given
    // environment replaces the inherited one entirely, and an empty one leaves just the closing
    // null.
    auto env_c = c_strings(env_s);
    if (command.env) envp = env_c.data();

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, resolved.c_str(), fa, attr.get(), argv.data(), envp);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// Kills the child's whole process group, and the child itself unless it was
// already reaped (its id may then belong to someone else), then reaps it.
void kill_group(pid_t pid, bool reaped) {
    bool group_killed = false;
    Command kill;
    kill.program = "/bin/kill";
    // For pid 4321 the last argument is "-4321", the whole group; "--" keeps it from being read as
    // an option. The helper is spawned outside that group, so it does not kill itself.
    kill.args = {"-KILL", "--", "-" + std::to_string(pid)};
    if (auto k = spawn(kill, {}, false)) {
        int st = 0;
        if (waitpid_retry(*k, &st, 0) == *k && WIFEXITED(st) && WEXITSTATUS(st) == 0)
            group_killed = true;
    }
    // /bin/kill missing or refused: signal the group directly.
    if (!group_killed) ::kill(-pid, SIGKILL);
    if (!reaped) {
        ::kill(pid, SIGKILL);
        int st = 0;
        waitpid_retry(pid, &st, 0);
    }
}

// The one message from the reader thread to the caller, plus a way for the
// caller to tell the reader to stop when it gives up on the run, so a
// descendant that escaped the group cannot keep the thread alive forever.
struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the reader has finished; a child that printed nothing gives an empty string
    // instead, so the two cases stay apart.
    std::optional<std::string> bytes;
    bool reader_gone = false;
    // Owned by the Channel, which both threads share, so the descriptor stays open until the last
    // of them lets go and cancel cannot hit a reused number.
    int cancel_fd = -1;
    ~Channel() {
        if (cancel_fd >= 0) ::close(cancel_fd);
    }
    void cancel() {
        std::uint64_t one = 1;
        // Nobody reads this counter back, so it stays readable and stops a reader that reaches
        // poll only later.
        [[maybe_unused]] auto n = ::write(cancel_fd, &one, sizeof one);
    }
};

// Runs on its own thread and owns `fd`. It ends on end of file, the cap, a read or poll error, or
// a cancel, and in each of these cases closes `fd` and reports through the Channel.
void read_output(int fd, std::size_t cap, std::shared_ptr<Channel> ch,
                 std::function<void(std::string_view, std::string&)> keep) {
    std::string out;
    char buf[65536];
    // With `keep` the cap counts the kept bytes, not those read. Once it is reached the pipe gets
    // closed, and a child that goes on writing meets SIGPIPE.
    while (out.size() < cap) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {ch->cancel_fd, POLLIN, 0}};
        int pr = ::poll(fds, 2, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the data, so a descendant that writes without pause cannot hold off the
        // cancel.
        if (fds[1].revents != 0) break;
        // Without `keep` a read never asks for more than still fits: with a cap of 100000 and
        // 65536 bytes held, at most 34464. `keep` may drop bytes, so it gets full buffers.
        std::size_t want = keep ? sizeof buf : std::min(sizeof buf, cap - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // End of file comes when the last write end is closed, including copies held by
        // descendants of the child.
        if (n == 0) break;
        if (keep)
            keep(std::string_view(buf, static_cast<std::size_t>(n)), out);
        else
            out.append(buf, static_cast<std::size_t>(n));
    }
    // Only `keep` can overshoot the cap, by adding more in one call than was left.
    if (out.size() > cap) out.resize(cap);
    ::close(fd);
    {
        std::lock_guard lock(ch->mu);
        ch->bytes = std::move(out);
        ch->reader_gone = true;
    }
    ch->cv.notify_all();
}

Outcome not_started(int err) { return {Outcome::Kind::NotStarted, err, {}}; }

void reap(pid_t pid) {
    int status = 0;
    waitpid_retry(pid, &status, 0);
}

// Reaps every child nobody waits on (the desktop's launchers) from one
// thread, whatever their number: it polls their pidfds and hands each exit
// status (-1 when the wait failed) to the one who asked. A launcher that
// never ends costs a descriptor, not a thread.
class Reaper {
  public:
    using Done = std::function<void(int status)>;

    // Watches `pid`; false when it cannot (no pidfd, no thread), and the
    // caller reaps it some other way.
    bool watch(pid_t pid, Done done) {
        // The child is not yet reaped, so its pid still names it; from here on the pidfd stands
        // for exactly this process.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) return false;
        std::lock_guard lock(mu_);
        // The thread starts with the first child. If that fails, started_ stays false and the next
        // call tries again.
        if (!started_) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake_ < 0) {
                ::close(pidfd);
                return false;
            }
            try {
                std::thread([this] { loop(); }).detach();
            } catch (const std::system_error&) {
                ::close(wake_);
                wake_ = -1;
                ::close(pidfd);
                return false;
            }
            started_ = true;
        }
        // Queued under the lock before the wake-up, so the loop finds the entry when it wakes. The
        // eventfd counts, so a write made before the loop reaches poll is not lost.
        added_.push_back({pid, pidfd, std::move(done)});
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        return true;
    }

  private:
    struct Child {
        pid_t pid;
        int pidfd;
        Done done;
    };

    void loop() {
        // Used by this thread alone, so poll and the callbacks run without mu_, and a callback may
        // itself call watch.
        std::vector<Child> children;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                for (auto& c : added_) children.push_back(std::move(c));
                added_.clear();
            }
            // Slot 0 is the wake-up descriptor, so children[i] belongs to fds[i + 1].
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& c : children) fds.push_back(pollfd{c.pidfd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                // Keeps a lasting poll error from turning the loop into a busy one.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (fds[0].revents != 0) {
                // Resets the counter to zero; otherwise poll would return at once in every later
                // round.
                std::uint64_t n = 0;
                (void)!::read(wake_, &n, sizeof n);
            }
            std::vector<Child> still;
            still.reserve(children.size());
            for (std::size_t i = 0; i < children.size(); ++i) {
                Child& c = children[i];
                if (fds[i + 1].revents == 0) {
                    still.push_back(std::move(c));
                    continue;
                }
                int status = 0;
                // WNOHANG keeps one child from blocking the thread on which all the others depend.
                const pid_t r = waitpid_retry(c.pid, &status, WNOHANG);
                if (r == 0) {
                    still.push_back(std::move(c));
                    continue;
                }
                ::close(c.pidfd);
                if (r != c.pid) status = -1;
                try {
                    c.done(status);
                } catch (...) {
                    // One waiter's failure must not stop the reaping of the rest.
                }
            }
            children.swap(still);
        }
    }

    std::mutex mu_;
    bool started_ = false;
    int wake_ = -1;
    std::vector<Child> added_;
};

// One per process, as the children are; never destroyed, so its thread
// cannot outlive it at exit.
Reaper& reaper() {
    static Reaper* one = new Reaper;
    return *one;
}

}  // namespace

// Takes bare names and searches absolute directories only. Empty and relative entries are skipped,
// so the current directory is not searched by way of them.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var) {
    if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
    std::size_t pos = 0;
    // For "/usr/bin:/bin", 13 characters long, pos runs 0, 9, 14: the last entry ends at the
    // string's end, and 14 stops the loop.
    while (pos <= path_var.size()) {
        std::size_t end = path_var.find(':', pos);
        if (end == std::string::npos) end = path_var.size();
        std::string dir = path_var.substr(pos, end - pos);
        if (!dir.empty() && dir.front() == '/') {
            // An entry that ends in a slash gets no second one, so "/" gives "/name".
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
            if (is_executable_file(candidate)) return candidate;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set, bool inherit) {
    std::vector<std::string> out;
    if (inherit) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            // Entries without a name or without "=" are left out.
            if (eq == std::string_view::npos || eq == 0) continue;
            out.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : set) {
        // The "=" belongs to the prefix so that PATH does not match PATHEXT. A name given twice in
        // `set` ends with its last value.
        std::string prefix = name + "=";
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const std::string& e) { return e.starts_with(prefix); });
        if (same != out.end())
            *same = prefix + value;
        else
            out.push_back(prefix + value);
    }
    return out;
}

Outcome run(const Command& command, const Limits& limits) {
    // Taken before the spawn, so the time needed to start the child counts against the timeout.
    const auto started = Clock::now();
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return not_started(errno);

    // The parent's copy of the write end is closed straight after this, on success and failure
    // alike; while it stayed open, the reader would never see end of file.
    auto spawned = spawn(command, OutputTo{pipefd[1]}, true);
    ::close(pipefd[1]);
    if (!spawned) {
        ::close(pipefd[0]);
        return not_started(spawned.error());
    }
    const pid_t pid = *spawned;

    // Shared because the detached reader may still be running when this function has returned.
    auto ch = std::make_shared<Channel>();
    ch->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ch->cancel_fd < 0) {
        int err = errno;
        ::close(pipefd[0]);
        // The child already runs at this point, so it is killed and reaped before the run is
        // reported as not started.
        kill_group(pid, false);
        return not_started(err);
    }
    try {
        // From here the reader owns the read end; closing it in this function as well could hit a
        // descriptor opened since.
        std::thread(read_output, pipefd[0], limits.max_output, ch, limits.keep).detach();
    } catch (...) {
        ::close(pipefd[0]);
        kill_group(pid, false);
        return not_started(EAGAIN);
    }

    const auto deadline = started + limits.timeout;
    // At least one millisecond, so a zero poll interval does not make the loop spin.
    const auto pause = std::max(limits.poll, std::chrono::milliseconds(1));
    // Waiting on the child's pidfd between the looks lets a quick child end
    // the wait at once instead of at the next pause.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        pid_t r = waitpid_retry(pid, &status, WNOHANG);
        if (r == pid) break;
        // The deadline is checked once per round, so a timeout can be noticed about one pause
        // late: with 1000 ms and a pause of 50 ms, at roughly 1050 ms.
        if (r < 0 || Clock::now() >= deadline) {
            if (pidfd >= 0) ::close(pidfd);
            ch->cancel();
            kill_group(pid, false);
            return r < 0 ? Outcome{Outcome::Kind::NotStarted, ECHILD, {}}
                         : Outcome{Outcome::Kind::TimedOut, 0, {}};
        }
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(pause.count()));
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    if (pidfd >= 0) ::close(pidfd);

    // The child is reaped: from here on only its group may be signalled.
    std::optional<std::string> bytes;
    {
        std::unique_lock lock(ch->mu);
        // The child has ended, but a descendant may still hold the pipe open, so the wait for the
        // output runs up to the same deadline.
        ch->cv.wait_until(lock, deadline, [&] { return ch->reader_gone; });
        bytes = std::move(ch->bytes);
    }
    // The child's own exit is not enough: without the complete output the run counts as timed out.
    if (!bytes) {
        ch->cancel();
        kill_group(pid, true);
        return {Outcome::Kind::TimedOut, 0, {}};
    }
    // Output collected before a fatal signal is not passed on.
    if (WIFSIGNALED(status)) return {Outcome::Kind::Signalled, WTERMSIG(status), {}};
    return {Outcome::Kind::Exited, WEXITSTATUS(status), std::move(*bytes)};
}

// Success means that the child was started, not that it ended well; its exit status is thrown
// away.
std::expected<void, std::error_code> start_detached(const Command& command) {
    auto spawned = spawn(command, {}, false);
    if (!spawned) return std::unexpected(std::error_code(spawned.error(), std::generic_category()));
    if (reaper().watch(*spawned, [](int) {})) return {};
    try {
        std::thread(reap, *spawned).detach();
    } catch (const std::system_error& e) {
        // The child is already running, so a failed watch is only logged and the start still
        // counts as a success.
        std::fprintf(stderr, "[tolm] could not watch %s for its exit: %s\n",
                     command.program.c_str(), e.what());
    }
    return {};
}

// Waits at most `wait` for the exit. TimedOut here means the child still runs: unlike run, this
// does not kill it, and it is reaped later in the background.
Outcome start_watched(const Command& command, std::chrono::milliseconds wait) {
    auto spawned = spawn(command, {}, false);
    if (!spawned) return {Outcome::Kind::NotStarted, spawned.error(), {}};
    // Shared with the callback, which may run long after this function has returned.
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<int> status;
    };
    auto slot = std::make_shared<Slot>();
    auto ended = [slot](int status) {
        std::lock_guard lock(slot->mu);
        slot->status = status;
        slot->cv.notify_all();
    };
    try {
        if (!reaper().watch(*spawned, ended)) {
            std::thread([pid = *spawned, ended] {
                int status = 0;
                // The same mark for a failed wait as the Reaper uses, so both routes are read
                // alike below.
                if (waitpid_retry(pid, &status, 0) != pid) status = -1;
                ended(status);
            }).detach();
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "[tolm] could not watch %s for its exit: %s\n",
                     command.program.c_str(), e.what());
        // No one will report an exit now, so waiting would be pointless; the child goes on and is
        // treated as still running.
        return {Outcome::Kind::TimedOut, 0, {}};
    }
    std::unique_lock lock(slot->mu);
    // The predicate also covers a child that ended before this wait began, whose notification is
    // already past.
    if (!slot->cv.wait_for(lock, wait, [&] { return slot->status.has_value(); }))
        return {Outcome::Kind::TimedOut, 0, {}};
    const int status = *slot->status;
    // Checked before the status macros, since -1 marks a failed wait and is not a status they
    // could decode.
    if (status == -1) return {Outcome::Kind::NotStarted, ECHILD, {}};
    if (WIFSIGNALED(status)) return {Outcome::Kind::Signalled, WTERMSIG(status), {}};
    return {Outcome::Kind::Exited, WEXITSTATUS(status), {}};
}

}  // namespace tolm::child
