#pragma once
// Starting desktop programs that outlive the call: an argument vector (never
// a shell), the child started at once, and a thread of its own that collects
// its exit so no zombie is left behind.
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace tolm::platform::spawn {

// Where one of the child's standard streams goes.
enum class Stdio { Inherit, Null };

struct Command {
    std::string program;            // looked up in PATH when it holds no '/'
    std::vector<std::string> args;  // arguments after the program name
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
};

// Starts `command` and returns as soon as it runs; its exit status is
// collected and ignored by a detached thread. A start failure (for example a
// program that is not installed) is returned unchanged and no thread is made.
// When the collecting thread itself cannot start, the child keeps running
// and the failure is written to standard error: the caller's work goes on.
std::expected<void, std::error_code> start_reaped(const Command& command);

}  // namespace tolm::platform::spawn
