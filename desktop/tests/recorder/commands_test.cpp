// The recorder's commands through the router: argument decoding and the
// answers a page sees.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "recorder/capture_problems.h"
#include "recorder/pill.h"
#include "recorder/record_ask.h"
#include "recorder/recorder_state.h"
#include "recorder_fakes.h"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

// Runs each command against a fake app, layer and timer set, so a test can steer the screen and
// the clock and no real window opens. The fixture and the managed Env share the same layer and
// timers, which is why changing a flag here also changes what the commands meet.
class RecorderCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder::clear_record_ask(app);
        *lock_recover(recorder::state(app).capture_problems) = recorder::CaptureProblems{};
        layer = std::make_shared<fakes::FakeLayer>(app);
        timers = std::make_shared<fakes::FakeTimers>();
        app.manage(std::make_shared<recorder::Env>(recorder::Env{layer, timers}));
        app.add_window("main");
        commands::register_all(router);
    }
    // Moving hover_gen on makes a pointer watch started by this case see that it is outdated.
    void TearDown() override {
        recorder::clear_record_ask(app);
        ++recorder::state(app).hover_gen;
    }
    // The result starts as the error "no answer", so a handler that never replies reads as a
    // failure instead of a silent success. The callback writes to a local by reference, so the
    // reply has to come before dispatch returns.
    commands::Result call(const std::string& name, commands::Json args = commands::Json::object()) {
        commands::Result out = std::unexpected(std::string("no answer"));
        EXPECT_TRUE(router.dispatch(
            {name, std::move(args), "recorder", [&](commands::Result r) { out = std::move(r); }}))
            << name;
        return out;
    }

    fakes::FakeApp app;
    std::shared_ptr<fakes::FakeLayer> layer;
    std::shared_ptr<fakes::FakeTimers> timers;
    commands::Router router{app};
};

}  // namespace

TEST_F(RecorderCommandsTest, AnswersAndRefusals) {
    using commands::Json;
    struct Case {
        const char* name;
        Json args;
        std::optional<std::string> error_part;  // none: answers null
    };
    // Leaving out ttlSecs or delaySecs is accepted, and so is a null key. A ttlSecs that is given
    // must be a whole number that is not negative: -5 and 2.5 are both refused. The delaySecs of
    // 5000000000 is whole and positive but lies above 4294967295, the largest 32-bit unsigned
    // value.
    const Case cases[] = {
        {"set_recorder_size", {{"size", "transcript"}}, std::nullopt},
        {"set_recorder_size", Json::object(), "missing required key size"},
        {"set_recorder_indicator", {{"visible", false}}, std::nullopt},
        {"set_recorder_indicator", {{"visible", "yes"}}, "invalid args `visible`"},
        {"ask_record_meeting",
         {{"question", "Record?"}, {"sub", ""}, {"take", "Go"}, {"ttlSecs", -5}},
         "invalid args `ttlSecs`"},
        {"ask_record_meeting",
         {{"question", "Record?"}, {"sub", ""}, {"take", "Go"}, {"ttlSecs", 2.5}},
         "invalid args `ttlSecs`"},
        {"ask_record_meeting",
         {{"question", "Record?"}, {"sub", ""}, {"take", "Go"}, {"key", nullptr}},
         std::nullopt},
        {"clear_record_ask", Json::object(), std::nullopt},
        {"recorder_prompt_answered", Json::object(), std::nullopt},
        {"notify_capture_problem",
         {{"key", "k"}, {"title", "t"}, {"body", "b"}, {"delaySecs", 5000000000LL}},
         "invalid args `delaySecs`"},
        {"notify_capture_problem", {{"key", "k"}, {"title", "t"}, {"body", "b"}}, std::nullopt},
        {"clear_capture_problem", {{"key", "k"}}, std::nullopt},
        {"open_screen_recording_settings", Json::object(), "shared screens need macOS"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        if (c.error_part) {
            // These are ASSERTs because error() may only be read when the result holds no value,
            // and r-> only when it holds one.
            ASSERT_FALSE(r) << c.name << " " << c.args.dump();
            EXPECT_NE(r.error().find(*c.error_part), std::string::npos) << r.error();
        } else {
            ASSERT_TRUE(r) << c.name << " " << r.error();
            EXPECT_TRUE(r->is_null());
        }
    }
}

TEST_F(RecorderCommandsTest, TheIndicatorShowsAndClosesThePill) {
    ASSERT_TRUE(call("set_recorder_indicator", {{"visible", true}}));
    ASSERT_TRUE(layer->live_pill());
    ASSERT_TRUE(call("set_recorder_size", {{"size", "prompt"}}));
    EXPECT_EQ(layer->live_pill()->rect.width, 426);
    ASSERT_TRUE(call("set_recorder_indicator", {{"visible", false}}));
    EXPECT_FALSE(layer->live_pill());
    // A pill that cannot be built is the page's error.
    layer->build_fails = true;
    // The pill was closed just above, so showing it again has to build a new one, and that is
    // where the failure strikes.
    EXPECT_EQ(call("set_recorder_indicator", {{"visible", true}}).error(), "no display");
}

TEST_F(RecorderCommandsTest, AQuestionAskedWithAShortTtlClosesItsPill) {
    ASSERT_TRUE(call("ask_record_meeting", {{"question", "Record on this Mac too?"},
                                            {"sub", "The notetaker is joining"},
                                            {"take", "Record"},
                                            {"key", "m1:1"},
                                            {"ttlSecs", 3}}));
    layer->focused = "";
    timers->advance(1500ms);
    // Checked halfway through the 3 s, since the last check would also pass if no pill had ever
    // appeared.
    ASSERT_TRUE(layer->live_pill());
    timers->advance(1500ms);
    EXPECT_FALSE(layer->live_pill());
}
