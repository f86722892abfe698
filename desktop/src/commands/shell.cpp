// The shell's own commands: platform answers, the quit protocol and the
// main window.
#include "app_state.h"
#include "commands/router.h"
#include "main_window.h"
#include "quit.h"

namespace tolm::commands {

void register_shell(Router& router) {
    // Builds a handler that gives the same value on each call. The value is captured by copy,
    // since this function has returned by the time a page calls, and the page's arguments are not
    // looked at.
    auto answer = [](Json value) { return [value](Context&) -> Result { return value; }; };
    // No accessibility or screen-recording permission exists on this desktop.
    router.add({"accessibility_trusted", Runs::Sync, answer(false)});
    router.add({"request_accessibility", Runs::Sync, answer(false)});
    router.add({"screen_capture_allowed", Runs::Sync, answer(false)});
    router.add({"request_screen_capture", Runs::Sync, answer(false)});
    // Refuses with a text the page can show, where the permission queries above answer false.
    router.add({"open_accessibility_settings", Runs::Sync, [](Context&) -> Result {
                    return std::unexpected(std::string("speaker names need macOS"));
                }});
    router.add({"app_platform", Runs::Sync, answer("linux")});
    // The flag is read on each call, so the answer follows later changes, unlike the fixed answers
    // above.
    router.add({"new_note_hotkey_live", Runs::Sync,
                [](Context& ctx) -> Result { return Json(new_note_hotkey_live(ctx.app).load()); }});

    router.add({"quit_app", Runs::Sync, [](Context& ctx) -> Result {
                    quit::quit_app(ctx.app);
                    // Null means that `quit_app` returned, not that the program is about to end.
                    return Json();
                }});
    router.add({"cancel_quit", Runs::Sync, [](Context& ctx) -> Result {
                    quit::cancel_quit(ctx.app);
                    return Json();
                }});
    router.add({"focus_main_window", Runs::Sync, [](Context& ctx) -> Result {
                    main_window::focus_main_window(ctx.app);
                    return Json();
                }});
    router.add({"set_window_theme", Runs::Sync, [](Context& ctx) -> Result {
                    // The theme's text is not checked here; a missing one is refused before the
                    // window is touched.
                    main_window::set_window_theme(ctx.app, ctx.arg<std::string>("theme"));
                    return Json();
                }});
}

}  // namespace tolm::commands
