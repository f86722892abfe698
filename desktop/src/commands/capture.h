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
#include "capture/capture_held.h"
#include "platform/app.h"

namespace tolm::capture_commands {

using Flags = capture::HeldFlags;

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

using capture::Busy;
using capture::with_capture_held;

}  // namespace tolm::capture_commands
