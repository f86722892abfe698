// Commands that exist only for the whole-program tests, and only when the
// test harness starts the program with TOLM_E2E_HOOKS=1: a slow asynchronous
// command and a way to hold a capture unsaved without recording.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commands/router.h"
#include "quit.h"

namespace tolm::commands {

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
}

}  // namespace tolm::commands
