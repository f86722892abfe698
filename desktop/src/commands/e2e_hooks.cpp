// Commands that exist only for the whole-program tests, and only when the
// test harness starts the program with TOLM_E2E_HOOKS=1: a slow asynchronous
// command, a way to hold a capture unsaved without recording, an event
// sent from the native side as a call detector would send it, and the
// "Call detected" banner opened as a detector would open it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tray/call_apps.h"
#include "tray/call_banner.h"
#include "commands/router.h"
#include "quit.h"
#include "recorder/window_layer.h"

namespace tolm::commands {

namespace {

// The app the banner asks about: the table's row for a known id, else the
// id and name as given.
call_apps::CallApp banner_app(const Json& app) {
    const std::string id = app.value("id", std::string());
    if (auto known = call_apps::call_app(id)) return *known;
    std::string name;
    if (auto it = app.find("name"); it != app.end() && it->is_string()) name = *it;
    return {id, name, call_apps::CallKind::Meeting};
}

Result open_call_banner(platform::App& app, const Json& call, std::optional<std::uint64_t> gen) {
    if (!call.is_object() || !call.contains("id") || !call["id"].is_string() ||
        call["id"].get<std::string>().empty())
        return std::unexpected(std::string("app needs a non-empty id"));
    auto layer = recorder::env(app).layer;
    if (!layer) return std::unexpected(std::string("no windows can be made here"));
    auto& s = call_banner::state(app);
    const std::uint64_t g = gen.value_or(s.gen.load());
    // A window made for an earlier banner is shown again with the new call,
    // as a detector does for a second call.
    if (auto shown = layer->pill(call_banner::LABEL)) {
        *s.showing.lock_recover() = banner_app(call);
        call_banner::menu(app, false);
        shown->show();
        (void)app.emit("call-banner-show", Json{{"call", call}, {"gen", g}},
                       std::string(call_banner::LABEL));
        return Json(g);
    }
    // ASCII only: the names reach the page byte for byte.
    std::string app_json;
    try {
        app_json = call.dump(-1, ' ', true);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const std::string script = "window.__TOLM_CALL_APP = " + app_json +
                               "; window.__TOLM_CALL_BANNER_GEN = " + std::to_string(g) + ";";
    auto built = layer->build_pill({std::string(call_banner::LABEL),
                                    "call-banner.html",
                                    "Call detected",
                                    {call_banner::WIDTH, call_banner::HEIGHT_CLOSED},
                                    script});
    if (!built) return std::unexpected(built.error());
    *s.showing.lock_recover() = banner_app(call);
    call_banner::menu(app, false);
    (*built)->show();
    return Json(g);
}

}  // namespace

void register_e2e_hooks(Router& router) {
    const char* on = std::getenv("TOLM_E2E_HOOKS");
    if (!on || std::strcmp(on, "1") != 0) return;
    router.add({"e2e_sleep", Runs::Async, [](Context& ctx) -> Result {
                    auto ms = ctx.arg<std::uint32_t>("ms");
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    return Json(ms);
                }});
    router.add({"e2e_set_capture_unsaved", Runs::Sync, [](Context& ctx) -> Result {
                    quit::state(ctx.app).CAPTURE_UNSAVED.store(ctx.arg<bool>("unsaved"));
                    return Json();
                }});
    router.add({"e2e_emit", Runs::Sync, [](Context& ctx) -> Result {
                    const auto event = ctx.arg<std::string>("event");
                    const Json payload = ctx.args.value("payload", Json());
                    if (!ctx.app.emit(event, payload))
                        return std::unexpected(std::string("the event could not be sent"));
                    return Json();
                }});
    router.add({"e2e_open_call_banner", Runs::Sync, [](Context& ctx) -> Result {
                    return open_call_banner(ctx.app, ctx.args.value("app", Json()),
                                            ctx.opt<std::uint64_t>("gen"));
                }});
}

}  // namespace tolm::commands
