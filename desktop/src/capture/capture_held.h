#pragma once
// A step that must not overlap a capture (an update's install, a restart):
// it runs only while no capture is busy, under the capture lock.
#include <atomic>
#include <expected>
#include <functional>
#include <mutex>

#include "capture/capture.h"

namespace tolm::capture {

// The quit protocol's flags a held step reads.
struct HeldFlags {
    std::atomic<bool>& exit_cleared;
    std::atomic<bool>& unsaved;
    std::atomic<bool>& transitioning;
};

enum class Busy { Busy };

// Runs `step` only while no capture is busy, holding the capture lock
// (never waiting for it).
template <class T>
std::expected<T, Busy> with_capture_held(const CaptureEngine& engine, std::mutex& lock,
                                         HeldFlags flags, const std::function<T()>& step) {
    std::unique_lock held(lock, std::try_to_lock);
    if (!held.owns_lock()) return std::unexpected(Busy::Busy);
    const bool cleared = flags.exit_cleared.load();
    const bool busy =
        !cleared && (flags.unsaved.load() || engine.is_recording() || flags.transitioning.load());
    if (busy) return std::unexpected(Busy::Busy);
    return step();
}

}  // namespace tolm::capture
