#pragma once
// Pieces of the tray layer that tests reach directly.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/tray.h"

namespace tolm::platform::tray::detail {

// Builds a GtkMenu from `items`; activating a row calls `on_select` with its
// id. The caller owns the returned (floating-sunk) menu widget.
GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuHandler* on_select);

// Runs the host probe now (no caching): true when a tray host answers or
// when the probe itself cannot tell.
bool probe_host();

}  // namespace tolm::platform::tray::detail
