#pragma once
// Hands a URL or a path to the desktop's default application through the
// first launcher that starts: xdg-open, then gio open, gnome-open, kde-open.
// The BROWSER variable, when set, names a program tried first for http(s).
#include <expected>
#include <string>

namespace tolm::platform::opener {

// Only http, https, mailto and tel URLs are accepted; anything else fails
// with a message before any program runs.
std::expected<void, std::string> open_url(const std::string& url);

// Opens a local folder or file with the default application.
std::expected<void, std::string> open_path(const std::string& path);

}  // namespace tolm::platform::opener
