#pragma once
// Hands a URL or a path to the desktop's default application through the
// first launcher that takes it: xdg-open, then gio open, gnome-open, kde-open.
// The BROWSER variable, when set, names a program tried first for http(s).
#include <chrono>
#include <expected>
#include <string>

namespace tolm::platform::opener {

// How long a launcher is given to refuse a link before it counts as having
// opened it.
inline constexpr std::chrono::milliseconds kLauncherWait{5'000};

// The answer to a link refused because too many are opening already.
inline constexpr const char* kBusyText =
    "Could not open the link (too many links are opening at once)";

// Only http, https, mailto and tel URLs are accepted; anything else fails
// with a message before any program runs. A launcher that ends with a
// status other than 0 within `wait` refused the link, and the next
// is tried. Blocks the calling thread up to `wait` per launcher:
// never call it on the main thread.
std::expected<void, std::string> open_url(const std::string& url,
                                          std::chrono::milliseconds wait = kLauncherWait);

// Opens a local folder or file with the default application.
std::expected<void, std::string> open_path(const std::string& path);

}  // namespace tolm::platform::opener
