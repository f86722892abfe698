/*
 * Checks how the application ends: at once when nothing is busy, otherwise by asking the page and
 * letting a watchdog end it if no answer comes. The tests drive the quit functions against a
 * FakeApp that records exit statuses, events and window operations, and read the flags kept for
 * that application. A watchdog acts on its own after a delay, so the timing tests sleep past that
 * delay and then look at what was recorded.
 */
#include "quit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_app.h"

namespace fs = std::filesystem;
using namespace tolm;
using tolm::fakes::FakeApp;

namespace {

// Every test gets its own application, a 150 ms watchdog and a temporary state folder.
// XDG_STATE_HOME points there, so capture.log does not land in the user's real state folder.
class QuitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quit::set_watchdog_delay(app_, std::chrono::milliseconds(150));
        char tmpl[] = "/tmp/tolm-quit-XXXXXX";
        state_dir_ = ::mkdtemp(tmpl);
        ::setenv("XDG_STATE_HOME", state_dir_.c_str(), 1);
        app_.add_window("main");
    }
    void TearDown() override {
        // Let a watchdog of this test finish before the app goes away.
        flags().QUIT.pending.store(false);
        // Longer than the 150 ms delay from SetUp. The test that sets longer delays has already
        // slept past them by the time it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove_all(state_dir_);
    }
    // A file that was never written gives an empty string, which is how the cancelled quit shows
    // that nothing was logged.
    std::string capture_log() {
        std::ifstream in(state_dir_ / "tolm" / "capture.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void make_busy() { app_.engine().recording = true; }
    // This test's own application holds its own flags.
    quit::QuitState& flags() { return quit::state(app_); }

    FakeApp app_;
    fs::path state_dir_;
};

TEST_F(QuitTest, BusyRuleReadsFlagsInOrder) {
    struct Case {
        bool cleared, unsaved, recording, transitioning, busy;
        int engine_asked;  // the engine is asked only when the earlier reads leave it open
    };
    // A cleared exit is never busy and unsaved work always is, both without asking the engine.
    // Otherwise the engine is asked once, even when the transitioning flag alone makes it busy.
    // With all four set, cleared wins: not busy, engine not asked.
    const Case cases[] = {
        {false, false, false, false, false, 1}, {false, true, false, false, true, 0},
        {false, false, true, false, true, 1},   {false, false, false, true, true, 1},
        {true, true, true, true, false, 0},     {true, false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        flags().EXIT_CLEARED = c.cleared;
        flags().CAPTURE_UNSAVED = c.unsaved;
        flags().CAPTURE_TRANSITIONING = c.transitioning;
        int asked = 0;
        bool busy = quit::busy_with(flags(), [&] {
            ++asked;
            return c.recording;
        });
        EXPECT_EQ(busy, c.busy) << c.cleared << c.unsaved << c.recording << c.transitioning;
        EXPECT_EQ(asked, c.engine_asked);
    }
}

TEST_F(QuitTest, NothingBusyExitsAtOnceWithoutAskingThePage) {
    quit::request_quit(app_);
    EXPECT_EQ(app_.exit_statuses(), std::vector<int>{0});
    EXPECT_TRUE(app_.event_names().empty());
    EXPECT_FALSE(flags().QUIT.pending.load());
}

TEST_F(QuitTest, BusyQuitAsksThePageAndTheWatchdogEndsIt) {
    make_busy();
    const auto before = flags().QUIT.generation.load();
    quit::request_quit(app_);
    EXPECT_TRUE(app_.exit_statuses().empty());
    EXPECT_EQ(app_.event_names(), std::vector<std::string>{"quit-requested"});
    // The window is brought to the front so that the user sees the page that has been asked.
    EXPECT_EQ(app_.windows["main"]->ops, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(flags().QUIT.pending.load());
    EXPECT_EQ(flags().QUIT.generation.load(), before + 1);

    // A second request asks again but keeps the one watchdog.
    quit::request_quit(app_);
    EXPECT_EQ(app_.event_names().size(), 2u);
    EXPECT_EQ(flags().QUIT.generation.load(), before + 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Exactly one exit after two requests: the second did not start another watchdog.
    EXPECT_EQ(app_.exit_statuses(), std::vector<int>{0});
    EXPECT_TRUE(flags().EXIT_CLEARED.load());
    EXPECT_NE(capture_log().find(
                  "] [quit] frontend didn't finish saving in time \u2014 quitting anyway\n"),
              std::string::npos);
    // Once cleared, nothing counts as busy.
    EXPECT_FALSE(quit::capture_busy(app_));
}

TEST_F(QuitTest, CancelledQuitIsLeftAloneByItsWatchdog) {
    make_busy();
    quit::request_quit(app_);
    quit::cancel_quit(app_);
    // Twice the watchdog delay, so it has woken by now and must have neither quit nor logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(app_.exit_statuses().empty());
    EXPECT_TRUE(capture_log().empty());

    // A later request starts a new generation with its own watchdog.
    quit::request_quit(app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(app_.exit_statuses(), std::vector<int>{0});
}

TEST_F(QuitTest, OldWatchdogDoesNotQuitANewerRequest) {
    make_busy();
    quit::set_watchdog_delay(app_, std::chrono::milliseconds(300));
    quit::request_quit(app_);  // generation n, watchdog at 300 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quit::cancel_quit(app_);
    quit::set_watchdog_delay(app_, std::chrono::milliseconds(600));
    quit::request_quit(app_);  // generation n+1, watchdog at 700 ms
    // The check falls about 450 ms after the first request, past the first watchdog at 300 and
    // before the second at 700. A quit is pending again by then, so the generation is what tells
    // the first watchdog that it is out of date.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(app_.exit_statuses().empty()) << "the first watchdog must stand down";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(app_.exit_statuses(), std::vector<int>{0});
}

TEST_F(QuitTest, QuitAppIsNeverHeldBack) {
    make_busy();
    // The engine is recording, yet the exit comes at once and the page is not asked.
    quit::quit_app(app_);
    EXPECT_TRUE(flags().EXIT_CLEARED.load());
    EXPECT_EQ(app_.exit_statuses(), std::vector<int>{0});
    EXPECT_TRUE(app_.event_names().empty());
}

TEST_F(QuitTest, ExitRequestsFromOutsideAreHeldWhileBusy) {
    struct Case {
        std::optional<int> code;
        bool unsaved;
        bool prevented;
    };
    // Only a request without an exit code can be held back. An explicit code goes through despite
    // unsaved work, and 0 counts as a code.
    const Case cases[] = {{std::nullopt, false, false},
                          {std::nullopt, true, true},
                          {0, true, false},
                          {3, true, false}};
    for (const auto& c : cases) {
        // A held request marks a quit as pending, so the flag is reset before and after each row
        // to keep the rows independent.
        flags().QUIT.pending.store(false);
        flags().CAPTURE_UNSAVED = c.unsaved;
        platform::ExitRequest request{c.code, false};
        quit::on_exit_requested(app_, request);
        EXPECT_EQ(request.prevent, c.prevented);
        EXPECT_EQ(flags().QUIT.pending.load(), c.prevented);
        flags().QUIT.pending.store(false);
    }
}

}  // namespace
