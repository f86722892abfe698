// The recorder pill's commands, the record question and the notifications
// of the recording flow.
#include <cstdint>
#include <limits>

#include "commands/router.h"
#include "recorder/capture_problems.h"
#include "recorder/notices.h"
#include "recorder/pill.h"
#include "recorder/record_ask.h"
#include "base/child.h"

namespace tolm::commands {

namespace {

// Turns a recorder call with no value into an answer: null for success, the recorder's own text
// for a failure.
Result unit(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return Json();
}

// An optional whole number no larger than `max`: a negative, fractional or
// larger one is refused like any mistyped argument.
std::optional<std::uint64_t> opt_unsigned(Context& ctx, const char* key, std::uint64_t max) {
    // Arguments that are not an object count as having no such key, so the result is nothing and
    // not an error, as in `Context::opt`.
    auto it = ctx.args.is_object() ? ctx.args.find(key) : ctx.args.end();
    if (it == ctx.args.end() || it->is_null()) return std::nullopt;
    // JSON keeps unsigned and signed integers as separate kinds, so both are tested. 5 passes as
    // either kind, -1 fails the sign test, and 1.5 is neither. 30.0 is refused too, although
    // `Context::opt` would take it as 30.
    const bool whole =
        it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
    // `whole` is tested first so that a negative number is not converted: -1 read as unsigned
    // would become 18446744073709551615.
    if (!whole || it->get<std::uint64_t>() > max) {
        // `run_handler` in the router catches this and answers the call with the text, which is
        // worded like the errors of `Context::arg`.
        throw ArgError("invalid args `" + std::string(key) + "` for command `" +
                       std::string(ctx.command) + "`: expected an unsigned number up to " +
                       std::to_string(max));
    }
    return it->get<std::uint64_t>();
}

}  // namespace

// All of these are sync commands without a hold, so each one runs inside the router's dispatch and
// holds up its caller until it returns. Each handler reads its arguments before it calls the
// recorder, so a bad argument changes nothing there.
void register_recorder(Router& router) {
    router.add({"set_recorder_indicator", Runs::Sync, [](Context& ctx) -> Result {
                    return unit(
                        recorder::set_recorder_indicator(ctx.app, ctx.arg<bool>("visible")));
                }});
    router.add({"set_recorder_size", Runs::Sync, [](Context& ctx) -> Result {
                    return unit(recorder::set_recorder_size(ctx.app, ctx.arg<std::string>("size")));
                }});
    router.add({"ask_record_meeting", Runs::Sync, [](Context& ctx) -> Result {
                    // A braced list is evaluated from left to right, so when several arguments are
                    // bad the error names the first in this order. The bound for `ttlSecs` is the
                    // type's own maximum, which leaves the whole-number test as its one limit.
                    recorder::AskArgs args{
                        ctx.arg<std::string>("question"), ctx.arg<std::string>("sub"),
                        ctx.arg<std::string>("take"), ctx.opt<std::string>("key"),
                        opt_unsigned(ctx, "ttlSecs", std::numeric_limits<std::uint64_t>::max())};
                    recorder::ask_record_meeting(ctx.app, args);
                    // The reply tells the page that the call returned; it does not carry the
                    // answer to the question.
                    return Json();
                }});
    router.add({"clear_record_ask", Runs::Sync, [](Context& ctx) -> Result {
                    recorder::clear_record_ask(ctx.app);
                    return Json();
                }});
    router.add({"recorder_prompt_answered", Runs::Sync, [](Context& ctx) -> Result {
                    recorder::recorder_prompt_answered(ctx.app);
                    return Json();
                }});
    router.add({"notify_capture_problem", Runs::Sync, [](Context& ctx) -> Result {
                    auto key = ctx.arg<std::string>("key");
                    auto title = ctx.arg<std::string>("title");
                    auto body = ctx.arg<std::string>("body");
                    // Bounding the value by the 32-bit maximum is what makes the cast below exact:
                    // 4294967295 passes, while 4294967296 is refused and not cut down to 0.
                    auto delay =
                        opt_unsigned(ctx, "delaySecs", std::numeric_limits<std::uint32_t>::max());
                    // An absent delay stays empty, so the recorder can tell it from a delay of 0.
                    std::optional<std::uint32_t> delay_secs;
                    if (delay) delay_secs = static_cast<std::uint32_t>(*delay);
                    recorder::notify_capture_problem(ctx.app, key, title, body, delay_secs);
                    return Json();
                }});
    router.add({"clear_capture_problem", Runs::Sync, [](Context& ctx) -> Result {
                    recorder::clear_capture_problem(ctx.app, ctx.arg<std::string>("key"));
                    return Json();
                }});
    router.add({"notify_record_failed", Runs::Sync, [](Context& ctx) -> Result {
                    auto meeting = ctx.arg<std::string>("meetingId");
                    recorder::notify_record_failed(ctx.app, meeting, ctx.arg<std::string>("title"));
                    return Json();
                }});
    router.add({"notify_recording_switched", Runs::Sync, [](Context& ctx) -> Result {
                    auto meeting = ctx.arg<std::string>("meetingId");
                    auto saved = ctx.arg<std::string>("savedTitle");
                    auto title = ctx.arg<std::string>("title");
                    // `meeting`, `saved` and `title` are all strings, so a swapped pair would
                    // still compile; keep the order in step with the recorder's declaration.
                    recorder::notify_recording_switched(ctx.app, meeting, saved, title,
                                                        ctx.arg<bool>("queued"));
                    return Json();
                }});
    // The way to start a program is handed in as a function, so the recorder code does not call
    // the child module for it directly.
    router.add({"open_sound_input_settings", Runs::Sync, [](Context&) -> Result {
                    return unit(recorder::open_sound_input_settings(
                        [](const child::Command& c) { return child::start_detached(c); }));
                }});
    // Registered although it can only refuse: the page then gets this reason and not the router's
    // "not found" text.
    router.add({"open_screen_recording_settings", Runs::Sync, [](Context&) -> Result {
                    return std::unexpected(std::string("shared screens need macOS"));
                }});
}

}  // namespace tolm::commands
