/*
 * Decides whether a transcript line is nothing but a bracketed sound description. The text is
 * trimmed, loses one final period, must be enclosed in a matching pair of brackets and must pass
 * the limits on length and word count; then its last word is lowercased and looked up in a fixed
 * table. Blanks and letter case go through ICU, so non-ASCII text is covered too. Until the
 * lowercasing, the helpers pass views into the caller's text.
 */
#include "segments.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tolm::rozizur_areri::segments {
namespace {

// Entries must be lowercase single words, because they are compared whole with one lowercased
// word. The array size has to grow with the list.
constexpr std::array<std::string_view, 49> kSoundWords = {
    "crying",      "laughter",  "laughing",  "applause",  "growling", "music",     "sobbing",
    "cheering",    "sighing",   "clapping",  "coughing",  "sneezing", "gasping",   "whispering",
    "mumbling",    "humming",   "breathing", "silence",   "snoring",  "yelling",   "screaming",
    "blank_audio", "inaudible", "noise",     "crosstalk", "typing",   "static",    "beep",
    "ringing",     "śmiech",    "risas",     "musik",     "musique",  "musica",    "música",
    "muzyka",      "applaus",   "aplausos",  "applausi",  "oklaski",  "ruido",     "geräusch",
    "stille",      "silencio",  "cisza",     "rires",     "rire",     "gelächter", "weeping",
};

// U8_NEXT moves on even over malformed UTF-8 and then gives a negative `c`, so callers' loops
// always end and bad bytes count as non-blank.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& next) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
    next = static_cast<std::size_t>(pos);
    return c >= 0 && u_isUWhiteSpace(c);
}

// With U+00A0 before "(laughter)" and U+2003 after it, `start` moves on 2 bytes and `end` moves
// back 3.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next;
        if (!is_space_at(s, start, next)) break;
        start = next;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back one code point.
        int32_t pos = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(s.data(), 0, pos, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = static_cast<std::size_t>(pos);
    }
    return s.substr(start, end - start);
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    // npos means "between words", so a run of blanks yields no empty word.
    std::size_t i = 0, word_start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t next;
        bool space = is_space_at(s, i, next);
        if (space) {
            if (word_start != std::string_view::npos)
                out.push_back(s.substr(word_start, i - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i = next;
    }
    if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
    return out;
}

std::string lowercase(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

bool is_noise_marker(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return false;
    // Only the outermost brackets are compared below, so without this "[...] [loud music]" would
    // pass as one group ending in "music".
    if (t.size() >= 5 && t.starts_with("[...]")) return false;
    if (t.ends_with('.')) {
        t.remove_suffix(1);
        if (t.empty()) return false;
    }
    if (t.size() < 2) return false;
    bool round = t.front() == '(' && t.back() == ')';
    bool square = t.front() == '[' && t.back() == ']';
    if (!round && !square) return false;
    std::string_view inside = t.substr(1, t.size() - 2);
    if (std::all_of(inside.begin(), inside.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == ':'; }))
        return false;  // empty, or a time stamp such as [00:12]
    auto ws = words(inside);
    // The 40 counts UTF-8 bytes, not letters. "( )" gets this far and must stop here, since
    // ws.back() needs a word.
    if (ws.size() > 4 || inside.size() > 40 || ws.empty()) return false;
    std::string last = lowercase(ws.back());
    return std::find(kSoundWords.begin(), kSoundWords.end(), last) != kSoundWords.end();
}

}  // namespace tolm::rozizur_areri::segments
