#pragma once
// Running the command-line programs the work notes and stories lean on
// (gh, claude, codex). None of them may hang the caller: every run has a
// deadline, a bound on the output kept, and takes its whole process group
// down when time runs out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolm::work_notes::pr {

// Most standard-output bytes a run keeps; the pipe is closed after them.
inline constexpr std::size_t kMaxOutputBytes = 2 * 1024 * 1024;

struct BoundedRun {
    enum class Kind {
        Output,    // exited 0 before the deadline, output read to its end
        Failed,    // could not start, non-zero exit, or ended by a signal
        TimedOut,  // still running at the deadline, or output not complete by then
    };
    Kind kind = Kind::Failed;
    std::string output;  // Output only: UTF-8, invalid sequences replaced by U+FFFD

    static BoundedRun failed() { return {Kind::Failed, {}}; }
    static BoundedRun timed_out() { return {Kind::TimedOut, {}}; }
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` (no shell) in `cwd`, standard input from the null
// device, standard error discarded, in a process group of its own. `env`
// pairs are added to the inherited environment, or make up the whole of it
// with `clear_env`; GH_PROMPT_DISABLED, GH_NO_UPDATE_NOTIFIER and NO_COLOR are
// always "1". A bare program name is looked up on the child's PATH (the
// inherited one when the pairs set none), skipping empty and relative
// entries so a program in the working folder is never picked up. Blocks for
// at most `timeout_secs` plus one polling interval.
// `stdin_fd`, when not -1, is the child's standard input in place of the null
// device: a private file the caller made, read from its start (the runner
// rewinds it). Text that must not stand on a command line, where every local
// user can read it and its length is capped, goes this way.
BoundedRun run_bounded_with(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, std::uint64_t timeout_secs,
                            const EnvPairs& env, bool clear_env, int stdin_fd = -1);

// An anonymous private file holding `text`, for `stdin_fd`; -1 on failure.
// The caller closes it.
int private_input(std::string_view text);

}  // namespace tolm::work_notes::pr
