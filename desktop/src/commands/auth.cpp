// Sign-in hand-off and token storage commands.
#include "auth.h"

#include <future>
#include <memory>

#include "commands/router.h"
#include "platform/runtime.h"

namespace tolm::commands {

namespace {

Json plain(const nlohmann::ordered_json& j) { return Json::parse(j.dump()); }

// A sequence number: a whole number from 0 up; a negative or fractional
// value is refused like any mistyped argument.
std::uint64_t seq_arg(Context& ctx) {
    auto it = ctx.args.is_object() ? ctx.args.find("seq") : ctx.args.end();
    if (it != ctx.args.end() && it->is_number() && !it->is_number_unsigned()) {
        double d = it->get<double>();
        if (!(d >= 0 && d < 1.8e19 && d == static_cast<double>(static_cast<std::uint64_t>(d))))
            throw ArgError("invalid args `seq` for command `" + std::string(ctx.command) +
                           "`: expected an unsigned whole number, got " + it->dump());
        return static_cast<std::uint64_t>(d);
    }
    return ctx.arg<std::uint64_t>("seq");
}

// Runs `body` as one task on the blocking pool and waits for its answer.
Result on_blocking_pool(std::function<Result()> body) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    platform::runtime::spawn_blocking([promise, body = std::move(body)]() mutable {
        try {
            promise->set_value(body());
        } catch (const std::exception& e) {
            promise->set_value(
                std::unexpected(std::string("the keyring task failed: ") + e.what()));
        }
    });
    promise.reset();  // a task dropped unrun breaks the promise instead of hanging
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the keyring task did not run"));
    }
}

}  // namespace

void register_auth(Router& router) {
    router.add({"take_pending_auth", Runs::Sync, [](Context& ctx) -> Result {
                    auto payload = auth::take_pending(ctx.app.state<auth::PendingAuth>());
                    if (!payload) return Json(nullptr);
                    return Json{{"code", payload->code}, {"state", payload->state}};
                }});
    router.add({"start_slack_auth", Runs::Async, [](Context& ctx) -> Result {
                    (void)ctx.arg<std::string>("url");
                    return std::unexpected(std::string("unsupported"));
                }});
    router.add({"store_auth_token", Runs::Async, [](Context& ctx) -> Result {
                    auto token = ctx.arg<std::string>("token");
                    auto seq = seq_arg(ctx);
                    return on_blocking_pool([token, seq]() -> Result {
                        nlohmann::ordered_json j = auth::token_store().store(token, seq);
                        return plain(j);
                    });
                }});
    router.add({"load_auth_token", Runs::Async, [](Context&) -> Result {
                    return on_blocking_pool([]() -> Result {
                        nlohmann::ordered_json j = auth::token_store().load();
                        return plain(j);
                    });
                }});
    router.add({"clear_auth_token", Runs::Async, [](Context& ctx) -> Result {
                    auto seq = seq_arg(ctx);
                    return on_blocking_pool([seq]() -> Result {
                        auto applied = auth::token_store().clear(seq);
                        if (!applied) return std::unexpected(applied.error());
                        return Json(*applied);
                    });
                }});
}

}  // namespace tolm::commands
