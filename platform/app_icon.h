#pragma once
// The program's own icon, embedded with the front-end: every window shows
// it, and the tray reads it from a file (the indicator takes icon names and
// folders, not images).
#include <optional>
#include <string>

namespace tolm::platform::app_icon {

// Where the icons sit in the embedded bundle, under the front-end's prefix.
inline constexpr const char* kIconFolder = "/app/tolm/frontend/icons/";

// The icon sizes the windows offer the desktop, in the bundle's names.
inline constexpr const char* kWindowIcons[] = {"32x32.png", "64x64.png", "128x128.png",
                                               "128x128@2x.png"};

// The image the tray shows, in the bundle's name.
inline constexpr const char* kTrayIcon = "64x64.png";

// Gives every window made from now on the program's icon. A bundle
// without the icons leaves the desktop's default in place.
void set_window_default();

// The bytes of one embedded icon, or nothing when the bundle lacks it.
std::optional<std::string> png(const char* name);

}  // namespace tolm::platform::app_icon
