/*
 * Checks the arithmetic that places and sizes the pill, using plain rectangles and made-up times,
 * with no window or timer involved. The values build on each other: the neighbouring monitors
 * decide the hang, the hang shifts the docking spot, and resizing starts from that spot and clamps
 * to the monitor. The last tests cover the pointer: first whether it is inside a rectangle, then
 * when a change of that answer is worth sending.
 */
#include "recorder/geometry.h"

#include <gtest/gtest.h>

using namespace tolm::recorder;
using namespace std::chrono_literals;

namespace {

const Rect kMain{0, 0, 1920, 1080};

}  // namespace

TEST(RecorderGeometry, HangOverMonitorLayouts) {
    struct Case {
        const char* layout;
        // An empty list means there is no other monitor, while nullopt means the list could not be
        // read. The first allows the full hang and the second allows none.
        std::optional<std::vector<Rect>> others;
        double hang;
    };
    // The hang drops from 16 to 0 when a monitor shares some height with this one and its left
    // edge lies from 1920 up to, but not including, 1936. So 1935.5 gives 0, while 1936 and 1919
    // give 16. Touching only at a corner is no shared height: a neighbour starting at y 1080, or
    // ending at y 0, leaves the hang at 16.
    const Case cases[] = {
        {"one monitor", std::vector<Rect>{}, 16},
        {"neighbour adjoining on the right", std::vector<Rect>{{1920, 0, 1280, 1024}}, 0},
        {"neighbour 10 px off the edge", std::vector<Rect>{{1930, 0, 1280, 1024}}, 0},
        {"neighbour just short of the hang", std::vector<Rect>{{1935.5, 0, 1280, 1024}}, 0},
        {"neighbour exactly a hang away", std::vector<Rect>{{1936, 0, 1280, 1024}}, 16},
        {"neighbour overlapping by a pixel", std::vector<Rect>{{1919, 0, 1280, 1024}}, 16},
        {"neighbour on the left", std::vector<Rect>{{-1280, 0, 1280, 1024}}, 16},
        {"neighbour right but wholly below", std::vector<Rect>{{1920, 1080, 1280, 1024}}, 16},
        {"neighbour right but wholly above", std::vector<Rect>{{1920, -900, 1600, 900}}, 16},
        {"neighbour right, overlapping the bottom", std::vector<Rect>{{1920, 1000, 1280, 1024}}, 0},
        {"scale-2 laptop panel on the right (logical)", std::vector<Rect>{{1920, 200, 1280, 800}},
         0},
        {"monitor list unavailable", std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(recorder_hang(c.others, kMain), c.hang) << c.layout;
}

TEST(RecorderGeometry, OtherMonitorsLeaveOutTheOwnOneWithinAPixel) {
    // The third rectangle is dropped although its size is quite different, because only the origin
    // is compared: 0.5 and -0.5 are both within a pixel of 0, 0.
    const std::vector<Rect> all{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {0.5, -0.5, 10, 10}};
    auto others = other_monitors(all, 0, 0);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0], (Rect{1920, 0, 1280, 1024}));
}

TEST(RecorderGeometry, DockSpotAndSizes) {
    // Works out to x 1852 and y 487, so 16 of the 84 px lie beyond the right edge.
    EXPECT_EQ(dock_spot(kMain, 16), (Point{1920 - 84 + 16, (1080 - 106) / 2.0}));
    // A 2560 x 1600 panel at scale 2 arrives as 1280 x 800 logical pixels.
    EXPECT_EQ(dock_spot({1920, 0, 1280, 800}, 0), (Point{1920 + 1280 - 84, (800 - 106) / 2.0}));
    EXPECT_EQ(dock_spot(kMain, 16, {426, 264}), (Point{1920 - 426 + 16, (1080 - 264) / 2.0}));

    EXPECT_EQ(recorder_size("prompt"), (Size{426, 264}));
    EXPECT_EQ(recorder_size("transcript"), (Size{506, 424}));
    // Names are matched exactly, so "Transcript" with a capital falls back to the capsule size
    // just like an unknown or empty name.
    for (const char* other : {"pill", "", "Transcript", "huge"}) {
        EXPECT_EQ(recorder_size(other), (Size{84, 106})) << other;
    }
}

TEST(RecorderGeometry, ResizingKeepsTheRightEdgeAndCentreOnTheMonitor) {
    const Point docked = dock_spot(kMain, 16);
    const Rect pill{docked.x, docked.y, 84, 106};
    struct Case {
        const char* name;
        Rect present;
        Size target;
        std::optional<Rect> monitor;
        double hang;
        Point want;
    };
    // The right edge and the vertical centre are kept first, and clamping follows. Docked, the
    // right edge is 1852 + 84 = 1936, so a 506 px card starts at 1430, and its top is 487 + 53 -
    // 212 = 328. Dragged past the bottom, the top comes to 1030 + 53 - 212 = 871 and is pulled
    // back to 1080 - 424 = 656. When the card is larger than the monitor, the top left corner wins
    // and the spot is 0, 0.
    const Case cases[] = {
        {"grows left from the docked pill",
         pill,
         kTranscriptSize,
         kMain,
         16,
         {1920 + 16 - 506, docked.y + 53 - 212}},
        {"neighbour on the right clamps to the edge",
         pill,
         kTranscriptSize,
         kMain,
         0,
         {1920 - 506, docked.y + 53 - 212}},
        {"shrinks back to the same spot",
         {1920 + 16 - 506, docked.y + 53 - 212, 506, 424},
         kPillSize,
         kMain,
         16,
         docked},
        {"dragged past the top", {1500, -40, 84, 106}, kTranscriptSize, kMain, 16, {1078, 0}},
        {"dragged past the bottom",
         {1500, 1030, 84, 106},
         kTranscriptSize,
         kMain,
         16,
         {1078, 1080 - 424}},
        {"dragged off the left edge", {10, 400, 84, 106}, kPromptSize, kMain, 16, {0, 321}},
        {"no monitor: used as computed",
         {10, 1030, 84, 106},
         kPromptSize,
         std::nullopt,
         16,
         {10 + 84 - 426, 1030 + 53 - 132}},
        {"monitor smaller than the card",
         {100, 50, 84, 106},
         kTranscriptSize,
         Rect{0, 0, 400, 300},
         16,
         {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resized_spot(c.present, c.target, c.monitor, c.hang), c.want) << c.name;
    }
}

TEST(RecorderGeometry, ClampAndTolerance) {
    EXPECT_EQ(recorder_clamp_x(5000, 506, 0, 1920, 16), 1920 - 506 + 16);
    EXPECT_EQ(recorder_clamp_x(-20, 506, 0, 1920, 16), 0);
    // The rightmost allowed x would be 400 - 506 = -106, and the left edge takes precedence over
    // it.
    EXPECT_EQ(recorder_clamp_x(300, 506, 0, 400, 0), 0);  // window wider than the monitor

    // Being 0.4 px off on both sides still counts as the same size, but 0.5 px does not. Width and
    // height must both match, as the 424 px height shows.
    EXPECT_TRUE(close_enough({0, 0, 84.4, 105.6}, kPillSize));
    EXPECT_FALSE(close_enough({0, 0, 84.5, 106}, kPillSize));
    EXPECT_FALSE(close_enough({0, 0, 84, 424}, kPillSize));
}

TEST(RecorderGeometry, PointerOverTheWholeWindow) {
    // Covers x from 100 to 184 and y from 200 to 306. The left and top edges belong to it, the
    // right and bottom edges do not.
    const Rect w{100, 200, 84, 106};
    EXPECT_TRUE(pointer_inside(w, {100, 200}));  // the transparent corner counts
    EXPECT_TRUE(pointer_inside(w, {183.9, 305.9}));
    EXPECT_FALSE(pointer_inside(w, {184, 250}));
    EXPECT_FALSE(pointer_inside(w, {150, 306}));
    EXPECT_FALSE(pointer_inside(w, {99.9, 250}));
}

TEST(RecorderGeometry, HoverSendsInsideAtOnceAndOutsideAfter250ms) {
    HoverState hover;
    const auto t0 = HoverState::Clock::time_point{} + 10s;
    struct Step {
        std::chrono::milliseconds at;
        std::optional<bool> inside;
        std::optional<bool> sent;
    };
    // One HoverState runs through all the steps, so their order matters. The pointer leaves at 480
    // ms, which makes 730 ms the earliest time to report it, and the first poll after that is at
    // 800 ms. The unreadable poll at 560 ms must not restart the count: counted from 640 ms, only
    // 160 ms would have passed by 800 ms.
    const Step steps[] = {
        {0ms, false, std::nullopt},          // starts outside: nothing to say
        {80ms, std::nullopt, std::nullopt},  // unreadable poll: skipped
        {160ms, true, true},
        {240ms, true, std::nullopt},
        {320ms, false, std::nullopt},  // out: the 250 ms start here
        {400ms, true, std::nullopt},   // back within 250 ms: nothing
        {480ms, false, std::nullopt},  // out again: a fresh 250 ms
        {560ms, std::nullopt, std::nullopt},
        {640ms, false, std::nullopt},
        {720ms, false, std::nullopt},  // 240 ms out
        {800ms, false, false},
        {880ms, false, std::nullopt},
        {960ms, true, true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(hover.poll(s.inside, t0 + s.at), s.sent) << s.at.count() << " ms";
    }
}
