#pragma once
// Meeting reminders: the list the page pushes, the set of reminders that
// already fired (kept on disk for a day so a restart never repeats one), the
// 20-second tick that fires them, and the next-meeting title beside the tray
// icon that the same tick recomputes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/lock_recover.h"
#include "platform/app.h"

namespace tolm::reminders {

inline constexpr const char* kFiredFile = "meeting-reminders-fired.json";
inline constexpr std::int64_t kDueWindowMs = 60'000;
inline constexpr std::int64_t kFiredKeepMs = 86'400'000;
inline constexpr std::int64_t kStaleAfterMs = 900'000;
inline constexpr std::int64_t kNoEndMs = 120'000;
inline constexpr std::int64_t kMaxLiveMs = 43'200'000;

// Whether the countdown title may be shown; true at start. Managed.
struct TitleSwitch {
    std::atomic<bool> shown{true};
};
std::atomic<bool>& tray_title_shown(platform::App& app);

struct MeetingReminder {
    std::string id;
    std::string title;
    std::string body;
    std::int64_t starts_at_ms = 0;
    std::int64_t ends_at_ms = 0;
    std::string join_url;
    bool notetaker = false;
};

// An object, or an array of four to seven values in field order.
std::expected<MeetingReminder, std::string> decode_reminder(const nlohmann::ordered_json& value);

struct ReminderStore {
    std::vector<MeetingReminder> reminders;
    std::map<std::string, std::int64_t> fired;
    std::optional<std::filesystem::path> fired_path;
    std::int64_t pushed_at_ms = 0;
};
using SharedReminderStore = Guarded<ReminderStore>;

// The fired set at `path` without entries older than a day; any failure
// gives an empty set.
std::map<std::string, std::int64_t> load_fired(const std::optional<std::filesystem::path>& path,
                                               std::int64_t now_ms);

// Never pushed, or pushed more than 15 minutes before now (saturating).
bool list_stale(std::int64_t pushed_at_ms, std::int64_t now_ms);

// The countdown title for the list, or none.
std::optional<std::string> shown_tray_title(const std::vector<MeetingReminder>& list, bool stale,
                                            bool shown, std::int64_t now_ms);
// The text the icon's title is set to.
std::string menu_bar_text(const std::optional<std::string>& title);

struct TickOutcome {
    bool stale = false;
    std::vector<MeetingReminder> to_show;
    std::optional<std::string> title;
    bool title_shown = true;  // the flag's value the title was computed with
};

// Steps of the tick done under the store's lock: expiry, staleness, firing
// (and writing the fired file when something fired), the title.
TickOutcome tick_store(ReminderStore& store, std::int64_t now_ms, bool title_shown);

// One tick over the application's store: notifications, tray-stale, the
// title and the tray's staleness.
void reminder_tick(platform::App& app, std::int64_t now_ms);

// Start-up: load the fired set, manage the store, start the thread.
std::expected<void, std::string> start(platform::App& app,
                                       const std::optional<std::filesystem::path>& data_dir);

// set_meeting_reminders: replaces the list and stamps the push time.
void set_meeting_reminders(ReminderStore& store, std::vector<MeetingReminder> list,
                           std::int64_t now_ms);

}  // namespace tolm::reminders
