#pragma once
// The managed capture store: made empty when the application is assembled,
// opened once by the start-up step before any page loads.
#include "platform/app.h"

namespace tolm::commands {

void manage_capture_store(platform::App& app);
void open_capture_store(platform::App& app);

}  // namespace tolm::commands
