#pragma once
// The managed application state that holds the capture engine.
#include <memory>
#include <mutex>

#include "capture/capture.h"

namespace tolm {

struct AppState {
    std::unique_ptr<capture::CaptureEngine> engine;
    // Guards no data: starting, stopping and an update's install take it so
    // they never overlap.
    std::mutex capture_lock;
};

}  // namespace tolm
