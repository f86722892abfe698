/*
 * Turns pushed agenda and recording data into the rows of the tray icon's menu, and turns a click
 * on a row back into an action. The decoders check and shorten pushed values, and apply_agenda and
 * apply_recording store them in TrayState. A TrayView copied from that state is posted to the main
 * thread, where tray_rows builds the rows and menu_items converts them for the platform. A row's
 * id is the link back: tray_action reads the action from it and, for agenda rows, the item after
 * the prefix, so the prefixes used in agenda_rows and tray_action must agree. tray_icon_file
 * stands apart and keeps the icon image on disk.
 */
#include "tray/tray_menu.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app_state.h"
#include "base/clock.h"
#include "base/fsutil.h"
#include "base/text.h"
#include "main_window.h"
#include "platform/opener.h"
#include "platform/runtime.h"
#include "platform/tray.h"
#include "quit.h"

namespace tolm::tray_menu {

using Json = nlohmann::ordered_json;

// Copies what the menu needs, so rows can be built after the state's lock is released. Staleness
// comes from the caller, not from the stored stale flag.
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

TrayView TrayState::view_at(std::int64_t now) const {
    return view(is_stale(agenda_pushed_at_ms, now));
}

bool is_stale(std::int64_t pushed_at_ms, std::int64_t now) {
    if (pushed_at_ms == 0) return true;
    // A push stamped ahead of the clock, as after the clock was set back, counts as fresh.
    if (now <= pushed_at_ms) return false;
    // Saturating: a clock far past the push never wraps round to fresh.
    const auto age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(pushed_at_ms);
    return age > static_cast<std::uint64_t>(kStaleAfterMs);
}

namespace {

std::string clamped(std::string_view text, std::size_t limit) {
    // Trimming comes first so that leading blanks do not use up the limit.
    return story_text::clip_chars(story_text::trim(text), limit);
}

// A text field of a push: absent gives empty, anything but a string fails.
std::expected<std::string, std::string> text_field(const Json* v, const char* key) {
    // Only a missing field counts as absent. A JSON null is a value that is present, and it fails
    // the string check.
    if (v == nullptr) return std::string();
    if (!v->is_string())
        return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    return v->get<std::string>();
}

std::expected<bool, std::string> bool_field(const Json* v, const char* key) {
    // Numbers are not taken as flags: 0 and 1 fail the check below just as null does.
    if (v == nullptr) return false;
    if (!v->is_boolean())
        return std::unexpected(std::string("invalid type for `") + key + "`: expected a boolean");
    return v->get<bool>();
}

// The fields of an object or array push, looked up by name or by position.
class Fields {
  public:
    // For an array push, order gives each name its position. For an object it is not consulted.
    Fields(const Json& value, std::vector<const char*> order)
        : value_(value), order_(std::move(order)) {}
    const Json* get(const char* key) const {
        if (value_.is_object()) {
            auto it = value_.find(key);
            return it == value_.end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < order_.size(); ++i) {
            // A short array reads as if its trailing fields were absent: with ["m1","Standup"],
            // "time" is position 2 and gives null. Values beyond the known names are ignored.
            if (std::string_view(order_[i]) == key) return i < value_.size() ? &value_[i] : nullptr;
        }
        return nullptr;
    }

  private:
    // Held by reference, and get returns pointers into it, so the decoded value must outlive this
    // object and whatever it returned.
    const Json& value_;
    std::vector<const char*> order_;
};

}  // namespace

std::expected<AgendaItem, std::string> decode_agenda_item(const Json& value) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected(std::string("invalid type: expected an agenda item"));
    // These positions are the array form of a push, so reordering the names changes what such a
    // push means.
    Fields f(value, {"id", "title", "time", "group", "app", "join_url", "now", "next", "soon",
                     "notetaker"});
    if (f.get("id") == nullptr) return std::unexpected(std::string("missing field `id`"));
    AgendaItem item;
    auto id = text_field(f.get("id"), "id");
    if (!id) return std::unexpected(id.error());
    // The id is neither trimmed nor cut, because it is compared whole with the recording's meeting
    // id and with the id from a clicked row.
    item.id = *id;
    struct TextSpec {
        const char* key;
        std::string AgendaItem::*field;
        std::size_t limit;  // 0: kept as given
    };
    for (const TextSpec& spec :
         {TextSpec{"title", &AgendaItem::title, 120}, TextSpec{"time", &AgendaItem::time, 40},
          TextSpec{"group", &AgendaItem::group, 40}, TextSpec{"app", &AgendaItem::app, 16},
          TextSpec{"join_url", &AgendaItem::join_url, 0}}) {
        auto text = text_field(f.get(spec.key), spec.key);
        if (!text) return std::unexpected(text.error());
        // The link has limit 0 since a shortened link would lead elsewhere; joinable applies its
        // own length limit when the link is used.
        item.*spec.field = spec.limit == 0 ? *text : clamped(*text, spec.limit);
    }
    struct FlagSpec {
        const char* key;
        bool AgendaItem::*field;
    };
    for (const FlagSpec& spec :
         {FlagSpec{"now", &AgendaItem::now}, FlagSpec{"next", &AgendaItem::next},
          FlagSpec{"soon", &AgendaItem::soon}, FlagSpec{"notetaker", &AgendaItem::notetaker}}) {
        auto flag = bool_field(f.get(spec.key), spec.key);
        if (!flag) return std::unexpected(flag.error());
        item.*spec.field = *flag;
    }
    return item;
}

std::expected<std::optional<TrayRecording>, std::string> decode_recording(const Json& value) {
    // Null is a valid push meaning that nothing is being recorded, which differs from the error
    // returned for a wrong type.
    if (value.is_null()) return std::optional<TrayRecording>();
    if (!value.is_object() && !value.is_array())
        return std::unexpected(std::string("invalid type: expected a recording"));
    Fields f(value, {"title", "since", "meeting_id"});
    for (const char* key : {"title", "since"}) {
        if (f.get(key) == nullptr)
            return std::unexpected(std::string("missing field `") + key + "`");
    }
    auto title = text_field(f.get("title"), "title");
    if (!title) return std::unexpected(title.error());
    auto since = text_field(f.get("since"), "since");
    if (!since) return std::unexpected(since.error());
    // The meeting id is optional. Left out, it becomes empty, and agenda_rows then treats no
    // agenda item as the one being recorded.
    auto meeting = text_field(f.get("meeting_id"), "meeting_id");
    if (!meeting) return std::unexpected(meeting.error());
    return std::optional<TrayRecording>(
        TrayRecording{clamped(*title, 120), clamped(*since, 16), clamped(*meeting, 64)});
}

TrayView apply_agenda(TrayState& state, std::vector<AgendaItem> items,
                      std::optional<std::uint64_t> more, std::optional<bool> signed_in,
                      std::int64_t now) {
    // The list is capped at 20 items, while more is taken from the push as given.
    if (items.size() > 20) items.resize(20);
    state.agenda = std::move(items);
    state.more = more.value_or(0);
    // A push that does not mention sign-in keeps the earlier answer, so the value can stay unknown
    // until some push sets it.
    if (signed_in) state.signed_in = signed_in;
    // A negative clock is stored as 0, the value is_stale reads as never pushed.
    state.agenda_pushed_at_ms = now < 0 ? 0 : now;
    state.stale = false;
    return state.view(false);
}

std::optional<TrayView> apply_recording(TrayState& state, std::optional<TrayRecording> recording,
                                        std::int64_t now) {
    if (recording) {
        // Shortened before the comparison below, so pushing the same overlong title again equals
        // the stored one and is seen as no change.
        recording->title = clamped(recording->title, 120);
        recording->since = clamped(recording->since, 16);
        recording->meeting_id = clamped(recording->meeting_id, 64);
    }
    // No view means nothing changed and the menu needs no rebuild.
    if (state.recording == recording) return std::nullopt;
    state.recording = std::move(recording);
    return state.view_at(now);
}

std::optional<std::string_view> meeting_app_name(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kApps[] = {
        {"zoom", "Zoom"},   {"meet", "Google Meet"}, {"teams", "Microsoft Teams"},
        {"slack", "Slack"}, {"webex", "Webex"},
    };
    // The match is exact, capitals included. An unknown key gives no name, and agenda_rows then
    // offers no join row for that meeting.
    for (const auto& [k, name] : kApps) {
        if (k == key) return name;
    }
    return std::nullopt;
}

namespace {

// Decodes one scalar of UTF-8; invalid bytes come back one at a time as
// U+FFFD so they are looked at, not skipped.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a continuation byte (0x80 to 0xBF) cannot start a scalar and
    // gives 0. i must be below s.size() on entry.
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Length and validity are settled here, so the loop below can read the following bytes without
    // further checks.
    if (n == 0 || i + n > s.size() || !story_text::is_valid_utf8(s.substr(i, n))) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte, then adds six per following byte: C3 A9 gives 0x03,
    // then 0x03 << 6 | 0x29 = 0xE9.
    char32_t cp = n == 1 ? c : c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

}  // namespace

bool joinable(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    if (url.size() > 2048) return false;
    for (std::size_t i = 0; i < url.size();) {
        const char32_t cp = next_scalar(url, i);
        // Refuses control characters and white space anywhere in the link. Whole scalars are
        // tested because U+0085, for one, is the two bytes C2 85 and would not show up in a
        // comparison of single bytes with these ranges.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || story_text::is_white_space(cp))
            return false;
    }
    return true;
}

namespace {

TrayRow separator() {
    TrayRow r;
    r.separator = true;
    r.enabled = false;
    return r;
}

TrayRow item(std::string id, std::string label, bool enabled = true) {
    TrayRow r;
    r.id = std::move(id);
    r.label = std::move(label);
    r.enabled = enabled;
    return r;
}

std::optional<std::string> detail_from(const std::optional<std::string>& x, const AgendaItem& a,
                                       const std::optional<std::string_view>& app) {
    std::string out;
    // Empty parts are skipped, so no dot is left dangling: "Take notes", "10:00" and "Zoom" join
    // as "Take notes · 10:00 · Zoom", and without a time as "Take notes · Zoom".
    auto add = [&out](std::string_view part) {
        if (part.empty()) return;
        if (!out.empty()) out += " \u00b7 ";
        out += part;
    };
    if (x) add(*x);
    add(story_text::trim(a.time));
    if (app) add(*app);
    if (out.empty()) return std::nullopt;
    return out;
}

// Adds one or two rows per meeting, in the order of the agenda: a main row and, when the meeting
// can be joined, an alternate with the other choice.
void agenda_rows(const TrayView& view, std::vector<TrayRow>& rows) {
    std::string last_group;
    int headers = 0;
    const bool r = view.recording.has_value();
    for (const AgendaItem& a : view.agenda) {
        const std::string group(story_text::trim(a.group));
        // Only neighbouring items share a header: groups A, B, A give three. The counter keeps
        // their ids distinct, and an item without a group adds no header and leaves last_group as
        // it was.
        if (!group.empty() && group != last_group) {
            if (headers > 0) rows.push_back(separator());
            rows.push_back(item("agenda_group:" + std::to_string(headers), group, false));
            ++headers;
            last_group = group;
        }
        std::string title(story_text::trim(a.title));
        if (title.empty()) title = "Untitled meeting";
        // The check for an empty id keeps a recording that names no meeting from matching an item
        // whose id is empty.
        const bool rec =
            r && !view.recording->meeting_id.empty() && view.recording->meeting_id == a.id;
        const auto app = meeting_app_name(a.app);
        // Joining needs both a known app and an acceptable link, which is why app can be
        // dereferenced wherever j holds.
        const bool j = app && joinable(a.join_url);

        std::string p;
        std::optional<std::string> h;
        bool switch_here = false;
        bool sub = false;
        // Picks the action that does not join: "now:" for starting or switching notes, "meeting:"
        // for opening the meeting. sub marks a current or next meeting and later decides whether
        // the join row also takes notes.
        if (r && a.now) {
            p = "now:";
            if (!rec) h = "Switch notes here";
            switch_here = !rec;
            sub = true;
        } else if (r && a.next && !rec) {
            // While another meeting is recorded, the next one can already take over the notes,
            // though it has not begun.
            p = "now:";
            h = "Switch notes here";
            switch_here = true;
            sub = true;
        } else if (r) {
            // Reached for meetings that are neither current nor next, and for a next meeting that
            // is itself being recorded; both only open.
            p = "meeting:";
            sub = a.next;
        } else if (a.now) {
            p = "now:";
            h = "Take notes";
            switch_here = true;
            sub = true;
        } else {
            p = "meeting:";
            sub = a.next;
        }
        const RowIcon app_icon{RowIcon::Kind::App, a.app};

        // For a meeting that is running or about to start, joining becomes the main row and the
        // action chosen above becomes the alternate.
        if (j && (a.now || a.soon)) {
            std::string jp = "joinrec:";
            std::string jh;
            if (rec) {
                // Notes are already running for this meeting, so the plain "join:" opens the link
                // without the event that "joinrec:" also sends.
                jp = "join:";
                jh = "Join";
            } else if (r) {
                jh = "Join & switch notes here";
            } else if (a.notetaker) {
                // Only the wording is shorter for a meeting with the notetaker set; the id keeps
                // "joinrec:".
                jh = "Join";
            } else {
                jh = "Join & take notes";
            }
            TrayRow main = item(jp + a.id, title);
            main.icon = app_icon;
            main.detail = detail_from(jh, a, app);
            rows.push_back(std::move(main));
            TrayRow alt = item(p + a.id, title);
            alt.icon = app_icon;
            alt.detail =
                detail_from(switch_here ? h : std::optional<std::string>("Open in Tolm"), a, app);
            alt.alternate = true;
            rows.push_back(std::move(alt));
            continue;
        }
        TrayRow main = item(p + a.id, title);
        main.detail = detail_from(h, a, app);
        main.icon = app ? app_icon : RowIcon{RowIcon::Kind::Symbol, "calendar"};
        rows.push_back(std::move(main));
        // Without a usable link there is no second row. Otherwise the meeting is neither running
        // nor about to start, and joining is the alternate.
        if (!j) continue;
        std::string label = "Join on " + std::string(*app);
        std::string prefix;
        // With no recording, a next meeting m1 on Zoom gets "Join on Zoom" with id "joinrec:m1"
        // when notetaker is set, and "Join on Zoom & take notes" with the same id when it is not.
        // A later meeting gets "join:m1".
        if (!r && sub && a.notetaker) {
            prefix = "joinrec:";
        } else if (!sub || rec) {
            prefix = "join:";
        } else {
            prefix = "joinrec:";
            label += " & take notes";
        }
        TrayRow alt = item(prefix + a.id, label);
        alt.icon = app_icon;
        alt.detail = title;
        alt.alternate = true;
        rows.push_back(std::move(alt));
    }
}

}  // namespace

std::vector<TrayRow> tray_rows(const TrayView& view, const RowsEnv& env) {
    std::vector<TrayRow> rows;
    // Only an explicit false counts as signed out. While the answer is unknown, the agenda part of
    // the menu is built as for a signed-in member.
    const bool signed_out = view.signed_in.has_value() && !*view.signed_in;
    if (!signed_out) {
        if (view.recording) {
            TrayRow rec = item("tray_recording", "Recording \u00b7 since " + view.recording->since);
            rec.detail = view.recording->title;
            rec.icon = {RowIcon::Kind::Symbol, "record.circle"};
            rows.push_back(std::move(rec));
            rows.push_back(separator());
        }
        // A stale agenda is replaced by this notice even when items are still stored, so outdated
        // meetings are not offered.
        if (view.stale) {
            rows.push_back(item("agenda_stale", "Catching up with your calendar\u2026", false));
        } else if (!view.agenda.empty()) {
            agenda_rows(view, rows);
            if (view.more > 0)
                rows.push_back(
                    item("agenda_more", std::to_string(view.more) + " more coming up\u2026"));
        } else {
            rows.push_back(item("agenda_empty", "No meetings coming up", false));
        }
    } else {
        TrayRow sign_in = item("sign_in", "Sign in to Tolm\u2026");
        sign_in.detail = "to see your meetings here";
        rows.push_back(std::move(sign_in));
    }
    rows.push_back(separator());

    // The global hotkey is Ctrl+Shift+Space, and only while it is registered.
    TrayRow new_note = item("new_note", "New meeting", !signed_out);
    if (env.new_note_hotkey_live) new_note.accelerator = "Ctrl+Shift+Space";
    rows.push_back(std::move(new_note));
    if (!signed_out) {
        // The seed and source rows depend on stories being on; their own settings have no effect
        // without it.
        if (view.stories_on) {
            rows.push_back(item("tell_story", "Tell a story\u2026"));
            if (view.story_seeds_on)
                rows.push_back(item("save_story_seed", "Save as story seed\u2026"));
            if (view.story_sources_label) {
                const auto label = story_text::trim(*view.story_sources_label);
                if (!label.empty())
                    rows.push_back(item("story_sources", story_text::clip_chars(label, 60)));
            }
        }
        rows.push_back(item("action_items", "Action items"));
    }
    // No screen-share protection exists on this desktop, so no row claims it.
    rows.push_back(separator());

    rows.push_back(item("show", "Open Tolm"));
    TrayRow prefs = item("desktop_preferences", "Preferences\u2026");
    prefs.accelerator = "Ctrl+,";
    rows.push_back(std::move(prefs));
    rows.push_back(item("settings", "Account settings\u2026"));
    rows.push_back(item("app_version", "Tolm v" + env.version, false));
    rows.insert(rows.end(), env.update_rows.begin(), env.update_rows.end());
    rows.push_back(separator());
    TrayRow quit_row = item("quit", "Quit Tolm");
    quit_row.accelerator = "Ctrl+Q";
    rows.push_back(std::move(quit_row));
    return rows;
}

namespace {

std::vector<platform::tray::MenuItem> menu_items(const std::vector<TrayRow>& rows) {
    std::vector<platform::tray::MenuItem> items;
    items.reserve(rows.size());
    for (const TrayRow& row : rows) {
        platform::tray::MenuItem m;
        // A separator goes over as an item with every field at its default.
        if (!row.separator) {
            m.id = row.id;
            m.label = row.label;
            m.enabled = row.enabled;
            m.accelerator = row.accelerator.value_or("");
            // A row is checkable when checked holds a value, so false still makes an unticked
            // checkable row and an absent value a plain one.
            m.checkable = row.checked.has_value();
            m.checked = row.checked.value_or(false);
        }
        items.push_back(std::move(m));
    }
    return items;
}

}  // namespace

std::expected<void, std::string> install_tray_menu(platform::App& app, const TrayView& view) {
    const auto& provide = services(app).update_rows;
    RowsEnv env{provide ? provide(app) : std::vector<TrayRow>{}, TOLM_VERSION,
                new_note_hotkey_live(app).load()};
    // No tray icon counts as success, because there is no menu to set.
    if (!platform::tray::exists()) return {};
    return platform::tray::set_menu(menu_items(tray_rows(view, env)));
}

void install_tray_menu_on_main(platform::App& app, TrayView view) {
    // The view moves into the posted task, so the menu shows the state as it was when posted,
    // whatever is pushed before the task runs. A failure to set the menu is dropped.
    app.post_main([&app, view = std::move(view)] { (void)install_tray_menu(app, view); });
}

void refresh_tray_menu(platform::App& app) {
    if (!app.is_managed<SharedTrayState>()) return;
    TrayView view;
    {
        // The lock covers only the copy; building and installing happen after it is released.
        auto state = lock_recover(app.state<SharedTrayState>());
        view = state->view_at(clock::now_ms());
    }
    install_tray_menu_on_main(app, std::move(view));
}

TrayServices& services(platform::App& app) { return *app.managed<TrayServices>(); }

// Maps a row id to what a click does and touches nothing itself; handle_tray_menu_event carries
// out the result. Fixed ids are compared whole before the prefixes are tried.
TrayAction tray_action(std::string_view id) {
    using N = TrayAction::Native;
    TrayAction a;
    // Events bring the main window forward unless told otherwise, as for settings and for joining
    // with notes.
    auto event = [&a](const char* name, Json payload = nullptr, bool show = true) {
        a.event = name;
        a.payload = std::move(payload);
        a.show_main_first = show;
    };
    if (id == "quit") {
        a.native = N::Quit;
    } else if (id == "show" || id == "sign_in") {
        // Raising the window is the whole action; no event is sent.
        a.show_main_first = true;
    } else if (id == "new_note") {
        event("tray-new-note");
    } else if (id == "settings") {
        event("tray-open-settings", nullptr, false);
    } else if (id == "tell_story") {
        event("tray-tell-story");
    } else if (id == "agenda_more") {
        event("tray-open", "home");
    } else if (id == "action_items") {
        event("tray-open", "actions");
    } else if (id == "story_sources") {
        event("story-sources-open");
    } else if (id == "check_updates") {
        a.native = N::CheckUpdates;
        a.show_main_first = true;
    } else if (id == "install_update") {
        a.native = N::InstallUpdate;
        a.show_main_first = true;
    } else if (id == "restart_to_update") {
        a.native = N::RestartToUpdate;
    } else if (id == "tray_recording") {
        event("tray-open-recording");
    } else if (id == "save_story_seed") {
        event("tray-save-story-seed");
    } else if (id == "hide_screenshare") {
        a.native = N::HideScreenshare;
    } else if (id == "desktop_preferences") {
        event("tray-open-desktop-preferences");
    } else {
        auto rest = [id](std::string_view prefix) {
            // Removes the prefix as often as it repeats at the front: "meeting:meeting:7" gives
            // "7".
            std::string_view s = id.substr(prefix.size());
            while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
            return std::string(s);
        };
        if (id.starts_with("meeting:")) {
            a.item_id = rest("meeting:");
            event("tray-open-meeting", a.item_id);
        } else if (id.starts_with("now:")) {
            a.item_id = rest("now:");
            event("tray-now-meeting", a.item_id);
        } else if (id.starts_with("join:")) {
            // "joinrec:m1" does not match the "join:" test, because the colon is part of the
            // prefix.
            a.item_id = rest("join:");
            a.native = N::Join;
        } else if (id.starts_with("joinrec:")) {
            a.item_id = rest("joinrec:");
            // Both parts are set: the link is opened natively and the event goes out as well,
            // without raising the main window.
            a.native = N::Join;
            event("tray-join-meeting", a.item_id, false);
        } else {
            // Ids with no action end here, such as the group headers and the version row.
            a.ignored = true;
        }
    }
    return a;
}

void open_tray_join_url(platform::App& app, const std::string& item_id) {
    std::optional<std::string> url;
    if (app.is_managed<SharedTrayState>()) {
        // The link is looked up at the time of the click, so a newer agenda supplies its own link,
        // and an item that has since gone opens nothing. The lock is released before the link is
        // queued.
        auto state = lock_recover(app.state<SharedTrayState>());
        for (const AgendaItem& a : state->agenda) {
            if (a.id == item_id) {
                url = a.join_url;
                break;
            }
        }
    }
    // The launcher is given a moment to refuse the link: on the link
    // queue, never the main thread.
    const auto& open = services(app).open_call_link;
    // The task owns copies of the opener and the link, since it may run after this function has
    // returned. A false result from spawn_link is only logged.
    if (url && joinable(*url) && open &&
        !platform::runtime::spawn_link([open, u = *url] { open(u); }))
        std::fprintf(stderr, "[tolm] could not open a link: %s\n", platform::opener::kBusyText);
}

void handle_tray_menu_event(platform::App& app, const std::string& id) {
    using N = TrayAction::Native;
    const TrayAction a = tray_action(id);
    if (a.ignored) return;
    // The order is fixed: the window is raised first, then the native action runs, then the event
    // is emitted. Quitting returns early and emits nothing.
    if (a.show_main_first) main_window::show_main_window(app);
    switch (a.native) {
        case N::None:
            break;
        case N::Quit:
            quit::request_quit(app);
            return;
        case N::CheckUpdates:
        case N::InstallUpdate:
        case N::RestartToUpdate:
            // Without a registered update_action the click does nothing more than raise the
            // window, where the action asks for that.
            if (const auto& act = services(app).update_action) act(app, a.native);
            break;
        case N::HideScreenshare:
            // No row offers it on this desktop; a stray click changes nothing.
            break;
        case N::Join:
            open_tray_join_url(app, a.item_id);
            break;
    }
    // A "joinrec:" click arrives here after its link was handled and sends its event whether or
    // not a link was opened.
    if (a.event) (void)app.emit(*a.event, a.payload);
}

std::string tray_icon_file(const std::optional<std::filesystem::path>& data_dir,
                           const std::optional<std::string>& png) {
    if (!data_dir || !png) return {};
    const auto dir = *data_dir / "icons";
    const auto file = dir / "tolm-desktop.png";
    // Nothing of ours writes a cache there; a fifo or a link in its place
    // would hold the main thread in the icon code's open for good.
    const auto cache = dir / "icon-theme.cache";
    struct stat st {};
    // lstat looks at the entry itself, so a link counts as not regular even when it points to a
    // regular file. A regular cache file is left in place.
    if (::lstat(cache.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::error_code ec;
        std::filesystem::remove_all(cache, ec);
        // If the entry cannot be removed, no icon path is given, which avoids the blocking open
        // described above.
        if (ec) return {};
    }
    // Only a file of the image's size can match it: a larger one is not read.
    if (auto held = fsutil::read_plain_file(file, png->size(), true); held && *held == *png)
        return file.string();
    // Reached only when the stored image is missing or differs, so an unchanged icon costs no
    // write. An empty result means that no usable file could be provided.
    if (auto made = fsutil::ensure_private_dir(dir); !made) return {};
    if (auto written = fsutil::write_file_atomic(file, *png); !written) return {};
    return file.string();
}

}  // namespace tolm::tray_menu
