#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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
    commands::manage_capture_store(app);
    commands::Router router(app);
    commands::register_capture_store(router);

    std::promise<void> key_arrives;
    auto arrived = key_arrives.get_future().share();
    commands::open_capture_store(app, [&]() -> std::optional<capture_store::CaptureStore> {
        arrived.wait();
        capture_store::Key key{};
        key.fill(7);
        auto store = capture_store::CaptureStore::open(dir.path / "captures.sqlite", key);
        if (!store) return std::nullopt;
        return std::move(*store);
    });
    commands::begin_capture_store_open(app);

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
        commands::manage_capture_store(app);
        commands::Router router(app);
        commands::register_capture_store(router);
        commands::open_capture_store(app, c.open);
        auto loaded = send(router, "load_capture", {{"uuid", "u1"}});
        ASSERT_EQ(loaded.wait_for(5s), std::future_status::ready) << c.what;
        EXPECT_EQ(loaded.get(),
                  commands::Result(std::unexpected(std::string("capture store unavailable"))))
            << c.what;
    }
}

}  // namespace
