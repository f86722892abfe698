/*
 * Prints start-up steps with their time to standard error when tracing is on.
 */
#include "platform/start_trace.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace tolm::platform::start_trace {

bool on() {
    // The environment is read once, at the first call; later changes go unseen.
    static const bool enabled = [] {
        const char* v = std::getenv("TOLM_TRACE_READY");
        return v && v[0] == '1';
    }();
    return enabled;
}

// GLib counts microseconds: 1234567 becomes 1234.567.
double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

void mark(std::string_view step) {
    if (!on()) return;
    std::fprintf(stderr, "[tolm] start-up: %.*s at %.3f ms\n", static_cast<int>(step.size()),
                 step.data(), now_ms());
}

}  // namespace tolm::platform::start_trace
