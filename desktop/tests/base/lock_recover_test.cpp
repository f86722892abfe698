/*
 * Checks a lock that owns its state and becomes poisoned when a holder leaves by an exception. The
 * plain lock() then refuses, while lock_recover still hands out the state as the failed holder
 * left it. The last test checks that holders exclude each other.
 */
#include "base/lock_recover.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace tolm;

namespace {

struct Sources {
    std::vector<int> items;
    int revision = 0;
};

// The push comes before the throw, so a half-done change is there to be found. The guard is
// released while the exception unwinds, and that marks the state.
void fail_midway(Guarded<Sources>& state) {
    auto guard = lock_recover(state);
    guard->items.push_back(1);
    throw std::runtime_error("failed while holding the lock");
}

}  // namespace

TEST(LockRecover, HolderThatThrewLeavesStateUsableAsItStands) {
    Guarded<Sources> state;
    EXPECT_THROW(fail_midway(state), std::runtime_error);
    EXPECT_TRUE(state.is_poisoned());

    // The plain lock refuses poisoned state; lock_recover takes it over.
    EXPECT_FALSE(state.lock().has_value());
    {
        auto guard = lock_recover(state);
        EXPECT_EQ(guard->items, std::vector<int>{1});
        guard->revision = 7;
    }
    // The marking stays: recovering does not clear it.
    EXPECT_TRUE(state.is_poisoned());
    EXPECT_EQ(lock_recover(state)->revision, 7);
}

TEST(LockRecover, NormalReleaseAndCaughtExceptionsInsideDoNotPoison) {
    Guarded<Sources> state;
    {
        auto guard = state.lock();
        ASSERT_TRUE(guard.has_value());
        (*guard)->revision = 1;
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::exception&) {
        }
    }
    EXPECT_FALSE(state.is_poisoned());
    // A guard taken while another exception unwinds (in a destructor) and
    // released normally does not poison either.
    struct TakesLockInDestructor {
        Guarded<Sources>& s;
        ~TakesLockInDestructor() { lock_recover(s)->revision = 2; }
    };
    try {
        // The destructor of t runs while "unrelated" is unwinding, so an exception is already in
        // flight when the guard is taken. Poisoning on any active exception at release would
        // wrongly mark this state.
        TakesLockInDestructor t{state};
        throw std::runtime_error("unrelated");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(state.is_poisoned());
    EXPECT_EQ(lock_recover(state)->revision, 2);
}

TEST(LockRecover, SerialisesHolders) {
    Guarded<Sources> state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The temporary guard lives until the end of the statement, so reading, adding and
            // storing happen under one lock. Four threads of 1000 steps must give exactly 4000; a
            // lost update would give less.
            for (int i = 0; i < 1000; ++i) ++lock_recover(state)->revision;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(lock_recover(state)->revision, 4000);
}
