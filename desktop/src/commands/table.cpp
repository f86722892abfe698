#include "commands/router.h"

namespace tolm::commands {

// Each owning subsystem registers its own commands from its own file.
void register_all(Router& router) {
    (void)router;
}

}  // namespace tolm::commands
