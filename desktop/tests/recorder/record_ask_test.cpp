/*
 * Drives the recorder's "record this too?" question from asking to closing against a fake app,
 * window layer and clock. A case calls ask_record_meeting, moves FakeTimers forward, then reads
 * the outcome from the live pill, the specs in layer->built or the events in app.emitted. Three
 * spans overlap: the showing comes 1.5 s after the ask, the expiry is counted from the ask, and
 * the 60 s answer deadline is counted from the showing. The Env holding layer and timers has to be
 * managed by the app before the first ask.
 */
#include "recorder/record_ask.h"

#include <gtest/gtest.h>

#include "recorder/pill.h"
#include "recorder/recorder_state.h"
#include "recorder_fakes.h"

using namespace tolm;
using namespace tolm::recorder;
using namespace std::chrono_literals;
using fakes::FakeApp;
using fakes::FakeLayer;
using fakes::FakeTimers;

namespace {

class RecordAskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_record_ask(app);
        layer = std::make_shared<FakeLayer>(app);
        timers = std::make_shared<FakeTimers>();
        app.manage(std::make_shared<Env>(Env{layer, timers}));
        main_win = app.add_window("main");
        // Another application has the focus unless a case says otherwise.
        layer->focused = "";
    }
    void TearDown() override {
        clear_record_ask(app);
        ++state(app).hover_gen;
    }
    // Takes ttl before key for the callers' convenience, while AskArgs itself is filled in the
    // order question, sub, take, key, ttl.
    AskArgs ask(std::string question, std::optional<std::uint64_t> ttl = std::nullopt,
                std::string key = "m1:1") {
        return {std::move(question), "Your notetaker is joining", "Record", std::move(key), ttl};
    }
    bool pill_open() { return layer->live_pill() != nullptr; }
    // Reads the question back from the newest pill's init script, and gives an empty string when
    // no pill was built or the script sets no question.
    std::string init_question() {
        if (layer->built.empty()) return "";
        auto& s = layer->built.back().init_script;
        auto at = s.find("__TOLM_RECORD_ASK = ");
        if (at == std::string::npos) return "";
        // The searched text is 20 characters long, so the JSON starts at at + 20. Taking size - at
        // - 21 characters drops the script's last one, so the assignment has to end the script
        // with a single terminator after the JSON.
        auto json = s.substr(at + 20, s.size() - at - 21);
        return platform::Json::parse(json)["question"];
    }

    FakeApp app;
    std::shared_ptr<FakeLayer> layer;
    std::shared_ptr<FakeTimers> timers;
    std::shared_ptr<fakes::FakeWindow> main_win;
};

}  // namespace

TEST_F(RecordAskTest, ShownAfterOneAndAHalfSecondsWithTheQuestionAsAGlobal) {
    ask_record_meeting(app, ask("  Record on this Mac too?  "));
    // One millisecond short of the 1.5 s delay nothing may show. The next advance lands exactly on
    // the due time, which FakeTimers counts as due.
    timers->advance(1499ms);
    EXPECT_FALSE(pill_open());
    timers->advance(1ms);
    ASSERT_TRUE(pill_open());
    EXPECT_EQ(init_question(), "Record on this Mac too?");
    EXPECT_NE(layer->built[0].init_script.find("__TOLM_RECORDER_MODE = 'prompt'"),
              std::string::npos);
}

TEST_F(RecordAskTest, TimeToLive) {
    struct Case {
        std::optional<std::uint64_t> ttl;
        std::chrono::seconds lives;
    };
    // Without a ttl the question lives 900 s, and 5000 is capped to the same 900 s. 900 and 30
    // pass unchanged.
    const Case cases[] = {{std::nullopt, 900s}, {5000, 900s}, {900, 900s}, {30, 30s}};
    for (const auto& c : cases) {
        ask_record_meeting(app, ask("Record?", c.ttl));
        // The clock moves only in advance(), so this is still the moment of the ask. The end is
        // exclusive: with a ttl of 30 the question is live at 29.999 s and gone at 30 s.
        const auto start = timers->now();
        EXPECT_TRUE(live_record_ask(app, start + c.lives - 1ms)) << c.lives.count();
        EXPECT_FALSE(live_record_ask(app, start + c.lives)) << c.lives.count();
        clear_record_ask(app);
    }
}

TEST_F(RecordAskTest, ZeroTtlNeverShowsAndItsExpiryClosesAnIdlePill) {
    // Opens a pill that no question asked for, to show that an expiry closes an idle pill whoever
    // opened it.
    ASSERT_TRUE(show_recorder_window(app, std::nullopt));
    ask_record_meeting(app, ask("Record?", 0));
    // Advancing by zero still runs jobs due at the present moment, here the expiry of the zero
    // ttl.
    timers->advance(0ms);
    EXPECT_FALSE(pill_open());  // the expiry closed the idle pill
    timers->advance(2s);
    EXPECT_FALSE(pill_open());
    // The showing came due at 1.5 s and found no live question, so the pill from the first line is
    // still the sole one built.
    EXPECT_EQ(layer->built.size(), 1u);
}

TEST_F(RecordAskTest, ExpiryLeavesARecordingPillAlone) {
    ask_record_meeting(app, ask("Record?", 10));
    timers->advance(2s);
    ASSERT_TRUE(pill_open());
    app.engine().recording = true;
    // Ends at 62 s, past both the expiry at 10 s and the answer deadline at 61.5 s. Neither may
    // close the pill during a recording.
    timers->advance(60s);
    EXPECT_TRUE(pill_open());
}

TEST_F(RecordAskTest, ASecondQuestionWithinTheDelayReplacesTheFirst) {
    ask_record_meeting(app, ask("First?", 5, "a"));
    timers->advance(1s);
    // Asked at 1 s, so its showing is due at 2.5 s and its expiry at 21 s, while the first
    // question's jobs stay queued for 1.5 s and 5 s.
    ask_record_meeting(app, ask("Second?", 20, "b"));
    timers->advance(500ms);
    EXPECT_FALSE(pill_open());  // the first question's showing found another question
    timers->advance(1s);
    ASSERT_TRUE(pill_open());
    EXPECT_EQ(init_question(), "Second?");
    // The first question's expiry (5 s) stands down; the second's (20 s) closes.
    timers->advance(10s);
    EXPECT_TRUE(pill_open());
    recorder_prompt_answered(app);  // keep the 60 s deadline out of the way
    // Reaches 22.5 s, past the second expiry at 21 s. An answer lifts the answer deadline but not
    // the question's time to live.
    timers->advance(10s);
    EXPECT_FALSE(pill_open());
}

TEST_F(RecordAskTest, BlankQuestionOrButtonIsIgnoredEntirely) {
    // An unchanged generation together with an empty job queue shows that a blank ask is dropped
    // before it touches the shared state, not stored as an empty question.
    const auto gen = state(app).record_ask_gen.load();
    ask_record_meeting(app, ask(" \t\n "));
    ask_record_meeting(app, {"Record?", "sub", "   ", std::nullopt, std::nullopt});
    EXPECT_EQ(state(app).record_ask_gen.load(), gen);
    EXPECT_FALSE(live_record_ask(app, timers->now()));
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(RecordAskTest, TextsAreTrimmedAndCutByCharacters) {
    std::string long_q;
    for (int i = 0; i < 200; ++i) long_q += "\u00e9";  // two bytes each
    // The limits are 160 characters for the question, 120 for the sub line, 40 for the button and
    // 80 for the key. The 200 accented letters take 400 bytes, and a cut by bytes could split one
    // of them.
    ask_record_meeting(app, {long_q, std::string(150, 's'), std::string(50, 't'),
                             std::string(90, 'k'), std::nullopt});
    auto live = live_record_ask(app, timers->now());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->question.size(), 320u);  // 160 characters
    EXPECT_EQ(live->sub.size(), 120u);
    EXPECT_EQ(live->take.size(), 40u);
    EXPECT_EQ(live->key.size(), 80u);
}

TEST_F(RecordAskTest, MainWindowInFrontKeepsThePillAwayUnlessOneIsOpen) {
    layer->focused = "main";
    ask_record_meeting(app, ask("Record?"));
    timers->advance(2s);
    EXPECT_FALSE(pill_open());

    main_win->minimized = true;  // out of sight counts even with the focus
    ask_record_meeting(app, ask("Again?"));
    timers->advance(2s);
    EXPECT_TRUE(pill_open());

    // An open pill is asked again whatever the main window does.
    main_win->minimized = false;
    // Drops the events of the earlier asks, so the comparison below sees what the third one sent.
    // An open pill gets its new question as an event, not through a new init script.
    app.emitted.clear();
    ask_record_meeting(app, ask("Third?"));
    timers->advance(2s);
    ASSERT_EQ(app.event_names(), std::vector<std::string>{"recorder-prompt"});
    EXPECT_EQ(app.emitted[0].payload["question"], "Third?");
}

TEST_F(RecordAskTest, NothingShowsWhileACaptureRecords) {
    app.engine().recording = true;
    ask_record_meeting(app, ask("Record?"));
    timers->advance(2s);
    EXPECT_FALSE(pill_open());
}

TEST_F(RecordAskTest, UnansweredPromptClosesAfterAMinuteUnlessAnsweredOrRecording) {
    struct Case {
        const char* name;
        bool answer, record;
        bool open_after;
    };
    const Case cases[] = {
        {"unanswered", false, false, false},
        {"answered", true, false, true},
        {"a capture started", false, true, true},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, and clear_record_ask leaves an open pill standing, so the
        // pill of the case before has to be removed by hand.
        app.windows.erase("recorder");
        app.engine().recording = false;
        ask_record_meeting(app, ask(c.name));
        timers->advance(1500ms);
        ASSERT_TRUE(pill_open()) << c.name;
        if (c.answer) recorder_prompt_answered(app);
        if (c.record) app.engine().recording = true;
        // The deadline runs from the showing at 1.5 s: after 59 s the pill is open in all three
        // cases, and one second later the deadline decides.
        timers->advance(59s);
        EXPECT_TRUE(pill_open()) << c.name;
        timers->advance(1s);
        EXPECT_EQ(pill_open(), c.open_after) << c.name;
        clear_record_ask(app);
    }
}

TEST_F(RecordAskTest, ClearStandsDownThePendingTimers) {
    ask_record_meeting(app, ask("Record?", 5));
    clear_record_ask(app);
    timers->advance(10s);
    EXPECT_FALSE(pill_open());
    EXPECT_FALSE(live_record_ask(app, timers->now()));

    // A clear after the showing leaves the pill to the page.
    ask_record_meeting(app, ask("Record?", 5));
    // Shows the pill at 1.5 s. The clear then stands down the expiry that was due 5 s after the
    // ask, so the ten seconds below pass it with the pill still open.
    timers->advance(2s);
    clear_record_ask(app);
    recorder_prompt_answered(app);
    timers->advance(10s);
    EXPECT_TRUE(pill_open());
}
