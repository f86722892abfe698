// The capture store's commands and the quit guard's unsaved flag. Every
// store command takes the one store lock for its whole body; an absent
// store answers as the pages expect and never as proof that nothing is
// stored.
#include "commands/capture_store.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "capture/capture_store.h"
#include "commands/router.h"
#include "lock_recover.h"
#include "platform/runtime.h"
#include "platform/start_trace.h"
#include "quit.h"

namespace tolm::commands {

namespace {

using capture_store::CaptureStore;
using StoreState = Guarded<std::optional<CaptureStore>>;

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

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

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

// Runs `body` with the store, or `absent` when there is none: an open that
// missed its deadline, or a store whose key is not proven, which is left as
// it is for the rest of the run.
template <class Body, class Absent>
Result with_store(Context& ctx, Body body, Absent absent) {
    if (auto& opening = ctx.app.state<StoreOpening>(); opening.done.valid()) {
        begin_capture_store_open(ctx.app);
        if (opening.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return absent();
        }
    }
    auto held = ctx.app.state<StoreState>().lock();
    if (!held) return std::unexpected(kPoisoned);
    auto& store = **held;
    if (!store || store->key_mismatch()) return absent();
    return body(*store);
}

Result listing(std::expected<std::vector<capture_store::StoredCapture>, std::string> rows) {
    if (!rows) return std::unexpected(rows.error());
    Json out = Json::array();
    for (const auto& r : *rows) out.push_back(capture_store::to_json(r));
    return out;
}

Result unit(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json();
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

void register_capture_store(Router& router) {
    router.add({"store_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    auto payload = ctx.arg<std::string>("payload");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) {
                            return Result(Json(s.store(uuid, payload, clock::now_ms())));
                        },
                        [] { return Result(Json(false)); });
                },
                hold_for_open});
    router.add({"load_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) -> Result {
                            auto r = s.load(uuid);
                            if (!r) return std::unexpected(r.error());
                            return *r ? Json(**r) : Json();
                        },
                        [] { return Result(std::unexpected("capture store unavailable")); });
                },
                hold_for_open});
    router.add({"discard_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx, [&](CaptureStore& s) { return unit(s.discard(uuid)); },
                        [] { return Result(Json()); });
                },
                hold_for_open});
    router.add({"pending_captures", Runs::Sync,
                [](Context& ctx) -> Result {
                    return with_store(
                        ctx, [](CaptureStore& s) { return listing(s.pending()); },
                        [] { return Result(Json::array()); });
                },
                hold_for_open});
    router.add({"failed_captures", Runs::Sync,
                [](Context& ctx) -> Result {
                    return with_store(
                        ctx,
                        [](CaptureStore& s) { return listing(s.failed(clock::now_ms())); },
                        [] { return Result(Json::array()); });
                },
                hold_for_open});
    router.add({"mark_capture_uploaded", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) {
                            s.mark_uploaded(uuid, clock::now_ms());
                            return Result(Json());
                        },
                        [] { return Result(Json()); });
                },
                hold_for_open});
    router.add({"mark_capture_failed", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) {
                            return unit(s.mark_failed(uuid, clock::now_ms()));
                        },
                        [] { return Result(Json()); });
                },
                hold_for_open});
    router.add({"set_capture_unsaved", Runs::Sync, [](Context& ctx) -> Result {
                    (void)quit::state(ctx.app).CAPTURE_UNSAVED.exchange(ctx.arg<bool>("unsaved"));
                    return Json();
                }});
}

}  // namespace tolm::commands
