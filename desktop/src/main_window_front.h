#pragma once
// Bringing the main window forward, apart from the window policy: the quit
// protocol shows the main window and the policy asks the quit protocol, so
// this sits below both.
#include "platform/app.h"

namespace tolm::main_window {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kRecorderLabel = "recorder";

// Un-minimises, shows and focuses the main window, then closes the pill.
void show_main_window(platform::App& app);

// Closes the recorder pill when it is open.
void close_pill(platform::App& app);

}  // namespace tolm::main_window
