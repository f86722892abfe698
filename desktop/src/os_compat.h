#pragma once
// Small operating-system services shared by the native side: whether the
// program runs from its package image.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/folders.h"

namespace tolm::os_compat {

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
