#pragma once
// The managed capture store: made empty when the application is assembled,
// opened once by the start-up step.
#include <chrono>
#include <functional>
#include <optional>

#include "capture/capture_store.h"
#include "platform/app.h"

namespace tolm::commands {

class Router;

void manage_capture_store(platform::App& app);

// How long store commands that come before the open is done are held: the
// keyring's two bounded calls and the database's open, with room to spare.
inline constexpr std::chrono::milliseconds kStoreOpenDeadline{15'000};

// Prepares the store's open, which runs on a thread of its own once
// begin_capture_store_open is called: its key may wait on the keyring (a
// D-Bus activation, an unlock prompt), and the first page must not. A store
// command that comes first begins the open itself and is held, without
// holding the main thread, until the open is done, so no page finds the
// store missing for having asked early; at the deadline held and later
// commands answer as for an absent store until the open is done.
void open_capture_store(platform::App& app);
void open_capture_store(platform::App& app,
                        std::function<std::optional<capture_store::CaptureStore>()> open,
                        std::chrono::milliseconds deadline = kStoreOpenDeadline);
// Any thread; only the first call starts the open.
void begin_capture_store_open(platform::App& app);

void register_capture_store(Router& router);

}  // namespace tolm::commands
