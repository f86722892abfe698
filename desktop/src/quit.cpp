#include "quit.h"

#include <cstdio>
#include <thread>

#include "app_state.h"
#include "capture/capture.h"
#include "main_window.h"

namespace tolm::quit {

std::atomic<bool> EXIT_CLEARED{false};
std::atomic<bool> CAPTURE_UNSAVED{false};
std::atomic<bool> CAPTURE_TRANSITIONING{false};
QuitRequest QUIT;

namespace {

std::atomic<long long> watchdog_delay_ms{12000};

void watchdog(platform::App* app, std::uint64_t generation) {
    std::this_thread::sleep_for(std::chrono::milliseconds(watchdog_delay_ms.load()));
    if (!QUIT.pending.load() || QUIT.generation.load() != generation) return;
    std::fprintf(stderr, "%s\n", kWatchdogLine);
    capture::write_capture_log(kWatchdogLine);
    EXIT_CLEARED.store(true);
    app->exit(0);
}

}  // namespace

bool busy_with(const std::function<bool()>& is_recording) {
    if (EXIT_CLEARED.load()) return false;
    if (CAPTURE_UNSAVED.load()) return true;
    if (is_recording()) return true;
    return CAPTURE_TRANSITIONING.load();
}

bool capture_busy(platform::App& app) {
    return busy_with([&app] { return engine_recording(app); });
}

void request_quit(platform::App& app) {
    if (!capture_busy(app)) {
        app.exit(0);
        return;
    }
    main_window::show_main_window(app);
    app.emit("quit-requested", nullptr);
    if (QUIT.pending.exchange(true)) return;
    const std::uint64_t generation = QUIT.generation.fetch_add(1) + 1;
    try {
        std::thread(watchdog, &app, generation).detach();
    } catch (const std::exception& e) {
        // Without a watchdog the page still saves and quits; ending the
        // program here would lose the very capture the protocol protects.
        std::fprintf(stderr, "[quit] could not start the quit watchdog: %s\n", e.what());
    }
}

void quit_app(platform::App& app) {
    EXIT_CLEARED.store(true);
    app.exit(0);
}

void cancel_quit() { QUIT.pending.store(false); }

void on_exit_requested(platform::App& app, platform::ExitRequest& request) {
    if (request.code) return;
    if (capture_busy(app)) {
        request.prevent = true;
        request_quit(app);
    }
}

void set_watchdog_delay(std::chrono::milliseconds delay) { watchdog_delay_ms.store(delay.count()); }

}  // namespace tolm::quit
