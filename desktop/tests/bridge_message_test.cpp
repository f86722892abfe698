#include "platform/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolm::platform;

namespace {

// The string value the page meant, after the message is read.
std::string text_of(const std::string& json_string_literal) {
    auto m = bridge::parse_message("{\"s\":" + json_string_literal + "}");
    EXPECT_TRUE(m.has_value()) << json_string_literal << ": " << m.error();
    return m ? (*m)["s"].get<std::string>() : std::string();
}

TEST(BridgeMessage, UnpairedSurrogatesBecomeTheReplacementCharacter) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char* literal;
        std::string meant;
    } cases[] = {
        {R"("a\ud83d")", "a" + fffd},                            // high half at the end
        {R"("\ud83d b")", fffd + " b"},                          // high half before text
        {R"("\ude00x")", fffd + "x"},                            // low half alone
        {R"("\ud83d\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80"},  // a half, then a pair
        {R"("\ud83d\u0041")", fffd + "A"},                       // high half before another escape
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},               // a whole pair is kept
        {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, not an escape
        {R"("\"\ud83d")", "\"" + fffd},
        {R"("\u00e9")", "\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.literal), c.meant) << c.literal;
}

TEST(BridgeMessage, NestingIsBoundedBeforeParsing) {
    auto nested = [](int depth) {
        std::string open(static_cast<std::size_t>(depth - 1), '[');
        std::string close(static_cast<std::size_t>(depth - 1), ']');
        return "{\"kind\":\"invoke\",\"args\":" + open + "1" + close + "}";
    };
    EXPECT_TRUE(bridge::parse_message(nested(bridge::kMaxDepth)).has_value());
    for (int depth : {bridge::kMaxDepth + 1, 20000}) {
        auto refused = bridge::parse_message(nested(depth));
        ASSERT_FALSE(refused.has_value()) << depth;
        EXPECT_EQ(refused.error(), "invalid args: nested deeper than 128 levels");
    }
    // Brackets inside strings are text.
    const std::string in_text = "{\"s\":\"" + std::string(1000, '[') + "\"}";
    EXPECT_TRUE(bridge::parse_message(in_text).has_value());
}

TEST(BridgeMessage, UnreadableTextHasItsOwnError) {
    for (const char* text : {"", "{", "{\"a\":\"\\uZZZZ\"}", "nul"}) {
        auto m = bridge::parse_message(text);
        ASSERT_FALSE(m.has_value()) << text;
        EXPECT_EQ(m.error(), "the message could not be read") << text;
    }
}

// An extra card or read item whose key is given twice is refused, never read
// with the last value; nor does any other member name repeat unseen. A
// page's own messages (script objects) never repeat one.
TEST(BridgeMessage, AMemberNameGivenTwiceIsRefused) {
    const std::string head = R"({"kind":"invoke","cmd":"story_sources_draft_story","args":)";
    struct Case {
        const char* args;
        const char* repeated;
    } cases[] = {
        {R"({"extras":[{"title":"a","title":"b","text":"t"}]})", "title"},
        {R"({"extras":[["x","y"],{"title":"a","text":"t","text":"u"}]})", "text"},
        {R"({"items":[{"id":"n1","hash":"h","id":"n2"}]})", "id"},
        {R"({"theme":"a","theme":"b"})", "theme"},
    };
    for (const auto& c : cases) {
        auto m = bridge::parse_message(head + c.args + "}");
        ASSERT_FALSE(m.has_value()) << c.args;
        EXPECT_EQ(m.error(), "invalid args: duplicate field `" + std::string(c.repeated) + "`");
    }
    auto once = bridge::parse_message(
        head + R"({"extras":[{"title":"a","text":"t"}],"items":[{"id":"n1","hash":"h"}]})" + "}");
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ((*once)["args"]["extras"][0]["title"], "a");
    // The same name in two objects is no repeat.
    EXPECT_TRUE(bridge::parse_message(R"({"a":{"id":1},"b":{"id":2},"id":3})").has_value());
}

TEST(BridgeMessage, KeyMustMatchExactly) {
    const Json keyed = {{"key", "abc123"}};
    EXPECT_TRUE(bridge::carries_key(keyed, "abc123"));
    for (const char* other : {"abc12", "abc1234", "ABC123", ""})
        EXPECT_FALSE(bridge::carries_key(keyed, other)) << other;
    EXPECT_FALSE(bridge::carries_key(Json{{"key", 5}}, "5"));
    EXPECT_FALSE(bridge::carries_key(Json::array(), "abc123"));
}

}  // namespace

// Under a file-size limit a message goes only when its memory file fits: a
// narrow text counts a byte a character, any wider one two per UTF-16 unit.
TEST(BridgeMessage, TheBudgetFollowsTheFileSizeLimit) {
    EXPECT_EQ(bridge::message_budget_for(std::nullopt), std::nullopt);
    const auto budget = bridge::message_budget_for(276 * 1024);
    ASSERT_TRUE(budget);
    EXPECT_LT(*budget, 276u * 1024);
    EXPECT_GT(*budget, 200u * 1024);
    EXPECT_GT(bridge::message_budget_for(1024).value_or(0), 0u) << "small messages still go";

    const std::string e_acute = "\xc3\xa9", snow = "\xe2\x98\x83";
    struct Case {
        std::string text;
        std::optional<std::size_t> budget;
        bool fits;
    };
    const Case cases[] = {
        {std::string(1 << 20, 'a'), std::nullopt, true},
        {std::string(100, 'a'), 100, true},
        {std::string(101, 'a'), 100, false},
        {std::string(40, 'a') + e_acute, 42, true},  // Latin-1: one byte each
        {std::string(40, 'a') + snow, 42, false},    // wide: two per unit
        {std::string(40, 'a') + snow, 86, true},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::fits(c.text, c.budget), c.fits) << c.text.size();
}
