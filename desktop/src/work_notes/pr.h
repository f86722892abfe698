#pragma once
// Running the command-line programs the work notes and stories lean on
// (gh, claude, codex). None of them may hang the caller: every run has a
// deadline, a bound on the output kept, and takes its whole process group
// down when time runs out.
#include <cstdint>
#include <filesystem>
#include <string>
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
BoundedRun run_bounded_with(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, std::uint64_t timeout_secs,
                            const EnvPairs& env, bool clear_env);

}  // namespace tolm::work_notes::pr
