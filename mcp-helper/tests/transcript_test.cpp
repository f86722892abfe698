// The hook's bounded reader of session transcripts.
#include <gtest/gtest.h>

#include "helpers.h"
#include "hook.h"

using namespace tolm::mcp;
using namespace mcp_test;

namespace {

// Of these four rows this is the one that counts as a member prompt.
const std::string kPrompt =
    R"({"type":"user","message":{"role":"user","content":"please fix it"}})";
// This row also has the type user and so passes the pre-filter, but its content is a tool result
// and not something the member typed.
const std::string kTool =
    R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"ok"}]}})";
// Only isMeta keeps this row from counting.
const std::string kMeta =
    R"({"type":"user","isMeta":true,"message":{"role":"user","content":"x"}})";
const std::string kAssistant =
    R"({"type":"assistant","message":{"role":"assistant","content":"done"}})";

// Puts the text in a file, because the reader takes a path. An empty optional is passed on, so a
// failed read stays distinct from a count of 0.
std::optional<int> count(const std::string& text) {
    TempDir t;
    write_text(t.path / "s.jsonl", text);
    return count_member_prompts(t.path / "s.jsonl");
}

}  // namespace

TEST(Transcript, PreFilterLooksAtTheHeadOnly) {
    // The filter searches text and does not parse: a nested pair is enough, one space after the
    // colon is accepted, and two spaces or a tab are not. In the padded rows the pair ends at byte
    // 8 + 1000 + 15 = 1023, inside the 1024-byte head, or at 1030, outside it.
    struct Case {
        std::string head;
        bool may;
    } cases[] = {{R"({"type":"user"})", true},
                 {R"({"role": "human"})", true},
                 {R"({"type":"assistant","x":{"type":"user"}})", true},
                 {R"({"type":  "user"})", false},
                 {"{\"type\":\t\"user\"}", false},
                 {R"({"type":"users"})", false},
                 {R"({"type":"assistant"})", false},
                 {R"({"kind":"user"})", false},
                 {"{\"pad\":\"" + std::string(1000, 'x') + "\",\"type\":\"user\"}", true},
                 {"{\"pad\":\"" + std::string(1007, 'x') + "\",\"type\":\"user\"}", false}};
    for (const auto& c : cases) EXPECT_EQ(row_may_be_member(c.head), c.may) << c.head.substr(0, 40);
    // Here the pair ends exactly on the last byte of the head: 6 + 1003 + 15 = 1024.
    std::string edge = "{\"p\":\"" + std::string(1003, 'x') + "\",\"type\":\"user\"}";
    EXPECT_EQ(edge.find("\"user\"") + 6, 1024u);
    EXPECT_TRUE(row_may_be_member(edge));
}

TEST(Transcript, CountsMemberPromptsUpToThree) {
    // A valid prompt whose type and role come after more than 1100 bytes, so the pre-filter drops
    // it and three of them count as 0.
    const std::string long_head_row =
        "{\"pad\":\"" + std::string(1100, 'x') +
        "\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}";
    const std::string huge_row =
        "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
        std::string(5'000'000, 'p') + "\"}}";
    // A row counts only once its line feed is there, so three prompts without the last one give 2.
    // Broken, blank and oversized rows are passed over and the count goes on after them.
    struct Case {
        const char* name;
        std::string text;
        int want;
    } cases[] = {
        {"empty", "", 0},
        {"three", kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n", 3},
        {"more than three", kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n", 3},
        {"last without line feed", kPrompt + "\n" + kPrompt + "\n" + kPrompt, 2},
        {"tool results and meta rows",
         kTool + "\n" + kMeta + "\n" + kAssistant + "\n" + kPrompt + "\n", 1},
        {"pairs beyond the head",
         long_head_row + "\n" + long_head_row + "\n" + long_head_row + "\n", 0},
        {"a 5 MB row is skipped", huge_row + "\n" + kPrompt + "\n" + kPrompt + "\n", 2},
        {"not JSON", "{\"type\":\"user\", oops\n" + kPrompt + "\n", 1},
        {"blank lines", "\n\n" + kPrompt + "\n\n", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.text), c.want) << c.name;
}

TEST(Transcript, StopsAtThreeAndNeverReadsPast16MiB) {
    // Garbage after the third prompt is never reached; prompts after 16 MiB are never seen.
    std::string three = kPrompt + "\n" + kPrompt + "\n" + kPrompt + "\n";
    EXPECT_EQ(count(three + std::string(100, '\n') + "{\"type\":\"user\""), 3);
    std::string filler;
    std::string row = kAssistant + "\n";
    while (filler.size() + row.size() <= 16'777'216 - 10) filler += row;
    // The loop leaves at least 10 bytes free, so this subtraction cannot wrap below zero. Spaces
    // and a line feed then end the filler at exactly 16 MiB, and the first prompt starts on the
    // byte after it.
    filler += std::string(16'777'216 - filler.size() - 1, ' ') + "\n";
    ASSERT_EQ(filler.size(), 16'777'216u);
    EXPECT_EQ(count(filler + three), 0);
}

TEST(Transcript, UnreadableIsAFailure) {
    TempDir t;
    // A missing file and a directory both give an empty optional, unlike an empty file, which
    // gives 0.
    EXPECT_FALSE(count_member_prompts(t.path / "missing.jsonl"));
    EXPECT_FALSE(count_member_prompts(t.path));
}
