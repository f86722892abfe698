// The capture store's commands and the quit guard's unsaved flag. Every
// store command takes the one store lock for its whole body; an absent
// store answers as the pages expect and never as proof that nothing is
// stored.
#include "commands/capture_store.h"

#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/capture_store_open.h"
#include "commands/router.h"
#include "quit.h"

namespace tolm::commands {

namespace {

using capture_store::CaptureStore;

// Sent to the page as the call's error when the store's lock cannot be had; `with_store` then runs
// neither `body` nor `absent`.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Runs `body` with the store, or `absent` when there is none: an open that
// missed its deadline, or a store whose key is not proven, which is left as
// it is for the rest of the run.
template <class Body, class Absent>
Result with_store(Context& ctx, Body body, Absent absent) {
    // Asked before the lock is taken, so a command that gets here while the open is still going is
    // answered by `absent` without touching the store's state.
    if (capture_store::open_under_way(ctx.app)) return absent();
    // `held` lives until this function returns, so `body` runs wholly under the lock. The store
    // reference it gets is good for that time alone and must not be kept in anything that outlives
    // the call.
    auto held = ctx.app.state<capture_store::StoreState>().lock();
    if (!held) return std::unexpected(kPoisoned);
    auto& store = **held;
    // The null test has to come first, because `key_mismatch` is asked of the store itself.
    if (!store || store->key_mismatch()) return absent();
    return body(*store);
}

// A failed read goes to the page as an error and is not flattened into an empty list, which would
// look as if no capture were waiting.
Result listing(std::expected<std::vector<capture_store::StoredCapture>, std::string> rows) {
    if (!rows) return std::unexpected(rows.error());
    // Starting from an array makes zero rows answer `[]`; a default Json would answer null.
    Json out = Json::array();
    for (const auto& r : *rows) out.push_back(capture_store::to_json(r));
    return out;
}

// Success has no value to report, so the page gets null; a failure keeps the store's own text.
Result unit(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json();
}

}  // namespace

// Each command that uses the store carries `hold_for_open`, so the router can keep a call made
// during the open and run it later on the main thread. A new store command needs the same hold, or
// an early call would get the `absent` answer from `with_store`.
void register_capture_store(Router& router) {
    router.add({"store_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    // Arguments are read before `with_store`, so a missing or mistyped one throws
                    // before the lock is taken.
                    auto uuid = ctx.arg<std::string>("uuid");
                    auto payload = ctx.arg<std::string>("payload");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) {
                            return Result(Json(s.store(uuid, payload, clock::now_ms())));
                        },
                        [] { return Result(Json(false)); });
                },
                capture_store::hold_for_open});
    // With no store this is an error, because null already means something here: the store was
    // read and has nothing under that uuid.
    router.add({"load_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) -> Result {
                            auto r = s.load(uuid);
                            if (!r) return std::unexpected(r.error());
                            // `r` holds an optional inside an expected: the outer layer is the
                            // failure dealt with above, the inner one is whether a payload was
                            // found.
                            return *r ? Json(**r) : Json();
                        },
                        [] { return Result(std::unexpected("capture store unavailable")); });
                },
                capture_store::hold_for_open});
    // With no store the answer is null, the same as for a discard that went through.
    router.add({"discard_capture", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx, [&](CaptureStore& s) { return unit(s.discard(uuid)); },
                        [] { return Result(Json()); });
                },
                capture_store::hold_for_open});
    router.add({"pending_captures", Runs::Sync,
                [](Context& ctx) -> Result {
                    return with_store(
                        ctx, [](CaptureStore& s) { return listing(s.pending()); },
                        [] { return Result(Json::array()); });
                },
                capture_store::hold_for_open});
    // The current time is passed in, as it is for storing and marking, so the store works with the
    // clock reading of this call.
    router.add({"failed_captures", Runs::Sync,
                [](Context& ctx) -> Result {
                    return with_store(
                        ctx,
                        [](CaptureStore& s) { return listing(s.failed(clock::now_ms())); },
                        [] { return Result(Json::array()); });
                },
                capture_store::hold_for_open});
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
                capture_store::hold_for_open});
    router.add({"mark_capture_failed", Runs::Sync,
                [](Context& ctx) -> Result {
                    auto uuid = ctx.arg<std::string>("uuid");
                    return with_store(
                        ctx,
                        [&](CaptureStore& s) {
                            // Going through `unit` lets the page see the store's error if the mark
                            // could not be made.
                            return unit(s.mark_failed(uuid, clock::now_ms()));
                        },
                        [] { return Result(Json()); });
                },
                capture_store::hold_for_open});
    // Works on the quit guard's atomic flag and not on the store, so it needs neither the store
    // lock nor a hold and answers even while the open is under way. A bad argument throws before
    // the exchange and leaves the flag as it was.
    router.add({"set_capture_unsaved", Runs::Sync, [](Context& ctx) -> Result {
                    (void)quit::state(ctx.app).CAPTURE_UNSAVED.exchange(ctx.arg<bool>("unsaved"));
                    return Json();
                }});
}

}  // namespace tolm::commands
