#pragma once
// The bodies of the capture commands, over the engine, the capture lock and
// the quit protocol's flags they are given, so they can be driven without
// the application around them.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capture/capture.h"
#include "platform/app.h"

namespace tolm::capture_commands {

struct Flags {
    std::atomic<bool>& exit_cleared;
    std::atomic<bool>& unsaved;
    std::atomic<bool>& transitioning;
};

// Capture events broadcast to every window of the application; failures
// are dropped.
std::shared_ptr<capture::CaptureEventSink> app_sink(platform::App& app);

// Holds the capture lock for the whole start; the transition flag is set
// around the engine's start. On success `on_started` runs (the pill check).
std::expected<void, std::string> start_capture(const capture::CaptureEngine& engine,
                                               std::mutex& lock, Flags flags,
                                               std::shared_ptr<capture::CaptureEventSink> sink,
                                               capture::SessionConfig session,
                                               const std::function<void()>& on_started);

// Holds the capture lock for the whole stop; a take handed back is marked
// unsaved, and its diagnostics get `update_staged` and `bundle_replaced`.
std::expected<capture::CaptureResult, std::string> stop_capture(
    const capture::CaptureEngine& engine, std::mutex& lock, Flags flags,
    const std::function<bool()>& update_staged);

// A start-refusal reason from the page: 1 to 32 bytes of "a"-"z" and "_".
// Writes "[app] recording not started: <reason>" when it is one; true then.
bool capture_log(std::string_view reason);

enum class Busy { Busy };

// Runs `step` only while no capture is busy, holding the capture lock
// (never waiting for it).
template <class T>
std::expected<T, Busy> with_capture_held(const capture::CaptureEngine& engine, std::mutex& lock,
                                         Flags flags, const std::function<T()>& step) {
    std::unique_lock held(lock, std::try_to_lock);
    if (!held.owns_lock()) return std::unexpected(Busy::Busy);
    const bool cleared = flags.exit_cleared.load();
    const bool busy =
        !cleared && (flags.unsaved.load() || engine.is_recording() || flags.transitioning.load());
    if (busy) return std::unexpected(Busy::Busy);
    return step();
}

}  // namespace tolm::capture_commands
