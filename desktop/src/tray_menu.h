#pragma once
// The tray's state, the snapshot its menu is built from, and the
// installation of that menu into the tray icon.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tolm::tray_menu {

// The tray icon's id.
inline constexpr const char* kTrayId = "tolm-tray";

// One agenda entry as the page sends it.
struct AgendaItem {
    std::string id;
    std::string title;
    std::string time;
    std::string group;
    std::string app;
    std::string join_url;
    bool now = false;
    bool next = false;
    bool soon = false;
    bool notetaker = false;
};

// The recording row's data.
struct TrayRecording {
    std::string title;
    std::string since;
    std::string meeting_id;
};

// An owned copy of what the menu shows, taken under the tray state's lock
// and used after it is released.
struct TrayView {
    std::vector<AgendaItem> agenda;
    std::uint64_t more = 0;
    std::optional<bool> signed_in;
    std::optional<TrayRecording> recording;
    std::optional<std::string> story_sources_label;
    bool stories_on = false;
    bool story_seeds_on = false;
    bool screen_share_hidden = false;
    bool stale = false;
};

// The tray's state, managed behind one lock for the life of the process.
struct TrayState {
    std::vector<AgendaItem> agenda;
    std::uint64_t more = 0;
    std::optional<bool> signed_in;
    std::int64_t agenda_pushed_at_ms = 0;
    bool stale = false;
    std::optional<TrayRecording> recording;
    std::optional<std::string> story_sources_label;
    bool stories_on = false;
    bool story_seeds_on = false;
    bool screen_share_hidden = false;

    // The snapshot with the given staleness (the stored flag is not copied).
    TrayView view(bool stale_now) const;
};

// Builds the menu from `view` and sets it on the tray icon. Succeeds without
// drawing anything when there is no icon. Main thread only.
std::expected<void, std::string> install_tray_menu(platform::App& app, const TrayView& view);

// The tray menu's event handler: the id of the clicked row. Main thread.
void handle_tray_menu_event(platform::App& app, const std::string& id);

}  // namespace tolm::tray_menu
