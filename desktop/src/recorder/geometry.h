#pragma once
// Where the recorder pill goes and how it grows. Everything here is in
// logical pixels: the window layer hands monitors and windows over already
// divided by their scale factor, so nothing below ever sees a physical pixel.
//
// The page draws the capsule 24 px inside the window's right edge and
// vertically centred, so every placement keeps that edge and that centre
// still: the capsule never moves under the pointer when a card opens.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace tolm::recorder {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// A monitor as the window layer reports it: its rectangle in logical pixels
// and the scale factor that rectangle was divided by.
struct Monitor {
    Rect rect;
    double scale = 1;
};

// How far the window's right edge sits past its monitor's right edge, so the
// capsule ends up 8 px from the screen edge.
inline constexpr double RECORDER_HANG = 16;
// A window within this much of the asked size is left alone.
inline constexpr double kResizeTolerance = 0.5;

inline constexpr Size kPillSize{84, 106};
inline constexpr Size kPromptSize{426, 264};
inline constexpr Size kTranscriptSize{506, 424};

// "prompt" and "transcript" have sizes of their own; anything else is the pill.
Size recorder_size(std::string_view name);

// Every monitor but the one whose top-left corner lies within 1 px of (x, y).
std::vector<Rect> other_monitors(const std::vector<Rect>& all, double x, double y);

// 0 when another monitor adjoins the right edge of `monitor` (its left edge
// within the hang, and overlapping it vertically) or when the other monitors
// are unknown; RECORDER_HANG otherwise.
double recorder_hang(const std::optional<std::vector<Rect>>& others, const Rect& monitor);

// `x` kept between the monitor's left edge and the rightmost spot a window of
// `width` may take with that hang.
double recorder_clamp_x(double x, double width, double monitor_x, double monitor_width,
                        double hang);

// The top-left corner of a window of `size` (the 84 x 106 pill unless told)
// docked at the right edge of `monitor`, vertically centred.
Point dock_spot(const Rect& monitor, double hang, Size size = kPillSize);

// Whether `present` is already within the tolerance of `target`.
bool close_enough(const Rect& present, Size target);

// The top-left corner of a window growing or shrinking from `present` to
// `target` with its right edge and vertical centre fixed, then kept on
// `monitor` (when known) with that hang.
Point resized_spot(const Rect& present, Size target, const std::optional<Rect>& monitor,
                   double hang);

// Whether `pointer` lies over `window`, its transparent margin included.
bool pointer_inside(const Rect& window, Point pointer);

// The hover state of the pointer watch. The page hears "inside" at once and
// "outside" only after the pointer has stayed out for 250 ms, so a pointer
// that slips off the edge and comes back does not fold the card.
class HoverState {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLeaveDelay{250};

    // One poll. `inside` is none when the pointer could not be read (the poll
    // changes nothing then). Answers the `inside` value to send, if any.
    std::optional<bool> poll(std::optional<bool> inside, Clock::time_point now);

    bool last_sent() const { return last_inside_; }

  private:
    bool last_inside_ = false;
    std::optional<Clock::time_point> outside_since_;
};

}  // namespace tolm::recorder
