#pragma once
// The main window's policy: closing never destroys it (it hides, minimises
// or asks to quit), and the recorder pill follows its focus while a capture
// records.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "main_window_front.h"
#include "platform/app.h"

namespace tolm::main_window {

// What the policy needs of the recorder pill and the tray. The assembly
// (app.cpp) connects the recorder's; a test puts fakes in their place.
struct Services {
    std::function<std::expected<void, std::string>(platform::App&)> show_recorder_window;
    std::function<void(platform::App&, std::chrono::milliseconds delay)> raise_pill_if_tolm_behind;
    std::function<bool()> tray_host_present;
    Services();
};

// The application's services (a managed state), made on first use.
Services& services(platform::App& app);

// The window-event handler; acts only on the main window.
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event);

// The command bodies.
void focus_main_window(platform::App& app);
void set_window_theme(platform::App& app, const std::string& theme);

}  // namespace tolm::main_window
