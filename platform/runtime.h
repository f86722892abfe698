#pragma once
// The async runtime: worker threads for asynchronous commands and a separate
// pool for blocking work (keyring calls, dialogs, scans), so that a slow task
// never holds the main loop or starves the workers.
#include <chrono>
#include <cstddef>
#include <functional>

namespace tolm::platform::runtime {

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool.
void spawn_blocking(std::function<void()> task);

// At most this many links are in hand at once (opening or waiting their
// turn); each is given its launcher's wait, a few run side by side.
inline constexpr std::size_t kLinksInHand = 8;

// Runs `task` on the link queue, threads of its own, so a flood of links
// waiting on slow launchers never holds the blocking pool, and one slow
// launcher never holds the links behind it for more than its wait. With
// `kLinksInHand` links already in hand the task is dropped and the answer
// is false: the caller answers the link as refused.
[[nodiscard]] bool spawn_link(std::function<void()> task);

// Runs `task` once on a worker after `delay`.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

// Gives the heap's free pages back to the system. The allocator keeps what
// start-up freed (the window, the first page's answers, the stores' opening)
// for reuse; an idle program holds megabytes of it for nothing.
void return_free_memory();

// Waits for queued tasks to finish and stops the threads (tests, exit).
void shutdown();

}  // namespace tolm::platform::runtime
