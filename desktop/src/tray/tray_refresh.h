#pragma once
// The one call other subsystems make on the tray menu: a rebuild after what
// it shows changed.
#include "platform/app.h"

namespace tolm::tray_menu {

// Takes the tray state's view with the staleness rule and posts its install.
void refresh_tray_menu(platform::App& app);

}  // namespace tolm::tray_menu
