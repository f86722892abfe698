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
#include "base/folders.h"
#include "updater/updater.h"

namespace tolm::app {

// What the program that starts the app may choose.
struct RunOptions {
    // Where updates come from; none: the built-in feed and key. Only the
    // test variant of the program sets it.
    std::optional<updater::Source> update_source;
};

// Builds and runs the application; ends the process with its exit status.
[[noreturn]] void run(int argc, char** argv, RunOptions options = {});

// The one-time setup step.
std::expected<void, std::string> setup(platform::App& app);

// A second launch: its links go to the deep-link facility, then the main
// window comes forward.
void second_launch(platform::App& app, const std::vector<std::string>& args,
                   const std::string& cwd);

// Control+Shift+Space: on a press, the main window and hotkey-new-note.
void on_hotkey(platform::App& app, platform::hotkey::KeyState state);

using EnvLookup = folders::EnvLookup;

// WAYLAND_DISPLAY set (even empty), or XDG_SESSION_TYPE "wayland" in any case.
bool is_wayland_session(const EnvLookup& env);

}  // namespace tolm::app
