#pragma once
// The check's entry points beside the background thread.
#include "platform/app.h"
#include "updater/updater.h"

namespace tolm::updater {

// One check to its end on the calling thread.
bool run_check(platform::App& app, CheckMode mode);
// update_status: emits the current state, not manual, no error.
void emit_current(platform::App& app);

}  // namespace tolm::updater
