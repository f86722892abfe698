// Commands that exist only for the whole-program tests, and only when the
// test harness starts the program with TOLM_E2E_HOOKS=1: a slow asynchronous
// command, a way to hold a capture unsaved without recording, and a member
// signed in to (or out of) the story sources without the service.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commands/router.h"
#include "quit.h"
#include "secret_file.h"
#include "story_sources.h"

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
                    quit::CAPTURE_UNSAVED.store(ctx.arg<bool>("unsaved"));
                    return Json();
                }});
    router.add({"e2e_story_sources_sign_in", Runs::Sync, [](Context& ctx) -> Result {
                    auto owner = story_seeds::QueueOwner::make(ctx.arg<std::string>("tenantId"),
                                                               ctx.arg<std::string>("memberId"));
                    auto dir = secret_file::data_dir();
                    if (!owner || !dir)
                        return std::unexpected(std::string("no owner or data folder"));
                    auto sources = work_notes::store::Sources::sign_in(
                        *dir, *owner, false, work_notes::store::now_secs());
                    if (!sources) return std::unexpected(sources.error());
                    auto state = lock_recover(ctx.app.state<StorySources>());
                    if (state->picked && !(state->picked->owner == *owner)) state->picked.reset();
                    state->sources = std::move(*sources);
                    return Json();
                }});
    router.add({"e2e_story_sources_sign_out", Runs::Sync, [](Context& ctx) -> Result {
                    auto state = lock_recover(ctx.app.state<StorySources>());
                    state->sources.reset();
                    state->picked.reset();
                    return Json();
                }});
}

}  // namespace tolm::commands
