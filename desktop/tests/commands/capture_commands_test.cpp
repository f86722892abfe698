/*
 * Drives the capture commands with a scripted engine in place of a real recorder. Flagset owns the
 * atomics that the commands read and write, and the engine samples the transition flag while a
 * command is calling it. The tests follow a refused stop, a refused start and a full take, then
 * the conditions under which a held step may run, and last which reasons reach the log file.
 */
#include "commands/capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "capture_fakes.h"

using namespace tolm;
using namespace tolm::capture_commands;

namespace {

// The tests read the commands' effects back from these atomics, so a Flagset has to outlive the
// calls that were given its flags().
struct Flagset {
    std::atomic<bool> exit_cleared{false}, unsaved{false}, transitioning{false};
    Flags flags() { return Flags{exit_cleared, unsaved, transitioning}; }
};

// An engine that answers as told and notes what it saw of the flags.
struct ScriptedEngine : capture::CaptureEngine {
    // Must point at a flag before start or stop is called, as both load through it without a
    // check.
    std::atomic<bool>* transitioning = nullptr;
    // Mutable because the engine interface is const. It holds what the latest start or stop saw.
    mutable bool saw_transition = false;
    mutable bool recording = false;
    // A default std::expected<void, ...> is a success, so an untouched engine agrees to start.
    std::expected<void, std::string> start_answer;
    bool with_diagnostics = true;

    std::expected<void, std::string> start(std::shared_ptr<capture::CaptureEventSink>,
                                           capture::SessionConfig) const override {
        // Sampled inside the call, because the flag is down again by the time the command returns.
        saw_transition = transitioning->load();
        if (start_answer) recording = true;
        return start_answer;
    }
    std::expected<capture::CaptureResult, std::string> stop() const override {
        saw_transition = transitioning->load();
        if (!recording) return std::unexpected(std::string("not recording"));
        recording = false;
        capture::CaptureResult r;
        if (with_diagnostics) r.diagnostics.emplace();
        return r;
    }
    bool is_recording() const override { return recording; }
    std::expected<void, std::string> pause() const override { return {}; }
    std::expected<void, std::string> resume() const override { return {}; }
    std::expected<void, std::string> refresh_session(capture::SessionConfig) const override {
        return {};
    }
};

}  // namespace

TEST(CaptureCommands, StartAndStopHoldTheTransitionAndMarkTheTakeUnsaved) {
    Flagset f;
    std::mutex lock;
    ScriptedEngine engine;
    engine.transitioning = &f.transitioning;
    auto sink = std::make_shared<tolm::testing::RecordingSink>();

    // A stop with nothing recording leaves the unsaved flag alone.
    auto idle = stop_capture(engine, lock, f.flags(), nullptr);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error(), "not recording");
    EXPECT_FALSE(f.unsaved.load());

    engine.start_answer =
        std::unexpected(std::string("Couldn't start transcription \u2014 check your connection."));
    int raised = 0;
    auto failed = start_capture(engine, lock, f.flags(), sink, {}, [&] { ++raised; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't start transcription \u2014 check your connection.");
    EXPECT_TRUE(engine.saw_transition);
    EXPECT_FALSE(f.transitioning.load());
    // The callback belongs to a successful start, so a refusal must leave the count at 0.
    EXPECT_EQ(raised, 0);

    engine.start_answer = {};
    ASSERT_TRUE(start_capture(engine, lock, f.flags(), sink, {}, [&] { ++raised; }));
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(f.transitioning.load());

    auto take = stop_capture(engine, lock, f.flags(), [] { return true; });
    ASSERT_TRUE(take);
    // stop overwrote the value left by the start, so this speaks for the stop alone.
    EXPECT_TRUE(engine.saw_transition);
    EXPECT_FALSE(f.transitioning.load());
    EXPECT_TRUE(f.unsaved.load());
    EXPECT_EQ(take->diagnostics->update_staged, 1u);
    EXPECT_EQ(take->diagnostics->bundle_replaced, 0u);
}

TEST(CaptureCommands, HeldStepsRunOnlyWhenNoCaptureIsBusy) {
    Flagset f;
    std::mutex lock;
    ScriptedEngine engine;
    engine.transitioning = &f.transitioning;
    std::function<int()> step = [] { return 7; };

    EXPECT_EQ(with_capture_held(engine, lock, f.flags(), step).value(), 7);
    engine.recording = true;
    EXPECT_FALSE(with_capture_held(engine, lock, f.flags(), step));
    f.exit_cleared = true;  // once cleared, nothing counts as busy
    EXPECT_EQ(with_capture_held(engine, lock, f.flags(), step).value(), 7);
    f.exit_cleared = false;
    engine.recording = false;
    // Nothing records now, yet a take still waiting to be saved counts as busy too.
    f.unsaved = true;
    EXPECT_FALSE(with_capture_held(engine, lock, f.flags(), step));
    f.unsaved = false;

    // A start or stop holding the lock makes it answer busy at once.
    std::unique_lock held(lock);
    // Starts out holding the value 0, so the check below fails unless the thread really stored a
    // Busy.
    std::expected<int, Busy> answer;
    // A thread of its own is needed, since trying a std::mutex the caller already owns is
    // undefined. held is released at the end of the test, so join returns only if the call does
    // not wait for the lock.
    std::thread other([&] { answer = with_capture_held(engine, lock, f.flags(), step); });
    other.join();
    EXPECT_FALSE(answer);
}

TEST(CaptureCommands, CaptureLogTakesOnlyShortLowercaseReasons) {
    tolm::testing::TempDir dir;
    tolm::testing::ScopedEnv home("HOME", dir.path.c_str());
    // With this unset the log lands under .local/state in the temporary home, where it is read
    // back below.
    tolm::testing::ScopedEnv state("XDG_STATE_HOME", nullptr);
    struct Case {
        std::string reason;
        bool written;
    } cases[] = {
        {"stale_start", true},
        {"restart_needed", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"Mic", false},
        {"mic permission", false},
        {"x\n", false},
    };
    // The length limit lies between the 32 letters that are accepted and the 33 that are refused.
    for (const auto& c : cases) EXPECT_EQ(capture_log(c.reason), c.written) << c.reason;
    std::ifstream in(dir.path / ".local/state/tolm/capture.log");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string log = ss.str();
    EXPECT_NE(log.find("] [app] recording not started: stale_start\n"), std::string::npos);
    EXPECT_EQ(log.find("Mic"), std::string::npos);
}
