// Checks the regex wrapper Pattern by running it on short UTF-8 texts and comparing byte offsets,
// group texts, rewritten strings and status values. Searches report a status and the bulk calls a
// limited flag, so a plain miss can be told from a search that gave up. The later tests cover
// compile errors and one pattern shared between threads. PCRE2_CODE_UNIT_WIDTH has to be defined
// before pcre2.h is included, because that header uses it to map its generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <thread>
#include <vector>

#include "work_notes/pattern.h"

namespace tolm::work_notes {
namespace {

TEST(Pattern, UnicodeClassesSeeAllOfUnicode) {
    // Some texts are split into two adjacent literals because a C++ hex escape takes in all the
    // hex digits that follow it: \x9f written directly before e would be read as \x9fe. The café
    // case shows that matches looks anywhere in the text, so whole-text cases need their own ^ and
    // $.
    struct Case {
        const char* pattern;
        const char* text;
        bool found;
    } cases[] = {
        {"^\\d+$", "\xd9\xa3\xd9\xa4", true},  // Arabic-Indic digits
        {"^\\w+$",
         "stra\xc3\x9f"
         "e",
         true},  // ß is a word character
        {"a\\sb",
         "a\xe2\x80\x83"
         "b",
         true},                                          // em space
        {"\\bcaf\xc3\xa9\\b", "le caf\xc3\xa9!", true},  // \b after é
        {"(?i)STRASSE", "strasse", true},
        {"(?i)\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", true},  // case folding beyond ASCII
        {"abc$", "abc\n", false},                              // $ only at the very end
        {"(?m)abc$", "abc\nx", true},
        {"^x", "a\nx", false},
        {"(?m)^x", "a\nx", true},
    };
    for (const auto& c : cases) {
        Pattern p(c.pattern);
        EXPECT_EQ(p.matches(c.text), c.found) << c.pattern << " on " << c.text;
    }
}

TEST(Pattern, FindFromOffsetGivesGroupOffsets) {
    Pattern p("(\\w+)@(\\w+)?");
    // Byte offsets: a@b covers 2 to 5 and c@ covers 6 to 8, with the end exclusive. Searching from
    // 5 therefore finds c@, and from 8 only " d" is left. An offset past the end, such as 100 in
    // this 10-byte text, counts as not found.
    std::string text = "x a@b c@ d";
    auto first = p.find(text);
    ASSERT_TRUE(first.found());
    EXPECT_EQ(first.match.start(), 2u);
    EXPECT_EQ(first.match.end(), 5u);
    EXPECT_EQ(*first.match.group(text, 1), "a");
    EXPECT_EQ(*first.match.group(text, 2), "b");

    auto second = p.find(text, 5);
    ASSERT_TRUE(second.found());
    EXPECT_EQ(*second.match.group(text, 1), "c");
    EXPECT_FALSE(second.match.group(text, 2).has_value());  // took no part
    EXPECT_FALSE(second.match.group(text, 7).has_value());  // no such group

    EXPECT_EQ(p.find(text, 8).status, SearchStatus::NotFound);
    EXPECT_EQ(p.find(text, 100).status, SearchStatus::NotFound);
    EXPECT_EQ(p.group_count(), 2u);
}

TEST(Pattern, FindAllNeverRepeatsAnEmptyMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        // Spans are half-open byte ranges. For a* on "baa" the search finds nothing to take at 0,
        // then 1 to 3, then one empty match at the end; after an empty match it must move on or it
        // would loop. Each é is two bytes, so x* steps 0, 2, 4 and never lands inside a character.
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    } cases[] = {
        {"a*", "baa", {{0, 0}, {1, 3}, {3, 3}}},
        {"x*", "\xc3\xa9\xc3\xa9", {{0, 0}, {2, 2}, {4, 4}}},  // steps whole characters
        {"\\d+", "1 22 333", {{0, 1}, {2, 4}, {5, 8}}},
        {"q", "abc", {}},
    };
    for (const auto& c : cases) {
        auto all = Pattern(c.pattern).find_all(c.text);
        EXPECT_FALSE(all.limited);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const auto& m : all.matches) got.emplace_back(m.start(), m.end());
        EXPECT_EQ(got, c.spans) << c.pattern << " on " << c.text;
        auto spans = Pattern(c.pattern).find_spans(c.text);
        EXPECT_FALSE(spans.limited);
        EXPECT_EQ(spans.spans, c.spans) << c.pattern << " on " << c.text;
    }
}

TEST(Pattern, SearchesInsideAReplacementKeepTheirOwnGroups) {
    // A thread's searches share one block of match data; a search made while
    // another pattern's matches are being replaced, with more groups than it,
    // must leave both results whole.
    Pattern outer("(\\w+)=(\\d+)");
    // With six groups against two in outer, this search would overwrite outer's offsets if results
    // pointed into the shared block. groups.size() counts the whole match and the groups that took
    // no part, so "ab" gives 7.
    Pattern inner("(a)(b)?(c)?(d)?(e)?(f)?");
    auto r = outer.replace_all("x=1 ab=22 y=3", [&](std::string_view s, const Match& m) {
        auto name = *m.group(s, 1);
        auto f = inner.find(name);
        std::string tag = f.found() ? std::to_string(f.match.groups.size()) : "-";
        // Group 2 is read after the inner search on purpose: it is the value that would be
        // damaged.
        return std::string(name) + ":" + tag + ":" + std::string(*m.group(s, 2));
    });
    EXPECT_EQ(r.text, "x:-:1 ab:7:22 y:-:3");
    EXPECT_EQ(r.replaced, 3u);
}

TEST(Pattern, ReplaceByCallbackAndByTemplate) {
    Pattern image("\\[Image[^\\]]*\\]");
    auto r = image.replace_all("see [Image #1] and [Image: a.png]!",
                               [](std::string_view, const Match&) { return std::string(" "); });
    EXPECT_EQ(r.text, "see   and  !");
    EXPECT_EQ(r.replaced, 2u);
    EXPECT_FALSE(r.limited);

    Pattern words("(\\w+)=(\\w+)");
    // $$ writes one dollar, ${1} is the same as $1, and the text between matches is copied
    // through.
    EXPECT_EQ(words.replace_all("a=b, c=d", "$2<-$1 $$ ${1}!").text, "b<-a $ a!, d<-c $ c!");
    EXPECT_EQ(
        words
            .replace_first("a=b, c=d", [](std::string_view s,
                                          const Match& m) { return std::string(*m.group(s, 2)); })
            .text,
        "b, c=d");
    EXPECT_EQ(words.replace_all("none here", "x").replaced, 0u);
    // A dollar that names no group stays as written.
    EXPECT_EQ(words.replace_all("a=b", "$x ${y} $").text, "$x ${y} $");
}

TEST(Pattern, InvalidUtf8NeverMatchesButDoesNotFailTheSearch) {
    Pattern p("b+");
    std::string text =
        "a\xff\xfe"
        "bb";
    auto f = p.find(text);
    ASSERT_TRUE(f.found());
    EXPECT_EQ(f.match.start(), 3u);
    // In the pattern, \xff means the character U+00FF, whose UTF-8 form is two bytes, so it does
    // not match the raw byte 0xff.
    EXPECT_FALSE(Pattern(".\\xff").matches(text));
}

TEST(Pattern, ASearchAtItsLimitIsToldApartFromNoMatch) {
    // Nested quantifiers over a long run with no way to finish backtrack
    // exponentially; the limit stops them.
    Pattern evil("^(a+)+$", 0, 10'000);
    std::string text(64, 'a');
    text += "!";
    auto r = evil.find(text);
    EXPECT_EQ(r.status, SearchStatus::Limit);
    // matches has no way to report the limit and answers false; callers that care must use find.
    EXPECT_FALSE(evil.matches(text));

    auto all = evil.find_all(text);
    EXPECT_TRUE(all.limited);
    EXPECT_TRUE(all.matches.empty());

    auto rep = evil.replace_all(text, "x");
    EXPECT_TRUE(rep.limited);
    // On reaching the limit with nothing replaced, the input comes back unchanged.
    EXPECT_EQ(rep.text, text);

    EXPECT_EQ(evil.find("aaaa").status, SearchStatus::Found);
}

TEST(Pattern, CompileErrorsAreReported) {
    auto bad = Pattern::compile("(unclosed");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("offset"), std::string::npos);
    EXPECT_TRUE(Pattern::compile("fine", PCRE2_CASELESS).has_value());
    EXPECT_TRUE(Pattern::compile("FINE", PCRE2_CASELESS)->matches("fine"));
}

TEST(Pattern, OnePatternServesManyThreads) {
    static const Pattern p("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The counts are read only after every join.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 2000; ++i) {
                // Both numbers identify the thread and the round, so groups leaking from another
                // thread's search would fail the comparison and leave the count below 2000.
                std::string text = "n " + std::to_string(t) + "-" + std::to_string(i);
                auto f = p.find(text);
                if (f.found() && *f.match.group(text, 1) == std::to_string(t) &&
                    *f.match.group(text, 2) == std::to_string(i))
                    ++ok[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 2000);
}

}  // namespace
}  // namespace tolm::work_notes
