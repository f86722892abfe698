// The capture store's open thread and the hold of store commands that come
// before it is done.
#include "capture/capture_store_open.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime.h"
#include "platform/start_trace.h"

namespace tolm::capture_store {

namespace {

struct HeldCommands {
    std::mutex m;
    bool settled = false;  // the held commands have run; later ones run at once
    bool timer_armed = false;
    std::deque<std::function<void()>> waiting;
};

// Set on the main thread at start-up, before any command can run; `done`
// is ready once the store is open or known to be unavailable. Store commands
// that come before then are held, in the order they came, and run on the
// main thread once the open is done or its deadline has passed: the main
// thread never waits for the open.
struct StoreOpening {
    std::shared_future<void> done;
    std::function<void()> start;  // starts the open's thread
    std::atomic<bool> begun{false};
    std::chrono::milliseconds deadline{0};
    // Shared with the deadline's timer, which may outlive the application
    // in tests.
    std::shared_ptr<HeldCommands> held = std::make_shared<HeldCommands>();
};

// Runs the held commands, in the order they came; the first call wins.
// Main thread.
void settle(HeldCommands& held) {
    std::deque<std::function<void()>> waiting;
    {
        std::lock_guard l(held.m);
        if (held.settled) return;
        held.settled = true;
        waiting.swap(held.waiting);
    }
    for (auto& run : waiting) run();
}

}  // namespace

void manage_capture_store(platform::App& app) {
    app.manage(std::make_shared<StoreState>());
    app.manage(std::make_shared<StoreOpening>());
}

void open_capture_store(platform::App& app) {
    open_capture_store(
        app, [] { return capture_store::open_capture_store(); }, kStoreOpenDeadline);
}

void open_capture_store(platform::App& app, std::function<std::optional<CaptureStore>()> open,
                        std::chrono::milliseconds deadline) {
    auto opened = std::make_shared<std::promise<void>>();
    auto& opening = app.state<StoreOpening>();
    opening.done = opened->get_future().share();
    opening.deadline = deadline;
    auto run = [&app, held = opening.held, open = std::move(open), opened] {
        try {
            auto store = open();
            *app.state<StoreState>().lock_recover() = std::move(store);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tolm] capture store unavailable: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[tolm] capture store unavailable\n");
        }
        platform::start_trace::mark("capture store opened");
        opened->set_value();
        app.post_main([held] { settle(*held); });
        // The last of start-up: what the key's wait and the open freed.
        platform::runtime::return_free_memory();
    };
    opening.start = [run] {
        try {
            std::thread(run).detach();
        } catch (const std::system_error&) {
            run();  // no thread to spare: open it here
        }
    };
}

void begin_capture_store_open(platform::App& app) {
    auto& opening = app.state<StoreOpening>();
    if (opening.start && !opening.begun.exchange(true)) opening.start();
}

bool hold_for_open(platform::App& app, std::function<void()> run) {
    auto& opening = app.state<StoreOpening>();
    if (!opening.done.valid()) return false;
    auto held = opening.held;
    bool arm = false;
    {
        std::lock_guard l(held->m);
        if (held->settled) return false;
        held->waiting.push_back(std::move(run));
        arm = !std::exchange(held->timer_armed, true);
    }
    if (arm) {
        std::weak_ptr<HeldCommands> weak = held;
        platform::runtime::spawn_after(opening.deadline, [&app, weak] {
            if (auto h = weak.lock()) app.post_main([h] { settle(*h); });
        });
    }
    begin_capture_store_open(app);
    return true;
}

bool open_under_way(platform::App& app) {
    auto& opening = app.state<StoreOpening>();
    if (!opening.done.valid()) return false;
    begin_capture_store_open(app);
    return opening.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

}  // namespace tolm::capture_store
