// The stories commands: the tray's Stories switch, the weekly reminder's
// notification, and the coding-agent sidecar's status and switches.
#include <chrono>

#include "base/clock.h"
#include "base/lock_recover.h"
#include "commands/router.h"
#include "notify_native.h"
#include "platform/notify_probe.h"
#include "story_sidecar/stories_tray.h"
#include "story_sidecar/switches.h"
#include "tray/tray_menu.h"

namespace tolm::commands {

namespace sidecar = story_sidecar;

namespace {

// Hands on the sidecar's own error text, or its result as JSON.
Result answer(const sidecar::Answer& a) {
    if (!a) return std::unexpected(a.error());
    return a->to_json();
}

}  // namespace

// The tray switch is a sync command and so runs on the main thread; the others are async and run
// on a worker, so their bodies must not rely on being on the main thread.
void register_stories(Router& router) {
    router.add({"set_tray_stories", Runs::Sync, [](Context& ctx) -> Result {
                    bool enabled = ctx.arg<bool>("enabled");
                    // The guarded state is passed on unlocked, so any locking is left to
                    // `set_tray_stories`.
                    auto& tray = ctx.app.state<Guarded<tray_menu::TrayState>>();
                    // Building the menu is handed in as a function: `set_tray_stories` supplies
                    // the view, and this side adds the application it is installed in.
                    auto done = sidecar::set_tray_stories(
                        tray, enabled, clock::now_ms(), [&](const tray_menu::TrayView& view) {
                            return tray_menu::install_tray_menu(ctx.app, view);
                        });
                    if (!done) return std::unexpected(done.error());
                    return Json();
                }});
    // A reminder that could not be shown must not count as sent, so say
    // false when no notification service can answer.
    router.add({"story_notifications_allowed", Runs::Async, [](Context&) -> Result {
                    // False is a definite no. When the service can be reached the answer is null
                    // and not true, since that alone does not show that a reminder will be seen.
                    if (!platform::notify::service_reachable()) return Json(false);
                    return Json();
                }});
    router.add({"story_weekly_notify", Runs::Async, [](Context& ctx) -> Result {
                    // The page's text goes through `reminder_body` first, and what that returns is
                    // what is shown. If it returns nothing, the call is refused and no
                    // notification is sent. The title is fixed here, so a page cannot choose it.
                    auto body = sidecar::reminder_body(ctx.arg<std::string>("body"));
                    if (!body) return std::unexpected(std::string(sidecar::kReminderRefused));
                    notify_native(ctx.app, "Story sources", *body, native_action::StorySources{""});
                    return Json();
                }});
    router.add({"story_sidecar_status", Runs::Async,
                [](Context& ctx) -> Result { return sidecar::status(ctx.app).to_json(); }});
    router.add({"story_sidecar_add_command", Runs::Async, [](Context& ctx) -> Result {
                    auto agent = sidecar::agent_from(ctx.arg<std::string>("agent"));
                    // An agent name that is not recognised stops here, before anything is asked of
                    // the sidecar.
                    if (!agent) return std::unexpected(std::string("Unknown coding agent."));
                    return answer(sidecar::add_command_for(ctx.app, *agent));
                }});
    router.add({"story_sidecar_set", Runs::Async, [](Context& ctx) -> Result {
                    auto feature = sidecar::feature_from(ctx.arg<std::string>("feature"));
                    // Read before `feature` is checked, so a call with an unknown feature and no
                    // `on` is refused for the missing argument and not with "Unknown setting."
                    bool on = ctx.arg<bool>("on");
                    if (!feature) return std::unexpected(std::string("Unknown setting."));
                    return answer(sidecar::set_feature(ctx.app, *feature, on));
                }});
}

}  // namespace tolm::commands
