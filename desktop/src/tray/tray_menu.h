#pragma once
// The tray's state, the snapshot its menu is built from, the rows of that
// menu, the installation of the menu into the tray icon and what a click on
// a row does.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock_recover.h"
#include "platform/app.h"
#include "tray/tray_refresh.h"

namespace tolm::tray_menu {

// The tray icon's id.
inline constexpr const char* kTrayId = "tolm-tray";

// The tray's image as a file under `data_dir`/icons, written when missing
// or different from the program's own; empty (the desktop's stock icon)
// without a data folder or when it cannot be written. The folder becomes an
// icon theme path: anything but a plain file at its icon cache's name is
// removed first, since the icon code opens that name without a deadline.
std::string tray_icon_file(const std::optional<std::filesystem::path>& data_dir,
                           const std::optional<std::string>& png);

// A view older than this counts as stale (15 minutes).
inline constexpr std::int64_t kStaleAfterMs = 900'000;

// One agenda entry as the page sends it.
struct AgendaItem {
    std::string id = {};
    std::string title = {};
    std::string time = {};
    std::string group = {};
    std::string app = {};
    std::string join_url = {};
    bool now = false;
    bool next = false;
    bool soon = false;
    bool notetaker = false;
    bool operator==(const AgendaItem&) const = default;
};

// The recording row's data.
struct TrayRecording {
    std::string title = {};
    std::string since = {};
    std::string meeting_id = {};
    bool operator==(const TrayRecording&) const = default;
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
    // The snapshot with the staleness of the last agenda push at `now_ms`.
    TrayView view_at(std::int64_t now_ms) const;
};

using SharedTrayState = Guarded<TrayState>;

// Never pushed, or pushed more than 15 minutes before `now_ms`.
bool is_stale(std::int64_t pushed_at_ms, std::int64_t now_ms);

// --- decoding the page's pushes ---------------------------------------------

// An agenda item as an object or as an array of its values in field order.
// Missing id, a null or a value of the wrong type: the decoder's message.
std::expected<AgendaItem, std::string> decode_agenda_item(const nlohmann::ordered_json& value);
// A recording row (object or array); null gives none.
std::expected<std::optional<TrayRecording>, std::string> decode_recording(
    const nlohmann::ordered_json& value);

// --- the writers ---------------------------------------------------------------

// Replaces the agenda (first 20 items kept) and returns the view to install.
TrayView apply_agenda(TrayState& state, std::vector<AgendaItem> items,
                      std::optional<std::uint64_t> more, std::optional<bool> signed_in,
                      std::int64_t now_ms);
// Stores the recording row; none when nothing changed (no rebuild).
std::optional<TrayView> apply_recording(TrayState& state, std::optional<TrayRecording> recording,
                                        std::int64_t now_ms);

// --- the rows ------------------------------------------------------------------

struct RowIcon {
    enum class Kind { None, App, Symbol };
    Kind kind = Kind::None;
    std::string name;  // the meeting-app key or the symbol name
    bool operator==(const RowIcon&) const = default;
};

struct TrayRow {
    bool separator = false;
    RowIcon icon;
    std::string id;
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> accelerator;
    bool enabled = true;
    bool alternate = false;
    std::optional<bool> checked;
};

// The display name of a meeting-app key of the rows builder (exact match).
std::optional<std::string_view> meeting_app_name(std::string_view key);

// A link the tray may open: "https://" or "http://" (lower case), at most
// 2048 bytes, no white space or control character.
bool joinable(std::string_view url);

struct RowsEnv {
    // The update rows after the version row, from the updater's state.
    std::vector<TrayRow> update_rows;
    std::string version;
    bool new_note_hotkey_live = false;
};

std::vector<TrayRow> tray_rows(const TrayView& view, const RowsEnv& env);

// --- installing and clicking -------------------------------------------------

// Builds the menu from `view` and sets it on the tray icon. Succeeds without
// drawing anything when there is no icon. Main thread only.
std::expected<void, std::string> install_tray_menu(platform::App& app, const TrayView& view);
// Posts the install to the main thread; its error is dropped.
void install_tray_menu_on_main(platform::App& app, TrayView view);

// What a click on a row does.
struct TrayAction {
    enum class Native {
        None,
        Quit,
        CheckUpdates,
        InstallUpdate,
        RestartToUpdate,
        HideScreenshare,
        Join
    };
    Native native = Native::None;
    bool show_main_first = false;
    std::optional<std::string> event;
    nlohmann::ordered_json payload;  // null when the event carries none
    std::string item_id;             // for the agenda prefixes
    bool ignored = false;            // unknown or disabled rows
};
TrayAction tray_action(std::string_view id);

// What the menu asks of other subsystems, connected by the assembly so the
// menu depends on none of them. Unset: no such rows, clicks do nothing.
struct TrayServices {
    // The update rows for the updater's current state.
    std::function<std::vector<TrayRow>(platform::App&)> update_rows;
    // A click on an update row (CheckUpdates, InstallUpdate, RestartToUpdate).
    std::function<void(platform::App&, TrayAction::Native)> update_action;
    // Opens a joinable call link; may wait on the launcher, so never called
    // on the main thread.
    std::function<void(const std::string& url)> open_call_link;
};

// The menu's services (a managed state), made on first use.
TrayServices& services(platform::App& app);

// The tray menu's event handler: the id of the clicked row. Main thread.
void handle_tray_menu_event(platform::App& app, const std::string& id);

// Opens the join link of the agenda item with this id when it is joinable.
void open_tray_join_url(platform::App& app, const std::string& item_id);

}  // namespace tolm::tray_menu
