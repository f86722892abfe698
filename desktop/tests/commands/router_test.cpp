#include "commands/router.h"

#include "fake_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace tolm;

namespace {

TEST(Router, HandlerThatThrowsStillAnswersSyncAndAsync) {
    fakes::FakeApp app;
    commands::Router router(app);
    for (auto runs : {commands::Runs::Sync, commands::Runs::Async}) {
        const std::string name = runs == commands::Runs::Sync ? "boom_sync" : "boom_async";
        router.add({name, runs, [](commands::Context&) -> commands::Result { throw std::runtime_error("boom"); }});
        std::promise<commands::Result> answer;
        auto got = answer.get_future();
        ASSERT_TRUE(router.dispatch({name, platform::Json::object(), "main",
                                     [&](commands::Result r) { answer.set_value(std::move(r)); }}));
        ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
        EXPECT_EQ(got.get(), commands::Result(std::unexpected(std::string("boom")))) << name;
    }
}

}  // namespace
