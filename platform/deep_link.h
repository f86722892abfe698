#pragma once
// Links of the program's URL scheme: registering the scheme with the desktop
// for the current user, the links the program was started with, and the
// opened-links event through which links from a second launch arrive.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tolm::platform::deep_link {

// Raised (to native listeners and to the pages) with a JSON array of the
// link texts each time links of the scheme are opened while running.
inline constexpr const char* kOpenedEvent = "deep-link://new-url";

// The arguments that are links of `scheme` (compared without case), in order.
std::vector<std::string> links_in(const std::vector<std::string>& args, const std::string& scheme);

// The desktop entry that makes `exe` the handler of `scheme` links.
std::string handler_entry(const std::string& app_name, const std::filesystem::path& exe,
                          const std::string& scheme);

// Puts `entry` at `file` unless the file already holds it: read and
// replaced without ever blocking on what sits there (a fifo, say), which is
// replaced; answers whether it wrote.
std::expected<bool, std::string> place_handler_entry(const std::filesystem::path& file,
                                                     const std::string& entry);

// The user's mimeapps.list when something other than a regular file (or a
// link to one) sits there, which the default-handler tool would wait on for
// good; none when it is a file or missing.
std::optional<std::filesystem::path> unreadable_mimeapps_list();

// Writes the handler entry into the applications folder of the XDG data
// home (only when it changed) and makes it the default for the scheme
// through xdg-mime, refreshing the desktop database when that tool exists.
// The desktop tools run in the background; their failures are reported on
// standard error by `report`.
std::expected<void, std::string> register_scheme(const std::string& app_name,
                                                 const std::string& scheme);

// Hands arguments (of a second launch) to the facility: when any of them is
// a link of `scheme`, kOpenedEvent is raised with those links.
void open_args(App& app, const std::vector<std::string>& args, const std::string& scheme);

}  // namespace tolm::platform::deep_link
