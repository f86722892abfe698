#pragma once
// The async runtime: worker threads for asynchronous commands and a separate
// pool for blocking work (keyring calls, dialogs, scans), so that a slow task
// never holds the main loop or starves the workers.
#include <chrono>
#include <functional>

namespace tolm::platform::runtime {

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool.
void spawn_blocking(std::function<void()> task);

// Runs `task` on the link queue: one thread, one link at a time, so a flood
// of links waiting on slow launchers never holds the blocking pool.
void spawn_link(std::function<void()> task);

// Runs `task` once on a worker after `delay`.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

// Gives the heap's free pages back to the system. The allocator keeps what
// start-up freed (the window, the first page's answers, the stores' opening)
// for reuse; an idle program holds megabytes of it for nothing.
void return_free_memory();

// Waits for queued tasks to finish and stops the threads (tests, exit).
void shutdown();

}  // namespace tolm::platform::runtime
