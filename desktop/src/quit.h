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

// Quitting may go ahead without asking the page. Never cleared.
extern std::atomic<bool> EXIT_CLEARED;
// The page holds a finished capture that is not saved yet.
extern std::atomic<bool> CAPTURE_UNSAVED;
// A capture start or stop is under way.
extern std::atomic<bool> CAPTURE_TRANSITIONING;

struct QuitRequest {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> pending{false};
};
extern QuitRequest QUIT;

inline constexpr const char* kWatchdogLine =
    "[quit] frontend didn't finish saving in time \u2014 quitting anyway";

// The capture-busy rule over the flags and the given recording question,
// read in the rule's order: exit-cleared, unsaved, recording, transitioning.
bool busy_with(const std::function<bool()>& is_recording);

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
void cancel_quit();

// The run event of an exit request: one from outside (no code) is held back
// and turned into request_quit while a capture is busy.
void on_exit_requested(platform::App& app, platform::ExitRequest& request);

// How long the watchdog waits for the page (12 s; shorter in tests).
void set_watchdog_delay(std::chrono::milliseconds delay);

}  // namespace tolm::quit
