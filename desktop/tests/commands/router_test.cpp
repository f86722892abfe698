/*
 * Checks that a dispatched command gets an answer whatever happens, and that integer arguments are
 * read exactly or refused. Commands are registered on a router over a fake application, and their
 * answers come back through the callback given to dispatch. The argument test skips the router and
 * builds a Context directly over a JSON object.
 */
#include "commands/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <optional>

#include "fake_app.h"

using namespace tolm;

namespace {

TEST(Router, HandlerThatThrowsStillAnswersSyncAndAsync) {
    fakes::FakeApp app;
    commands::Router router(app);
    for (auto runs : {commands::Runs::Sync, commands::Runs::Async, commands::Runs::Blocking,
                      commands::Runs::Link}) {
        // The enum's number makes the name unique, so the four handlers can share one router.
        const std::string name = "boom_" + std::to_string(static_cast<int>(runs));
        router.add({name, runs, [](commands::Context&) -> commands::Result {
                        throw std::runtime_error("boom");
                    }});
        std::promise<commands::Result> answer;
        auto got = answer.get_future();
        ASSERT_TRUE(router.dispatch({name, platform::Json::object(), "main",
                                     [&](commands::Result r) { answer.set_value(std::move(r)); }}));
        // The answer may come from another thread. The bounded wait turns a lost one into a
        // failure, where get() alone would block for good.
        ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
        EXPECT_EQ(got.get(), commands::Result(std::unexpected(std::string("boom")))) << name;
    }
}

// Integer arguments are taken whole and in range, never wrapped or cut.
TEST(Router, IntegerArgumentsRefuseNegativesFractionsAndOverflow) {
    fakes::FakeApp app;
    // 2^64 - 1 fits an unsigned 64-bit integer but not a signed one.
    const platform::Json big = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        // An empty optional means that reading the value as that type must throw ArgError.
        platform::Json value;
        std::optional<std::uint64_t> as_u64;
        std::optional<std::uint32_t> as_u32;
        std::optional<std::int32_t> as_i32;
        std::optional<std::int64_t> as_i64;
    };
    // A double counts as an integer when it has no fraction, so 7.0 reads as 7 and 1.5 is refused.
    // The large values sit on the type limits: 2147483648.0 is one past the largest int32 but fits
    // uint32, 9223372036854775808.0 is 2^63 and fits only uint64, and 18446744073709551616.0 is
    // 2^64 and fits none. Text and booleans are not converted.
    const Case cases[] = {
        {0, 0u, 0u, 0, 0},
        {7, 7u, 7u, 7, 7},
        {7.0, 7u, 7u, 7, 7},
        {-1, {}, {}, -1, -1},
        {-1.0, {}, {}, -1, -1},
        {1.5, {}, {}, {}, {}},
        {-0.5, {}, {}, {}, {}},
        {4294967295u, 4294967295u, 4294967295u, {}, 4294967295},
        {4294967296u, 4294967296u, {}, {}, 4294967296},
        {2147483648.0, 2147483648u, 2147483648u, {}, 2147483648},
        {-2147483648, {}, {}, std::numeric_limits<std::int32_t>::min(), -2147483648LL},
        {-2147483649.0, {}, {}, {}, -2147483649LL},
        {big, std::numeric_limits<std::uint64_t>::max(), {}, {}, {}},
        {18446744073709551616.0, {}, {}, {}, {}},
        {9223372036854775808.0, 9223372036854775808u, {}, {}, {}},
        {1e300, {}, {}, {}, {}},
        {"7", {}, {}, {}, {}},
        {true, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const platform::Json args = {{"n", c.value}};
        commands::Context ctx(app, "cmd", args, "main");
        // The read is passed as a callable so that it throws inside the macro that expects it.
        auto check = [&](auto expected, auto read) {
            if (expected) {
                EXPECT_EQ(read(), *expected) << c.value.dump();
            } else {
                EXPECT_THROW(read(), commands::ArgError) << c.value.dump();
            }
        };
        check(c.as_u64, [&] { return ctx.arg<std::uint64_t>("n"); });
        check(c.as_u32, [&] { return ctx.arg<std::uint32_t>("n"); });
        check(c.as_i32, [&] { return ctx.arg<std::int32_t>("n"); });
        // A present but bad value must make opt itself throw. Were it to return an empty optional,
        // value() would throw another type and the check would fail.
        check(c.as_i64, [&] { return ctx.opt<std::int64_t>("n").value(); });
    }
    const platform::Json args = {{"n", -1}};
    commands::Context ctx(app, "clear_auth_token", args, "main");
    try {
        ctx.arg<std::uint64_t>("n");
        ADD_FAILURE() << "no error";
    } catch (const commands::ArgError& e) {
        EXPECT_STREQ(e.what(),
                     "invalid args `n` for command `clear_auth_token`: expected an unsigned whole "
                     "number in range, got -1");
    }
}

TEST(Router, RefusesAnUnknownNameItself) {
    fakes::FakeApp app;
    commands::Router router(app);
    router.add({"known", commands::Runs::Sync,
                [](commands::Context&) -> commands::Result { return platform::Json(1); }});
    // Near misses in case and trailing space show that names are matched exactly.
    for (const char* name : {"Known", "known ", "", "unknown"}) {
        std::optional<commands::Result> got;
        EXPECT_FALSE(router.dispatch(
            {name, platform::Json::object(), "main", [&](commands::Result r) { got = r; }}));
        // No wait is needed: the refusal is delivered before dispatch returns false.
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got,
                  commands::Result(std::unexpected("Command " + std::string(name) + " not found")));
    }
}

}  // namespace
