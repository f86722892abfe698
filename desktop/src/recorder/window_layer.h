#pragma once
// What the recorder pill needs of the desktop: a small window made at run
// time, the monitors, the pointer, and timers on the main loop. The program
// places the GTK implementation on the application at start-up; tests place
// fakes, and a layer that can neither place windows nor read the pointer
// stands for a Wayland session.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "recorder/geometry.h"

namespace tolm::recorder {

// The pill window as built: no frame, transparent, above other windows, on
// every workspace, out of the taskbar and pager, never focused.
struct PillSpec {
    std::string label;
    std::string page;
    std::string title;
    Size size;
    // Runs before the page's own scripts; empty for none.
    std::string init_script;
};

// A pill window. Geometry is logical; every query can fail once the window
// is gone.
class PillSurface {
  public:
    virtual ~PillSurface() = default;
    virtual std::optional<bool> is_visible() const = 0;
    virtual std::expected<Rect, std::string> outer_rect() const = 0;
    // The monitor the window is on; none when that cannot be told.
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::expected<void, std::string> set_size(Size size) = 0;
    virtual std::expected<void, std::string> set_position(Point top_left) = 0;
    // Maps the window without asking for activation.
    virtual bool show() = 0;
};

class WindowLayer {
  public:
    virtual ~WindowLayer() = default;

    // False where the compositor places windows itself (Wayland): docking
    // and moves are then skipped and count as done.
    virtual bool places_windows() const = 0;

    // Builds the pill without showing it, so it can be placed before it is
    // first mapped. The error is the window system's text.
    virtual std::expected<std::shared_ptr<PillSurface>, std::string> build_pill(
        const PillSpec& spec) = 0;
    // The pill with that label, when it exists.
    virtual std::shared_ptr<PillSurface> pill(std::string_view label) = 0;

    virtual std::optional<Monitor> primary_monitor() const = 0;
    // Every monitor; none when the list cannot be had.
    virtual std::optional<std::vector<Monitor>> monitors() const = 0;
    // The pointer's position on the screen; none where the display server
    // tells it only over the program's own windows.
    virtual std::optional<Point> pointer_position() const = 0;
    // Whether the window with that label has the keyboard focus; none when
    // it does not exist or cannot be asked.
    virtual std::optional<bool> has_focus(std::string_view label) const = 0;
};

// Timers that run their job on the main thread. `after` answers false when no
// timer could be started; the caller then drops that one step.
class Timers {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~Timers() = default;
    virtual Clock::time_point now() const = 0;
    virtual bool after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};

// The pill's surroundings, managed on the application. Without it the pill
// cannot be built and its timers never start.
struct Env {
    std::shared_ptr<WindowLayer> layer;
    std::shared_ptr<Timers> timers;
};

// The managed Env, or an empty one.
Env env(platform::App& app);

// Starts `job` after `delay`, or writes one "[tolm]" line naming `what` when
// no timer can start. Answers whether it started.
bool start_timer(platform::App& app, std::chrono::milliseconds delay, const char* what,
                 std::function<void()> job);

}  // namespace tolm::recorder
