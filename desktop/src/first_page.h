#pragma once
// Start-up work that can wait for the first page: it runs once the main
// window's page has first reached DOMContentLoaded, or after `at_latest`
// when no page says so (a page that failed to load must not keep it back).
// Until then it would compete with the page's own start for the cores, the
// session bus and the keyring.
#include <chrono>
#include <functional>

#include "platform/app.h"

namespace tolm::first_page {

inline constexpr std::chrono::milliseconds kAtLatest{3000};

// Runs `job` once: on the main thread when the page is ready, on a worker
// when the wait ran out. `job` should only start its work (a thread of its
// own), never block.
void after_first_page(platform::App& app, std::function<void()> job,
                      std::chrono::milliseconds at_latest = kAtLatest);

}  // namespace tolm::first_page
