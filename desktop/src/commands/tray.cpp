// The tray's commands: the agenda and recording rows, the reminders and the
// countdown title, the call apps and links, and start on login.
#include "platform/tray.h"

#include <atomic>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "commands/router.h"
#include "login_startup.h"
#include "notify_native.h"
#include "tray/call_apps.h"
#include "tray/call_banner.h"
#include "tray/reminders.h"
#include "tray/tray_menu.h"

namespace tolm::commands {

namespace {

// Turns a step that yields no value into a command's Result: an error text passes through
// unchanged, and success becomes an empty Json.
Result done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json();
}

// Replaces the tray's agenda in three steps: decode the whole list, apply it to the shared state
// under the lock, then install the menu from the resulting view.
Result set_tray_agenda(Context& ctx) {
    const Json items = ctx.arg<Json>("items");
    if (!items.is_array())
        throw ArgError("invalid args `items` for command `set_tray_agenda`: expected a list");
    // Decoding is finished before the state is touched, so one bad item fails the command and
    // leaves the old agenda whole.
    std::vector<tray_menu::AgendaItem> decoded;
    for (const Json& value : items) {
        auto item = tray_menu::decode_agenda_item(value);
        if (!item)
            throw ArgError("invalid args `items` for command `set_tray_agenda`: " + item.error());
        decoded.push_back(std::move(*item));
    }
    const auto more = ctx.opt<std::uint64_t>("more");
    const auto signed_in = ctx.opt<bool>("signedIn");
    // Declared outside the block because it outlives the lock: the state is held only while the
    // view is worked out, and the menu is installed from this value after release.
    tray_menu::TrayView view;
    {
        auto state = lock_recover(ctx.app.state<tray_menu::SharedTrayState>());
        view =
            tray_menu::apply_agenda(*state, std::move(decoded), more, signed_in, clock::now_ms());
    }
    return done(tray_menu::install_tray_menu(ctx.app, view));
}

// Like set_tray_agenda, but the argument may be absent and the menu is rebuilt only when
// apply_recording yields a view.
Result set_tray_recording(Context& ctx) {
    // Looked up by hand so that a missing key, or arguments that are no object, become an empty
    // Json. decode_recording then judges absence and bad values alike.
    auto it = ctx.args.is_object() ? ctx.args.find("recording") : ctx.args.end();
    auto recording = tray_menu::decode_recording(it == ctx.args.end() ? Json() : *it);
    if (!recording)
        throw ArgError("invalid args `recording` for command `set_tray_recording`: " +
                       recording.error());
    std::optional<tray_menu::TrayView> view;
    {
        auto state = lock_recover(ctx.app.state<tray_menu::SharedTrayState>());
        view = tray_menu::apply_recording(*state, std::move(*recording), clock::now_ms());
    }
    // No view means there is nothing to install; that counts as success.
    if (!view) return Json();
    return done(tray_menu::install_tray_menu(ctx.app, *view));
}

// Hands the decoded list and the time of its arrival to the reminder store. No menu or title is
// redrawn here.
Result set_meeting_reminders(Context& ctx) {
    const Json list = ctx.arg<Json>("reminders");
    if (!list.is_array())
        throw ArgError(
            "invalid args `reminders` for command `set_meeting_reminders`: expected a list");
    std::vector<reminders::MeetingReminder> decoded;
    for (const Json& value : list) {
        auto r = reminders::decode_reminder(value);
        if (!r)
            throw ArgError("invalid args `reminders` for command `set_meeting_reminders`: " +
                           r.error());
        decoded.push_back(std::move(*r));
    }
    // Taken only after the list has decoded, so a bad reminder leaves the store as it was. The
    // lock is then held until the command returns.
    auto store = lock_recover(ctx.app.state<reminders::SharedReminderStore>());
    reminders::set_meeting_reminders(*store, std::move(decoded), clock::now_ms());
    return Json();
}

// Shows a title sent by the caller, subject to the switch that set_tray_title_shown keeps.
Result set_tray_title(Context& ctx) {
    const auto title = ctx.opt<std::string>("title");
    // Without a tray the title is dropped and not remembered, and the caller still sees success.
    if (!platform::tray::exists()) return Json();
    // With the switch off the text is cleared instead of left alone, so an earlier title cannot
    // linger in the bar.
    platform::tray::set_title(
        reminders::tray_title_shown(ctx.app).load() ? reminders::menu_bar_text(title) : "");
    return Json();
}

// Flips the switch and redraws at once from the stored reminders, so the change does not wait for
// the next set_tray_title.
Result set_tray_title_shown(Context& ctx) {
    const bool shown = ctx.arg<bool>("shown");
    // Stored before the title is worked out, so a set_tray_title that follows already obeys the
    // new setting.
    reminders::tray_title_shown(ctx.app).store(shown);
    std::optional<std::string> title;
    // The store may not be registered with the app; the title then stays unset and menu_bar_text
    // receives an empty optional.
    if (ctx.app.is_managed<reminders::SharedReminderStore>()) {
        auto store = lock_recover(ctx.app.state<reminders::SharedReminderStore>());
        // One reading of the clock serves both the staleness test and the title, so the two cannot
        // disagree about the moment.
        const auto now = clock::now_ms();
        title = reminders::shown_tray_title(
            store->reminders, reminders::list_stale(store->pushed_at_ms, now), shown, now);
    }
    if (platform::tray::exists()) platform::tray::set_title(reminders::menu_bar_text(title));
    return Json();
}

// The kind goes out as the text of kind_name, so callers do not depend on the enum's numbers.
Json call_app_json(const call_apps::CallApp& app) {
    Json j;
    j["id"] = app.id;
    j["name"] = app.name;
    j["kind"] = std::string(call_apps::kind_name(app.kind));
    return j;
}

// texts and action are taken by value, so their strings can be moved into the notification and not
// copied again.
void notify(Context& ctx, call_apps::Texts texts, NativeAction action) {
    notify_native(ctx.app, std::move(texts.title), std::move(texts.body), std::move(action));
}

// As done, but for a call that yields a Status on success: the status becomes JSON and the error
// text passes through.
Result login_status_json(std::expected<login_startup::Status, std::string> s) {
    if (!s) return std::unexpected(s.error());
    return s->to_json();
}

}  // namespace

// Binds the tray's command names to their handlers: the longer ones are the functions above, the
// short ones are lambdas. Several commands do nothing but answer, so that a caller can send them
// here without an error.
void register_tray(Router& router) {
    router.add({"set_tray_agenda", Runs::Sync, set_tray_agenda});
    router.add({"set_tray_recording", Runs::Sync, set_tray_recording});
    router.add({"set_meeting_reminders", Runs::Sync, set_meeting_reminders});
    router.add({"set_tray_title", Runs::Sync, set_tray_title});
    router.add({"set_tray_title_shown", Runs::Sync, set_tray_title_shown});

    router.add({"list_call_apps", Runs::Sync, [](Context&) -> Result {
                    Json list = Json::array();
                    for (const auto& app : call_apps::list_call_apps())
                        list.push_back(call_app_json(app));
                    return list;
                }});
    router.add({"set_call_detection", Runs::Sync, [](Context& ctx) -> Result {
                    const bool enabled = ctx.arg<bool>("enabled");
                    // Optional on purpose: left out, the muted set stays as it is, while an empty
                    // list clears it.
                    const auto muted = ctx.opt<std::vector<std::string>>("muted");
                    auto& detection = call_apps::call_detection(ctx.app);
                    // Set before the disarm is posted, so ask_about_call_in_progress already sees
                    // detection as off while the banner is still waiting to be taken down.
                    detection.enabled.store(enabled);
                    if (!enabled) {
                        platform::App& app = ctx.app;
                        // The banner is disarmed later, on the main thread. The job captures the
                        // app and not ctx, because ctx belongs to this call and the job may run
                        // after it has returned.
                        app.post_main(
                            [&app] { call_banner::disarm(app, call_banner::state(app)); });
                    }
                    if (muted) {
                        // The new set replaces the old one and is not merged with it. If the lock
                        // yields no slot, the old set stays and the command still succeeds.
                        if (auto slot = detection.muted.lock())
                            **slot = std::set<std::string>(muted->begin(), muted->end());
                    }
                    return Json();
                }});
    router.add({"ask_about_call_in_progress", Runs::Sync, [](Context& ctx) -> Result {
                    const auto id = ctx.arg<std::string>("id");
                    auto& detection = call_apps::call_detection(ctx.app);
                    // With detection off the request is dropped, not kept for when it is switched
                    // on again.
                    if (!detection.enabled.load()) return Json();
                    // An id that call_app does not know is ignored without an error. A known one
                    // overwrites the slot, so a second request before the first is taken replaces
                    // it.
                    if (auto app = call_apps::call_app(id)) {
                        if (auto slot = detection.ask_in_progress.lock()) **slot = *app;
                    }
                    return Json();
                }});
    router.add({"meeting_app_running", Runs::Sync, [](Context& ctx) -> Result {
                    (void)ctx.opt<bool>("zoom");
                    (void)ctx.opt<bool>("teams");
                    // A fixed answer: the two flags are read but have no bearing on it.
                    return Json(false);
                }});
    router.add({"set_call_end_carry", Runs::Sync, [](Context& ctx) -> Result {
                    (void)ctx.arg<bool>("carry");
                    // The value is read and dropped; no state changes.
                    return Json();
                }});
    router.add({"notify_call_ended", Runs::Sync, [](Context& ctx) -> Result {
                    const auto seconds = ctx.arg<std::uint32_t>("seconds");
                    // Stays optional all the way into the CallEnded action, so the code that
                    // handles the notification can tell a call without a countdown from one that
                    // has it.
                    const auto countdown = ctx.opt<std::uint64_t>("countdown");
                    // Leaving this out means the same as sending false; it only affects the
                    // wording of the texts.
                    const bool absent = ctx.opt<bool>("absent").value_or(false);
                    notify(ctx, call_apps::call_ended_texts(seconds, absent),
                           native_action::CallEnded{countdown});
                    return Json();
                }});
    router.add({"notify_call_switching", Runs::Sync, [](Context& ctx) -> Result {
                    const auto seconds = ctx.arg<std::uint32_t>("seconds");
                    const auto title = ctx.arg<std::string>("title");
                    const auto countdown = ctx.opt<std::uint64_t>("countdown");
                    notify(ctx, call_apps::call_switching_texts(seconds, title),
                           native_action::CallSwitching{countdown});
                    return Json();
                }});
    router.add({"notify_switch_failed", Runs::Sync, [](Context& ctx) -> Result {
                    const auto saved = ctx.arg<std::string>("savedTitle");
                    // SwitchFailed carries no data, so the saved title appears in the text alone
                    // and not in the action.
                    notify(ctx, call_apps::switch_failed_texts(saved),
                           native_action::SwitchFailed{});
                    return Json();
                }});
    // On the link queue: the launcher is given a moment to refuse the link.
    router.add({"open_call_link", Runs::Link, [](Context& ctx) -> Result {
                    // A refusal by the launcher reaches the caller as this command's error text,
                    // through done.
                    return done(call_apps::open_call_url(ctx.arg<std::string>("url")));
                }});

    router.add({"close_call_banner", Runs::Sync, [](Context& ctx) -> Result {
                    // gen goes through as an optional, here and in call_banner_remind, so the
                    // banner code decides what a missing one means.
                    call_banner::close_if_current(ctx.app, ctx.opt<std::uint64_t>("gen"),
                                                  call_banner::state(ctx.app));
                    return Json();
                }});
    router.add({"call_banner_remind", Runs::Sync, [](Context& ctx) -> Result {
                    call_banner::remind(ctx.opt<std::uint64_t>("gen"), call_banner::state(ctx.app));
                    return Json();
                }});
    router.add({"call_banner_menu", Runs::Sync, [](Context& ctx) -> Result {
                    call_banner::menu(ctx.app, ctx.arg<bool>("open"));
                    return Json();
                }});
    // The banner's clock belongs to a call detector, which this desktop lacks.
    router.add({"call_banner_hold", Runs::Sync, [](Context& ctx) -> Result {
                    (void)ctx.arg<bool>("held");
                    return Json();
                }});

    router.add({"set_login_startup", Runs::Sync, [](Context& ctx) -> Result {
                    // Changing the setting can fail, so the result goes through login_status_json;
                    // on success the caller gets the status and needs no second query.
                    return login_status_json(
                        login_startup::set_login_startup(ctx.arg<bool>("enabled")));
                }});
    router.add({"login_startup_status", Runs::Sync, [](Context&) -> Result {
                    // The query yields a plain Status and has no error path, so it is converted
                    // directly.
                    return login_startup::login_startup_status().to_json();
                }});
    // Opens nothing and reports success.
    router.add(
        {"open_login_startup_settings", Runs::Sync, [](Context&) -> Result { return Json(); }});
}

}  // namespace tolm::commands
