#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_store_open.h"
#include "commands/capture_store.h"
#include "commands/router.h"
#include "fake_app.h"
#include "temp_dir.h"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

// Sends one command from a thread of its own (a store command runs where it
// is dispatched) and hands back its answer.
std::future<commands::Result> send(commands::Router& router, const std::string& name,
                                   platform::Json args) {
    auto answer = std::make_shared<std::promise<commands::Result>>();
    auto got = answer->get_future();
    std::thread([&router, name, args = std::move(args), answer] {
        router.dispatch({name, args, "main",
                         [answer](commands::Result r) { answer->set_value(std::move(r)); }});
    }).detach();
    return got;
}

// The open runs beside the first page: a call that arrives while the key is
// still on its way waits for the store rather than finding none.
TEST(CaptureStoreOpen, CommandsWaitForAnOpenStillUnderWay) {
    tolm::testing::TempDir dir;
    fakes::FakeApp app;
    capture_store::manage_capture_store(app);
    commands::Router router(app);
    commands::register_capture_store(router);

    std::promise<void> key_arrives;
    auto arrived = key_arrives.get_future().share();
    capture_store::open_capture_store(app, [&]() -> std::optional<capture_store::CaptureStore> {
        arrived.wait();
        capture_store::Key key{};
        key.fill(7);
        auto store = capture_store::CaptureStore::open(dir.path / "captures.sqlite", key);
        if (!store) return std::nullopt;
        return std::move(*store);
    });
    capture_store::begin_capture_store_open(app);

    auto stored = send(router, "store_capture", {{"uuid", "u1"}, {"payload", "{\"a\":1}"}});
    EXPECT_EQ(stored.wait_for(150ms), std::future_status::timeout)
        << "answered before the store was open";
    key_arrives.set_value();
    ASSERT_EQ(stored.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(stored.get(), commands::Result(platform::Json(true)));

    auto loaded = send(router, "load_capture", {{"uuid", "u1"}});
    ASSERT_EQ(loaded.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(loaded.get(), commands::Result(platform::Json("{\"a\":1}")));
}

// An open that does not finish (a keyring that never answers, a database
// that blocks) never holds the thread a command is dispatched on: calls are
// held in order, answered as for an absent store at the deadline, and the
// store serves later calls once it is open.
TEST(CaptureStoreOpen, AnOpenThatHangsNeverHoldsTheCaller) {
    tolm::testing::TempDir dir;
    fakes::FakeApp app;
    capture_store::manage_capture_store(app);
    commands::Router router(app);
    commands::register_capture_store(router);

    std::promise<void> release;
    auto released = release.get_future().share();
    capture_store::open_capture_store(
        app,
        [&]() -> std::optional<capture_store::CaptureStore> {
            released.wait();
            capture_store::Key key{};
            key.fill(7);
            auto store = capture_store::CaptureStore::open(dir.path / "captures.sqlite", key);
            if (!store) return std::nullopt;
            return std::move(*store);
        },
        300ms);

    std::vector<std::string> order;
    std::mutex m;
    auto answers = std::make_shared<std::vector<std::promise<commands::Result>>>(3);
    const std::pair<const char*, platform::Json> calls[] = {
        {"store_capture", {{"uuid", "u1"}, {"payload", "{}"}}},
        {"load_capture", {{"uuid", "u1"}}},
        {"pending_captures", platform::Json::object()},
    };
    std::promise<void> dispatched;
    std::thread([&] {
        for (std::size_t i = 0; i < 3; ++i) {
            router.dispatch(
                {calls[i].first, calls[i].second, "main", [&, i, answers](commands::Result r) {
                     std::lock_guard l(m);
                     order.push_back(calls[i].first);
                     (*answers)[i].set_value(std::move(r));
                 }});
        }
        dispatched.set_value();
    }).detach();
    ASSERT_EQ(dispatched.get_future().wait_for(200ms), std::future_status::ready)
        << "dispatching waited for the open";

    auto stored = (*answers)[0].get_future();
    auto loaded = (*answers)[1].get_future();
    auto listed = (*answers)[2].get_future();
    ASSERT_EQ(listed.wait_for(5s), std::future_status::ready) << "no answer at the deadline";
    EXPECT_EQ(stored.get(), commands::Result(platform::Json(false)));
    EXPECT_EQ(loaded.get(),
              commands::Result(std::unexpected(std::string("capture store unavailable"))));
    EXPECT_EQ(listed.get(), commands::Result(platform::Json::array()));
    EXPECT_EQ(order,
              (std::vector<std::string>{"store_capture", "load_capture", "pending_captures"}));

    release.set_value();
    commands::Result now;
    for (int i = 0; i < 200; ++i) {
        now = send(router, "store_capture", {{"uuid", "u2"}, {"payload", "{}"}}).get();
        if (now == commands::Result(platform::Json(true))) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(now, commands::Result(platform::Json(true))) << "the store never came";
}

// A call that comes before the open was begun begins it itself; an open
// that fails, or throws, still lets it through with the answer for an absent
// store.
TEST(CaptureStoreOpen, AFailedOpenAnswersAsAnAbsentStore) {
    struct Case {
        const char* what;
        std::function<std::optional<capture_store::CaptureStore>()> open;
    };
    const Case cases[] = {
        {"no store", [] { return std::optional<capture_store::CaptureStore>(); }},
        {"throws",
         []() -> std::optional<capture_store::CaptureStore> {
             throw std::runtime_error("keyring gone");
         }},
    };
    for (const auto& c : cases) {
        fakes::FakeApp app;
        capture_store::manage_capture_store(app);
        commands::Router router(app);
        commands::register_capture_store(router);
        capture_store::open_capture_store(app, c.open);
        auto loaded = send(router, "load_capture", {{"uuid", "u1"}});
        ASSERT_EQ(loaded.wait_for(5s), std::future_status::ready) << c.what;
        EXPECT_EQ(loaded.get(),
                  commands::Result(std::unexpected(std::string("capture store unavailable"))))
            << c.what;
    }
}

}  // namespace
