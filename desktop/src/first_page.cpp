/*
 * Holds a start-up job back until the main page is ready or a timer runs out, whichever comes
 * first; both callbacks share one object, and its atomic flag lets a single run through.
 */
#include "first_page.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/runtime.h"
#include "platform/webview.h"

namespace tolm::first_page {

void after_first_page(platform::App& app, std::function<void()> job,
                      std::chrono::milliseconds at_latest) {
    struct Once {
        std::atomic<bool> ran{false};
        std::function<void()> job;
        void run() {
            // The exchange settles a race between event and timer: only the first caller sees
            // false.
            if (ran.exchange(true)) return;
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[tolm] start-up step failed: %s\n", e.what());
            }
            // Frees the job's captures, as the callbacks may keep this object alive.
            job = nullptr;
        }
    };
    auto once = std::make_shared<Once>();
    once->job = std::move(job);
    app.listen(platform::kPageReadyEvent, [once](const platform::Json& label) {
        if (label == "main") once->run();
    });
    platform::runtime::spawn_after(at_latest, [once] { once->run(); });
}

}  // namespace tolm::first_page
