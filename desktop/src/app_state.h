#pragma once
// The managed application state that holds the capture engine.
#include <atomic>
#include <memory>
#include <mutex>

#include "capture/capture.h"
#include "platform/app.h"

namespace tolm {

struct AppState {
    std::unique_ptr<capture::CaptureEngine> engine;
    // Guards no data: starting, stopping and an update's install take it so
    // they never overlap.
    std::mutex capture_lock;
};

// Whether the global new-note hotkey was registered: set once by the setup
// step, never cleared.
struct HotkeyState {
    std::atomic<bool> NEW_NOTE_HOTKEY_LIVE{false};
};

inline std::atomic<bool>& new_note_hotkey_live(platform::App& app) {
    return app.managed<HotkeyState>()->NEW_NOTE_HOTKEY_LIVE;
}

// Whether the managed capture engine records now; false before the state
// is managed or without an engine.
inline bool engine_recording(platform::App& app) {
    if (!app.is_managed<AppState>()) return false;
    auto& state = app.state<AppState>();
    return state.engine && state.engine->is_recording();
}

}  // namespace tolm
