#include "commands/router.h"

namespace tolm::commands {

void register_auth(Router& router);

// Each owning subsystem registers its own commands from its own file.
void register_all(Router& router) { register_auth(router); }

}  // namespace tolm::commands
