/*
 * Computes where the recorder window goes, from rectangles the caller passes in. The usual path is
 * other_monitors, then recorder_hang, whose answer feeds dock_spot for docking or resized_spot for
 * a change of size. Only HoverState keeps anything between calls.
 */
#include "recorder/geometry.h"

#include <algorithm>
#include <cmath>

namespace tolm::recorder {

Size recorder_size(std::string_view name) {
    if (name == "prompt") return kPromptSize;
    if (name == "transcript") return kTranscriptSize;
    return kPillSize;
}

std::vector<Rect> other_monitors(const std::vector<Rect>& all, double x, double y) {
    std::vector<Rect> out;
    for (const auto& m : all) {
        // Monitors are told apart by corner alone, so two that mirror each other at the same
        // corner are both left out.
        const bool own = std::abs(m.x - x) < 1 && std::abs(m.y - y) < 1;
        if (!own) out.push_back(m);
    }
    return out;
}

double recorder_hang(const std::optional<std::vector<Rect>>& others, const Rect& monitor) {
    if (!others) return 0;
    const double right = monitor.x + monitor.width;
    const double top = monitor.y;
    const double bottom = monitor.y + monitor.height;
    for (const auto& o : *others) {
        // With a right edge at 1920, a neighbour counts when its left edge lies above 1919 and
        // below 1936.
        const bool adjoins = o.x > right - 1 && o.x < right + RECORDER_HANG;
        const bool overlaps = o.y < bottom && o.y + o.height > top;
        if (adjoins && overlaps) return 0;
    }
    return RECORDER_HANG;
}

double recorder_clamp_x(double x, double width, double monitor_x, double monitor_width,
                        double hang) {
    // std::clamp needs its upper bound at or above the lower one. A window wider than the monitor
    // plus the hang would break that, so it is pinned to the left edge instead.
    const double max_x = std::max(monitor_x + monitor_width - width + hang, monitor_x);
    return std::clamp(x, monitor_x, max_x);
}

Point dock_spot(const Rect& monitor, double hang, Size size) {
    return {monitor.x + monitor.width - size.width + hang,
            monitor.y + (monitor.height - size.height) / 2};
}

bool close_enough(const Rect& present, Size target) {
    return std::abs(present.width - target.width) < kResizeTolerance &&
           std::abs(present.height - target.height) < kResizeTolerance;
}

Point resized_spot(const Rect& present, Size target, const std::optional<Rect>& monitor,
                   double hang) {
    // From the docked pill at (1852, 487), 84 x 106, to the 426 x 264 prompt: x is 1936 - 426 =
    // 1510 and y is 487 - 79 = 408.
    Point at{present.x + present.width - target.width,
             present.y + (present.height - target.height) / 2};
    if (monitor) {
        at.x = recorder_clamp_x(at.x, target.width, monitor->x, monitor->width, hang);
        const double max_y = std::max(monitor->y, monitor->y + monitor->height - target.height);
        at.y = std::clamp(at.y, monitor->y, max_y);
    }
    return at;
}

bool pointer_inside(const Rect& window, Point pointer) {
    return pointer.x >= window.x && pointer.x < window.x + window.width && pointer.y >= window.y &&
           pointer.y < window.y + window.height;
}

std::optional<bool> HoverState::poll(std::optional<bool> inside, Clock::time_point now) {
    if (!inside) return std::nullopt;
    if (*inside) {
        if (last_inside_) {
            outside_since_.reset();
            return std::nullopt;
        }
    } else {
        if (!last_inside_) return std::nullopt;
        // The delay counts from the first poll outside. With polls 80 ms apart, the one at 240 ms
        // is still too early and the one at 320 ms answers false.
        if (!outside_since_) outside_since_ = now;
        if (now - *outside_since_ < kLeaveDelay) return std::nullopt;
    }
    last_inside_ = *inside;
    outside_since_.reset();
    return *inside;
}

}  // namespace tolm::recorder
