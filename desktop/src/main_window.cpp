/*
 * Decides what focus changes and close requests do to the main window, and keeps the recorder pill
 * in step. The pill and the tray are reached through the callbacks in Services, and an unset
 * callback is skipped. Closing depends on two answers, whether a tray host is present and whether
 * the engine records.
 */
#include "main_window.h"

#include "app_state.h"
#include "platform/tray.h"
#include "quit.h"

namespace tolm::main_window {

namespace {

constexpr std::chrono::milliseconds kPillRaiseDelay{180};

void show_pill(platform::App& app) {
    auto& s = services(app);
    if (s.show_recorder_window) (void)s.show_recorder_window(app);
}

}  // namespace

Services::Services() : tray_host_present([] { return platform::tray::host_present(); }) {}

Services& services(platform::App& app) { return *app.managed<Services>(); }

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event) {
    if (window.label() != kMainLabel) return;
    switch (event) {
        case platform::WindowEvent::Focused:
            close_pill(app);
            return;
        case platform::WindowEvent::Blurred: {
            if (!engine_recording(app)) return;
            // A failed query never counts as out of sight: an unknown state leaves the pill to the
            // delayed raise below.
            bool pill_now = window.is_minimized().value_or(false);
            if (!pill_now) {
                auto visible = window.is_visible();
                pill_now = visible.has_value() && !*visible;
            }
            if (pill_now) show_pill(app);
            if (auto& raise = services(app).raise_pill_if_tolm_behind) raise(app, kPillRaiseDelay);
            return;
        }
        case platform::WindowEvent::CloseRequested: {
            auto& s = services(app);
            const bool tray = s.tray_host_present ? s.tray_host_present() : false;
            const bool records = engine_recording(app);
            // A hidden window needs the tray to bring it back. Without one, a recording window is
            // minimised so it stays reachable, and an idle one asks to quit.
            if (tray) {
                window.hide();
                if (records) show_pill(app);
            } else if (records) {
                window.minimize();
            } else {
                quit::request_quit(app);
            }
            return;
        }
    }
}

void focus_main_window(platform::App& app) {
    show_main_window(app);
    if (engine_recording(app)) app.emit("tray-open-recording", nullptr);
}

void set_window_theme(platform::App& app, const std::string& theme) {
    // Any name other than "dark" selects the light theme.
    if (auto main = app.window(kMainLabel)) main->set_theme_dark(theme == "dark");
}

}  // namespace tolm::main_window
