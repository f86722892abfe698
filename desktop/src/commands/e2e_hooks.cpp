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
#include "story_sources/commands.h"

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
    // Both go through the real commands, at the generation in place.
    router.add({"e2e_story_sources_sign_in", Runs::Sync, [](Context& ctx) -> Result {
                    auto& state = ctx.app.state<StorySources>();
                    const std::uint64_t generation = lock_recover(state)->generation;
                    auto in = story_sources::sign_in(
                        state,
                        {ctx.arg<std::string>("tenantId"), ctx.arg<std::string>("memberId"), false,
                         generation, std::nullopt},
                        story_sources::Effects::of(ctx.app));
                    if (!in) return std::unexpected(in.error());
                    return Json();
                }});
    router.add({"e2e_story_sources_sign_out", Runs::Sync, [](Context& ctx) -> Result {
                    auto& state = ctx.app.state<StorySources>();
                    const std::uint64_t generation = lock_recover(state)->generation;
                    return story_sources::sign_out(state, generation,
                                                   story_sources::Effects::of(ctx.app));
                }});
}

}  // namespace tolm::commands
