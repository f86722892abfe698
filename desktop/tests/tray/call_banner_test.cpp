/*
 * Drives the call banner against a fake app: tests seed a BannerState by hand, call one operation,
 * then read back the showing app, the reminder, the generation counter and the fake window.
 * Closing a banner moves the counter on, so a later request that carries the old number is
 * ignored. Reminding copies the showing app aside, and disarming drops that copy. The last test
 * takes the same paths through router commands and finds the same state behind them.
 */
#include "tray/call_banner.h"

#include <gtest/gtest.h>

#include "../recorder/recorder_fakes.h"
#include "commands/router.h"

namespace tolm::commands {
// Declared by hand so that the Commands test can install the tray handlers; the parameter type
// must match the definition or the test does not link.
void register_tray(Router& router);
}

namespace tolm::call_banner {
namespace {

const call_apps::CallApp kZoom{"us.zoom.xos", "Zoom", call_apps::CallKind::Meeting};

// The three helpers go through lock_recover, which still hands out the value after poison() has
// run, so a test can inspect the state a failed holder left behind.
void show(BannerState& s, const call_apps::CallApp& app) { *s.showing.lock_recover() = app; }
std::optional<call_apps::CallApp> showing(BannerState& s) { return *s.showing.lock_recover(); }
std::optional<call_apps::CallApp> reminder(BannerState& s) { return *s.remind.lock_recover(); }

// Throws while the guard from lock() is alive, so unwinding releases the lock in the middle of an
// exception and marks it as poisoned. The exception is swallowed here to let the test go on.
void poison(BannerState& s) {
    try {
        auto guard = s.showing.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

// Closing by generation: absent always closes, the current one closes, a
// stale one leaves the banner and the counter alone.
TEST(CallBanner, CloseByGeneration) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> gen;
        bool closes;
    };
    const Case cases[] = {{"no generation", std::nullopt, true},
                          {"current", 3, true},
                          {"stale", 2, false},
                          {"future", 4, false}};
    for (const auto& c : cases) {
        // App, window and state are made anew for each case, since a closing case hides the window
        // and moves the counter.
        fakes::FakeApp app;
        auto window = app.add_window(std::string(LABEL));
        BannerState s;
        // With the counter at 3, a request for 3 closes and leaves 4. Requests for 2 and 4 both
        // leave 3, so the test is for equality and a number ahead of the counter is refused too.
        s.gen = 3;
        show(s, kZoom);
        close_if_current(app, c.gen, s);
        EXPECT_EQ(s.gen.load(), c.closes ? 4u : 3u) << c.what;
        EXPECT_EQ(showing(s).has_value(), !c.closes) << c.what;
        EXPECT_EQ(window->visible, !c.closes) << c.what;
    }
}

TEST(CallBanner, CloseWithoutWindowStillMovesTheGeneration) {
    fakes::FakeApp app;
    BannerState s;
    show(s, kZoom);
    // The state is closed without a window to hide: the counter still goes from 0 to 1 and the
    // showing app is cleared.
    close_if_current(app, std::nullopt, s);
    EXPECT_EQ(s.gen.load(), 1u);
    EXPECT_FALSE(showing(s));
}

// A holder that failed under the lock leaves the showing app and the counter
// as they were; the window still goes.
TEST(CallBanner, PoisonedShowingSkipsTheBumpAndTheReminder) {
    fakes::FakeApp app;
    auto window = app.add_window(std::string(LABEL));
    BannerState s;
    show(s, kZoom);
    poison(s);
    close(app, s);
    EXPECT_EQ(s.gen.load(), 0u);
    EXPECT_EQ(showing(s), kZoom);
    EXPECT_FALSE(window->visible);
    // kZoom is still stored at this point, yet no reminder is kept: remind treats a poisoned lock
    // as if nothing were showing, even when no generation is given.
    remind(std::nullopt, s);
    EXPECT_FALSE(reminder(s));
}

TEST(CallBanner, RemindKeepsTheShowingAppOnlyForTheCurrentBanner) {
    BannerState s;
    remind(std::nullopt, s);
    EXPECT_FALSE(reminder(s)) << "nothing showing";
    *s.remind.lock_recover() = call_apps::CallApp{"x", "X", call_apps::CallKind::Call};
    // An older reminder, "x", is in place so that "left alone" can be told apart from "cleared".
    remind(std::nullopt, s);
    EXPECT_EQ(reminder(s)->id, "x") << "nothing showing leaves the reminder as it was";
    s.gen = 5;
    show(s, kZoom);
    // The counter is 5, so 4 belongs to an earlier banner and must not replace "x"; only the
    // matching 5 stores kZoom.
    remind(4, s);
    EXPECT_EQ(reminder(s)->id, "x") << "stale generation";
    remind(5, s);
    EXPECT_EQ(reminder(s), kZoom);
}

TEST(CallBanner, DisarmForgetsTheReminderAndClosesOnlyAShowingBanner) {
    fakes::FakeApp app;
    auto window = app.add_window(std::string(LABEL));
    BannerState s;
    *s.remind.lock_recover() = kZoom;
    disarm(app, s);
    EXPECT_FALSE(reminder(s));
    EXPECT_EQ(s.gen.load(), 0u) << "nothing showing: no bump";
    // The window is visible but no app is showing, and disarm goes by the showing app, so neither
    // window nor counter changes.
    EXPECT_TRUE(window->visible);
    show(s, kZoom);
    disarm(app, s);
    EXPECT_EQ(s.gen.load(), 1u);
    EXPECT_FALSE(showing(s));
    EXPECT_FALSE(window->visible);
}

TEST(CallBanner, PlacedFlushWithTheTopRightOfThePointersMonitor) {
    const recorder::Monitor left{{0, 0, 1920, 1080}, 1};
    const recorder::Monitor right{{1920, -200, 1280, 800}, 2};
    struct Case {
        const char* what;
        std::optional<recorder::Point> pointer;
        std::optional<recorder::Monitor> primary;
        std::optional<recorder::Point> want;
    };
    // The banner is 508 wide and its right edge meets the monitor's: 1920 + 1280 - 508 = 2692 on
    // the second, 1920 - 508 = 1412 on the first. A monitor owns its left edge but not its right,
    // so a pointer at x = 3200 is on neither and the primary is used.
    const Case cases[] = {
        {"pointer on the second", recorder::Point{2000, 100}, left,
         recorder::Point{1920 + 1280 - 508, -200}},
        {"left edge belongs to the monitor", recorder::Point{1920, -200}, left,
         recorder::Point{1920 + 1280 - 508, -200}},
        {"right edge does not", recorder::Point{3200, 0}, left, recorder::Point{1920 - 508, 0}},
        {"no pointer: the primary", std::nullopt, right, recorder::Point{1920 + 1280 - 508, -200}},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place({left, right}, c.primary, c.pointer), c.want) << c.what;
}

TEST(CallBanner, MenuResizesAndPlacesTheWindow) {
    fakes::FakeApp app;
    auto layer = std::make_shared<fakes::FakeLayer>(app);
    // The layer is shared with the Env, so changing its pointer later in the test changes where
    // menu() places the window.
    app.manage(std::make_shared<recorder::Env>(recorder::Env{layer, nullptr}));
    layer->screens = {{{0, 0, 1920, 1080}, 1}, {{1920, 0, 2560, 1440}, 1}};
    layer->pointer = recorder::Point{2500, 300};
    menu(app, true);  // no window: nothing
    auto window = std::make_shared<fakes::FakePill>(std::string(LABEL), *layer);
    app.windows[std::string(LABEL)] = window;
    menu(app, true);
    // The pointer at x = 2500 is on the second monitor, giving x = 1920 + 2560 - 508 = 3972. The
    // height is 296 with the menu open and 136 with it closed.
    EXPECT_EQ(window->rect, (recorder::Rect{1920 + 2560 - 508, 0, 508, 296}));
    menu(app, false);
    EXPECT_EQ(window->rect.height, 136);
    // A failed resize still places the window.
    window->size_fails = true;
    // Moving the pointer to the first monitor makes placement visible by itself: x has to change
    // from 3972 to 1412 although the resize fails.
    layer->pointer = recorder::Point{10, 10};
    menu(app, true);
    EXPECT_EQ(window->rect.x, 1920 - 508);
}

// Switching detection off through the command forgets the reminder and
// closes a showing banner; the banner commands find no window and answer.
TEST(CallBanner, Commands) {
    fakes::FakeApp app;
    commands::Router router(app);
    commands::register_tray(router);
    // The reply is stored through a reference to a local, so a handler has to answer before
    // dispatch returns; one that does not leaves the optional empty.
    auto send = [&](const std::string& name, platform::Json args) {
        std::optional<commands::Result> got;
        router.dispatch(
            {name, std::move(args), "main", [&](commands::Result r) { got = std::move(r); }});
        return got;
    };
    auto& s = state(app);
    // Later checks are relative to this reading, so they do not depend on where the counter
    // starts.
    const auto gen = s.gen.load();
    show(s, kZoom);
    EXPECT_EQ(send("call_banner_remind", {{"gen", gen}}), commands::Result(platform::Json()));
    EXPECT_EQ(reminder(s), kZoom);
    EXPECT_TRUE(send("set_call_detection", {{"enabled", false}})->has_value());
    EXPECT_FALSE(reminder(s));
    EXPECT_FALSE(showing(s));
    EXPECT_EQ(s.gen.load(), gen + 1);
    // Switching detection off has moved the counter past gen, so this close changes nothing, but
    // the command still answers with success and a null value.
    EXPECT_EQ(send("close_call_banner", {{"gen", gen}}), commands::Result(platform::Json()));
    EXPECT_EQ(s.gen.load(), gen + 1) << "stale";
    EXPECT_EQ(send("close_call_banner", platform::Json::object()),
              commands::Result(platform::Json()));
    EXPECT_EQ(s.gen.load(), gen + 2);
    EXPECT_TRUE(send("call_banner_menu", {{"open", true}})->has_value());
    EXPECT_TRUE(send("call_banner_hold", {{"held", true}})->has_value());
    // A missing "open" and a negative "gen" are answered with an error, unlike an absent "gen",
    // which closes whatever is showing.
    EXPECT_FALSE(send("call_banner_menu", platform::Json::object())->has_value());
    EXPECT_FALSE(send("close_call_banner", {{"gen", -1}})->has_value());
}

}  // namespace
}  // namespace tolm::call_banner
