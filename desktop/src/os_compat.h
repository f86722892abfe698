#pragma once
// Small operating-system services shared by the native side: detached
// desktop programs whose exit is collected, and whether the program runs
// from its package image.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/spawn.h"
#include "story/folders.h"

namespace tolm::os_compat {

using Command = platform::spawn::Command;
using Stdio = platform::spawn::Stdio;

// Starts `command` (argument vector, never a shell) and returns as soon as it
// runs; a detached thread waits for its exit and ignores the status. The
// start error (a program that is not installed, say) comes back unchanged.
std::expected<void, std::error_code> spawn_reaped(const Command& command);

// The path of the running package image, when the program runs from one:
// APPIMAGE names an existing regular file by an absolute path, and the running
// executable lies inside the absolute folder APPDIR, whole component by whole
// component. The value of APPIMAGE is given back as it stands.
std::optional<std::string> appimage();

// The same decision over a given environment and executable path.
using EnvLookup = folders::EnvLookup;
std::optional<std::string> appimage_with(
    const EnvLookup& env, const std::function<std::optional<std::filesystem::path>()>& exe);

// Whether `inner` lies inside `outer` (or is it), comparing whole path
// components; both must be absolute. "/a/bc" is not inside "/a/b".
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace tolm::os_compat
