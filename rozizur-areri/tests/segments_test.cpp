/*
 * Checks is_noise_marker against one table of texts with their expected answers, covering blanks,
 * letter case, bracket pairing, time stamps and both sides of the length limit.
 */
#include "segments.h"

#include <gtest/gtest.h>

using tolm::rozizur_areri::segments::is_noise_marker;

// In the longest accepted row, 34 letters, a blank and "music" make 34 + 1 + 5 = 40 bytes, which
// passes because only more than 40 is refused.
TEST(NoiseMarker, TableOfTexts) {
    struct Case {
        const char* text;
        bool marker;
    } cases[] = {
        {"(music)", true},
        {"[BLANK_AUDIO]", true},
        {"(music).", true},
        {" [Applause] ", true},
        {"\u00a0(laughter)\u2003", true},  // Unicode blanks around
        {"(upbeat music)", true},
        {"[Musik].", true},
        {"(MÚSICA)", true},  // full lowercasing of non-ASCII
        {"[GERÄUSCH]", true},
        {"(ŚMIECH)", true},
        {"(soft music playing)", false},
        {"(the band starts playing very loud music now)", false},  // more than four words
        {"(a b c music)", true},                                   // exactly four words
        {"[...]", false},
        {"[...] (music)", false},
        {"(00:01:15)", false},
        {"[00:12]", false},
        {"()", false},
        {"[]", false},
        {".", false},
        {"", false},
        {"   ", false},
        {"(music", false},
        {"(music]", false},
        {"music", false},
        {"(music)..", false},                                    // only one period is removed
        {"(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx music)", false},  // inside over 40 bytes
        {"(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx music)", true},    // inside exactly 40 bytes
        {"(Music!)", false},
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports every failing row by its text.
    for (const auto& c : cases) EXPECT_EQ(is_noise_marker(c.text), c.marker) << c.text;
}
