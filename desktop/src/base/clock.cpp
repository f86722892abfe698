/*
 * Reads the system clock through one template that truncates to the caller's unit, so 1,999 ms
 * comes back as 1 second, and clamps negative counts to 0.
 */
#include "base/clock.h"

#include <chrono>

namespace tolm::clock {

namespace {

template <typename Unit>
std::int64_t since_epoch() {
    const auto n =
        std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return n < 0 ? 0 : static_cast<std::int64_t>(n);
}

}  // namespace

std::int64_t now_ms() { return since_epoch<std::chrono::milliseconds>(); }

std::int64_t now_secs() { return since_epoch<std::chrono::seconds>(); }

}  // namespace tolm::clock
