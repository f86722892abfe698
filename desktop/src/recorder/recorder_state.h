#pragma once
// The recorder's state, one per process, managed by the app: the pill's
// generations, the held record question and the capture-problem notices.
#include <atomic>
#include <cstdint>
#include <optional>

#include "base/lock_recover.h"
#include "platform/app.h"
#include "recorder/capture_problems.h"
#include "recorder/record_ask.h"

namespace tolm::recorder {

struct State {
    // The pointer watch of the newest pill window; an older watch stops when
    // it sees a value that is not its own.
    std::atomic<std::uint64_t> hover_gen{0};
    // Moves on with every showing with a question and every answer; the
    // prompt deadline acts only while it still holds its showing's value.
    std::atomic<std::uint64_t> prompt_ask{0};
    // The record question asked now, with its expiry.
    Guarded<std::optional<HeldAsk>> record_ask;
    // Moves on with every question asked and every clear.
    std::atomic<std::uint64_t> record_ask_gen{0};
    Guarded<CaptureProblems> capture_problems;
};

// The app's recorder state, made on first use.
inline State& state(platform::App& app) { return *app.managed<State>(); }

}  // namespace tolm::recorder
