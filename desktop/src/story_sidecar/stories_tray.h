#pragma once
// The small stories commands: the tray's Stories switch and the weekly
// reminder's notification.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock_recover.h"
#include "tray/tray_menu.h"

namespace tolm::story_sidecar {

using InstallMenu = std::function<std::expected<void, std::string>(const tray_menu::TrayView&)>;

// Sets the tray's stories flag; rebuilds the menu only when it changed.
std::expected<void, std::string> set_tray_stories(Guarded<tray_menu::TrayState>& tray, bool enabled,
                                                  std::int64_t now_ms, const InstallMenu& install);

// Whether an agenda pushed at `pushed_ms` is stale at `now_ms`.
bool agenda_stale(std::int64_t pushed_ms, std::int64_t now_ms);

inline constexpr const char* kReminderRefused = "That reminder can't be shown.";

// The reminder's body as shown (trimmed), or nothing when it must be refused.
std::optional<std::string> reminder_body(std::string_view body);

}  // namespace tolm::story_sidecar
