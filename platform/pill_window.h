#pragma once
// The recorder pill's window and what it needs of the display: a small
// window made at run time that floats above the others on every workspace,
// stays out of the taskbar and never takes the keyboard focus; the monitors
// and the pointer; main-loop timers. Positions and sizes are logical pixels,
// as GDK hands them.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tolm::platform::pill {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct MonitorInfo {
    Rect rect;
    double scale = 1;
};

struct Point {
    double x = 0;
    double y = 0;
};

struct Spec {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    std::string init_script;
};

// Whether the program may place its windows and read the pointer anywhere on
// the screen: true under X11 (XWayland included), false under GTK's Wayland
// backend, where the compositor places windows.
bool places_windows();

// Builds the pill hidden, with its attributes, so it can be placed before it
// is first mapped. The error is the reason it could not be made.
std::expected<std::shared_ptr<Window>, std::string> build(App& app, const Spec& spec);

std::optional<std::vector<MonitorInfo>> monitors();
std::optional<MonitorInfo> primary_monitor();
// The pointer on the screen; none where only the program's own surfaces
// report it (Wayland).
std::optional<Point> pointer_position();

// Queries and changes of a window the program made. Each fails once the
// window is gone.
std::optional<bool> has_focus(const std::shared_ptr<Window>& window);
std::expected<Rect, std::string> outer_rect(const std::shared_ptr<Window>& window);
// The monitor a mapped window is on; none before it is first mapped.
std::optional<MonitorInfo> monitor_of(const std::shared_ptr<Window>& window);
std::expected<void, std::string> set_size(const std::shared_ptr<Window>& window, int width,
                                          int height);
std::expected<void, std::string> set_position(const std::shared_ptr<Window>& window, int x, int y);
// Maps the window without asking for activation.
bool show_passive(const std::shared_ptr<Window>& window);

// Runs `job` on the main loop once `delay` has passed.
bool main_after(std::chrono::milliseconds delay, std::function<void()> job);

}  // namespace tolm::platform::pill
