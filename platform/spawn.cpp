/*
 * Starts a program with posix_spawnp and leaves its exit to a detached thread. The redirections
 * and the signal state are collected first in two small owners, which free them on every return
 * path. Failures up to and including the spawn are returned as error codes; once the child runs,
 * the result is success.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace tolm::platform::spawn {

namespace {

// Owns the list of descriptor changes for the child. Copying is off because two owners would
// destroy the same list, and destroy runs only after an init that worked.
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

void reap(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR waits again; stopping there
    // would leave a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<void, std::error_code> start_reaped(const Command& command) {
    if (command.program.empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    FileActions actions;
    Attributes attr;
    if (!actions.ok() || !attr.ok())
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));

    const std::pair<int, Stdio> streams[] = {{0, command.in}, {1, command.out}, {2, command.err}};
    for (const auto& [fd, how] : streams) {
        // An inherited stream needs no action. With only `out` set to Null, descriptor 1 is opened
        // on /dev/null for writing and 0 and 2 stay as they are.
        if (how != Stdio::Null) continue;
        int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                    fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
    }

    // The child starts with a clean signal state: the thread that spawns may
    // block signals, and the program may ignore SIGPIPE, neither of which a
    // desktop program expects to inherit.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(attr.get(), &empty);
    ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow from `command`, which outlives the spawn call. Two arguments make four
    // entries: the program, both arguments and the closing null.
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attr.get(), argv.data(),
                            environ);
    // The posix_spawn family returns the error number itself, so errno is not consulted.
    if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "[tolm] could not watch %s for its exit: %s\n",
                     command.program.c_str(), e.what());
    }
    return {};
}

}  // namespace tolm::platform::spawn
