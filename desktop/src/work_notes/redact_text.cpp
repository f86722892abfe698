// Normalisation and the small predicates of the note redaction passes.
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "work_notes/pattern.h"
#include "work_notes/redact.h"
#include "work_notes/redact_patterns.h"

namespace tolm::work_notes::redact {

namespace {

// One decoded character with the half-open byte range it came from, so a caller can copy the
// original bytes rather than encode the code point again.
struct Char {
    UChar32 c;
    std::size_t start, end;
};

// Decodes the character at `i`; invalid bytes come back as U+FFFD, one byte.
Char decode_at(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto len = static_cast<std::int32_t>(s.size());
    auto j = static_cast<std::int32_t>(i);
    UChar32 c;
    // The macro reads the byte at j before checking anything, so `i` must lie below the size. It
    // leaves j just past the character, which becomes `end`.
    U8_NEXT(p, j, len, c);
    if (c < 0) c = 0xFFFD;
    return {c, i, static_cast<std::size_t>(j)};
}

// The character ending right before `i`.
std::optional<Char> decode_before(std::string_view s, std::size_t i) {
    if (i == 0) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto j = static_cast<std::int32_t>(i);
    UChar32 c;
    // Moves j back to the first byte of the character, so j is its start and `i` its exclusive
    // end.
    U8_PREV(p, 0, j, c);
    if (c < 0) c = 0xFFFD;
    return Char{c, static_cast<std::size_t>(j), i};
}

// Goes by general category, so a Roman numeral character or a fraction such as U+00BD counts as
// well as the decimal digits of other scripts.
bool is_numeric(UChar32 c) {
    auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alnum(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c); }

// Drops format characters, so "ho" and "me" with a zero-width space between them read "home". A
// zero-width joiner survives between two non-ASCII characters that are neither letters nor digits,
// which keeps joined emoji in one piece.
std::string remove_format_chars(std::string_view text) {
    const auto& np = normalise_patterns();
    auto found = np.format_char.find_all(text);
    if (found.matches.empty()) return std::string(text);
    auto single_alnum = [&](const Char& ch) {
        return np.single_alnum.matches(text.substr(ch.start, ch.end - ch.start));
    };
    std::string out;
    out.reserve(text.size());
    // End of the last match handled; the text from here to the next match is still to be copied.
    std::size_t at = 0;
    for (const auto& m : found.matches) {
        out.append(text.substr(at, m.start() - at));
        at = m.end();
        Char here = decode_at(text, m.start());
        if (here.c == 0x200D) {
            auto before = decode_before(text, m.start());
            bool keep = false;
            if (before && m.end() < text.size()) {
                Char after = decode_at(text, m.end());
                // A joiner beside a letter or digit of whatever script is dropped, since there it
                // could split a word that later passes compare. At either end of the text it has
                // no two neighbours and goes too.
                keep = before->c >= 128 && after.c >= 128 && !single_alnum(*before) &&
                       !single_alnum(after);
            }
            if (keep) out.append(text.substr(m.start(), m.end() - m.start()));
        }
    }
    out.append(text.substr(at));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in sweeps because one decoding can uncover another escape: "%252F" becomes "%2F" in the
// first sweep, "/" in the second, and the third finds nothing to change and stops. Eight sweeps
// are the limit.
std::string decode_percent(std::string text) {
    if (text.find('%') == std::string::npos) return text;
    const auto& np = normalise_patterns();
    for (int sweep = 0; sweep < 8; ++sweep) {
        bool changed = false;
        auto r = np.percent.replace_all(text, [&](std::string_view s, const Match& m) {
            std::string_view hit = s.substr(m.start(), m.end() - m.start());
            // The pattern admits hex digits alone, so hex_value cannot give -1 here. For "%2F"
            // this is 2 * 16 + 15 = 47, a solidus.
            int v = hex_value(hit[1]) * 16 + hex_value(hit[2]);
            // Visible ASCII only. Spaces, control characters and bytes from 0x80 up stay escaped,
            // so decoding cannot add a line break or an invalid byte.
            if (v >= 0x21 && v <= 0x7E) {
                changed = true;
                return std::string(1, static_cast<char>(v));
            }
            // Put back as written and without setting `changed`; otherwise a text with "%20" in it
            // would use up every sweep.
            return std::string(hit);
        });
        text = std::move(r.text);
        if (!changed) break;
    }
    return text;
}

std::string fold_lookalike_keywords(std::string text) {
    // Only a run of letters right after "-", "/" or "\\" and holding a
    // non-ASCII character can fold; a text without both has nothing to do.
    if (text.find_first_of("-/\\") == std::string::npos ||
        std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 128; }))
        return text;
    // Replaces a run only if the whole of it folds to a keyword: "/home" spelled with a Cyrillic o
    // becomes plain "/home", while a longer word that merely contains the keyword stays.
    const auto& np = normalise_patterns();
    auto found = np.letter_run_after_separator.find_spans(text);
    std::string out;
    std::size_t copied = 0;
    for (auto [start, end] : found.spans) {
        std::string_view run = std::string_view(text).substr(start, end - start);
        bool non_ascii = std::any_of(run.begin(), run.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 128; });
        // A run already in ASCII keeps its spelling and case.
        if (!non_ascii) continue;
        std::string folded = fold_path_keywords(run);
        std::string_view to;
        if (folded == "home")
            to = "home";
        else if (folded == "users")
            to = "Users";
        else
            continue;
        out.append(text, copied, start - copied);
        out.append(to);
        copied = end;
    }
    // Each replaced run follows a separator, so its end is above 0; 0 therefore means nothing was
    // replaced.
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

// Swaps a character for its NFKC form only when that form is a single ASCII character. A
// full-width solidus becomes "/", but the "fi" ligature, whose form has two characters, and an
// accented letter stay as they are.
std::string ascii_compatibility_forms(std::string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        Char ch = decode_at(text, i);
        i = ch.end;
        if (ch.c < 128) {
            out.push_back(static_cast<char>(ch.c));
            continue;
        }
        // Most characters come out of NFKC as they went in; only the others
        // are worth normalising.
        if (U_SUCCESS(err) && !nfkc->isInert(ch.c)) {
            UErrorCode e = U_ZERO_ERROR;
            icu::UnicodeString n = nfkc->normalize(icu::UnicodeString(ch.c), e);
            if (U_SUCCESS(e) && n.countChar32() == 1 && n.char32At(0) < 128) {
                out.push_back(static_cast<char>(n.char32At(0)));
                continue;
            }
        }
        // Copies the source bytes, so an invalid byte remains itself instead of turning into
        // U+FFFD.
        out.append(text.substr(ch.start, ch.end - ch.start));
    }
    return out;
}

std::string normalise_characters(std::string_view text) {
    return remove_format_chars(ascii_compatibility_forms(text));
}

// Escapes are decoded first because folding looks for a separator before the run, and that
// separator may itself be written "%2F".
std::string normalise_escapes(std::string_view text) {
    std::string s(text);
    s = decode_percent(std::move(s));
    return fold_lookalike_keywords(std::move(s));
}

// Characters come before escapes: a full-width percent sign must become "%" before the escape it
// opens can be decoded.
std::string normalise(std::string_view text) {
    return normalise_escapes(normalise_characters(text));
}

// Lowercases ASCII and maps lookalike letters to the ASCII letters of "home" and "users". Each
// character gives one byte, and an unknown one gives "?", so it can't complete a keyword.
std::string fold_path_keywords(std::string_view text) {
    // The zeros only pad the rows to equal length; they match nothing, as ASCII characters have
    // been handled before the search.
    static constexpr std::array<std::pair<char, std::array<UChar32, 6>>, 7> kFolds{{
        {'e', {0x0395, 0x03B5, 0x0401, 0x0415, 0x0435, 0x0451}},
        {'h', {0x0397, 0x041D, 0x043D, 0x04BA, 0x04BB, 0x0570}},
        {'m', {0x039C, 0x041C, 0x043C, 0, 0, 0}},
        {'o', {0x039F, 0x03BF, 0x041E, 0x043E, 0x0585, 0}},
        {'u', {0x03C5, 0x0423, 0x0443, 0x054D, 0x057D, 0}},
        {'s', {0x0405, 0x0455, 0, 0, 0, 0}},
        {'r', {0x0433, 0, 0, 0, 0, 0}},
    }};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        Char ch = decode_at(text, i);
        i = ch.end;
        if (ch.c < 128) {
            char c = static_cast<char>(ch.c);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            continue;
        }
        char folded = '?';
        for (const auto& [letter, points] : kFolds)
            if (std::find(points.begin(), points.end(), ch.c) != points.end()) folded = letter;
        out.push_back(folded);
    }
    return out;
}

// Peels wrapping quotes, brackets and closing punctuation one character at a time, so a token
// ending in ")." loses both. What is left must match as a whole; an empty rest does not.
bool is_bare_link(std::string_view token) {
    constexpr std::string_view lead = "\"'(*<[";
    constexpr std::string_view trail = ")]\"'>*.,;:!?";
    while (!token.empty() && lead.find(token.front()) != std::string_view::npos)
        token.remove_prefix(1);
    while (!token.empty() && trail.find(token.back()) != std::string_view::npos)
        token.remove_suffix(1);
    return note_patterns().whole_bare_link.matches(token);
}

// Tells whether a name may begin at `offset`. The start of the text or a "(" before it says yes; a
// letter, a digit or one of the four joining characters says no, as the name would be part of a
// longer one.
bool boundary_before(std::string_view text, std::size_t offset) {
    auto before = decode_before(text, offset);
    if (!before) return true;
    UChar32 c = before->c;
    if (c == '_' || c == '-' || c == '.' || c == '/') return false;
    return !is_alnum(c);
}

// Extends a match that opens right after a quote up to the matching closing quote, which stays
// outside the range. In `"/a b/c"` with start 1 and end 3 the result is 7, so the part after the
// space is covered. The old end stands when the quote is missing, over 260 bytes away or on a
// later line.
std::size_t through_closing_quote(std::string_view text, std::size_t start, std::size_t end) {
    if (start == 0) return end;
    char q = text[start - 1];
    if (q != '"' && q != '\'') return end;
    std::size_t close = text.find(q, end);
    if (close == std::string_view::npos || close - end > 260) return end;
    if (text.substr(end, close - end).find_first_of("\r\n") != std::string_view::npos) return end;
    return close;
}

std::string lowercase(std::string_view text) {
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 128; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same under every system language. Byte length can
    // change here, so offsets into the result do not fit the original text.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

// Finds `home` where a path component could end: "/home/ana" occurs in "/home/ana/x" but not in
// "/home/anabel". A home that does not start with "/" must also not follow a letter or digit. Both
// texts must already be in the same case.
bool home_occurs(std::string_view text, std::string_view home) {
    const bool rooted = !home.empty() && home.front() == '/';
    std::size_t at = 0;
    while ((at = text.find(home, at)) != std::string_view::npos) {
        auto before = decode_before(text, at);
        if (!rooted && before && is_alnum(before->c)) {
            ++at;
            continue;
        }
        std::size_t end = at + home.size();
        if (end == text.size()) return true;
        char after = text[end];
        if (after == '"' || after == '\'' || after == '-' || after == '/' || after == '\\')
            return true;
        // Steps a single byte, not past the match, so an overlapping occurrence is still tried.
        ++at;
    }
    return false;
}

}  // namespace

bool names_own_home(std::string_view text, const RedactionConfig& config) {
    if (!config.home) return false;
    std::string_view home = *config.home;
    while (!home.empty() && home.back() == '/') home.remove_suffix(1);
    // A home of "/" is trimmed to nothing, and an empty needle would be found in every text.
    if (home.size() <= 1) return false;
    std::string t = lowercase(text);
    std::string h = lowercase(home);
    if (home_occurs(t, h)) return true;
    // Second search for the path with its slashes written as hyphens, "-home-ana" for "/home/ana".
    // It no longer starts with "/", so home_occurs now checks the character before it.
    std::replace(h.begin(), h.end(), '/', '-');
    return home_occurs(t, h);
}

// Byte ranges, end exclusive, in text order; "a-b2" gives (0, 1) and (2, 4).
std::vector<std::pair<std::size_t, std::size_t>> word_ranges(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& m : word_pattern().find_all(text).matches)
        out.emplace_back(m.start(), m.end());
    return out;
}

}  // namespace tolm::work_notes::redact
