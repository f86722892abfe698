#pragma once
// Pieces of the tray layer that tests reach directly.
#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace tolm::platform::tray::detail {

// Builds a GtkMenu from `items`; activating a row calls `on_select` with its
// id. The caller owns the returned (floating-sunk) menu widget.
GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuHandler* on_select);

// Loads the first of `libraries` that offers the indicator functions; the
// error names why each one failed.
std::expected<void, std::string> load_indicator(const std::vector<std::string>& libraries);

// Runs the host probe now (no caching): true only when the bus answers,
// within `kProbeLimit`, that a tray host is there; a probe that cannot run
// or does not answer in time is no host.
inline constexpr std::chrono::milliseconds kProbeLimit{3000};
bool probe_host();

}  // namespace tolm::platform::tray::detail
