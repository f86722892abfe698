/*
 * Feeds JSON pushes, made-up timestamps and menu ids to the tray_menu functions and compares the
 * plain values that come back. The decoders turn a push into a typed value or an empty optional,
 * the apply functions write such values into a TrayState and answer the view to draw, and
 * tray_action maps a clicked id to what should follow. The state tests are sequences: a call
 * builds on the TrayState left by the one before it. Time is passed in as a number, so nothing
 * here waits for a clock.
 */
#include <gtest/gtest.h>

#include "tray/tray_menu.h"

namespace tolm::tray_menu {
namespace {

using Json = nlohmann::ordered_json;

TEST(TrayPushes, AgendaItemDecoding) {
    struct Case {
        const char* name;
        Json value;
        bool ok;
        AgendaItem want;
    };
    // Both full encodings must decode to this value. The title has lost its outer spaces while the
    // join address keeps them, and the last flag stays false because neither encoding carries it.
    AgendaItem full{"m1",          "Standup", "9:00", "Today", "zoom",
                    " https://x ", true,      false,  true,    false};
    // Absent keys and a short array fall back to defaults as long as the id is there. A key that
    // is present with the wrong type, null included, rejects the whole item instead of being
    // defaulted.
    const Case cases[] = {
        {"object with every key",
         Json::parse(R"({"id":"m1","title":" Standup ","time":"9:00","group":"Today",
            "app":"zoom","join_url":" https://x ","now":true,"soon":true,"extra":1})"),
         true, full},
        {"array in key order",
         Json::parse(R"(["m1"," Standup ","9:00","Today","zoom"," https://x ",true,false,true])"),
         true, full},
        {"id only", Json::parse(R"({"id":"x"})"), true, AgendaItem{"x"}},
        {"array with the id only", Json::parse(R"(["x"])"), true, AgendaItem{"x"}},
        {"missing id", Json::parse(R"({"title":"t"})"), false, {}},
        {"empty array", Json::array(), false, {}},
        {"null title", Json::parse(R"({"id":"x","title":null})"), false, {}},
        {"number for a text", Json::parse(R"({"id":"x","time":9})"), false, {}},
        {"text for a flag", Json::parse(R"({"id":"x","now":"true"})"), false, {}},
        {"numeric id", Json::parse(R"({"id":7})"), false, {}},
        {"not an object", Json("m1"), false, {}},
    };
    for (const auto& c : cases) {
        auto got = decode_agenda_item(c.value);
        ASSERT_EQ(got.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*got, c.want) << c.name;
        }
    }
}

TEST(TrayPushes, AgendaTextsAreTrimmedAndCutByCharacters) {
    // Trimming comes before cutting, and both work on characters. The ideographic space and the
    // trailing blank go first, leaving 118 + 3 = 121 characters, and the cut at 120 keeps two of
    // the three accented letters. Those take two bytes each, so a cut at 120 bytes would keep only
    // one.
    Json v = {{"id", "x"},
              {"title", "\u3000" + std::string(118, 'a') + "\u00e9\u00e9\u00e9 "},
              {"time", std::string(50, 't')},
              {"group", std::string(45, 'g')},
              {"app", "zoomzoomzoomzoomzoom"}};
    auto got = decode_agenda_item(v);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->title, std::string(118, 'a') + "\u00e9\u00e9");
    EXPECT_EQ(got->time.size(), 40u);
    EXPECT_EQ(got->group.size(), 40u);
    EXPECT_EQ(got->app, "zoomzoomzoomzoom");
}

TEST(TrayPushes, RecordingDecoding) {
    // The result is two optionals deep. A JSON null decodes successfully to "no recording", so the
    // outer one is set and the inner one empty; malformed input leaves the outer one empty.
    EXPECT_EQ(*decode_recording(Json()), std::nullopt);
    auto rec = decode_recording(Json::parse(R"({"title":" Standup ","since":"9:00 ","x":1})"));
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ(**rec, (TrayRecording{"Standup", "9:00", ""}));
    auto arr = decode_recording(Json::parse(R"(["T","9:00","m1"])"));
    ASSERT_TRUE(arr && *arr);
    EXPECT_EQ((*arr)->meeting_id, "m1");
    EXPECT_FALSE(decode_recording(Json::parse(R"({"title":"T"})")));
    EXPECT_FALSE(decode_recording(Json::parse(R"({"since":"9:00"})")));
    EXPECT_FALSE(decode_recording(Json::parse(R"({"title":"T","since":null})")));
}

TEST(TrayState, AgendaPushKeepsTwentyAndStampsFresh) {
    TrayState s;
    s.stale = true;
    std::vector<AgendaItem> items;
    for (int i = 0; i < 25; ++i) items.push_back(AgendaItem{std::to_string(i)});
    auto v = apply_agenda(s, items, 7, std::nullopt, 1'000);
    ASSERT_EQ(s.agenda.size(), 20u);
    EXPECT_EQ(s.agenda.back().id, "19");
    // The count is stored as pushed: the five items dropped from the 25 are not added to the 7.
    EXPECT_EQ(s.more, 7u);
    EXPECT_FALSE(s.signed_in.has_value());
    EXPECT_FALSE(v.stale);
    EXPECT_FALSE(s.stale);
    EXPECT_EQ(s.agenda_pushed_at_ms, 1'000);
    // Leaving out the two optional arguments has different effects: a missing count resets to 0,
    // while a missing sign-in flag leaves the stored one alone.
    apply_agenda(s, {}, std::nullopt, false, 2'000);
    EXPECT_EQ(s.signed_in, false);
    EXPECT_EQ(s.more, 0u);
    apply_agenda(s, {}, std::nullopt, std::nullopt, 3'000);
    EXPECT_EQ(s.signed_in, false) << "an omitted signedIn keeps the last value";
}

TEST(TrayState, RecordingRebuildsOnlyOnChangeAndUsesTheStalenessRule) {
    TrayState s;
    EXPECT_FALSE(apply_recording(s, std::nullopt, 10)) << "clearing an absent row rebuilds nothing";
    // An empty result means nothing to redraw. The row is stored trimmed, which is why the same
    // row without its blanks counts as unchanged below.
    auto first = apply_recording(s, TrayRecording{" T ", "9:00", ""}, 10);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->stale) << "never pushed: stale";
    EXPECT_FALSE(apply_recording(s, TrayRecording{"T", "9:00", ""}, 10))
        << "same row after trimming";
    apply_agenda(s, {}, 0, true, 1'000);
    // Exactly kStaleAfterMs after the push at 1'000 is still fresh; one millisecond later, in the
    // next call, is stale. Recording changes do not renew the agenda's time stamp.
    auto fresh = apply_recording(s, TrayRecording{"T", "9:01", ""}, 1'000 + kStaleAfterMs);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->stale);
    auto late = apply_recording(s, std::nullopt, 1'001 + kStaleAfterMs);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->stale);
}

TEST(TrayState, StalenessRule) {
    // A push time of 0 stands for "never pushed", so it is stale even though only 5 ms separate
    // the two numbers.
    EXPECT_TRUE(is_stale(0, 5));
    EXPECT_FALSE(is_stale(1'000, 1'000 + kStaleAfterMs));
    EXPECT_TRUE(is_stale(1'000, 1'001 + kStaleAfterMs));
    EXPECT_FALSE(is_stale(5'000, 1'000)) << "a push in the future counts as fresh";
    // The true difference does not fit in 64 signed bits. A plain subtraction would overflow,
    // which is undefined behaviour and could come out negative, that is, fresh.
    EXPECT_TRUE(is_stale(INT64_MIN + 1, INT64_MAX)) << "saturating, never wrapping";
}

TEST(TrayActions, Table) {
    using N = TrayAction::Native;
    struct Case {
        std::string id;
        N native;
        bool show;
        std::optional<std::string> event;
        Json payload;
        std::string item;
    };
    // A repeated prefix is stripped as well, so "meeting:meeting:m1" yields m1. A bare "meeting:"
    // is still an action whose payload is an empty string, which differs from the null payload of
    // rows that carry no data. Only "joinrec:" pairs a native action with an event.
    const Case cases[] = {
        {"quit", N::Quit, false, std::nullopt, nullptr, ""},
        {"show", N::None, true, std::nullopt, nullptr, ""},
        {"sign_in", N::None, true, std::nullopt, nullptr, ""},
        {"new_note", N::None, true, "tray-new-note", nullptr, ""},
        {"settings", N::None, false, "tray-open-settings", nullptr, ""},
        {"agenda_more", N::None, true, "tray-open", "home", ""},
        {"action_items", N::None, true, "tray-open", "actions", ""},
        {"story_sources", N::None, true, "story-sources-open", nullptr, ""},
        {"check_updates", N::CheckUpdates, true, std::nullopt, nullptr, ""},
        {"install_update", N::InstallUpdate, true, std::nullopt, nullptr, ""},
        {"restart_to_update", N::RestartToUpdate, false, std::nullopt, nullptr, ""},
        {"tray_recording", N::None, true, "tray-open-recording", nullptr, ""},
        {"desktop_preferences", N::None, true, "tray-open-desktop-preferences", nullptr, ""},
        {"meeting:", N::None, true, "tray-open-meeting", "", ""},
        {"meeting:meeting:m1", N::None, true, "tray-open-meeting", "m1", "m1"},
        {"now:m1", N::None, true, "tray-now-meeting", "m1", "m1"},
        {"join:join:m1", N::Join, false, std::nullopt, nullptr, "m1"},
        {"joinrec:m1", N::Join, false, "tray-join-meeting", "m1", "m1"},
    };
    for (const auto& c : cases) {
        auto a = tray_action(c.id);
        EXPECT_FALSE(a.ignored) << c.id;
        EXPECT_EQ(a.native, c.native) << c.id;
        EXPECT_EQ(a.show_main_first, c.show) << c.id;
        EXPECT_EQ(a.event, c.event) << c.id;
        EXPECT_EQ(a.payload, c.payload) << c.id;
        EXPECT_EQ(a.item_id, c.item) << c.id;
    }
    // Headings and status lines are ignored just like unknown ids, and matching is case-sensitive:
    // "Quit" is not "quit".
    for (const char* id : {"agenda_group:0", "agenda_stale", "agenda_empty", "app_version",
                           "update_status", "nonsense", "Quit"}) {
        EXPECT_TRUE(tray_action(id).ignored) << id;
    }
}

}  // namespace
}  // namespace tolm::tray_menu
