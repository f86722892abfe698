#pragma once
// The managed capture store: made empty when the application is assembled,
// opened once by the start-up step.
#include <functional>
#include <optional>

#include "capture/capture_store.h"
#include "platform/app.h"

namespace tolm::commands {

class Router;

void manage_capture_store(platform::App& app);

// Prepares the store's open, which runs on a thread of its own once
// begin_capture_store_open is called: its key may wait on the keyring (a
// D-Bus activation, an unlock prompt), and the first page must not. A store
// command that comes first begins the open itself and waits for it, so no
// page ever finds the store missing for having asked early.
void open_capture_store(platform::App& app);
void open_capture_store(platform::App& app,
                        std::function<std::optional<capture_store::CaptureStore>()> open);
// Any thread; only the first call starts the open.
void begin_capture_store_open(platform::App& app);

void register_capture_store(Router& router);

}  // namespace tolm::commands
