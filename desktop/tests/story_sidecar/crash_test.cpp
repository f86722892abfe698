// A switch killed at any moment leaves the settings file as the old or the
// new document, and switches and the withdraw clean-up on many threads at
// once end with a valid file and an install record that matches it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "json_edit/json_edit.h"
#include "sidecar_fixture.h"
#include "story_sidecar/helper_copy.h"
#include "story_sidecar/switches.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

// Puts the Hook switch under two kinds of stress and checks what is left on disk. One test forks a
// child that flips the switch until it is killed, then compares the settings with the two texts
// recorded beforehand. The other mixes switches and withdraw_cleanup on eight threads and checks
// the settings against the install record after the join.
class Crash : public SidecarHome {};

TEST_F(Crash, AKilledSwitchLeavesTheOldOrTheNewDocument) {
    const std::string off_text = "{\n  \"model\": \"opus\",\n  \"env\": {\"A\": \"1\"}\n}\n";
    put(settings(), off_text);
    // One full on and off cycle records the exact text of both states and shows that switching off
    // restores the original bytes.
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));
    const std::string on_text = *get(settings());
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, false, home, helper));
    ASSERT_EQ(get(settings()), off_text);

    // The fixed seed repeats the same delays on each run, though where the kill lands still
    // depends on scheduling.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot go on into the parent's assertions.
            for (bool on = true;; on = !on)
                (void)set_feature_for(SidecarFeature::Hook, on, home, helper);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        ::kill(child, SIGKILL);
        // Reaping the child first means that it can no longer be writing when the settings are
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);
        auto text = get(settings());
        ASSERT_TRUE(text) << "round " << round;
        ASSERT_TRUE(*text == off_text || *text == on_text) << "round " << round << ": " << *text;
    }
    // Whatever the last kill left behind, the next switch works.
    auto r = set_feature_for(SidecarFeature::Hook, false, home, helper);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(get(settings()), off_text);
}

TEST_F(Crash, ConcurrentSwitchesAndWithdrawEndConsistent) {
    put(settings(), "{\n  \"model\": \"opus\"\n}\n");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Thread 1, for example, starts with pick 1 (off), then 2 (withdraw), then 0 (on),
                // so neighbouring threads are at different steps.
                int pick = (t + i) % 3;
                if (pick == 2) {
                    if (!withdraw_cleanup(home)) ++failures;
                } else {
                    auto r = set_feature_for(SidecarFeature::Hook, pick == 0, home, helper);
                    if (!r) ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto doc = tolm::json_edit::parse(*get(settings()));
    ASSERT_TRUE(doc);
    // Which call finishes last is left open, so both end states are accepted as long as the record
    // exists exactly when the hook does.
    const bool hooked = !our_hooks(*doc).empty();
    EXPECT_EQ(hooked, fs::exists(record()));
    if (hooked) {
        EXPECT_TRUE(read_install(record()));
        EXPECT_EQ(status_for(home, helper).hook, Switch::On);
    } else {
        EXPECT_EQ(get(settings()), "{\n  \"model\": \"opus\"\n}\n");
    }
}

}  // namespace
