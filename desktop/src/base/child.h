#pragma once
// The one way the programs start other programs. A child gets an argument
// vector (never a shell line), none of the caller's open descriptors beyond
// its three standard streams, and a clean signal state. A child the caller
// waits for runs in a process group of its own under a time limit, with its
// standard output read on a thread of its own up to a cap; the whole group is
// killed at the limit and the child reaped. A child the caller does not wait
// for (a desktop launcher) is reaped by one thread shared by all of them, so
// no zombie is left behind, no caller blocks, and a launcher that never ends
// holds no thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolm::child {

// Where a standard stream the caller does not read goes.
enum class Stdio { Null, Inherit };

struct Command {
    // A path (it holds a '/'), or a bare name looked up on the child's PATH
    // (the caller's when `env` sets none), absolute entries only, so a
    // program lying in some working folder is never picked up.
    std::string program;
    std::vector<std::string> args;    // the arguments after the program's name
    std::optional<std::string> arg0;  // the name the child sees; `program` when unset
    std::filesystem::path cwd;        // empty: the caller's working folder
    // The child's whole environment as "NAME=value" entries; unset: the
    // caller's own.
    std::optional<std::vector<std::string>> env;
    // A descriptor the child reads as standard input, from its start (it is
    // rewound); -1: `in`.
    int stdin_fd = -1;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;  // only for `start_detached`: `run` reads it
    Stdio err = Stdio::Null;
};

struct Limits {
    std::chrono::milliseconds timeout{10'000};  // from the call
    std::size_t max_output = 64 * 1024;         // standard-output bytes kept
    std::chrono::milliseconds poll{50};         // longest pause between two looks at the child
    // When set, every stretch of standard output read is handed to it as it
    // comes, and it appends to `kept` only what the caller wants; the rest
    // is dropped there and then, and `max_output` bounds what was kept, not
    // what was read. It runs on the reading thread.
    std::function<void(std::string_view read, std::string& kept)> keep;
};

struct Outcome {
    enum class Kind {
        NotStarted,  // `status` holds the errno of the start
        Exited,      // `status` holds the exit code
        Signalled,   // `status` holds the signal number
        TimedOut,    // still running at the limit, or its output not complete by then
    };
    Kind kind = Kind::NotStarted;
    int status = 0;
    // Standard output as read (raw bytes, at most `max_output`). The pipe is
    // closed after the cap, so a child that writes on fails as on a closed
    // pipe. Empty unless the child ended in time.
    std::string output;
    bool ok() const { return kind == Kind::Exited && status == 0; }
};

// Runs `command` and waits for it: at most `limits.timeout` plus one polling
// pause, then the child's process group is killed (by "/bin/kill -KILL --
// -pid", falling back to the signal itself) and the child reaped. A child
// that ended but left a descendant holding its output open counts as timed
// out. Blocks the calling thread: never call it on the GTK main thread.
Outcome run(const Command& command, const Limits& limits);

// Starts `command` and returns as soon as it runs; the shared reaper reaps
// it and ignores its status. A start failure (a program that is not installed,
// say) comes back as it is. When the reaping thread cannot start, the child
// keeps running and the failure is written to standard error.
std::expected<void, std::error_code> start_detached(const Command& command);

// Starts `command` as `start_detached` does, then waits at most `wait` for
// it to end: its exit code or signal when it ended in time, TimedOut when it
// still runs (it goes on, reaped by the shared reaper), NotStarted with the
// errno when it could not start. For a launcher whose failure the caller must
// report but that may stay running as the program it opened.
Outcome start_watched(const Command& command, std::chrono::milliseconds wait);

// The first executable regular file named `program` in an absolute entry of
// `path_var`; empty and relative entries are passed over.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var);

// The caller's environment as "NAME=value" entries with `set` added or
// replacing entries of the same name, in order; `inherit` false starts from
// nothing.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set, bool inherit = true);

}  // namespace tolm::child
