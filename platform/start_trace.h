#pragma once
// Start-up timing, on only with TOLM_TRACE_READY=1: one line per step on
// standard error with the monotonic clock in milliseconds, the clock the
// start-up benchmark reads. Off, a step costs one branch.
#include <string_view>

namespace tolm::platform::start_trace {

bool on();

// "[tolm] start-up: <step> at <ms> ms"
void mark(std::string_view step);

// Milliseconds on the monotonic clock.
double now_ms();

}  // namespace tolm::platform::start_trace
