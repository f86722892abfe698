/*
 * Holds a quit back while a capture is busy and hands it to the page, with a watchdog thread
 * behind it. request_quit marks the quit pending and numbers it; the watchdog sleeps, then exits
 * unless that quit was cancelled or replaced. The forced exits set EXIT_CLEARED first, so
 * capture_busy answers no from then on.
 */
#include "quit.h"

#include <cstdio>
#include <thread>

#include "app_state.h"
#include "capture/capture.h"
#include "main_window_front.h"

namespace tolm::quit {

namespace {

void watchdog(platform::App* app, std::shared_ptr<QuitState> flags, std::uint64_t generation) {
    std::this_thread::sleep_for(std::chrono::milliseconds(flags->watchdog_delay_ms.load()));
    // The number tells an old quit from a new one: if quit 1 is cancelled and quit 2 begins, the
    // first watchdog wakes to a pending flag but generation 2, and stops.
    if (!flags->QUIT.pending.load() || flags->QUIT.generation.load() != generation) return;
    std::fprintf(stderr, "%s\n", kWatchdogLine);
    capture::write_capture_log(kWatchdogLine);
    flags->EXIT_CLEARED.store(true);
    app->exit(0);
}

}  // namespace

QuitState& state(platform::App& app) { return *app.managed<QuitState>(); }

bool busy_with(const QuitState& flags, const std::function<bool()>& is_recording) {
    if (flags.EXIT_CLEARED.load()) return false;
    if (flags.CAPTURE_UNSAVED.load()) return true;
    if (is_recording()) return true;
    return flags.CAPTURE_TRANSITIONING.load();
}

bool capture_busy(platform::App& app) {
    return busy_with(state(app), [&app] { return engine_recording(app); });
}

void request_quit(platform::App& app) {
    if (!capture_busy(app)) {
        app.exit(0);
        return;
    }
    main_window::show_main_window(app);
    app.emit("quit-requested", nullptr);
    auto flags = app.managed<QuitState>();
    // A repeated request shows the window and sends the event again, but does not restart the
    // wait.
    if (flags->QUIT.pending.exchange(true)) return;
    // fetch_add returns the old value, hence the added one.
    const std::uint64_t generation = flags->QUIT.generation.fetch_add(1) + 1;
    try {
        std::thread(watchdog, &app, flags, generation).detach();
    } catch (const std::exception& e) {
        // Without a watchdog the page still saves and quits; ending the
        // program here would lose the very capture the protocol protects.
        std::fprintf(stderr, "[quit] could not start the quit watchdog: %s\n", e.what());
    }
}

void quit_app(platform::App& app) {
    state(app).EXIT_CLEARED.store(true);
    app.exit(0);
}

void cancel_quit(platform::App& app) { state(app).QUIT.pending.store(false); }

void on_exit_requested(platform::App& app, platform::ExitRequest& request) {
    // A request that carries a code goes through without the busy check.
    if (request.code) return;
    if (capture_busy(app)) {
        request.prevent = true;
        request_quit(app);
    }
}

void set_watchdog_delay(platform::App& app, std::chrono::milliseconds delay) {
    state(app).watchdog_delay_ms.store(delay.count());
}

}  // namespace tolm::quit
