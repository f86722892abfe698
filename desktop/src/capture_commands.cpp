/*
 * Runs the start and stop of a recording one at a time and passes the engine's events on to the
 * application. Both calls hold the caller's mutex throughout and raise the transitioning flag
 * around the engine call, so another thread can see a change in progress without taking the lock.
 * A successful stop also marks the take as unsaved. A separate call logs why a recording did not
 * start.
 */
#include "capture_commands.h"

#include <iostream>

namespace tolm::capture_commands {

namespace {

class AppSink final : public capture::CaptureEventSink {
  public:
    explicit AppSink(platform::App& app) : app_(app) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        try {
            (void)app_.emit(event, payload);
        } catch (...) {
            // A failed broadcast never interrupts a take.
        }
    }

  private:
    // Held by reference: the application must outlive every sink made from it.
    platform::App& app_;
};

// Clears the transition flag however the engine call ends.
struct Transition {
    explicit Transition(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~Transition() { flag.store(false); }
    std::atomic<bool>& flag;
};

}  // namespace

std::shared_ptr<capture::CaptureEventSink> app_sink(platform::App& app) {
    return std::make_shared<AppSink>(app);
}

std::expected<void, std::string> start_capture(const capture::CaptureEngine& engine,
                                               std::mutex& lock, Flags flags,
                                               std::shared_ptr<capture::CaptureEventSink> sink,
                                               capture::SessionConfig session,
                                               const std::function<void()>& on_started) {
    std::lock_guard held(lock);
    std::expected<void, std::string> result;
    {
        Transition t(flags.transitioning);
        result = engine.start(std::move(sink), std::move(session));
        // Runs with the mutex held and the flag still up, so it must not call start_capture or
        // stop_capture with the same mutex, which is not recursive.
        if (result && on_started) on_started();
    }
    return result;
}

std::expected<capture::CaptureResult, std::string> stop_capture(
    const capture::CaptureEngine& engine, std::mutex& lock, Flags flags,
    const std::function<bool()>& update_staged) {
    std::lock_guard held(lock);
    // Declared after the lock, so it is destroyed first: the flag drops before another caller can
    // get in.
    Transition t(flags.transitioning);
    auto result = engine.stop();
    if (result && result->diagnostics) {
        // The callback is asked only when the stop succeeded and brought diagnostics; an empty
        // callback counts as 0.
        result->diagnostics->update_staged = update_staged && update_staged() ? 1 : 0;
        result->diagnostics->bundle_replaced = 0;
    }
    // Set before the transition flag drops, so whoever sees the stop finished also finds the take
    // marked unsaved.
    if (result) flags.unsaved.store(true);
    return result;
}

bool capture_log(std::string_view reason) {
    // Only 1 to 32 characters of a-z and "_" pass, so a reason cannot break the log line:
    // "no_device" is written, "No device" is refused.
    if (reason.empty() || reason.size() > 32) return false;
    for (char c : reason) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    const std::string line = "[app] recording not started: " + std::string(reason);
    std::cerr << line << '\n';
    capture::write_capture_log(line);
    return true;
}

}  // namespace tolm::capture_commands
