/*
 * Fills the command table by passing one router through the registration function of each
 * subsystem. The functions are declared here and defined with their subsystems, so a new one needs
 * both a declaration and a call in register_all.
 */
#include "commands/router.h"

namespace tolm::commands {

// These must match their definitions in name, parameter and namespace; a mismatch shows up only
// when linking.
void register_shell(Router& router);
void register_e2e_hooks(Router& router);
void register_capture(Router& router);
void register_auth(Router& router);
void register_capture_store(Router& router);
void register_recorder(Router& router);
void register_stories(Router& router);
void register_story_sources(Router& router);
void register_story_imports(Router& router);
void register_tray(Router& router);
void register_updater(Router& router);
void register_fluency(Router& router);

// Each owning subsystem registers its own commands from its own file.
void register_all(Router& router) {
    register_shell(router);
    register_e2e_hooks(router);
    register_capture(router);
    register_auth(router);
    register_capture_store(router);
    register_recorder(router);
    register_stories(router);
    register_story_sources(router);
    register_story_imports(router);
    register_tray(router);
    register_updater(router);
    register_fluency(router);
}

}  // namespace tolm::commands
