/*
 * Tracks which call app the banner asks about and closes, resizes and places its window. A
 * generation number ties a close or a reminder to one banner, so a request made for an earlier one
 * returns without effect. Each function works with no window present.
 */
#include "tray/call_banner.h"

#include "recorder/window_layer.h"

namespace tolm::call_banner {

BannerState& state(platform::App& app) { return *app.managed<BannerState>(); }

void close(platform::App& app, BannerState& s) {
    if (auto showing = s.showing.lock()) {
        **showing = std::nullopt;
        s.gen.fetch_add(1);
    }
    if (auto window = app.window(LABEL)) window->hide();
}

void disarm(platform::App& app, BannerState& s) {
    *s.remind.lock_recover() = std::nullopt;
    // The flag is copied out so that the guard is gone before close locks showing again.
    bool showing = false;
    if (auto guard = s.showing.lock()) showing = (*guard)->has_value();
    if (showing) close(app, s);
}

void close_if_current(platform::App& app, std::optional<std::uint64_t> gen, BannerState& s) {
    // A request carrying 4 after a close has moved the generation to 5 stops here.
    if (gen && *gen != s.gen.load()) return;
    close(app, s);
}

void remind(std::optional<std::uint64_t> gen, BannerState& s) {
    if (gen && *gen != s.gen.load()) return;
    std::optional<call_apps::CallApp> app;
    // The app is copied first, so the showing and remind locks are never held together.
    if (auto showing = s.showing.lock())
        app = **showing;
    else
        return;
    if (!app) return;
    *s.remind.lock_recover() = std::move(app);
}

std::optional<recorder::Point> place(const std::vector<recorder::Monitor>& monitors,
                                     const std::optional<recorder::Monitor>& primary,
                                     const std::optional<recorder::Point>& pointer) {
    std::optional<recorder::Monitor> chosen;
    if (pointer) {
        for (const auto& m : monitors) {
            const auto& r = m.rect;
            if (pointer->x >= r.x && pointer->x < r.x + r.width && pointer->y >= r.y &&
                pointer->y < r.y + r.height) {
                chosen = m;
                break;
            }
        }
    }
    if (!chosen) chosen = primary;
    if (!chosen) return std::nullopt;
    // A monitor at x 1920 that is 1920 wide gives 1920 + 1920 - 508 = 3332.
    return recorder::Point{chosen->rect.x + chosen->rect.width - WIDTH, chosen->rect.y};
}

void menu(platform::App& app, bool open) {
    auto layer = recorder::env(app).layer;
    if (!layer) return;
    auto window = layer->pill(LABEL);
    if (!window) return;
    (void)window->set_size({WIDTH, open ? HEIGHT_OPEN : HEIGHT_CLOSED});
    // A failed monitor query counts as an empty list, which leaves the primary monitor.
    const auto monitors = layer->monitors();
    const auto at = place(monitors.value_or(std::vector<recorder::Monitor>{}),
                          layer->primary_monitor(), layer->pointer_position());
    if (at) (void)window->set_position(*at);
}

}  // namespace tolm::call_banner
