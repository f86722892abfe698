/*
 * Table-driven checks of the scanner's text helpers, with no files read. The lower helpers cut
 * text to a number of characters, count words, drop screenshot markers and split raw bytes into
 * lines. Others derive stable keys from paths and branches. The last two tests cover the functions
 * that build a note's title and text from a seed or a chat card, whose expected strings show the
 * same trimming and clipping at work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "work_notes/scan.h"

namespace tolm::work_notes::scan {
namespace {

// One character but three bytes, so an expected value of 299 letters plus this mark is 300
// characters long and exactly fills a limit of 300.
const std::string E = "\xE2\x80\xA6";  // …

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// White space runs become one space and the ends are trimmed before the length is measured. The
// ellipsis counts towards the limit: "one two" at 4 keeps three characters and adds the mark. Text
// that is not empty gives the bare mark at 0, while empty text stays empty.
TEST(ScanText, Clip) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    } cases[] = {
        {"  a\n\nb  c\t ", 300, "a b c"},
        {repeat("x", 301), 300, repeat("x", 299) + E},
        {repeat("x", 300), 300, repeat("x", 300)},
        {"anything", 0, E},
        {"", 0, ""},
        {"", 5, ""},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9" + E},  // counts characters, not bytes
        {"a\xE2\x80\x83"
         "b\xC2\xA0"
         "c",
         10, "a b c"},  // em space, no-break space
        {"a\xE2\x80\x8B"
         "b",
         10,
         "a\xE2\x80\x8B"
         "b"},  // zero-width space is not white space
        {"one two", 4, "one" + E},
    };
    for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.n), c.want) << c.text << " / " << c.n;
}

// Here white space is kept as it stands and a line feed counts as a character: "ab\ncd" is 5 long,
// so it passes at 5, and at 4 it keeps "ab\n" plus the mark.
TEST(ScanText, ClipKeepLines) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    } cases[] = {
        {"a\n\n  b ", 10, "a\n\n  b "},
        {"ab\ncd", 4, "ab\n" + E},
        {"ab\ncd", 5, "ab\ncd"},
        {"x", 0, E},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_keep_lines(c.text, c.n), c.want) << c.text;
}

// An ask needs at least six words. Unicode spaces part words, but a zero-width space does not, so
// the last sample has only five.
TEST(ScanText, IsAskAndScreenshots) {
    EXPECT_FALSE(is_ask(""));
    EXPECT_FALSE(is_ask("one two three four five"));
    EXPECT_TRUE(is_ask("one two three four five six"));
    EXPECT_TRUE(
        is_ask("  one\ntwo\tthree  four\xE2\x80\x83"
               "five six "));
    EXPECT_FALSE(
        is_ask("one two three\xE2\x80\x8B"
               "four five six"));  // zero-width joins

    struct Case {
        std::string text, want;
    } cases[] = {
        {"[Image #1]", ""},
        {"look [Image #1] here [Image: /tmp/a b.png] ok", "look here ok"},
        {"[Image]x", "x"},
        {"[image #1] stays", "[image #1] stays"},  // case-sensitive
        {"[Image #1 never closed", "[Image #1 never closed"},
        {"  spaced\n\nout  ", "spaced out"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_screenshots(c.text), c.want) << c.text;
}

TEST(ScanText, CompleteLines) {
    using V = std::vector<std::string>;
    // skip_first drops everything up to the first line feed, for a piece that begins inside a
    // line, so "only" yields nothing even with keep_last set. keep_last accepts a final line that
    // has no line feed. Lines are trimmed, blank ones vanish, and a bad UTF-8 byte becomes U+FFFD.
    struct Case {
        std::string bytes;
        bool skip_first, keep_last;
        V want;
    } cases[] = {
        {"a\nb\nc", false, false, V{"a", "b"}},
        {"a\nb\nc", false, true, V{"a", "b", "c"}},
        {"a\nb\n", false, false, V{"a", "b"}},
        {"a\nb\nc", true, true, V{"b", "c"}},
        {" a \r\n\n  \nb", false, true, V{"a", "b"}},
        {"", false, false, V{}},
        {"only", false, false, V{}},
        {"only", true, true, V{}},
        {"x\xFFy\n", false, false, V{"x\xEF\xBF\xBDy"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete_lines(c.bytes, c.skip_first, c.keep_last), c.want) << c.bytes;
}

TEST(ScanText, Keys) {
    // "s-" + 16 hex of SHA-256("/tmp/a.jsonl") + "-" + size
    EXPECT_EQ(session_key("/tmp/a.jsonl", 42), "s-dbd9f7b929859706-42");
    // Cutting the size off leaves a key that stays the same while the file grows. The cut is at
    // the last dash, since the prefix holds one too.
    EXPECT_EQ(session_file_key("s-dbd9f7b929859706-42"), "s-dbd9f7b929859706");
    EXPECT_EQ(session_file_key("nodash"), "nodash");
    EXPECT_EQ(session_key("/tmp/a.jsonl", 0), "s-dbd9f7b929859706-0");
    EXPECT_EQ(work_key("/repo", "feature"), "w-ad471af53fb6bafc");
    // Moving the branch into the repository argument must give another key, so the two parts
    // cannot be mixed up.
    EXPECT_NE(work_key("/repo", "feature"), work_key("/repo|feature", ""));
    // Invalid UTF-8 in the path hashes as its replaced form.
    EXPECT_EQ(session_key("/tmp/\xFF", 1), session_key("/tmp/\xEF\xBF\xBD", 1));
}

TEST(ScanText, SeedNote) {
    story_seeds::Seed seed;
    seed.title = "  Faster   imports ";
    seed.what_happened = " Cut the import time in half. ";
    auto [title, text] = seed_note(seed);
    EXPECT_EQ(title, "Faster imports");
    EXPECT_EQ(text, "What happened: Cut the import time in half.");

    story_seeds::Seed blank;
    // The first heading is written even when the seed is blank; the other headings appear only
    // when they have text.
    EXPECT_EQ(seed_note(blank).second, "What happened: ");

    story_seeds::Seed full;
    full.title = repeat("t", 200);
    full.what_happened = "line one\nline two";
    full.decision = " Kept the cache. ";
    full.why_it_mattered = "   ";
    full.reuse = "The batching trick.";
    // Questions are trimmed one by one, and a blank one still leaves its "- " bullet, as the end
    // of the expected text shows.
    full.open_questions = {" Should it stream? ", "  "};
    auto [t2, x2] = seed_note(full);
    EXPECT_EQ(t2, repeat("t", 159) + E);
    EXPECT_EQ(x2,
              "What happened: line one\nline two\nWhat I decided: Kept the cache.\n"
              "What others can reuse: The batching trick.\nOpen questions:\n- Should it "
              "stream?\n- ");

    story_seeds::Seed big;
    big.what_happened = repeat("ab\n", 2000);
    auto long_text = seed_note(big).second;
    // The heading takes 15 characters, so 4184 of the repeated ones fit before the mark at 4200.
    // The shorter input on the expected side therefore makes no difference.
    EXPECT_EQ(long_text,
              clip_keep_lines("What happened: " + repeat("ab\n", 2000).substr(0, 5997), 4200));
    EXPECT_TRUE(long_text.ends_with(E));
    EXPECT_NE(long_text.find('\n'), std::string::npos);
}

TEST(ScanText, ChatNote) {
    ChatCard none;
    none.vendor = ChatCard::Vendor::ChatGPT;
    auto [t0, x0] = chat_note(none);
    EXPECT_EQ(t0, "A chat in ChatGPT");
    EXPECT_EQ(x0, "0 messages from me in ChatGPT.");

    // The title comes from the first line of the first ask. That line is blank here, so the
    // generic title is used, although the body still finds "real ask".
    ChatCard lead_break;
    lead_break.first_ask = "\nreal ask";
    lead_break.title = "Conversation title";
    lead_break.member_messages = 3;
    auto [t1, x1] = chat_note(lead_break);
    EXPECT_EQ(t1, "A chat in Claude");  // the title is not tried when a first ask exists
    EXPECT_EQ(x1, "What I set out to do: real ask\n3 messages from me in Claude.");

    ChatCard full;
    full.title = "ignored";
    full.first_ask = "Plan the  migration\r\nwith details";
    // Later asks are clipped to 300 characters one at a time and then joined with "; ", so a long
    // one cannot push out the next.
    full.later_asks = {repeat("a", 301), "  second  ask "};
    full.last_reply = "Done.\n\nAll good.";
    full.member_messages = 12;
    auto [t2, x2] = chat_note(full);
    EXPECT_EQ(t2, "Plan the migration");
    EXPECT_EQ(x2,
              "What I set out to do: Plan the migration with details\n"
              "What I asked for along the way: " +
                  repeat("a", 299) + E +
                  "; second ask\nHow it ended: Done. All good.\n12 messages from me in "
                  "Claude.");

    ChatCard titled;
    titled.title = "From the title\nsecond line";
    EXPECT_EQ(chat_note(titled).first, "From the title");
}

}  // namespace
}  // namespace tolm::work_notes::scan
