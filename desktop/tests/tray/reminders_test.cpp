/*
 * Exercises meeting reminders without waiting on a clock, since the current time is passed in. A
 * list is pushed with set_meeting_reminders, and tick_store then reports which reminders to show,
 * whether the list is stale and what the tray title reads. Ids that have fired are remembered in
 * the store and, when it has a path, in a file that load_fired reads after a restart. Further
 * tests cover decoding a reminder from JSON and the wording of the title.
 */
#include "tray/reminders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fsutil.h"
#include "planted.h"
#include "temp_dir.h"

namespace tolm::reminders {
namespace {

using Json = nlohmann::ordered_json;
// Times in the tick and title tests are this value plus an offset in milliseconds, so results do
// not depend on when the tests run.
constexpr std::int64_t T0 = 1'800'000'000'000;  // a fixed "now"

// An end of 0 stands for a meeting without a known end, which the title tests treat differently
// from one with a real end.
MeetingReminder at(std::string id, std::int64_t start, std::int64_t end = 0,
                   std::string title = "Standup") {
    MeetingReminder r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.body = "Starting now.";
    r.starts_at_ms = start;
    r.ends_at_ms = end;
    return r;
}

std::vector<std::string> ids(const std::vector<MeetingReminder>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

TEST(ReminderTick, DueWindowIsSixtySecondsEitherSideInclusive) {
    struct Case {
        std::int64_t start_offset;
        bool fires;
    };
    // Both limits belong to the window: a start 60'000 ms ahead or behind fires, and one
    // millisecond more on either side does not.
    const Case cases[] = {
        {60'000, true}, {60'001, false}, {0, true}, {-60'000, true}, {-60'001, false}};
    for (const auto& c : cases) {
        // A new store for each case is needed because the id "m" would count as fired after the
        // first one.
        ReminderStore s;
        set_meeting_reminders(s, {at("m", T0 + c.start_offset)}, T0);
        EXPECT_EQ(tick_store(s, T0, true).to_show.size(), c.fires ? 1u : 0u) << c.start_offset;
    }
}

TEST(ReminderTick, FiresOnceAcrossRepushesAndRestarts) {
    testing::TempDir dir;  // scaffolding from support/
    const auto path = dir.path / kFiredFile;
    ReminderStore s;
    // With a path set, the tick also writes the fired ids to disk, which the restart below depends
    // on.
    s.fired_path = path;
    set_meeting_reminders(s, {at("m", T0 + 30'000), at("m", T0 + 40'000), at("n", T0 + 10'000)},
                          T0);
    EXPECT_EQ(ids(tick_store(s, T0, true).to_show), (std::vector<std::string>{"m", "n"}))
        << "a repeated id in one push fires once";
    // The meeting is now 10 seconds ahead and so still due; only the memory of its id keeps it
    // from firing again after the new push.
    set_meeting_reminders(s, {at("m", T0 + 30'000)}, T0 + 20'000);
    EXPECT_TRUE(tick_store(s, T0 + 20'000, true).to_show.empty());

    // A restart: the file holds both ids.
    ReminderStore again;
    again.fired_path = path;
    // The fired ids have to be loaded before the tick. At this time "m" began 10 seconds ago and
    // "n" 30 seconds ago, so both are within the window and would fire again without them.
    again.fired = load_fired(path, T0 + 40'000);
    set_meeting_reminders(again, {at("m", T0 + 30'000), at("n", T0 + 10'000)}, T0 + 40'000);
    EXPECT_TRUE(tick_store(again, T0 + 40'000, true).to_show.empty());
}

TEST(ReminderTick, FiredEntriesExpireAfterADay) {
    ReminderStore s;
    // The map goes from id to a time in milliseconds. An entry exactly kFiredKeepMs old is kept,
    // and one a millisecond older is dropped.
    s.fired = {{"old", T0 - kFiredKeepMs - 1}, {"edge", T0 - kFiredKeepMs}};
    set_meeting_reminders(s, {}, T0);
    tick_store(s, T0, true);
    EXPECT_FALSE(s.fired.contains("old"));
    EXPECT_TRUE(s.fired.contains("edge"));
}

TEST(ReminderTick, StaleListFiresNothingAndHasNoTitle) {
    ReminderStore s;
    auto never = tick_store(s, T0, true);
    EXPECT_TRUE(never.stale) << "never pushed";
    // The meeting starts at the very moment of the tick, so it is due and its age cannot be why it
    // stays silent; only the age of the push is being tested.
    set_meeting_reminders(s, {at("m", T0 + kStaleAfterMs)}, T0);
    auto edge = tick_store(s, T0 + kStaleAfterMs, true);
    EXPECT_FALSE(edge.stale);
    EXPECT_EQ(edge.to_show.size(), 1u);
    EXPECT_TRUE(edge.title.has_value());
    ReminderStore late;
    // The start moves along with the tick, so the meeting is again due, but the push is now one
    // millisecond too old and both the reminder and the title are held back.
    set_meeting_reminders(late, {at("m", T0 + kStaleAfterMs + 1)}, T0);
    auto after = tick_store(late, T0 + kStaleAfterMs + 1, true);
    EXPECT_TRUE(after.stale);
    EXPECT_TRUE(after.to_show.empty());
    EXPECT_FALSE(after.title.has_value());
}

TEST(ReminderTick, NoDataFolderStillFires) {
    ReminderStore s;  // no fired_path
    set_meeting_reminders(s, {at("m", T0)}, T0);
    EXPECT_EQ(tick_store(s, T0, true).to_show.size(), 1u);
}

TEST(ReminderFile, LoadToleratesAnythingAndWritesCompactJson) {
    testing::TempDir dir;
    const auto path = dir.path / kFiredFile;
    // An empty file, broken JSON, an array instead of an object, and values that are text or a
    // fraction all load as an empty map rather than an error.
    for (const char* text : {"", "not json", "[1,2]", R"({"a":"x"})", R"({"a":1.5})"}) {
        std::ofstream(path) << text;
        EXPECT_TRUE(load_fired(path, T0).empty()) << text;
    }
    EXPECT_TRUE(load_fired(dir.path / "missing.json", T0).empty());
    ReminderStore s;
    s.fired_path = path;
    set_meeting_reminders(s, {at("m", T0)}, T0);
    tick_store(s, T0, true);
    auto text = fsutil::read_file(path);
    ASSERT_TRUE(text);
    // T0 is both the meeting's start and the time of the tick here. The file holds one object from
    // id to integer, without blanks or a final newline.
    EXPECT_EQ(*text, R"({"m":)" + std::to_string(T0) + "}");
}

TEST(ReminderFile, APlantedFileReadsAsNothingAtOnce) {
    for (auto p : testing::kPlantedOrHuge) {
        testing::TempDir dir;
        const auto path = dir.path / kFiredFile;
        const auto fifo = testing::plant(p, path);
        // The result is the same empty map as for a missing file; the time limit catches a read
        // that would hang on what was planted.
        auto fired = testing::answers_within_a_second([&] { return load_fired(path, T0); }, fifo,
                                                      testing::planted_name(p));
        EXPECT_TRUE(fired.empty()) << testing::planted_name(p);
    }
}

TEST(ReminderDecoding, ObjectsAndArrays) {
    struct Case {
        const char* text;
        bool ok;
    };
    // An object is read by name and unknown keys are ignored. An array is read by position and
    // needs the four required values, with up to three optional ones after them, so three or eight
    // elements fail. Types are strict: "5", 5.5, a null title and 1 for a boolean are refused.
    const Case cases[] = {
        {R"({"id":"m","title":"T","body":"B","starts_at_ms":5})", true},
        {R"({"id":"m","title":"T","body":"B","starts_at_ms":5,"ends_at_ms":0,"join_url":"","notetaker":true,"x":1})",
         true},
        {R"(["m","T","B",5])", true},
        {R"(["m","T","B",5,6,"https://x",false])", true},
        {R"(["m","T","B"])", false},
        {R"(["m","T","B",5,6,"u",false,1])", false},
        {R"({"id":"m","title":"T","starts_at_ms":5})", false},
        {R"({"id":"m","title":"T","body":"B","starts_at_ms":"5"})", false},
        {R"({"id":"m","title":"T","body":"B","starts_at_ms":5.5})", false},
        {R"({"id":"m","title":null,"body":"B","starts_at_ms":5})", false},
        {R"({"id":"m","title":"T","body":"B","starts_at_ms":5,"notetaker":1})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_reminder(Json::parse(c.text)).has_value(), c.ok) << c.text;
    }
    // The values differ from the defaults, so a position read into the wrong field, or skipped,
    // would show.
    auto r = decode_reminder(Json::parse(R"(["m","T","B",5,6,"https://x",true])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ends_at_ms, 6);
    EXPECT_EQ(r->join_url, "https://x");
    EXPECT_TRUE(r->notetaker);
}

TEST(TrayTitle, CountdownTable) {
    struct Case {
        const char* name;
        std::vector<MeetingReminder> list;
        std::int64_t now;
        std::optional<std::string> want;
    };
    const std::string name23(23, 'x');
    // Minutes round up, so 90 s reads as 2m, while 30 s already reads as now; 65 minutes become 1h
    // 5m and a zero minute part is dropped. Without an end a started meeting leaves after
    // kNoEndMs; with one it stays until the end, but not past kMaxLiveMs from its start. The
    // 23-character title comes out as its first 20 letters and an ellipsis, without the blank that
    // follows them.
    const Case cases[] = {
        {"41 minutes", {at("m", T0 + 41 * 60'000)}, T0, "Standup · in 41m"},
        {"90 s rounds up", {at("m", T0 + 90'000)}, T0, "Standup · in 2m"},
        {"30 s is now", {at("m", T0 + 30'000)}, T0, "Standup · now"},
        {"started is now", {at("m", T0 - 60'000)}, T0, "Standup · now"},
        {"an hour and five", {at("m", T0 + 65 * 60'000)}, T0, "Standup · in 1h 5m"},
        {"two hours", {at("m", T0 + 120 * 60'000)}, T0, "Standup · in 2h"},
        {"exactly 12 h shows", {at("m", T0 + kMaxLiveMs)}, T0, "Standup · in 12h"},
        {"12 h and 1 ms does not", {at("m", T0 + kMaxLiveMs + 1)}, T0, std::nullopt},
        {"no end leaves after 2 minutes", {at("m", T0 - kNoEndMs)}, T0, std::nullopt},
        {"no end, just before", {at("m", T0 - kNoEndMs + 1)}, T0, "Standup · now"},
        {"an end keeps it on", {at("m", T0 - 3'600'000, T0 + 1)}, T0, "Standup · now"},
        {"never past 12 hours", {at("m", T0 - kMaxLiveMs, T0 + 3'600'000)}, T0, std::nullopt},
        {"equal starts: the first wins",
         {at("a", T0 + 60'000, 0, "First"), at("b", T0 + 60'000, 0, "Second")},
         T0,
         "First · in 1m"},
        {"earliest start wins",
         {at("a", T0 + 600'000, 0, "Later"), at("b", T0 + 60'000, 0, "Sooner")},
         T0,
         "Sooner · in 1m"},
        {"23 characters are cut",
         {at("m", T0 + 60'000, 0, "abcdefghijklmnopqrst uv")},
         T0,
         "abcdefghijklmnopqrst… · in 1m"},
        {"22 characters stay",
         {at("m", T0 + 60'000, 0, std::string(22, 'y'))},
         T0,
         std::string(22, 'y') + " · in 1m"},
        {"blank title", {at("m", T0 + 60'000, 0, "   ")}, T0, " · in 1m"},
        {"empty list", {}, T0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_tray_title(c.list, false, true, c.now), c.want) << c.name;
    }
    // The same meeting would read "in 1m"; either flag alone is enough to suppress it.
    EXPECT_FALSE(shown_tray_title({at("m", T0 + 60'000)}, true, true, T0)) << "stale";
    EXPECT_FALSE(shown_tray_title({at("m", T0 + 60'000)}, false, false, T0)) << "switched off";
    // A blank title leaves the separator with a space in front, which menu_bar_text trims. Having
    // no title becomes an empty string.
    EXPECT_EQ(menu_bar_text(std::string(" · in 1m")), "· in 1m");
    EXPECT_EQ(menu_bar_text(std::nullopt), "");
}

}  // namespace
}  // namespace tolm::reminders
