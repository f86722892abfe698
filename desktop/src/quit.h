#pragma once
// The quit protocol: a capture that is recording, starting, stopping or held
// unsaved by the page keeps the program up until the page has saved it (or
// a watchdog gives up waiting).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/app.h"
#include "platform/webview.h"

namespace tolm::quit {

struct QuitRequest {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> pending{false};
};

// The program-wide quit flags, one set per application (a managed state).
struct QuitState {
    // Quitting may go ahead without asking the page. Never cleared.
    std::atomic<bool> EXIT_CLEARED{false};
    // The page holds a finished capture that is not saved yet.
    std::atomic<bool> CAPTURE_UNSAVED{false};
    // A capture start or stop is under way.
    std::atomic<bool> CAPTURE_TRANSITIONING{false};
    QuitRequest QUIT;
    // How long the watchdog waits for the page.
    std::atomic<long long> watchdog_delay_ms{12000};
};

// The application's quit flags, made on first use.
QuitState& state(platform::App& app);

inline constexpr const char* kWatchdogLine =
    "[quit] frontend didn't finish saving in time \u2014 quitting anyway";

// The capture-busy rule over the flags and the given recording question,
// read in the rule's order: exit-cleared, unsaved, recording, transitioning.
bool busy_with(const QuitState& flags, const std::function<bool()>& is_recording);

// The rule with the engine of the managed AppState (not recording when no
// AppState is managed).
bool capture_busy(platform::App& app);

// Exits at once with status 0 when no capture is busy; otherwise shows the
// main window, sends quit-requested and, unless a quit already waits, starts
// the watchdog of a new generation.
void request_quit(platform::App& app);

// Sets EXIT_CLEARED and exits with status 0.
void quit_app(platform::App& app);

// Forgets the waiting quit; its watchdog then does nothing.
void cancel_quit(platform::App& app);

// The run event of an exit request: one from outside (no code) is held back
// and turned into request_quit while a capture is busy.
void on_exit_requested(platform::App& app, platform::ExitRequest& request);

// How long the watchdog waits for the page (12 s; shorter in tests).
void set_watchdog_delay(platform::App& app, std::chrono::milliseconds delay);

}  // namespace tolm::quit
