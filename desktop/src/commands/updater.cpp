// The updater's commands: checks and installs run on the async runtime and
// report through update-status; the restart decides for itself.
#include "updater/updater.h"

#include "commands/router.h"
#include "updater/source.h"

namespace tolm::commands {

void register_updater(Router& router) {
    router.add({"check_for_updates", Runs::Sync, [](Context& ctx) -> Result {
                    updater::start_check(ctx.app, updater::CheckMode::Check);
                    return Json();
                }});
    router.add({"install_update", Runs::Sync, [](Context& ctx) -> Result {
                    updater::start_check(ctx.app, updater::CheckMode::Install);
                    return Json();
                }});
    router.add({"update_status", Runs::Sync, [](Context& ctx) -> Result {
                    updater::emit_current(ctx.app);
                    return Json();
                }});
    router.add({"restart_to_update", Runs::Sync, [](Context& ctx) -> Result {
                    updater::request_update_restart(ctx.app);
                    return Json();
                }});
}

}  // namespace tolm::commands
