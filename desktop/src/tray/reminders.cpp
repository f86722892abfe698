/*
 * Fires meeting notifications around their start time and computes the countdown title for the
 * tray icon. start loads the fired set, puts the store under management and launches a thread that
 * calls reminder_tick after every 20-second sleep. A tick does its bookkeeping in tick_store under
 * the store's lock, then notifies, emits and updates the tray with that lock released.
 * set_meeting_reminders replaces the list in such a store, and the time it stamps decides whether
 * the list is fresh enough to use.
 */
#include "tray/reminders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/text.h"
#include "notify_native.h"
#include "platform/tray.h"
#include "tray/tray_menu.h"

namespace tolm::reminders {

std::atomic<bool>& tray_title_shown(platform::App& app) {
    return app.managed<TitleSwitch>()->shown;
}

using Json = nlohmann::ordered_json;

std::expected<MeetingReminder, std::string> decode_reminder(const Json& value) {
    static const char* kOrder[] = {"id",         "title",    "body",     "starts_at_ms",
                                   "ends_at_ms", "join_url", "notetaker"};
    if (value.is_array() && (value.size() < 4 || value.size() > 7))
        return std::unexpected(std::string("invalid length: expected 4 to 7 values"));
    if (!value.is_object() && !value.is_array())
        return std::unexpected(std::string("invalid type: expected a meeting reminder"));
    // Gives both shapes one lookup: position i in an array, the name kOrder[i] in an object. Null
    // means absent; a JSON null that is present still comes back as a value and fails the type
    // checks below.
    auto get = [&value](int i) -> const Json* {
        if (value.is_array())
            return static_cast<std::size_t>(i) < value.size() ? &value[i] : nullptr;
        auto it = value.find(kOrder[i]);
        return it == value.end() ? nullptr : &*it;
    };
    MeetingReminder r;
    std::string* texts[] = {&r.id, &r.title, &r.body};
    for (int i = 0; i < 3; ++i) {
        const Json* v = get(i);
        if (v == nullptr) return std::unexpected(std::string("missing field `") + kOrder[i] + "`");
        if (!v->is_string())
            return std::unexpected(std::string("invalid type for `") + kOrder[i] + "`");
        *texts[i] = v->get<std::string>();
    }
    auto integer = [](const Json* v, const char* key) -> std::expected<std::int64_t, std::string> {
        if (v->is_number_integer()) return v->get<std::int64_t>();
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= INT64_MAX)
            return static_cast<std::int64_t>(v->get<std::uint64_t>());
        return std::unexpected(std::string("invalid type for `") + key + "`");
    };
    const Json* starts = get(3);
    if (starts == nullptr) return std::unexpected(std::string("missing field `starts_at_ms`"));
    auto s = integer(starts, "starts_at_ms");
    if (!s) return std::unexpected(s.error());
    r.starts_at_ms = *s;
    // From here on the fields are optional and keep their defaults when absent: ["a","T","B",1000]
    // decodes with no end, no link and notetaker false.
    if (const Json* ends = get(4); ends != nullptr) {
        auto e = integer(ends, "ends_at_ms");
        if (!e) return std::unexpected(e.error());
        r.ends_at_ms = *e;
    }
    if (const Json* url = get(5); url != nullptr) {
        if (!url->is_string()) return std::unexpected(std::string("invalid type for `join_url`"));
        r.join_url = url->get<std::string>();
    }
    if (const Json* flag = get(6); flag != nullptr) {
        if (!flag->is_boolean())
            return std::unexpected(std::string("invalid type for `notetaker`"));
        r.notetaker = flag->get<bool>();
    }
    return r;
}

namespace {

constexpr std::size_t kMaxFiredFileBytes = 64 * 1024;

// now - then, never overflowing; negative ages count as zero.
std::uint64_t age(std::int64_t now, std::int64_t then) {
    if (now <= then) return 0;
    // Subtracting as unsigned gives the true distance even when then is far below zero, where the
    // signed difference could overflow.
    return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
}

void drop_expired(std::map<std::string, std::int64_t>& fired, std::int64_t now) {
    for (auto it = fired.begin(); it != fired.end();) {
        // An entry exactly a day old stays; one stamped ahead of now has age zero and stays too.
        if (age(now, it->second) > static_cast<std::uint64_t>(kFiredKeepMs))
            it = fired.erase(it);
        else
            ++it;
    }
}

std::string countdown(std::int64_t until) {
    // Past this limit the rounding gives at least 1, so "in 0m" cannot appear. 90'000 ms is 1.5
    // minutes and reads "in 2m"; 5'400'000 ms is 90 minutes and reads "in 1h 30m".
    if (until <= 30'000) return "now";
    // Halves away from zero, as the page's rounding of positive values.
    const auto minutes =
        static_cast<std::int64_t>(std::llround(static_cast<double>(until) / 60'000.0));
    if (minutes < 60) return "in " + std::to_string(minutes) + "m";
    const auto hours = minutes / 60, rest = minutes % 60;
    if (rest == 0) return "in " + std::to_string(hours) + "h";
    return "in " + std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

}  // namespace

std::map<std::string, std::int64_t> load_fired(const std::optional<std::filesystem::path>& path,
                                               std::int64_t now) {
    std::map<std::string, std::int64_t> fired;
    if (!path) return fired;
    // A day of fired ids is a few hundred bytes; past the cap the file reads
    // as unreadable, never held whole.
    auto text = fsutil::read_plain_file(*path, kMaxFiredFileBytes);
    if (!text) return fired;
    auto parsed = story_text::parse_json(*text, 8);
    if (!parsed || !parsed->is_object()) return fired;
    for (const auto& [id, at] : parsed->items()) {
        // One value that is not an integer discards the whole set, including entries already read.
        if (!at.is_number_integer()) return {};
        fired[id] = at.get<std::int64_t>();
    }
    drop_expired(fired, now);
    return fired;
}

bool list_stale(std::int64_t pushed_at_ms, std::int64_t now) {
    // Zero stands for never pushed. A list pushed exactly 900'000 ms ago is still fresh, and one
    // more millisecond makes it stale.
    return pushed_at_ms == 0 || age(now, pushed_at_ms) > static_cast<std::uint64_t>(kStaleAfterMs);
}

std::optional<std::string> shown_tray_title(const std::vector<MeetingReminder>& list, bool stale,
                                            bool shown, std::int64_t now) {
    if (stale || !shown || list.empty()) return std::nullopt;
    const MeetingReminder* best = nullptr;
    for (const MeetingReminder& r : list) {
        const std::int64_t end =
            r.ends_at_ms > r.starts_at_ms ? r.ends_at_ms : r.starts_at_ms + kNoEndMs;
        // A meeting without a usable end stays for two minutes after its start, and a long one
        // leaves the title after twelve hours at most. Among those left, the earliest start wins,
        // so a running meeting comes before an upcoming one.
        const std::int64_t leave = std::min(end, r.starts_at_ms + kMaxLiveMs);
        if (now >= leave) continue;
        if (best == nullptr || r.starts_at_ms < best->starts_at_ms) best = &r;
    }
    if (best == nullptr) return std::nullopt;
    const std::int64_t until = best->starts_at_ms - now;
    // A meeting more than twelve hours away gives no title. A running one has until at or below
    // zero, which countdown turns into "now".
    if (until > kMaxLiveMs) return std::nullopt;
    std::string name(story_text::trim(best->title));
    if (story_text::char_count(name) > 22) {
        // 21 characters plus the ellipsis keep the name within 22. Trimming again removes a space
        // the cut may have left before the ellipsis.
        name = std::string(story_text::trim(story_text::clip_chars(name, 21))) + "\u2026";
    }
    return name + " \u00b7 " + countdown(until);
}

std::string menu_bar_text(const std::optional<std::string>& title) {
    return title ? std::string(story_text::trim(*title)) : std::string();
}

void set_meeting_reminders(ReminderStore& store, std::vector<MeetingReminder> list,
                           std::int64_t now) {
    store.reminders = std::move(list);
    // A negative clock becomes 0, which list_stale reads as never pushed. The fired set is left
    // alone, so pushing the same list again does not repeat its notifications.
    store.pushed_at_ms = now < 0 ? 0 : now;
}

TickOutcome tick_store(ReminderStore& store, std::int64_t now, bool title_shown) {
    TickOutcome out;
    out.title_shown = title_shown;
    drop_expired(store.fired, now);
    out.stale = list_stale(store.pushed_at_ms, now);
    if (!out.stale) {
        const std::vector<MeetingReminder> list = store.reminders;
        for (const MeetingReminder& r : list) {
            // The window reaches a minute either side of the start, so with a tick about every 20
            // seconds a late or missed tick still leaves others to fire the reminder.
            if (now < r.starts_at_ms - kDueWindowMs || now > r.starts_at_ms + kDueWindowMs)
                continue;
            if (store.fired.contains(r.id)) continue;
            // Marked as fired before anything is shown, so a second entry with the same id in this
            // list is skipped as well.
            store.fired[r.id] = now;
            out.to_show.push_back(r);
        }
    }
    // Expired entries alone cause no write; they leave the file the next time something fires, and
    // load_fired drops them in any case.
    if (!out.to_show.empty() && store.fired_path) {
        nlohmann::json file = nlohmann::json::object();
        for (const auto& [id, at] : store.fired) file[id] = at;
        // Through a temporary and a rename: a crash mid-write must not
        // leave a cut file that reads as "nothing fired" and repeats them.
        (void)fsutil::write_file_atomic(*store.fired_path, file.dump());
    }
    out.title = shown_tray_title(store.reminders, out.stale, title_shown, now);
    return out;
}

void reminder_tick(platform::App& app, std::int64_t now) {
    TickOutcome out;
    {
        // The scope ends the lock before the notifications and events below, so that work does not
        // hold up other users of the store.
        auto store = lock_recover(app.state<SharedReminderStore>());
        out = tick_store(*store, now, tray_title_shown(app).load());
    }
    if (out.stale) (void)app.emit("tray-stale", nullptr);
    for (const MeetingReminder& r : out.to_show) {
        // A link that fails joinable is left out, and the notification is still shown without it.
        std::optional<std::string> join;
        if (tray_menu::joinable(r.join_url)) join = r.join_url;
        notify_native(app, r.title, r.body, native_action::Meeting{r.id, join, r.notetaker});
    }
    (void)app.post_main([&app, title = out.title, shown = out.title_shown] {
        // The switch may have been flipped between the tick and this call on the main thread; a
        // title computed for the old setting is then dropped.
        if (tray_title_shown(app).load() != shown || !platform::tray::exists()) return;
        platform::tray::set_title(menu_bar_text(title));
    });
    if (!app.is_managed<tray_menu::SharedTrayState>()) return;
    std::optional<tray_menu::TrayView> view;
    {
        auto tray = lock_recover(app.state<tray_menu::SharedTrayState>());
        // The menu is rebuilt only when staleness changes, not on every tick. The view is taken
        // under the lock and installed after it is released.
        if (tray->stale != out.stale) {
            tray->stale = out.stale;
            view = tray->view(out.stale);
        }
    }
    if (view) tray_menu::install_tray_menu_on_main(app, std::move(*view));
}

std::expected<void, std::string> start(platform::App& app,
                                       const std::optional<std::filesystem::path>& data_dir) {
    // The store has to be managed before the thread starts, because each tick looks it up in the
    // app.
    if (!app.is_managed<SharedReminderStore>()) {
        auto store = std::make_shared<SharedReminderStore>();
        {
            auto s = lock_recover(*store);
            if (data_dir) s->fired_path = *data_dir / kFiredFile;
            s->fired = load_fired(s->fired_path, clock::now_ms());
        }
        app.manage(std::move(store));
    }
    try {
        // The loop never ends and holds app by reference, so app must outlive this detached
        // thread. Sleeping first puts the first tick about 20 seconds after start-up.
        std::thread([&app] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(20));
                reminder_tick(app, clock::now_ms());
            }
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

}  // namespace tolm::reminders
