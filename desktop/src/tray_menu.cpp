#include "tray_menu.h"

#include "platform/tray.h"

namespace tolm::tray_menu {

TrayView TrayState::view(bool stale_now) const {
    TrayView v;
    v.agenda = agenda;
    v.more = more;
    v.signed_in = signed_in;
    v.recording = recording;
    v.story_sources_label = story_sources_label;
    v.stories_on = stories_on;
    v.story_seeds_on = story_seeds_on;
    v.screen_share_hidden = screen_share_hidden;
    v.stale = stale_now;
    return v;
}

std::expected<void, std::string> install_tray_menu(platform::App& app, const TrayView& view) {
    (void)app;
    (void)view;
    // The menu's rows come with the tray's own features; until then the icon
    // carries an empty menu.
    return platform::tray::set_menu({});
}

void handle_tray_menu_event(platform::App& app, const std::string& id) {
    (void)app;
    (void)id;
}

}  // namespace tolm::tray_menu
