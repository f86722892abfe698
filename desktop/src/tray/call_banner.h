#pragma once
// The "Call detected" banner's native side: which app it asks about, the
// generation that lets a late close leave a newer banner alone, the app kept
// for a later reminder, and the window's size and place. Nothing on this
// desktop detects calls, so nothing opens the window; the commands still
// keep their state and find no window.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/lock_recover.h"
#include "platform/app.h"
#include "recorder/geometry.h"
#include "tray/call_apps.h"

namespace tolm::call_banner {

inline constexpr std::string_view LABEL = "call-banner";
// The card plus the transparent margin its shadow draws into.
inline constexpr double WIDTH = 508;
inline constexpr double HEIGHT_CLOSED = 136;
inline constexpr double HEIGHT_OPEN = 296;

struct BannerState {
    // Identifies the banner now showing; every close adds 1.
    std::atomic<std::uint64_t> gen{0};
    // The app the banner asks about.
    Guarded<std::optional<call_apps::CallApp>> showing;
    // The app the member asked to be reminded about.
    Guarded<std::optional<call_apps::CallApp>> remind;
};

// The app's banner (a managed state), made on first use.
BannerState& state(platform::App& app);

// Clears the showing app and moves the generation on (both skipped when a
// holder failed under the lock), then hides the window when there is one.
void close(platform::App& app, BannerState& s);
// Detection switched off: forget the reminder; close only a showing banner.
void disarm(platform::App& app, BannerState& s);

// `close_call_banner`: closes when `gen` is absent or the current one.
void close_if_current(platform::App& app, std::optional<std::uint64_t> gen, BannerState& s);
// `call_banner_remind`: keeps the showing app for a reminder when `gen` is
// absent or the current one.
void remind(std::optional<std::uint64_t> gen, BannerState& s);

// Where the window's top-left corner goes: flush with the top-right corner
// of the monitor under the pointer (left and top edges included), else of
// the primary monitor; none when neither is known. All logical pixels.
std::optional<recorder::Point> place(const std::vector<recorder::Monitor>& monitors,
                                     const std::optional<recorder::Monitor>& primary,
                                     const std::optional<recorder::Point>& pointer);

// `call_banner_menu`: the window grows downward for the menu and is placed
// again. Nothing without the window; failures of the window calls ignored.
void menu(platform::App& app, bool open);

}  // namespace tolm::call_banner
