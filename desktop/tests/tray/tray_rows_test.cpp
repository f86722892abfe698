/*
 * Pins the rows of the tray menu. tray_rows takes a TrayView, holding the sign-in state,
 * recording, agenda and story settings, and a RowsEnv with the update rows, version and hotkey,
 * and returns one ordered list: agenda first, then the capture rows, the app and update rows, and
 * quit. The tests change a few fields of a default view, render the rows as strings and compare
 * ids, labels, details and order. The last test covers joinable, the check on a meeting's link
 * that the join rows depend on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/tray_menu.h"
#include "updater/update_state.h"

namespace tolm::tray_menu {
namespace {

using Kind = updater::UpdateState::Kind;

// The update rows as the assembly hands them over from the updater's state.
RowsEnv env(Kind kind = Kind::Idle, std::string version = {}, bool hotkey = false) {
    // These come from the updater's own tray_items and not from hand-written rows, so a label or
    // id changed there shows up in the expectations below.
    std::vector<TrayRow> update_rows;
    for (const auto& item :
         updater::tray_items(updater::UpdateState::of(kind, std::move(version)))) {
        TrayRow row;
        row.id = item.id;
        row.label = item.label;
        row.enabled = item.enabled;
        update_rows.push_back(std::move(row));
    }
    return RowsEnv{std::move(update_rows), "1.46.0", hotkey};
}

// "id|label|detail|enabled|alt" for each row; "---" for a separator.
std::vector<std::string> render(const std::vector<TrayRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (r.separator) {
            out.push_back("---");
            continue;
        }
        // The detail field is written even when empty, while the flags appear only when they
        // apply. An enabled row without detail therefore ends in "|", and a disabled one in
        // "||off".
        out.push_back(r.id + "|" + r.label + "|" + r.detail.value_or("") +
                      (r.enabled ? "" : "|off") + (r.alternate ? "|alt" : ""));
    }
    return out;
}

// The rows up to the first separator after the agenda.
std::vector<std::string> agenda_part(const TrayView& v) {
    auto all = render(tray_rows(v, env()));
    std::vector<std::string> out;
    for (const auto& r : all) {
        // The New meeting row is the first one after the agenda, so its id marks the end whatever
        // the agenda holds.
        if (r.starts_with("new_note|")) break;
        out.push_back(r);
    }
    // Only the separator that divides the agenda from New meeting is dropped; those between groups
    // stay in the result.
    if (!out.empty() && out.back() == "---") out.pop_back();
    return out;
}

// The defaults give a meeting with a link that can be joined and an app key that the menu shows as
// "Zoom", so a test overrides only what it is about.
AgendaItem meeting(std::string id, std::string app = "zoom",
                   std::string url = "https://zoom.us/j/1") {
    AgendaItem a;
    a.id = std::move(id);
    a.title = "Standup";
    a.time = "9:00 – 9:15";
    a.app = std::move(app);
    a.join_url = std::move(url);
    return a;
}

TEST(TrayRows, FirstMenuCatchesUpAndOffersTheCaptureRows) {
    // A default view is signed in, with no recording, an empty agenda and stories off. Being
    // stale, it gets the catching-up row in place of the one for an empty agenda.
    TrayView v;
    v.stale = true;
    EXPECT_EQ(
        render(tray_rows(v, env())),
        (std::vector<std::string>{"agenda_stale|Catching up with your calendar…||off", "---",
                                  "new_note|New meeting|", "action_items|Action items|", "---",
                                  "show|Open Tolm|", "desktop_preferences|Preferences…|",
                                  "settings|Account settings…|", "app_version|Tolm v1.46.0||off",
                                  "check_updates|Check for updates|", "---", "quit|Quit Tolm|"}));
}

TEST(TrayRows, AcceleratorsFollowTheHotkeyAndShowCtrl) {
    TrayView v;
    // A missing id gives an empty row, so comparing its accelerator with the expected text fails
    // the test in the ordinary way.
    auto find = [](const std::vector<TrayRow>& rows, const std::string& id) {
        for (const auto& r : rows)
            if (r.id == id) return r;
        return TrayRow{};
    };
    // Without the hotkey the New meeting row must not advertise a shortcut; with it the row shows
    // the key combination.
    auto without = tray_rows(v, env());
    EXPECT_FALSE(find(without, "new_note").accelerator.has_value());
    auto with = tray_rows(v, env(Kind::Idle, {}, true));
    EXPECT_EQ(find(with, "new_note").accelerator, "Ctrl+Shift+Space");
    EXPECT_EQ(find(with, "desktop_preferences").accelerator, "Ctrl+,");
    EXPECT_EQ(find(with, "quit").accelerator, "Ctrl+Q");
    // No screen-share row on this desktop.
    for (const auto& r : with) {
        EXPECT_NE(r.id, "hide_screenshare");
    }
}

TEST(TrayRows, SignedOutOffersSignInAndADisabledNewMeeting) {
    TrayView v;
    v.signed_in = false;
    // A recording, a meeting and stories are all filled in to show that signing out outweighs
    // them: only the sign-in row and a disabled New meeting come before the second separator.
    v.recording = TrayRecording{"Standup", "9:00", ""};
    v.agenda = {meeting("a")};
    v.stories_on = true;
    auto rows = render(tray_rows(v, env()));
    EXPECT_EQ(rows[0], "sign_in|Sign in to Tolm…|to see your meetings here");
    EXPECT_EQ(rows[1], "---");
    EXPECT_EQ(rows[2], "new_note|New meeting||off");
    EXPECT_EQ(rows[3], "---");
}

TEST(TrayRows, EmptyAgendaIgnoresMore) {
    TrayView v;
    // A count of 4 would normally add a row for more meetings, but with an empty agenda only the
    // disabled "No meetings" row is left.
    v.more = 4;
    EXPECT_EQ(agenda_part(v), std::vector<std::string>{"agenda_empty|No meetings coming up||off"});
}

TEST(TrayRows, StoriesRowsOnlyWithStoriesOn) {
    TrayView v;
    // The story settings are filled in while stories are still off, so the missing rows can only
    // be due to stories_on.
    v.story_seeds_on = true;
    v.story_sources_label = "Sources · 3";
    // Ids are joined with commas so that one search checks both the order of the rows and that
    // nothing stands between them.
    auto ids = [](const TrayView& view) {
        std::string out;
        for (const auto& r : tray_rows(view, env())) out += r.id + ",";
        return out;
    };
    EXPECT_EQ(ids(v).find("tell_story"), std::string::npos);
    EXPECT_EQ(ids(v).find("story_sources"), std::string::npos);
    v.stories_on = true;
    EXPECT_NE(ids(v).find("tell_story,save_story_seed,story_sources,action_items"),
              std::string::npos);
    // A label of blanks counts as none: the sources row goes, and action_items follows
    // save_story_seed directly.
    v.story_sources_label = "   ";
    EXPECT_NE(ids(v).find("save_story_seed,action_items"), std::string::npos);
}

TEST(TrayRows, UpdateRowFollowsTheState) {
    struct Case {
        Kind kind;
        std::string version;
        std::vector<std::string> tail;  // rows between the version row and the separator
    };
    // Checking and downloading keep the check_updates id but disable the row, so it cannot be
    // chosen again while work is under way. Up to date is the one state with two rows, a status
    // and the check. An available or ready version gets an id of its own, and its number goes into
    // the label.
    const Case cases[] = {
        {Kind::Idle, "", {"check_updates|Check for updates|"}},
        {Kind::Checking, "", {"check_updates|Checking for updates…||off"}},
        {Kind::UpToDate, "", {"update_status|Up to date||off", "check_updates|Check for updates|"}},
        {Kind::Available, "1.47.0", {"install_update|Install Tolm 1.47.0…|"}},
        {Kind::Downloading, "1.47.0", {"check_updates|Downloading update…||off"}},
        {Kind::Ready, "1.47.0", {"restart_to_update|Restart to update to 1.47.0|"}},
        {Kind::Unsupported, "", {"check_updates|Check for updates|"}},
    };
    for (const auto& c : cases) {
        auto rows = render(tray_rows(TrayView{}, env(c.kind, c.version)));
        auto at = std::find(rows.begin(), rows.end(), "app_version|Tolm v1.46.0||off");
        ASSERT_NE(at, rows.end());
        // The tail starts just after the version row and leaves out the last two rows, the
        // separator and quit, so what remains is the update rows alone.
        std::vector<std::string> tail(at + 1, rows.end() - 2);
        EXPECT_EQ(tail, c.tail) << static_cast<int>(c.kind);
    }
}

TEST(TrayRows, GroupsGiveOrdinalHeadersAndSeparatorsBetween) {
    TrayView v;
    auto item = [](std::string id, std::string group) {
        AgendaItem a;
        a.id = std::move(id);
        a.title = "M";
        a.group = std::move(group);
        return a;
    };
    // A header appears when the group differs from the one before. The item with an empty group
    // stays under the current header without a separator. "Today" returning after "Tomorrow" gets
    // a second header, and because header ids carry a running number instead of the name, the two
    // stay distinct as 0 and 2.
    v.agenda = {item("1", "Today"), item("2", "Today"), item("3", ""), item("4", "Tomorrow"),
                item("5", "Today")};
    EXPECT_EQ(agenda_part(v),
              (std::vector<std::string>{"agenda_group:0|Today||off", "meeting:1|M|", "meeting:2|M|",
                                        "meeting:3|M|", "---", "agenda_group:1|Tomorrow||off",
                                        "meeting:4|M|", "---", "agenda_group:2|Today||off",
                                        "meeting:5|M|"}));
}

TEST(TrayRows, MoreRowAndUntitledAndUnknownApps) {
    TrayView v;
    AgendaItem blank = meeting("b", "Zoom");  // capitalised: not a known key
    blank.title = "  ";
    blank.time = "";
    v.agenda = {blank};
    v.more = 3;
    auto rows = tray_rows(v, env());
    EXPECT_EQ(rows[0].id, "meeting:b");
    EXPECT_EQ(rows[0].label, "Untitled meeting");
    EXPECT_EQ(rows[0].icon, (RowIcon{RowIcon::Kind::Symbol, "calendar"}));
    // With no time and no known app there is nothing to show, so the detail is absent rather than
    // an empty string.
    EXPECT_FALSE(rows[0].detail.has_value());
    // The link itself could be joined, yet the row straight after the meeting is already the one
    // for more: an unknown app gets no join row on a later meeting.
    EXPECT_EQ(rows[1].id, "agenda_more");
    EXPECT_EQ(rows[1].label, "3 more coming up…");
}

// The Join matrix: recording or not, the item's own state and the link.
TEST(TrayRows, JoinMatrix) {
    struct Case {
        const char* name;
        bool recording;
        // An empty id stands for a recording that belongs to no meeting, such as a private note,
        // so it never counts as recording this one.
        std::string rec_meeting;
        bool now, next, soon, notetaker;
        // The first entry is the main row, and the second its alternate where the text ends in
        // "|alt".
        std::vector<std::string> rows;
    };
    // The usual detail is the time and the app's display name; the action, where there is one,
    // goes in front of it.
    const std::string d = "9:00 – 9:15 · Zoom";
    // For a meeting that is on now or soon, joining is the main row and the notes or open action
    // its alternate; for a later one the order is reversed. The id is joinrec when joining also
    // involves notes and join when it does not, as when this meeting is already being recorded.
    // With a notetaker the label drops "take notes" but the id stays joinrec. While another
    // meeting is recorded, the wording offers to switch notes.
    const Case cases[] = {
        {"idle, now: join and take notes",
         false,
         "",
         true,
         false,
         false,
         false,
         {"joinrec:m|Standup|Join & take notes · " + d,
          "now:m|Standup|Take notes · " + d + "|alt"}},
        {"idle, now, notetaker: join",
         false,
         "",
         true,
         false,
         false,
         true,
         {"joinrec:m|Standup|Join · " + d, "now:m|Standup|Take notes · " + d + "|alt"}},
        {"idle, soon: join, open in tolm",
         false,
         "",
         false,
         false,
         true,
         false,
         {"joinrec:m|Standup|Join & take notes · " + d,
          "meeting:m|Standup|Open in Tolm · " + d + "|alt"}},
        {"idle, later, next: open, join and take notes",
         false,
         "",
         false,
         true,
         false,
         false,
         {"meeting:m|Standup|" + d, "joinrec:m|Join on Zoom & take notes|Standup|alt"}},
        {"idle, later, next, notetaker",
         false,
         "",
         false,
         true,
         false,
         true,
         {"meeting:m|Standup|" + d, "joinrec:m|Join on Zoom|Standup|alt"}},
        {"idle, later, not next: plain join",
         false,
         "",
         false,
         false,
         false,
         false,
         {"meeting:m|Standup|" + d, "join:m|Join on Zoom|Standup|alt"}},
        {"recording this one, now",
         true,
         "m",
         true,
         false,
         false,
         false,
         {"join:m|Standup|Join · " + d, "now:m|Standup|Open in Tolm · " + d + "|alt"}},
        {"recording another, now: switch",
         true,
         "x",
         true,
         false,
         false,
         false,
         {"joinrec:m|Standup|Join & switch notes here · " + d,
          "now:m|Standup|Switch notes here · " + d + "|alt"}},
        {"recording another, next, later",
         true,
         "x",
         false,
         true,
         false,
         false,
         {"now:m|Standup|Switch notes here · " + d,
          "joinrec:m|Join on Zoom & take notes|Standup|alt"}},
        {"recording a private note, later, not next",
         true,
         "",
         false,
         false,
         false,
         false,
         {"meeting:m|Standup|" + d, "join:m|Join on Zoom|Standup|alt"}},
        {"recording this one, later",
         true,
         "m",
         false,
         true,
         false,
         false,
         {"meeting:m|Standup|" + d, "join:m|Join on Zoom|Standup|alt"}},
    };
    for (const auto& c : cases) {
        TrayView v;
        // Title and time are arbitrary, because the recording's own row is cut off before the
        // comparison; only the meeting id affects the rows under test.
        if (c.recording) v.recording = TrayRecording{"Rec", "9:00", c.rec_meeting};
        AgendaItem a = meeting("m");
        a.now = c.now;
        a.next = c.next;
        a.soon = c.soon;
        a.notetaker = c.notetaker;
        v.agenda = {a};
        auto rows = agenda_part(v);
        if (c.recording)
            rows.erase(rows.begin(), rows.begin() + 2);  // the recording row and its separator
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(TrayRows, UnjoinableLinksGiveNoJoinRow) {
    for (std::string url :
         {std::string("HTTPS://zoom.us/j/1"), std::string("https://zoom.us/j/1 2"),
          "https://" + std::string(2041, 'a'), std::string("zoommtg://x")}) {
        TrayView v;
        AgendaItem a = meeting("m", "zoom", url);
        // A meeting that is on now would lead with a join row if its link were accepted. With the
        // link refused, the notes row is the only one left.
        a.now = true;
        v.agenda = {a};
        auto rows = agenda_part(v);
        ASSERT_EQ(rows.size(), 1u) << url;
        EXPECT_TRUE(rows[0].starts_with("now:m|")) << url;
    }
}

TEST(Joinable, Table) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"https://", true},
        {"http://", true},
        {"https://meet.example/abc", true},
        {"https://" + std::string(2040, 'a'), true},
        {"https://" + std::string(2041, 'a'), false},
        {" https://x", false},
        {"Https://x", false},
        {"ftp://x", false},
        {"https://x\ty", false},
        {"https://x\u00a0y", false},
        {"https://x\u3000y", false},
        {"https://x\u0085y", false},
        {"https://x\x7fy", false},
        {"https://x\xc2\x9fy", false},
        {"https://caf\u00e9.example", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinable(c.url), c.ok) << c.url;
    }
}

}  // namespace
}  // namespace tolm::tray_menu
