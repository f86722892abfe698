#pragma once
// One global hotkey under X11, with libX11 loaded at run time.
#include <expected>
#include <functional>
#include <string>

namespace tolm::platform::hotkey {

enum class KeyState { Pressed, Released };

// Grabs Control+Shift+Space on the default X display and calls `handler`
// on the main thread for each press and release.
std::expected<void, std::string> register_new_note(std::function<void(KeyState)> handler);

}  // namespace tolm::platform::hotkey
