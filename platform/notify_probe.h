#pragma once
// Whether a desktop notification could be shown at all.
namespace tolm::platform::notify {

// True when a notification service owns its name on the session bus, or the
// bus can start one on demand; false without a session bus or service.
bool service_reachable();

}  // namespace tolm::platform::notify
