#pragma once
// A private PulseAudio for a test (tests/e2e/with-pulse), reached through
// PULSE_SERVER for the rest of the test process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace tolm::testing {

class PrivatePulse {
  public:
    PrivatePulse() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::string script = std::string(TOLM_SOURCE_DIR) + "/tests/e2e/with-pulse";
        std::string body = "echo \"$PULSE_SERVER\"; exec sleep 600";
        char* argv[] = {script.data(), const_cast<char*>("sh"), const_cast<char*>("-c"),
                        body.data(), nullptr};
        if (posix_spawn(&pid_, script.c_str(), &fa, &attr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') server_.push_back(c);
        ::close(out[0]);
        if (!server_.empty()) ::setenv("PULSE_SERVER", server_.c_str(), 1);
    }
    ~PrivatePulse() {
        if (pid_ > 0) {
            thaw();
            ::kill(-pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool ok() const { return !server_.empty(); }
    // Stops and resumes the server (and its wrapper) as a frozen sound
    // server would be: alive, connected, answering nothing.
    void freeze() const {
        if (pid_ > 0) ::kill(-pid_, SIGSTOP);
    }
    void thaw() const {
        if (pid_ > 0) ::kill(-pid_, SIGCONT);
    }
    // Plays a sine into a sink and waits for the player to end.
    static int play_tone(const std::string& sink, int hz, double seconds) {
        std::string cmd = "sox -q -V1 -n -r 48000 -c 2 -b 16 -t wav - synth " +
                          std::to_string(seconds) + " sine " + std::to_string(hz) +
                          " vol 0.5 | paplay -d " + sink + " 2>/dev/null";
        return std::system(cmd.c_str());
    }

  private:
    pid_t pid_ = -1;
    std::string server_;
};

}  // namespace tolm::testing
