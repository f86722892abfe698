#pragma once
// The recorder's window layer and timers on the real desktop.
#include "platform/app.h"

namespace tolm::recorder {

// Manages the desktop's Env on the application: the GTK window layer (which
// under Wayland neither places windows nor reads the pointer) and main-loop
// timers.
void manage_desktop_env(platform::App& app);

}  // namespace tolm::recorder
