// The story-sources commands.
#include "story_sources.h"

#include "commands/router.h"

namespace tolm::commands {

void register_story_sources(Router& router) {
    // Blocking: the body waits on the native dialog and reads the archive,
    // so it runs on the blocking pool and holds no worker meanwhile.
    router.add({"story_sources_export_pick", Runs::Blocking, [](Context& ctx) -> Result {
                    auto& state = ctx.app.state<StorySources>();
                    platform::App& app = ctx.app;
                    return export_pick(state, [&app] { return pick_export_zip(app); });
                }});
}

}  // namespace tolm::commands
