#pragma once
// The recorder pill window: showing it (docked at the right edge of its
// monitor), resizing it for the page's cards without moving the capsule,
// the pointer watch that drives the page's hover while another application
// has the focus, and the check that raises it when the program goes behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "recorder/record_ask.h"
#include "recorder/window_layer.h"

namespace tolm::recorder {

inline constexpr const char* kRecorderLabel = "recorder";
inline constexpr const char* kRecorderPage = "recorder.html";
inline constexpr const char* kRecorderTitle = "Recording";

inline constexpr std::chrono::milliseconds kHoverPoll{80};
// An unanswered question closes the pill this long after it was shown.
inline constexpr std::chrono::seconds RECORDER_PROMPT_TIMEOUT{60};

// The script that runs before the pill's page: empty without a question,
// else the prompt mode and the question as compact JSON ("null" when the
// question cannot be written as JSON).
std::string recorder_init_script(const std::optional<RecordAsk>& ask);

// Builds the pill or shows the existing one, docked; a question goes to the
// page (as a start-up global or as `recorder-prompt`) and arms the deadline.
std::expected<void, std::string> show_recorder_window(platform::App& app,
                                                      const std::optional<RecordAsk>& ask);

// After `delay`, shows the pill when a capture records and the program is not
// in front.
void raise_pill_if_tolm_behind(platform::App& app, std::chrono::milliseconds delay);

// Whether the main window has the keyboard focus; true without a main window
// or when the question cannot be answered.
bool tolm_is_active_app(platform::App& app);

// Minimised, or not visible (an unreadable visibility counts as visible).
bool out_of_sight(platform::Window& main);

// Places the pill at the docked spot of its monitor (or the primary one).
void dock_recorder_right(platform::App& app, PillSurface& pill);

// Whether the pointer is over the pill; none when either cannot be read.
std::optional<bool> pointer_on_window(platform::App& app, const PillSurface& pill);

// The commands.
std::expected<void, std::string> set_recorder_size(platform::App& app, std::string_view size);
std::expected<void, std::string> set_recorder_indicator(platform::App& app, bool visible);
void recorder_prompt_answered(platform::App& app);

// Closes the pill when it exists; failures are dropped.
void close_recorder(platform::App& app);

}  // namespace tolm::recorder
