/*
 * Checks that desktop notifications are sent without holding up the caller, that a failing service
 * stays silent, and that markup is escaped. The app hands out a Notifier whose function the tests
 * replace, and notify_native runs that function on another thread. The tests therefore meet it
 * through a lock, a promise or a replaced thread starter, and never assume it has finished when
 * the call returns.
 */
#include "notify_native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/notify.h"

using namespace tolm;

namespace {

class BareApp : public platform::App {
  public:
    bool emit(std::string_view, const platform::Json&, std::optional<std::string>) override {
        return true;
    }
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    // Refuses each job, so notifications cannot depend on the main loop here.
    bool post_main(std::function<void()>) override { return false; }
    void exit(int) override {}
};

// A notification service that holds every call until the test lets it go.
struct HeldService {
    // Guards open and shown, which the test and the notification threads both use.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::pair<std::string, std::string>> shown;

    bool show(const std::string& title, const std::string& body) {
        std::unique_lock lock(m);
        // Blocks the calling thread until release. As open stays true, calls that come later pass
        // straight through.
        cv.wait(lock, [&] { return open; });
        shown.emplace_back(title, body);
        cv.notify_all();
        return true;
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    bool wait_shown(std::size_t n) {
        std::unique_lock lock(m);
        // Gives up after five seconds and returns false, so a lost notification fails the test
        // instead of hanging it.
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return shown.size() >= n; });
    }
};

}  // namespace

TEST(NotifyNative, CallerDoesNotWaitForTheServiceAndEmptyTextsAreSent) {
    BareApp app;
    // Shared with the notifier's function, so a thread that is still finishing keeps the service
    // alive after the test ends.
    auto service = std::make_shared<HeldService>();
    app.manage(std::make_shared<Notifier>(Notifier{
        [service](const std::string& t, const std::string& b) { return service->show(t, b); }}));

    // The service answers nothing until released; both calls return anyway.
    notify_native(app, "Standup in 5 minutes", "Join now",
                  native_action::Meeting{"m1", "https://x", true});
    notify_native(app, "", "", native_action::CaptureProblem{});
    service->release();
    ASSERT_TRUE(service->wait_shown(2));
    std::lock_guard lock(service->m);
    auto shown = service->shown;
    // The two threads may finish in either order. Sorting puts the empty pair first, which makes
    // the checks below stable.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"Standup in 5 minutes", "Join now"}));
}

TEST(NotifyNative, FailingServiceOrNoServiceIsSilent) {
    BareApp app;
    testing::internal::CaptureStderr();
    notify_native(app, "no service managed", "", native_action::SwitchFailed{});

    std::promise<void> called;
    app.manage(
        std::make_shared<Notifier>(Notifier{[&](const std::string&, const std::string&) -> bool {
            // Signals before throwing, so the test can tell that the service was really called.
            called.set_value();
            throw std::runtime_error("service refused");
        }}));
    notify_native(app, "t", "b", native_action::StorySources{""});
    EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The signal comes before the throw, so this leaves a moment for the exception to be handled
    // and for any stray output to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NotifyNative, ThreadThatCannotStartDropsTheNotificationWithOneLine) {
    BareApp app;
    bool shown = false;
    app.manage(std::make_shared<Notifier>(
        Notifier{[&](const std::string&, const std::string&) { return shown = true; }}));
    testing::internal::CaptureStderr();
    notify_detail::notify_native_with(
        app, "Recording stopped", "Meeting title", native_action::CallEnded{30},
        [](std::function<void()>) -> std::expected<void, std::string> {
            return std::unexpected(std::string("Resource temporarily unavailable"));
        });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shown);
    EXPECT_EQ(err,
              "[tolm] notification dropped: could not start its thread: Resource temporarily "
              "unavailable\n");
    // The texts of the notification (meeting titles) stay out of the log.
    EXPECT_EQ(err.find("Meeting title"), std::string::npos);
}

TEST(NotifyEscape, EscapesMarkupCharactersOnly) {
    EXPECT_EQ(platform::notify::escape_markup("<a href=\"x\">Q&A</a> 'ok'"),
              "&lt;a href=\"x\"&gt;Q&amp;A&lt;/a&gt; 'ok'");
    // An ampersand is escaped even when it already begins an entity, so the user sees the text
    // exactly as written. Callers must not escape it beforehand.
    EXPECT_EQ(platform::notify::escape_markup("&amp;"), "&amp;amp;");
    EXPECT_EQ(platform::notify::escape_markup(""), "");
    EXPECT_EQ(platform::notify::escape_markup("Café ☕"), "Café ☕");
}
