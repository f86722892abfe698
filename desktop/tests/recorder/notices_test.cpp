/*
 * Follows a capture problem from the text a page sends to the notice a user sees. The first tests
 * take the parts alone: cleaning the text, then the book that admits keys, spaces notices out and
 * remembers what was shown. The flow tests join that book to fake timers, focus and a recording
 * notifier, where a notice waits for its delay, for the program to leave the front and for its
 * turn. The remaining tests cover the wording of the other recording notices and the search for a
 * sound settings program.
 */
#include "recorder/notices.h"

#include <gtest/gtest.h>

#include "recorder/capture_problems.h"
#include "recorder/pill.h"
#include "recorder/recorder_state.h"
#include "recorder_fakes.h"

using namespace tolm;
using namespace tolm::recorder;
using namespace std::chrono_literals;
using fakes::FakeApp;
using fakes::FakeLayer;
using fakes::FakeTimers;
using Kind = CaptureProblems::Due::Kind;

TEST(CaptureProblemCopy, CleansAndCutsByCharacters) {
    struct Case {
        std::string in;
        std::size_t chars;
        std::string want;
    };
    std::string accents;
    // Each of these characters takes two bytes in UTF-8, so cutting at 80 characters must leave
    // 160 bytes. A cut by bytes would leave only 40 characters.
    for (int i = 0; i < 100; ++i) accents += "\u00e9";
    // Runs of white space and control characters shrink to one space and the ends are trimmed
    // before the cut. Nothing is trimmed after it, so "ab  cdef" first becomes "ab cdef" and its
    // first three characters are "ab " with the space kept.
    const Case cases[] = {
        {"  No audio\tfrom  your\r\nmic  ", 80, "No audio from your mic"},
        {"\t\n\r \x0b\x0c", 80, ""},
        {"bell\x07here", 80, "bell here"},
        {"del\x7fhere", 80, "del here"},
        {"next\u0085line", 80, "next line"},                   // a C1 control
        {"wide\u3000space\u00a0nbsp", 80, "wide space nbsp"},  // Unicode white space
        {accents, 80, accents.substr(0, 160)},
        {"abcdef", 3, "abc"},
        {"ab  cdef", 3, "ab "},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_problem_copy(c.in, c.chars), c.want) << c.in;
}

TEST(CaptureProblemsBook, AdmitsOncePerKeyAtMostEightWaiting) {
    CaptureProblems p;
    EXPECT_FALSE(p.admit(""));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(p.admit("k" + std::to_string(i)));
    EXPECT_FALSE(p.admit("k8"));  // full
    EXPECT_FALSE(p.admit("k3"));  // already waiting
    // Clearing a waiting key frees its place among the eight, so the key refused a moment ago now
    // gets in.
    p.clear("k3");
    EXPECT_TRUE(p.admit("k8"));
}

TEST(CaptureProblemsBook, ThirtySecondsBetweenNoticesAndTwoHundredRecentKeys) {
    CaptureProblems p;
    const auto t0 = CaptureProblems::Clock::time_point{} + 1h;
    auto a = *p.admit("a");
    auto b = *p.admit("b");
    EXPECT_EQ(p.take_due("a", a, t0).kind, Kind::ShowNow);
    // Ten of the thirty seconds since the last notice have passed, which leaves 20 s. A Wait
    // answer keeps the entry and its id in the book, so the same id can be tried again later.
    auto due = p.take_due("b", b, t0 + 10s);
    EXPECT_EQ(due.kind, Kind::Wait);
    EXPECT_EQ(due.wait, 20s);
    // An id that does not match is told Gone, but the real entry stays: the next line still shows
    // it.
    EXPECT_EQ(p.take_due("b", b + 1, t0 + 30s).kind, Kind::Gone);  // not its id
    EXPECT_EQ(p.take_due("b", b, t0 + 30s).kind, Kind::ShowNow);
    EXPECT_EQ(p.take_due("b", b, t0 + 90s).kind, Kind::Gone);  // shown already

    EXPECT_FALSE(p.admit("a"));  // shown: never again while recent
    auto t = t0 + 100s;
    for (int i = 0; i < 199; ++i) {
        auto id = *p.admit("other" + std::to_string(i));
        // Exactly 30 s after the previous notice is enough, so each of these shows at its first
        // try.
        t += 30s;
        ASSERT_EQ(p.take_due("other" + std::to_string(i), id, t).kind, Kind::ShowNow);
    }
    // With "a", "b" and the 199 others, 201 keys have been shown. The oldest, "a", is dropped to
    // keep 200.
    EXPECT_EQ(p.recent.size(), 200u);
    EXPECT_FALSE(p.admit("b"));  // still among the last 200
    EXPECT_TRUE(p.admit("a"));   // pushed out by the 201st
}

namespace {

// Starts each case in the state where a due notice may show: something is recording and the main
// window has no focus. A test then takes one of these away to see the notice held or dropped.
class NoticeFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        *lock_recover(state(app).capture_problems) = CaptureProblems{};
        layer = std::make_shared<FakeLayer>(app);
        timers = std::make_shared<FakeTimers>();
        app.manage(std::make_shared<Env>(Env{layer, timers}));
        notifier.install(app);
        app.add_window("main");
        layer->focused = "";
        app.engine().recording = true;
    }
    // Goes through the notifier's wait, for a notice that should arrive. Use shown_now to check
    // that none did, as it only counts what is there already.
    std::size_t shown_after(std::size_t n) { return notifier.wait(n).size(); }
    std::size_t shown_now() {
        std::lock_guard lock(notifier.m);
        return notifier.shown.size();
    }

    FakeApp app;
    std::shared_ptr<FakeLayer> layer;
    std::shared_ptr<FakeTimers> timers;
    fakes::RecordingNotifier notifier;
};

}  // namespace

TEST_F(NoticeFlowTest, ShownOnceAfterItsDelayCappedAtFiveMinutes) {
    notify_capture_problem(app, "silence:1", "  No audio\n", "Check your\tmic", 400);
    // The 400 s asked for are cut to 300 s, so nothing shows at 299 s and the notice comes one
    // second later.
    timers->advance(299s);
    EXPECT_EQ(shown_now(), 0u);
    timers->advance(1s);
    auto shown = notifier.wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"No audio", "Check your mic"}));

    notify_capture_problem(app, "silence:1", "No audio", "", 0);  // shown already
    timers->advance(1h);
    EXPECT_EQ(shown_now(), 1u);
    // A key that was shown is refused before a timer is started, so no timer is left over even
    // after the hour.
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(NoticeFlowTest, WaitsWhileTheProgramIsInFront) {
    layer->focused = "main";
    notify_capture_problem(app, "warning:x:1", "Transcript stopped", "body", std::nullopt);
    timers->advance(60s);
    EXPECT_EQ(shown_now(), 0u);
    // The key is still waiting, so this second request is refused and does not replace the text.
    // That is why the first title is the one shown.
    notify_capture_problem(app, "warning:x:1", "Again", "ignored while it waits", 0);
    layer->focused = "";
    // A held notice keeps being looked at again, and one such look falls within these 5 s.
    timers->advance(5s);
    auto shown = notifier.wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Transcript stopped");
}

TEST_F(NoticeFlowTest, TwoDueAtOnceAreThirtySecondsApart) {
    notify_capture_problem(app, "a", "First", "", 0);
    notify_capture_problem(app, "b", "Second", "", 0);
    // Moving the clock by nothing still runs timers that are already due, which a delay of 0
    // needs.
    timers->advance(0ms);
    EXPECT_EQ(shown_after(1), 1u);
    // Whichever notice came second was told to wait 30 s, so 29 s must show nothing new.
    timers->advance(29s);
    EXPECT_EQ(shown_now(), 1u);
    timers->advance(1s);
    EXPECT_EQ(shown_after(2), 2u);
}

TEST_F(NoticeFlowTest, DroppedWhenTheCaptureEndsOrItIsWithdrawnOrNoTimerStarts) {
    notify_capture_problem(app, "a", "Ends", "", 10);
    // Recording is looked at when the delay runs out, not only when the notice is requested.
    // Turning it back on afterwards does not bring the dropped notice back.
    app.engine().recording = false;
    timers->advance(10s);
    app.engine().recording = true;

    notify_capture_problem(app, "b", "Withdrawn", "", 10);
    clear_capture_problem(app, "b");
    timers->advance(10s);

    // When no timer can be started, the entry has to leave the book again, or its key would stay
    // waiting with nothing to release it. The failure is only reported on stderr.
    timers->fail = true;
    testing::internal::CaptureStderr();
    notify_capture_problem(app, "c", "No timer", "", 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[tolm]"), std::string::npos);
    timers->fail = false;
    timers->advance(1min);

    EXPECT_EQ(shown_now(), 0u);
    EXPECT_TRUE(lock_recover(state(app).capture_problems)->waiting.empty());
    // A withdrawn key is not burnt: asked again, it shows.
    notify_capture_problem(app, "b", "Withdrawn", "", 0);
    timers->advance(0ms);
    EXPECT_EQ(shown_after(1), 1u);
}

TEST_F(NoticeFlowTest, GivesUpTwoHoursAfterItsDelay) {
    layer->focused = "main";
    notify_capture_problem(app, "a", "Stuck in front", "", 0);
    timers->advance(2h);
    // By now both conditions for showing are met again, so only the two-hour limit explains why
    // nothing appears.
    layer->focused = "";
    timers->advance(10s);
    EXPECT_EQ(shown_now(), 0u);
    EXPECT_TRUE(lock_recover(state(app).capture_problems)->waiting.empty());
}

TEST_F(NoticeFlowTest, EmptyTitleOrKeyAsksNothing) {
    // The title is checked after cleaning, so one made only of white space counts as empty.
    notify_capture_problem(app, "a", "\t\r\n", "body", 0);
    notify_capture_problem(app, "", "Title", "body", 0);
    EXPECT_TRUE(lock_recover(state(app).capture_problems)->waiting.empty());
    EXPECT_EQ(timers->pending(), 0u);
}

TEST(RecordingNotifications, TextsThroughTheNotifier) {
    FakeApp app;
    fakes::RecordingNotifier notifier;
    notifier.install(app);
    notify_record_failed(app, "m1", "  Weekly sync ");
    notify_record_failed(app, "m1", "   ");
    // The flag picks between "Notes saved" and "Notes kept on this computer". Names are trimmed. A
    // blank first name becomes "Your notes", and a blank second name drops the sentence about what
    // is being noted now.
    notify_recording_switched(app, "m2", " Standup ", " Design review ", true);
    notify_recording_switched(app, "m2", "", "", true);
    notify_recording_switched(app, "m2", "Standup", "Design review", false);
    notify_recording_switched(app, "m2", " ", "  ", false);
    auto shown = notifier.wait(6);
    // Both lists are sorted so that the test does not depend on the order in which the notices
    // arrive.
    std::sort(shown.begin(), shown.end());
    std::vector<std::pair<std::string, std::string>> want{
        {"Couldn't start recording", "Weekly sync: open Tolm to try again."},
        {"Couldn't start recording", "Open Tolm to try again."},
        {"Notes saved", "Standup: writing them up. Now taking notes on Design review."},
        {"Notes saved", "Your notes: writing them up."},
        {"Notes kept on this computer",
         "Standup is safe on this computer and syncs when you reopen Tolm online. Now taking "
         "notes on Design review."},
        {"Notes kept on this computer",
         "Your notes is safe on this computer and syncs when you reopen Tolm online."},
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shown, want);
}

TEST(SoundInputSettings, FirstProgramThatStartsWins) {
    std::vector<std::string> tried;
    // Builds a starter that fails until attempt number works_from and notes each command line it
    // was given. The inner lambda copies works_from because the parameter is gone once the outer
    // call returns, while tried outlives both.
    auto starter = [&](int works_from) {
        return
            [&, works_from](const tolm::child::Command& c) -> std::expected<void, std::error_code> {
                std::string line = c.program;
                for (auto& a : c.args) line += " " + a;
                tried.push_back(line);
                if (static_cast<int>(tried.size()) >= works_from) return {};
                return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
            };
    };
    EXPECT_TRUE(open_sound_input_settings(starter(3)));
    EXPECT_EQ(tried, (std::vector<std::string>{"gnome-control-center sound",
                                               "systemsettings kcm_pulseaudio",
                                               "xfce4-settings-manager"}));
    // The length of this list is also the attempt counter, so it must be emptied before the next
    // run.
    tried.clear();
    // The list of programs ends before attempt 99, so each start fails and the caller gets
    // "unsupported". The last one tried is pavucontrol.
    EXPECT_EQ(open_sound_input_settings(starter(99)).error(), "unsupported");
    EXPECT_EQ(tried.back(), "pavucontrol --tab=4");
}
