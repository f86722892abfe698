// Sign-in hand-off and token storage commands.
#include "auth.h"

#include <memory>

#include "commands/router.h"
#include "platform/runtime.h"

namespace tolm::commands {

// Adds the commands that pass sign-in results and the token between the caller and the auth
// module. Nothing is kept here: the pending sign-in lives in the app's state and the token in the
// token store.
void register_auth(Router& router) {
    router.add({"take_pending_auth", Runs::Sync, [](Context& ctx) -> Result {
                    auto payload = auth::take_pending(ctx.app.state<auth::PendingAuth>());
                    // Nothing waiting is a normal answer, given as null and not as an error.
                    if (!payload) return Json(nullptr);
                    return Json{{"code", payload->code}, {"state", payload->state}};
                }});
    router.add({"start_slack_auth", Runs::Async, [](Context& ctx) -> Result {
                    (void)ctx.arg<std::string>("url");
                    // Always an error, whatever the url.
                    return std::unexpected(std::string("unsupported"));
                }});
    // The keyring may take a while to answer (or to start): its calls wait
    // on the blocking pool, never on a worker.
    router.add({"store_auth_token", Runs::Blocking, [](Context& ctx) -> Result {
                    auto token = ctx.arg<std::string>("token");
                    auto seq = ctx.arg<std::uint64_t>("seq");
                    // The store's answer goes back as the command's value; unlike
                    // clear_auth_token, there is no separate error branch.
                    return Json(auth::token_store(ctx.app).store(token, seq));
                }});
    router.add({"load_auth_token", Runs::Blocking,
                [](Context& ctx) -> Result { return Json(auth::token_store(ctx.app).load()); }});
    router.add({"clear_auth_token", Runs::Blocking, [](Context& ctx) -> Result {
                    auto seq = ctx.arg<std::uint64_t>("seq");
                    auto applied = auth::token_store(ctx.app).clear(seq);
                    // A failed clear becomes the command's error; otherwise the value it holds is
                    // returned.
                    if (!applied) return std::unexpected(applied.error());
                    return Json(*applied);
                }});
}

}  // namespace tolm::commands
