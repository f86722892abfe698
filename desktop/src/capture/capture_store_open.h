#pragma once
// The capture store's open at start-up. It runs on a thread of its own once
// begin_capture_store_open is called: its key may wait on the keyring (a
// D-Bus activation, an unlock prompt), and the first page must not. A store
// command that comes first begins the open itself and is held, without
// holding the main thread, until the open is done, so no page finds the
// store missing for having asked early; at the deadline held and later
// commands answer as for an absent store until the open is done.
#include <chrono>
#include <functional>
#include <optional>

#include "base/lock_recover.h"
#include "capture/capture_store.h"
#include "platform/app.h"

namespace tolm::capture_store {

// The one store of the program: absent until the open is done, and for the
// rest of the run when it failed.
using StoreState = Guarded<std::optional<CaptureStore>>;

// Adds the store, empty, and its open, not yet prepared, to the app's
// managed states; when the application is assembled.
void manage_capture_store(platform::App& app);

// How long store commands that come before the open is done are held: the
// keyring's two bounded calls and the database's open, with room to spare.
inline constexpr std::chrono::milliseconds kStoreOpenDeadline{15'000};

// Prepares the open; main thread, at start-up, before any command can run.
void open_capture_store(platform::App& app);
void open_capture_store(platform::App& app, std::function<std::optional<CaptureStore>()> open,
                        std::chrono::milliseconds deadline = kStoreOpenDeadline);
// Any thread; only the first call starts the open.
void begin_capture_store_open(platform::App& app);

// Keeps `run` until the open is done or its deadline has passed, then calls
// it on the main thread, held commands in the order they came; false when
// nothing is to wait for (no open prepared, or the held ones have run) and
// `run` is the caller's to call now. Begins the open.
bool hold_for_open(platform::App& app, std::function<void()> run);

// True while a prepared open is not done yet (a command let through at the
// deadline then answers as for an absent store). Begins the open.
bool open_under_way(platform::App& app);

}  // namespace tolm::capture_store
