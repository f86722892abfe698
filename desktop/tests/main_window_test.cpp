/*
 * Drives the main window's event handling against a fake app and checks what it does to the
 * window, the recording pill, the quit protocol and the emitted events. The fixture swaps the
 * services that main_window calls for small recorders, and each test sets flags, sends an event
 * and reads back what was recorded. Table tests call reset before each row, because the app is
 * shared by all rows and keeps its state between them.
 */
#include "main_window.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "quit.h"

using namespace tolm;
using platform::WindowEvent;
using tolm::fakes::FakeApp;

namespace {

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // Fresh flags, fakes and main window for one case.
    void reset() {
        // The engine's recording flag, the app's event and exit records and raise_delays are not
        // cleared here, so the table tests set or clear those they check.
        pill_shown = 0;
        auto& q = quit::state(app);
        q.EXIT_CLEARED = false;
        q.CAPTURE_UNSAVED = false;
        q.CAPTURE_TRANSITIONING = false;
        q.QUIT.pending = false;
        auto& s = main_window::services(app);
        // Counts the call and then reports an error, so the tests also show that a pill that fails
        // to open does not stop the handling of the event.
        s.show_recorder_window = [this](platform::App&) -> std::expected<void, std::string> {
            ++pill_shown;
            return std::unexpected(std::string("ignored"));
        };
        // Only notes the requested delay; nothing waits, so the tests stay fast.
        s.raise_pill_if_tolm_behind = [this](platform::App&, std::chrono::milliseconds delay) {
            raise_delays.push_back(delay.count());
        };
        // Reads the member when called, so a row can change tray after reset and still be heard.
        s.tray_host_present = [this] { return tray; };
        main_win = app.add_window("main");
    }
    void TearDown() override { quit::state(app).QUIT.pending = false; }

    FakeApp app;
    std::shared_ptr<fakes::FakeWindow> main_win;
    bool tray = true;
    int pill_shown = 0;
    std::vector<long long> raise_delays;
};

// What closing does depends on three flags. With a tray the window hides, and the pill appears if
// a recording runs. Without a tray a recording only minimises it. With neither, the app exits with
// status 0, unless unsaved work starts the quit protocol.
TEST_F(MainWindowTest, CloseRequestPolicy) {
    struct Case {
        bool tray, recording, unsaved;
        std::vector<std::string> ops;
        int pill;
        std::vector<int> exits;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {true, false, false, {"hide"}, 0, {}, {}},
        {true, true, false, {"hide"}, 1, {}, {}},
        {false, true, false, {"minimize"}, 0, {}, {}},
        {false, false, false, {}, 0, {0}, {}},
        // Unsaved work: the quit protocol starts instead of the exit.
        {false, false, true, {"unminimize", "show", "focus"}, 0, {}, {"quit-requested"}},
    };
    for (const auto& c : cases) {
        reset();
        tray = c.tray;
        app.engine().recording = c.recording;
        quit::state(app).CAPTURE_UNSAVED = c.unsaved;
        app.emitted.clear();
        app.exits.clear();
        main_window::on_window_event(app, *main_win, WindowEvent::CloseRequested);
        EXPECT_EQ(main_win->ops, c.ops) << c.tray << c.recording << c.unsaved;
        EXPECT_EQ(pill_shown, c.pill);
        EXPECT_EQ(app.exit_statuses(), c.exits);
        EXPECT_EQ(app.event_names(), c.events);
        // The unsaved row leaves a quit pending, which must not reach later code.
        quit::state(app).QUIT.pending = false;
    }
}

TEST_F(MainWindowTest, BlurWhileRecordingShowsThePillOnlyWhenHiddenOrMinimised) {
    struct Case {
        bool recording, minimized, visible, query_fails;
        int pill;
        size_t raises;
    };
    // In the last row visible is false, yet no pill is due: when the window cannot be queried,
    // that flag must not be believed.
    const Case cases[] = {
        {false, true, false, false, 0, 0},  // nothing records: nothing happens
        {true, false, true, false, 0, 1},   // visible: only the delayed raise check
        {true, true, true, false, 1, 1},    // minimised: the pill at once
        {true, false, false, false, 1, 1},  // hidden: the pill at once
        {true, false, false, true, 0, 1},   // questions fail: as if visible
    };
    for (const auto& c : cases) {
        reset();
        raise_delays.clear();
        app.engine().recording = c.recording;
        main_win->minimized = c.minimized;
        main_win->visible = c.visible;
        main_win->query_fails = c.query_fails;
        main_window::on_window_event(app, *main_win, WindowEvent::Blurred);
        EXPECT_EQ(pill_shown, c.pill);
        // An ASSERT, because the line below reads element 0 and needs it to exist.
        ASSERT_EQ(raise_delays.size(), c.raises);
        if (c.raises) {
            EXPECT_EQ(raise_delays[0], 180);
        }
    }
}

TEST_F(MainWindowTest, FocusClosesThePillAndOtherWindowsAreIgnored) {
    auto pill = app.add_window("recorder");
    main_window::on_window_event(app, *main_win, WindowEvent::Focused);
    EXPECT_TRUE(pill->closed);

    auto other = app.add_window("call-banner");
    // Makes the blur below meaningful: with a recording running, a blur of a hidden or minimised
    // main window would show the pill.
    app.engine().recording = true;
    main_window::on_window_event(app, *pill, WindowEvent::CloseRequested);
    main_window::on_window_event(app, *other, WindowEvent::Blurred);
    EXPECT_TRUE(main_win->ops.empty());
    EXPECT_EQ(pill_shown, 0);
}

TEST_F(MainWindowTest, ShowMainWindowGoesOnPastFailuresAndClosesThePill) {
    auto pill = app.add_window("recorder");
    // Each operation is still noted but reports failure. All three must be tried, in this order,
    // and the pill closed after them.
    main_win->ops_fail = true;
    main_window::show_main_window(app);
    EXPECT_EQ(main_win->ops, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(pill->closed);
}

TEST_F(MainWindowTest, FocusMainWindowSendsTrayOpenRecordingOnlyWhileRecording) {
    main_window::focus_main_window(app);
    EXPECT_TRUE(app.event_names().empty());
    app.engine().recording = true;
    main_window::focus_main_window(app);
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"tray-open-recording"});
}

// The comparison is exact, so "Dark" with a capital and an empty text both give the light theme.
TEST_F(MainWindowTest, ThemeIsDarkOnlyForExactlyDark) {
    for (auto [theme, op] :
         std::vector<std::pair<std::string, std::string>>{{"dark", "theme:dark"},
                                                          {"Dark", "theme:light"},
                                                          {"light", "theme:light"},
                                                          {"", "theme:light"}}) {
        main_win->ops.clear();
        main_window::set_window_theme(app, theme);
        EXPECT_EQ(main_win->ops, std::vector<std::string>{op}) << theme;
    }
    app.windows.clear();
    main_window::set_window_theme(app, "dark");  // no main_win window: nothing, no failure
}

}  // namespace
