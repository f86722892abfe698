#pragma once
// The one wall clock every "now" of both programs reads. Code whose
// behaviour depends on time takes a clock as a parameter and defaults it to
// these, so tests can drive it.
#include <cstdint>

namespace tolm::clock {

// Milliseconds since the epoch; 0 for a clock set before it.
std::int64_t now_ms();

// Seconds since the epoch; 0 for a clock set before it.
std::int64_t now_secs();

}  // namespace tolm::clock
