#pragma once
// A private X server for tests that need a display. Started once per test
// process on a display number it picks itself, stopped by its process id
// when the process ends. Tests skip when Xvfb is not installed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace tolm::test {

class Xvfb {
  public:
    // The DISPLAY value of the shared server, or none when it cannot start.
    static std::optional<std::string> display() {
        static Xvfb server;
        return server.display_;
    }

    // Points DISPLAY at the shared server; false when there is none.
    static bool use() {
        auto d = display();
        if (!d) return false;
        ::setenv("DISPLAY", d->c_str(), 1);
        return true;
    }

  private:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        char prog[] = "Xvfb";
        char a1[] = "-displayfd";
        char a2[] = "3";
        char a3[] = "-nolisten";
        char a4[] = "tcp";
        char a5[] = "-screen";
        char a6[] = "0";
        char a7[] = "640x480x24";
        char* argv[] = {prog, a1, a2, a3, a4, a5, a6, a7, nullptr};
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        display_ = ":" + number;
    }
    ~Xvfb() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

}  // namespace tolm::test
