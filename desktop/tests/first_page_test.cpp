#include "first_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_app.h"
#include "platform/webview.h"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

// The application as the web layer drives it: a page reports ready.
struct ReadyApp : fakes::FakeApp {
    void page_ready(const std::string& label) {
        notify_listeners(platform::kPageReadyEvent, platform::Json(label));
    }
};

bool eventually(const std::atomic<int>& runs, int want) {
    for (int i = 0; i < 200 && runs.load() != want; ++i) std::this_thread::sleep_for(10ms);
    return runs.load() == want;
}

// The work waits for the main page, runs once whatever reports follow, and
// a page that never reports keeps it back only until the wait runs out.
TEST(FirstPage, RunsOnceWhenTheMainPageIsReadyOrTheWaitRunsOut) {
    struct Case {
        const char* what;
        std::vector<std::string> ready;  // labels reported, in order
        std::chrono::milliseconds at_latest;
        int runs_before_wait;  // runs right after the reports
    };
    const Case cases[] = {
        {"the main page", {"main"}, 60s, 1},
        {"another window first", {"pill"}, 60s, 0},
        {"reported twice", {"main", "main"}, 60s, 1},
        {"no page at all", {}, 100ms, 0},
    };
    for (const auto& c : cases) {
        ReadyApp app;
        auto runs = std::make_shared<std::atomic<int>>(0);
        first_page::after_first_page(
            app, [runs] { ++*runs; }, c.at_latest);
        for (const auto& label : c.ready) app.page_ready(label);
        EXPECT_EQ(runs->load(), c.runs_before_wait) << c.what;
        if (c.at_latest < 1s) {
            EXPECT_TRUE(eventually(*runs, 1)) << c.what << ": the wait ran out";
            std::this_thread::sleep_for(50ms);
            app.page_ready("main");
            EXPECT_EQ(runs->load(), 1) << c.what << ": a late page runs it again";
        }
    }
}

}  // namespace
