/*
 * Adapts the platform's pill window functions to the WindowLayer and Timers interfaces, so the
 * pill code never handles a platform rectangle or monitor type. Both adapters go into one Env that
 * the application holds, and the pill code fetches it from there whenever it needs a window, a
 * monitor or a timer. A read that fails passes on as an error or as none, and what to assume then
 * is left to the caller.
 */
#include "recorder/desktop_layer.h"

#include <cmath>

#include "platform/pill_window.h"
#include "recorder/window_layer.h"

namespace tolm::recorder {

namespace {

namespace pill = platform::pill;

Rect rect_of(const pill::Rect& r) { return {r.x, r.y, r.width, r.height}; }
Monitor monitor_of(const pill::MonitorInfo& m) { return {rect_of(m.rect), m.scale}; }
// Rounds to the nearest whole pixel, halves away from zero, so 487.5 becomes 488; a plain cast
// would drop the fraction.
int px(double v) { return static_cast<int>(std::lround(v)); }

class DesktopPill final : public PillSurface {
  public:
    // Shares ownership of the window and holds nothing else. Each lookup by label wraps the window
    // anew, so state that must last from one lookup to the next cannot be kept here.
    explicit DesktopPill(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}

    std::optional<bool> is_visible() const override { return window_->is_visible(); }
    std::expected<Rect, std::string> outer_rect() const override {
        auto r = pill::outer_rect(window_);
        if (!r) return std::unexpected(r.error());
        return rect_of(*r);
    }
    std::optional<Monitor> current_monitor() const override {
        auto m = pill::monitor_of(window_);
        if (!m) return std::nullopt;
        return monitor_of(*m);
    }
    std::expected<void, std::string> set_size(Size size) override {
        return pill::set_size(window_, px(size.width), px(size.height));
    }
    std::expected<void, std::string> set_position(Point at) override {
        return pill::set_position(window_, px(at.x), px(at.y));
    }
    bool show() override { return pill::show_passive(window_); }

  private:
    std::shared_ptr<platform::Window> window_;
};

class DesktopLayer final : public WindowLayer {
  public:
    explicit DesktopLayer(platform::App& app) : app_(app) {}

    bool places_windows() const override { return pill::places_windows(); }
    std::expected<std::shared_ptr<PillSurface>, std::string> build_pill(
        const PillSpec& spec) override {
        auto built = pill::build(app_, {spec.label, spec.page, spec.title, px(spec.size.width),
                                        px(spec.size.height), spec.init_script});
        if (!built) return std::unexpected(built.error());
        return std::make_shared<DesktopPill>(*built);
    }
    std::shared_ptr<PillSurface> pill(std::string_view label) override {
        auto window = app_.window(label);
        if (!window) return nullptr;
        return std::make_shared<DesktopPill>(std::move(window));
    }
    std::optional<Monitor> primary_monitor() const override {
        auto m = pill::primary_monitor();
        if (!m) return std::nullopt;
        return monitor_of(*m);
    }
    std::optional<std::vector<Monitor>> monitors() const override {
        auto all = pill::monitors();
        // None means unknown and is not the same as an empty list: recorder_hang answers 0 for
        // unknown monitors but the full hang when there are no others.
        if (!all) return std::nullopt;
        std::vector<Monitor> out;
        for (const auto& m : *all) out.push_back(monitor_of(m));
        return out;
    }
    std::optional<Point> pointer_position() const override {
        auto p = pill::pointer_position();
        if (!p) return std::nullopt;
        return Point{p->x, p->y};
    }
    std::optional<bool> has_focus(std::string_view label) const override {
        auto window = app_.window(label);
        // A label without a window has no focus to report, so the answer is none rather than
        // false.
        if (!window) return std::nullopt;
        return pill::has_focus(window);
    }

  private:
    // A plain reference: the application must outlive this layer.
    platform::App& app_;
};

class MainLoopTimers final : public Timers {
  public:
    Clock::time_point now() const override { return Clock::now(); }
    bool after(std::chrono::milliseconds delay, std::function<void()> job) override {
        return pill::main_after(delay, std::move(job));
    }
};

}  // namespace

void manage_desktop_env(platform::App& app) {
    app.manage(std::make_shared<Env>(
        Env{std::make_shared<DesktopLayer>(app), std::make_shared<MainLoopTimers>()}));
}

}  // namespace tolm::recorder
