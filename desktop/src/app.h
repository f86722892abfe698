#pragma once
// Start-up and assembly of the desktop program: the managed states, the
// configuration, the setup step, the second-launch callback and the
// new-note hotkey.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/hotkey.h"

namespace tolm::app {

// True once the new-note hotkey was registered; never cleared.
extern std::atomic<bool> NEW_NOTE_HOTKEY_LIVE;

// Builds and runs the application; ends the process with its exit status.
[[noreturn]] void run(int argc, char** argv);

// The one-time setup step.
std::expected<void, std::string> setup(platform::App& app);

// A second launch: its links go to the deep-link facility, then the main
// window comes forward.
void second_launch(platform::App& app, const std::vector<std::string>& args,
                   const std::string& cwd);

// Control+Shift+Space: on a press, the main window and hotkey-new-note.
void on_hotkey(platform::App& app, platform::hotkey::KeyState state);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// WAYLAND_DISPLAY set (even empty), or XDG_SESSION_TYPE "wayland" in any case.
bool is_wayland_session(const EnvLookup& env);

// The data directory: the application identifier under the XDG data home
// (XDG_DATA_HOME when absolute, else ~/.local/share). Creates nothing.
std::optional<std::filesystem::path> data_dir(const EnvLookup& env);

// The process environment as an EnvLookup.
std::optional<std::string> process_env(const char* name);

}  // namespace tolm::app
