/*
 * Drives the pill window through its life on a fake layer: built, docked, shown, resized, watched
 * and closed. The fake pill logs its moves, size changes and shows, so the tests can check their
 * order as well as the final rectangle. Time passes only when a test advances the fake timers,
 * which run the pointer watch and the delayed raise check. The watch is tied to
 * state(app).hover_gen and ends when that number moves on or its window goes away. The last test
 * covers the script that hands a question to a newly built page.
 */
#include "recorder/pill.h"

#include <gtest/gtest.h>

#include "recorder/recorder_state.h"
#include "recorder_fakes.h"

using namespace tolm;
using namespace tolm::recorder;
using namespace std::chrono_literals;
using fakes::FakeApp;
using fakes::FakeLayer;
using fakes::FakePill;
using fakes::FakeTimers;

namespace {

class PillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        layer = std::make_shared<FakeLayer>(app);
        timers = std::make_shared<FakeTimers>();
        app.manage(std::make_shared<Env>(Env{layer, timers}));
        main_win = app.add_window("main");
    }
    void TearDown() override {
        // Stops the watches of this case's windows.
        ++state(app).hover_gen;
    }
    // Looks the pill up afresh on each call, because a case may close one pill and build another.
    // It is null while there is none.
    std::shared_ptr<FakePill> pill() { return layer->live_pill(); }
    // Picks the hover events out of everything emitted, oldest first, so prompts sent in between
    // do not disturb the counts.
    std::vector<platform::Json> hovers() {
        std::vector<platform::Json> out;
        for (auto& e : app.emitted) {
            if (e.name == "recorder-hover") out.push_back(e.payload);
        }
        return out;
    }
    // Pointer over the middle of the pill, or far from it.
    void point_at_pill() {
        auto r = pill()->rect;
        layer->pointer = Point{r.x + r.width / 2, r.y + r.height / 2};
    }
    // Far from a docked pill, which starts at x 1852 on a 1920 px wide monitor.
    void point_away() { layer->pointer = Point{10, 10}; }

    FakeApp app;
    std::shared_ptr<FakeLayer> layer;
    std::shared_ptr<FakeTimers> timers;
    std::shared_ptr<fakes::FakeWindow> main_win;
};

}  // namespace

TEST_F(PillTest, BuiltWithItsSpecDockedBeforeItIsFirstShown) {
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    ASSERT_EQ(layer->built.size(), 1u);
    const auto& spec = layer->built[0];
    EXPECT_EQ(spec.label, "recorder");
    EXPECT_EQ(spec.page, "recorder.html");
    EXPECT_EQ(spec.title, "Recording");
    EXPECT_EQ(spec.size, (Size{84, 106}));
    EXPECT_EQ(spec.init_script, "");
    // Moving comes before showing, so the pill is never seen at the place where it was built.
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"move", "show"}));
    EXPECT_EQ(pill()->rect, (Rect{1920 - 84 + 16, (1080 - 106) / 2.0, 84, 106}));
    EXPECT_TRUE(pill()->visible);
}

TEST_F(PillTest, DockingOverMonitorLayouts) {
    struct Case {
        const char* name;
        std::vector<Monitor> screens;
        bool list_fails, monitor_fails, primary_fails;
        std::optional<Point> want;  // none: left where it was built
    };
    // Only a known list without a close neighbour on the right gives the 16 px hang. In the third
    // case the pill's own monitor cannot be read, so the primary one is used: x is 2560 - 84 + 16
    // = 2492 and y is (1440 - 106) / 2 = 667. The scale of 2 plays no part, as the rectangle is
    // already in logical pixels.
    const Case cases[] = {
        {"neighbour on the right: hang 0",
         {{{0, 0, 1920, 1080}, 1}, {{1920, 0, 1280, 1024}, 1}},
         false,
         false,
         false,
         Point{1920 - 84, 487}},
        {"no monitor list: hang 0",
         {{{0, 0, 1920, 1080}, 1}},
         true,
         false,
         false,
         Point{1920 - 84, 487}},
        {"own monitor unknown: the primary one",
         {{{0, 0, 2560, 1440}, 2}},
         false,
         true,
         false,
         Point{2560 - 84 + 16, 667}},
        {"no monitor at all: stays put",
         {{{0, 0, 1920, 1080}, 1}},
         false,
         true,
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Forgetting the old window makes the next call build a new pill instead of reusing the
        // one from the previous case.
        app.windows.erase("recorder");
        layer->screens = c.screens;
        layer->list_fails = c.list_fails;
        layer->primary_fails = c.primary_fails;
        ASSERT_TRUE(show_recorder_window(app, std::nullopt));
        auto p = pill();
        // This flag belongs to the pill itself, so it can only be set once the pill has been
        // built.
        p->monitor_fails = c.monitor_fails;
        // Undoes the docking that showing already did. A pill that is left alone then stays at 0,
        // 0 with an empty log, which cannot be confused with a docked one.
        p->rect = {0, 0, 84, 106};
        p->log.clear();
        dock_recorder_right(app, *p);
        EXPECT_EQ((Point{p->rect.x, p->rect.y}), c.want.value_or(Point{0, 0})) << c.name;
        EXPECT_EQ(p->log.size(), c.want ? 1u : 0u) << c.name;
    }
}

TEST_F(PillTest, ShowingAnExistingPillRedocksAndPassesTheQuestionOn) {
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    const auto gen = state(app).hover_gen.load();
    pill()->rect = {1400, 300, 506, 424};  // a card is open
    pill()->log.clear();
    const RecordAsk ask{"Record on this computer too?", "The notetaker joins", "Record", "m1:3"};
    ASSERT_TRUE(show_recorder_window(app, ask));
    EXPECT_EQ(layer->built.size(), 1u);
    EXPECT_EQ(state(app).hover_gen.load(), gen);  // no second watch
    EXPECT_EQ(pill()->log, (std::vector<std::string>{"move", "show"}));
    // Docked at its present size, whole on the monitor; the size is the
    // page's business.
    EXPECT_EQ(pill()->rect, (Rect{1920 - 506 + 16, (1080 - 424) / 2.0, 506, 424}));
    // The page of an existing pill is already loaded, so the question reaches it as an event and
    // not through the init script.
    ASSERT_EQ(app.event_names(), std::vector<std::string>{"recorder-prompt"});
    EXPECT_EQ(app.emitted[0].payload.dump(),
              R"({"question":"Record on this computer too?","sub":"The notetaker joins",)"
              R"("take":"Record","key":"m1:3"})");
}

TEST_F(PillTest, ABuildFailureIsReturnedAndStartsNothing) {
    layer->build_fails = true;
    const auto gen = state(app).hover_gen.load();
    EXPECT_EQ(show_recorder_window(app, std::nullopt).error(), "no display");
    EXPECT_EQ(set_recorder_indicator(app, true).error(), "no display");
    // The watch must start only after a successful build. Otherwise a failed attempt would outdate
    // the watch of an earlier window or leave a timer running for no window.
    EXPECT_EQ(state(app).hover_gen.load(), gen);
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(PillTest, ResizingGrowsLeftAroundTheCapsuleAndOnlyWhenNeeded) {
    // Resizing without a pill counts as success, so a page may ask for a size at any time.
    EXPECT_TRUE(set_recorder_size(app, "transcript"));  // no pill: nothing to do
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    auto p = pill();
    const Rect docked = p->rect;
    p->log.clear();

    ASSERT_TRUE(set_recorder_size(app, "transcript"));
    EXPECT_EQ(p->log, (std::vector<std::string>{"size", "move"}));
    EXPECT_EQ(p->rect.width, 506);
    EXPECT_EQ(p->rect.height, 424);
    // Both sums are 1936: 1852 + 84 before and 1430 + 506 after. The vertical centre likewise
    // stays at 540.
    EXPECT_EQ(p->rect.x + p->rect.width, docked.x + docked.width);  // 16 px past the edge
    EXPECT_EQ(p->rect.y + p->rect.height / 2, docked.y + docked.height / 2);

    p->log.clear();
    // The pill already has this size, so it is neither resized nor moved, and the log stays empty.
    ASSERT_TRUE(set_recorder_size(app, "transcript"));
    EXPECT_TRUE(p->log.empty());

    // An unknown name means the capsule size. Growing and shrinking again must end at exactly the
    // docked rectangle, or the pill would creep a little with each use.
    ASSERT_TRUE(set_recorder_size(app, "anything"));
    EXPECT_EQ(p->rect, docked);

    // The present rectangle is needed to work out the new spot, so failing to read it fails the
    // whole resize.
    p->rect_fails = true;
    EXPECT_EQ(set_recorder_size(app, "prompt").error(), "window is gone");
    p->rect_fails = false;
    p->size_fails = true;
    EXPECT_EQ(set_recorder_size(app, "prompt").error(), "cannot resize");
}

TEST_F(PillTest, ResizingNextToASecondMonitorStaysOnItsOwn) {
    // The neighbour starts right at x 1920, so the hang is 0. The right edge stays at 1920 and the
    // grown card does not spill onto the second monitor.
    layer->screens = {{{0, 0, 1920, 1080}, 1}, {{1920, 0, 2560, 1440}, 2}};
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    ASSERT_TRUE(set_recorder_size(app, "transcript"));
    EXPECT_EQ(pill()->rect.x + pill()->rect.width, 1920);
}

TEST_F(PillTest, PointerWatchReportsHoverAndStopsForANewerWindow) {
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    point_away();
    timers->advance(400ms);
    // The watch starts out assuming the pointer is outside, so finding it there is no change and
    // nothing is sent.
    EXPECT_TRUE(hovers().empty());

    point_at_pill();
    timers->advance(80ms);
    ASSERT_EQ(hovers().size(), 1u);
    EXPECT_EQ(hovers()[0].dump(), R"({"inside":true})");

    // Grown for the transcript: its whole area counts, margin included.
    ASSERT_TRUE(set_recorder_size(app, "transcript"));
    // Two pixels inside the corner of the grown window, which lies well outside the area of the
    // capsule. The pointer therefore still counts as inside and no second event follows.
    layer->pointer = Point{pill()->rect.x + 2, pill()->rect.y + 2};
    timers->advance(800ms);
    EXPECT_EQ(hovers().size(), 1u);

    point_away();
    // With a poll every 80 ms, the first one to see the pointer outside comes 80 ms into this
    // step, so only 160 ms have counted by its end. The next 160 ms bring the count to 320 ms,
    // past the 250 ms needed.
    timers->advance(240ms);
    EXPECT_EQ(hovers().size(), 1u);
    timers->advance(160ms);
    ASSERT_EQ(hovers().size(), 2u);
    EXPECT_EQ(hovers()[1].dump(), R"({"inside":false})");

    // A newer generation stops this watch for good.
    ++state(app).hover_gen;
    point_at_pill();
    timers->advance(1s);
    EXPECT_EQ(hovers().size(), 2u);
    // An outdated watch does not start its timer again, so none is left pending.
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(PillTest, PointerWatchEndsWithItsWindowAndTreatsHiddenAsOutside) {
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    point_at_pill();
    timers->advance(80ms);
    ASSERT_EQ(hovers().size(), 1u);
    // The pointer is still over the rectangle, but a hidden pill cannot be hovered. The usual 250
    // ms apply before the change is sent.
    pill()->visible = false;
    timers->advance(400ms);
    ASSERT_EQ(hovers().size(), 2u);
    EXPECT_EQ(hovers()[1]["inside"], false);

    pill()->visible = true;
    pill()->rect_fails = true;  // no answer: skipped, nothing sent
    timers->advance(400ms);
    EXPECT_EQ(hovers().size(), 2u);

    set_recorder_indicator(app, false);
    EXPECT_TRUE(app.windows["recorder"]->closed);
    timers->advance(200ms);
    // The watch notices at its next poll that the window is gone and stops there.
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(PillTest, RaiseCheck) {
    struct Case {
        const char* name;
        bool recording, has_main, minimized, visible, focused, focus_fails;
        bool shown;
    };
    // Something must be recording and a main window must exist, or the pill is not raised. After
    // that, a minimised or hidden main window counts as behind even if it is reported as focused.
    // If the focus cannot be read, the program counts as in front, so the doubt keeps the pill
    // away.
    const Case cases[] = {
        {"main visible and focused", true, true, false, true, true, false, false},
        {"main visible, another application focused", true, true, false, true, false, false, true},
        {"main minimised", true, true, true, true, true, false, true},
        {"main hidden", true, true, false, false, true, false, true},
        {"focus unreadable counts as in front", true, true, false, true, false, true, false},
        {"no main window", true, false, false, true, false, false, false},
        {"nothing records", false, true, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Removes the main window and also the pill raised by the previous case, which would
        // otherwise make the check at 179 ms fail.
        app.windows.clear();
        if (c.has_main) {
            main_win = app.add_window("main");
            main_win->minimized = c.minimized;
            main_win->visible = c.visible;
        }
        layer->focused = c.focused ? "main" : "";
        layer->focus_fails = c.focus_fails;
        app.engine().recording = c.recording;
        raise_pill_if_tolm_behind(app, 180ms);
        // The check runs only once the full 180 ms have passed, so one millisecond earlier there
        // must be no pill.
        timers->advance(179ms);
        EXPECT_FALSE(pill()) << c.name;
        timers->advance(1ms);
        EXPECT_EQ(pill() != nullptr, c.shown) << c.name;
    }
    app.windows.clear();
    EXPECT_TRUE(tolm_is_active_app(app));  // no main window
}

TEST_F(PillTest, WaylandLayerPlacesNothingReadsNoPointerAndStillSizes) {
    // Stands for a layer that cannot place windows or read the pointer. Moves are left out of the
    // log entirely, while size changes and shows still go through.
    layer->places = false;
    layer->pointer = std::nullopt;
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    auto p = pill();
    EXPECT_EQ(p->log, std::vector<std::string>{"show"});
    p->log.clear();
    ASSERT_TRUE(set_recorder_size(app, "transcript"));
    EXPECT_EQ(p->log, std::vector<std::string>{"size"});
    EXPECT_EQ(p->rect, (Rect{0, 0, 506, 424}));
    ASSERT_TRUE(set_recorder_size(app, "pill"));
    // Without a pointer position each poll is unreadable, so even 5 s of watching sends no hover
    // event.
    timers->advance(5s);
    EXPECT_TRUE(hovers().empty());
    ASSERT_TRUE(set_recorder_indicator(app, true));
    EXPECT_EQ(p->log, (std::vector<std::string>{"size", "size", "show"}));
}

TEST_F(PillTest, NoTimerMeansNoWatchButThePillStillShows) {
    // A timer that fails to start costs only the feature that needed it. The call still succeeds,
    // the pill is visible, and stderr names what was dropped.
    timers->fail = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(show_recorder_window(app, std::nullopt));
    raise_pill_if_tolm_behind(app, 180ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[tolm] the pill's pointer watch dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("[tolm] the pill's raise check dropped"), std::string::npos) << err;
    EXPECT_TRUE(pill()->visible);
}

TEST_F(PillTest, InitScriptCarriesTheQuestionExactly) {
    EXPECT_EQ(recorder_init_script(std::nullopt), "");
    // Holds what could break a script if copied in as it is: quotes, a backslash, a closing script
    // tag and U+2028, which older JavaScript treats as a line end inside a string.
    const RecordAsk ask{"Say \"hi\" \\ </script> \u2028 now?", "It's \u00e9t\u00e9", "Go", ""};
    const std::string script = recorder_init_script(ask);
    const std::string head = "window.__TOLM_RECORDER_MODE = 'prompt'; window.__TOLM_RECORD_ASK = ";
    ASSERT_EQ(script.rfind(head, 0), 0u) << script;
    ASSERT_EQ(script.back(), ';');
    // Cuts off the fixed head and the closing semicolon, leaving only the JSON so that it can be
    // parsed and compared with the question.
    const std::string json = script.substr(head.size(), script.size() - head.size() - 1);
    // Nothing in it can end the script or a line early.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // The separator has to arrive as an escape. The parse below shows that the text is still the
    // same afterwards.
    EXPECT_EQ(json.find("\u2028"), std::string::npos);
    auto back = platform::Json::parse(json);
    std::vector<std::string> keys;
    for (auto& [k, v] : back.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"question", "sub", "take", "key"}));
    EXPECT_EQ(back["question"], ask.question);
    EXPECT_EQ(back["sub"], ask.sub);

    // The byte 0xff can never occur in valid UTF-8, so this question cannot be written as JSON.
    // The whole question becomes null, yet the mode is still set and the script stays valid.
    const RecordAsk broken{"bad \xff text", "", "Go", ""};
    EXPECT_EQ(recorder_init_script(broken),
              "window.__TOLM_RECORDER_MODE = 'prompt'; window.__TOLM_RECORD_ASK = null;");
}
