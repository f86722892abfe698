/*
 * Runs outside programs under a deadline and an output cap, and folds every ending into output,
 * failure or timeout. child::run does the process work; the code here sets its limits and
 * translates its result. Input for a child goes through private_input, whose descriptor the caller
 * passes as stdin_fd and closes afterwards.
 */
#include "work_notes/pr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/child.h"
#include "base/text.h"

namespace tolm::work_notes::pr {

std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var) {
    return child::find_on_path(program, path_var);
}

BoundedRun run_bounded_with(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, std::uint64_t timeout_secs,
                            const EnvPairs& env, bool clear_env, int stdin_fd,
                            const OutputFilter& keep) {
    EnvPairs vars = env;
    vars.insert(vars.end(),
                {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"}});
    child::Command command;
    command.program = program;
    command.args = args;
    command.cwd = cwd;
    command.env = child::environment_with(vars, !clear_env);
    command.stdin_fd = stdin_fd;
    // A deadline past what a clock can hold is no deadline at all.
    constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600;
    child::Limits limits;
    // A hundred years is about 3.15e18 nanoseconds, which still fits a signed 64-bit count
    // (9.22e18).
    limits.timeout = std::chrono::seconds(std::min(timeout_secs, kLongest));
    limits.max_output = kMaxOutputBytes;
    limits.poll = std::chrono::milliseconds(50);
    limits.keep = keep;
    auto run = child::run(command, limits);
    switch (run.kind) {
        case child::Outcome::Kind::TimedOut:
            return BoundedRun::timed_out();
        case child::Outcome::Kind::Exited:
            if (run.status == 0)
                return {BoundedRun::Kind::Output, story_text::lossy_utf8(run.output)};
            // Output printed before a non-zero exit is dropped.
            return BoundedRun::failed();
        default:
            return BoundedRun::failed();
    }
}

int private_input(std::string_view text) {
    int fd = ::memfd_create("tolm-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from `done`. A result of
        // 0 counts as failure, since retrying it could loop forever.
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
