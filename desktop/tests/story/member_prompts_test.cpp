/*
 * Pins down which rows of an agent's transcript count as something the member typed, and what is
 * left of the text once the tool's own markup is gone. member_prompt_row judges a whole JSON row
 * and member_prompt_text a single text, and both give no value when nothing typed remains. The
 * StoryText cases cover the helpers for such input: UTF-8 repair, trimming, clipping, and JSON
 * readers that refuse repeated names, deep nesting, NUL bytes and broken UTF-8.
 */
#include "story/member_prompts.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/text.h"

using nlohmann::json;
using tolm::member_prompts::member_prompt_row;
using tolm::member_prompts::member_prompt_text;

// A row is left out when isSidechain or isMeta is the boolean true; the string "true" does not
// count. Role names are case-sensitive, and a role that is not a string does not reject the row.
// Content may sit in message, in payload or on the row itself, and a message without content falls
// back to the row's.
TEST(MemberPrompts, RowsOfEachAgent) {
    struct Case {
        // In the row with several parts, the tool result and the part holding just a reminder
        // vanish, and the rest is joined by one space to "a c". Filtering the joined text instead
        // would leave the wider gap seen in the next test.
        const char* row;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"type":"user","message":{"role":"user","content":"Fix the login bug"}})",
         "Fix the login bug"},
        {R"({"type":"user","isSidechain":true,"message":{"role":"user","content":"x"}})",
         std::nullopt},
        {R"({"type":"user","isMeta":true,"message":{"role":"user","content":"x"}})", std::nullopt},
        {R"({"type":"user","isSidechain":false,"isMeta":"true","message":{"role":"user","content":"x"}})",
         "x"},
        {R"({"type":"user","message":{"role":"assistant","content":"x"}})", std::nullopt},
        {R"({"type":"user","message":{"role":5,"content":"x"}})", "x"},
        {R"({"type":"user","message":{"role":"User","content":"x"}})", std::nullopt},
        {R"({"type":"response_item","payload":{"role":"user","content":[{"type":"input_text","text":"Add tests"}]}})",
         "Add tests"},
        {R"({"role":"human","content":"flat"})", "flat"},
        {R"({"type":"summary","role":"user","content":"x"})", std::nullopt},
        {R"({"type":"api-request-blob","role":"user","content":"x"})", std::nullopt},
        {R"(["user","x"])", std::nullopt},
        {R"({"type":"user","message":{"role":"user","content":5}})", std::nullopt},
        {R"({"type":"user","message":{"role":"user"},"content":"row content"})", "row content"},
        {R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"a"},{"type":"tool_result","text":"b"},{"type":"text","text":"<system-reminder>r</system-reminder>"},{"type":"text","text":"c"}]}})",
         "a c"},
        {R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}})",
         std::nullopt},
        {R"({"type":"user","message":{"role":"user","content":"   "}})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(member_prompt_row(json::parse(c.row)), c.want) << c.row;
}

// A closed block turns into one space, so "before <..>x</..> after" keeps three spaces in a row,
// and trimming touches the ends alone. An unclosed block at the start drops the text, while one in
// mid-sentence stays as typed. A block runs from its first opening tag to the first closing tag,
// which swallows a second opening between them. Of a slash command just the arguments count, and
// blank arguments give nothing.
TEST(MemberPrompts, TypedTextFilter) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"<system-reminder>only</system-reminder>", std::nullopt},
        {"before <system-reminder>x</system-reminder> after", "before   after"},
        {"<ide_selection>unclosed", std::nullopt},
        {"words <ide_opened_file>unclosed", "words <ide_opened_file>unclosed"},
        {"a <ide_opened_file>x b <ide_opened_file>y</ide_opened_file> c", "a   c"},
        {"<command-name>/fix</command-name><command-message>fix</command-message><command-args>  "
         "the bug </command-args>",
         "the bug"},
        {"<command-name>/fix</command-name>", std::nullopt},
        {"<command-name>/fix</command-name><command-args> \n </command-args>", std::nullopt},
        {"Caveat: the messages below", std::nullopt},
        {"caveat: lower case is the member", "caveat: lower case is the member"},
        {"[Request interrupted by user]", std::nullopt},
        {"<bash-stdout>ls</bash-stdout>", std::nullopt},
        {"<environment_context>cwd</environment_context>\n<user_action>x", std::nullopt},
        {"\xE3\x80\x80 hello \xC2\xA0", "hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(member_prompt_text(c.text), c.want) << c.text;
}

TEST(StoryText, LossyUtf8TrimAndStrictJson) {
    using namespace tolm::story_text;
    // The literal is split because a hex escape takes in every hex digit after it: written
    // together, the b would become part of the escape.
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim("\r\n x \t"), "x");
    // Clips by characters: two characters are the accented letter and the a, three bytes in all.
    EXPECT_EQ(clip_chars("\xC3\xA9"
                         "abc",
                         2),
              "\xC3\xA9"
              "a");
    // A name may come back in another object, as b does here. A repeat inside one object is
    // refused at the top level and deeper down.
    EXPECT_TRUE(parse_json_strict(R"( {"a":{"b":1},"c":[1,{"b":2}]} )"));
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
    EXPECT_FALSE(parse_json_strict(R"({"x":{"a":1,"a":2}})"));
    EXPECT_FALSE(parse_json_strict("{} x"));
    // The nesting has to stay below the limit: 127 levels pass with a limit of 128, and 128 levels
    // do not.
    EXPECT_TRUE(parse_json_strict(std::string(127, '[') + std::string(127, ']'), 128));
    EXPECT_FALSE(parse_json_strict(std::string(128, '[') + std::string(128, ']'), 128));
}

// A NUL byte is no JSON anywhere: not after the document (the library would
// stop reading there), not between tokens, not inside a string.
TEST(StoryText, EveryReaderRefusesANulByte) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the embedded NUL. A plain literal turned into a string
    // would end at it, and the cases would test something else.
    const std::string texts[] = {"{\"a\":1}\0junk"s, "{\"a\":1}\0"s, "[1,\0 2]"s,
                                 "{\"a\":\"x\0y\"}"s, "\0{\"a\":1}"s};
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(tolm::story_text::parse_json(text));
        EXPECT_FALSE(tolm::story_text::parse_json_strict(text));
        EXPECT_FALSE(tolm::story_text::parse_ordered_json_strict(text));
    }
    EXPECT_TRUE(tolm::story_text::parse_json_strict("{\"a\":\"x\\u0000y\"}"));  // escaped: fine
}

// A long list of objects (an editor's chat state, a tool's answer) costs
// about what a plain parse of the same text costs: the strict reader once
// searched the whole enclosing list after every object, minutes for 100 MB.
TEST(StoryText, AStrictReadOfALongListStaysLinear) {
    std::string text = "[";
    for (int i = 0; i < 400'000; ++i)
        text += i ? R"(,{"role":"user","n":[1,2]})" : R"({"role":"user","n":[1,2]})";
    text += "]";
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    // The plain parse on the same machine is the yardstick, so the bound adapts to the speed of
    // the build and the hardware.
    auto plain = json::parse(text);
    const auto plain_time = Clock::now() - t0;
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "names once" : "names any number of times");
        t0 = Clock::now();
        // parse_json_strict refuses repeated names and parse_json allows them. Both are timed, so
        // that the check for repeats can't hide a slow path.
        auto strict =
            unique ? tolm::story_text::parse_json_strict(text) : tolm::story_text::parse_json(text);
        const auto strict_time = Clock::now() - t0;
        ASSERT_TRUE(strict);
        EXPECT_EQ(strict->size(), 400'000u);
        // The fixed second absorbs scheduling noise when the plain parse is very quick. Work that
        // grows with the square of 400,000 entries would go far beyond ten times the plain parse.
        EXPECT_LT(strict_time, 10 * plain_time + std::chrono::seconds(1));
    }
    // The rules still hold inside long lists.
    EXPECT_FALSE(tolm::story_text::parse_json_strict(R"([{"a":1},{"b":1,"b":2}])"));
    EXPECT_TRUE(tolm::story_text::parse_json(R"([{"a":1},{"b":1,"b":2}])"));
    // parse_json is lenient about repeated names, not about encoding: a byte that is no UTF-8
    // fails the whole read.
    EXPECT_FALSE(
        tolm::story_text::parse_json(std::string("[{\"a\":1},{\"b\":\"") + "\xff" + "\"}]"));
    // The ordered reader counts depth the same way: three levels fail a limit of three, two pass.
    EXPECT_FALSE(tolm::story_text::parse_ordered_json_strict("[[[1]]]", 3));
    EXPECT_TRUE(tolm::story_text::parse_ordered_json_strict("[[1]]", 3));
}
