// The plain prose of a pull request's description: the sections worth
// quoting, sentence by sentence, without review material, code or markup.
#include <algorithm>

#include "base/text.h"
#include "work_notes/pattern.h"
#include "work_notes/pr.h"
#include "work_notes/scan.h"
#include "work_notes/unicode_case.h"

namespace tolm::work_notes::pr {

namespace {

using story_text::trim;

// A label needs a separator after its number, so "A1: Parser" and "2) Parser" both lose their
// start while "3 parsers" keeps it. A single lower-case letter or digit in parentheses, as in "(a)
// Parser", counts without one.
const Pattern& label_pattern() {
    static const Pattern p(
        "^(?:[A-Z]{0,2}\\d+[a-z]?(?:\\s*\\([^)]*\\))?\\s*[:.)\\-\xE2\x80\x93]\\s*|\\([a-z0-9]\\)"
        "\\s*)");
    return p;
}
// One word of letters, an optional scope in parentheses and an optional "!" must run straight into
// the colon: "feat(ui)!: add tabs" leaves "add tabs".
const Pattern& prefix_pattern() {
    static const Pattern p("^[A-Za-z]+(?:\\([^)]*\\))?!?:\\s*");
    return p;
}
// Group 1 holds the link text, which callers put back as "$1". The optional "!" makes an image
// give its alternative text in the same way.
const Pattern& link_pattern() {
    static const Pattern p("!?\\[([^\\]]*)\\]\\([^)]*\\)");
    return p;
}
// The group repeats, so a chain goes in one match: "Closes #12, refs #13 Adds tabs" leaves "Adds
// tabs".
const Pattern& refs_pattern() {
    static const Pattern p(
        "(?i)^((closes|fixes|resolves|refs|ref|part of|related to)\\s+#\\d+[.,;:]?\\s*)+");
    return p;
}

// White space removed from the start only, or from the end only.
std::string_view trim_start(std::string_view v) {
    // The subtraction needs trim to return a view into the same buffer as v. The empty case is
    // settled first because an empty result need not point there.
    auto t = trim(v);
    return t.empty() ? std::string_view() : v.substr(static_cast<std::size_t>(t.data() - v.data()));
}
std::string_view trim_end(std::string_view v) {
    auto t = trim(v);
    return t.empty() ? std::string_view()
                     : v.substr(0, static_cast<std::size_t>(t.data() - v.data()) + t.size());
}

std::string remove_first(const Pattern& p, std::string_view text, bool* removed = nullptr) {
    auto r = p.replace_first(text, [](std::string_view, const Match&) { return std::string(); });
    if (removed) *removed = r.replaced > 0;
    return r.text;
}

// Works byte by byte, so `chars` must be ASCII: no byte of a multi-byte UTF-8 character can equal
// one of those.
std::string without_chars(std::string_view text, std::string_view chars) {
    std::string out;
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

// Code points of `text` with the byte offset each starts at.
struct Chars {
    std::vector<char32_t> cp;
    // Holds one entry more than `cp`, the end of the text, so character k spans the bytes from
    // at[k] to at[k + 1] even when it is the last.
    std::vector<std::size_t> at;
};

Chars chars_of(std::string_view text) {
    Chars c;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length. A stray continuation byte or an invalid lead counts as
        // one character, so the loop moves forward on malformed input too.
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 1;
        // A sequence cut off by the end of the text is taken as a single byte, which keeps the
        // read of text[i + k] in bounds.
        if (i + len > text.size()) len = 1;
        // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths
        // 2, 3 and 4. For E2 80 9C that gives 2, then 0x80, then 0x201C.
        char32_t v = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (text[i + k] & 0x3F);
        c.cp.push_back(v);
        c.at.push_back(i);
        i += len;
    }
    c.at.push_back(text.size());
    return c;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_upper(c) || ascii_lower(c) || ascii_digit(c); }

// The words are views into `text`, so the caller must keep it alive while using them.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    Chars c = chars_of(text);
    std::size_t start = std::string_view::npos;
    for (std::size_t k = 0; k < c.cp.size(); ++k) {
        if (story_text::is_white_space(c.cp[k])) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, c.at[k] - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = c.at[k];
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

// Lower-case beginnings of words: "verif" covers both "verify" and "verification". The blank in
// "ci " keeps "circuit" out.
constexpr std::string_view kReviewWords[] = {
    "test",   "verif",       "blast radius", "qa",           "checklist",     "screenshot",
    "review", "how to test", "ci ",          "not verified", "judgment call", "self-review",
};

constexpr std::string_view kStackingWords[] = {
    "builds on",  "branch",       "merged in",  "rebase",   "stacked",
    "depends on", "follow-up to", "supersedes", "cut from",
};

}  // namespace

// Cuts at a space that has an end mark before it and a plausible sentence opening after it, so
// "e.g. tabs" stays whole. The end mark stays with the sentence it closes, and blank pieces are
// dropped.
std::vector<std::string> split_sentences(std::string_view line) {
    Chars c = chars_of(line);
    std::size_t n = c.cp.size();
    std::vector<std::string> out;
    auto push = [&](std::size_t from, std::size_t to) {  // characters [from, to)
        auto piece = trim(line.substr(c.at[from], c.at[to] - c.at[from]));
        if (!piece.empty()) out.emplace_back(piece);
    };
    auto is_end = [](char32_t x) { return x == '.' || x == '!' || x == '?'; };
    auto is_opener = [&](std::size_t k) {
        char32_t x = c.cp[k];
        if (x == '"' || x == 0x201C || x == '*' || x == '(' || x == '`') return true;
        return starts_upper(line.substr(c.at[k], c.at[k + 1] - c.at[k]));
    };
    std::size_t start = 0;
    // Starting at 1 and stopping before the last character keeps both neighbours of k in range;
    // texts of fewer than three characters skip the loop.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (is_end(c.cp[k - 1]) && c.cp[k] == ' ' && is_opener(k + 1)) {
            push(start, k);
            start = k + 1;
        }
    }
    push(start, n);
    return out;
}

bool looks_like_code(std::string_view word) {
    // Must come before the trimming below, which would turn "run()" into "run" and lose the sign
    // of a call.
    if (word.find("()") != std::string_view::npos) return true;
    constexpr std::string_view punct = ",.;:!?\"'()[]{}*";
    std::string_view t = word;
    while (!t.empty() && punct.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    while (!t.empty() && punct.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
    if (t.empty()) return false;
    for (std::string_view m : {"::", "->", "=>", "()"})
        if (t.find(m) != std::string_view::npos) return true;
    if (t.front() == '$') return true;
    bool only_ident =
        std::all_of(t.begin(), t.end(), [](char c) { return ascii_alnum(c) || c == '_'; });
    if (t.find('_') != std::string_view::npos && only_ident) return true;
    bool only_alnum = std::all_of(t.begin(), t.end(), ascii_alnum);
    // Two capitals after the first character, plus a lower-case letter, mark a compound name:
    // "HashMapEntry" is code, while "GitHub" (one) and "HTTP" (no lower case) are not.
    if (only_alnum && std::any_of(t.begin(), t.end(), ascii_lower) &&
        std::count_if(t.begin() + 1, t.end(), ascii_upper) >= 2)
        return true;
    // Both signs are needed, so "src/tabs.cpp" counts as a path and "and/or" does not.
    if (t.find('/') != std::string_view::npos && t.find('.') != std::string_view::npos &&
        !t.starts_with("http"))
        return true;
    for (std::string_view e : {".php", ".rs", ".js", ".ts", ".mjs", ".json", ".yml", ".blade"})
        if (t.ends_with(e)) return true;
    return false;
}

std::optional<std::string> plain_sentence(std::string_view s) {
    auto ticks = static_cast<std::size_t>(std::count(s.begin(), s.end(), '`'));
    if (ticks > 3) return std::nullopt;
    std::string outside;
    std::size_t piece = 0, from = 0;
    // Pieces between backticks alternate outside and inside, starting outside, so the even ones
    // are prose. Running to i == s.size() takes in the last piece, and the added blank keeps words
    // on either side of a span apart.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '`') {
            if (piece % 2 == 0) {
                outside.append(s.substr(from, i - from));
                outside += ' ';
            }
            ++piece;
            from = i + 1;
        }
    }
    auto words = words_of(outside);
    std::size_t code =
        static_cast<std::size_t>(std::count_if(words.begin(), words.end(), looks_like_code));
    std::size_t spans = ticks / 2;
    std::size_t total = words.size() + spans;
    // At most a fifth may be code, each span counting as one word. One span beside four words
    // gives 5 > 5, so the sentence stays; beside three words it gives 5 > 4 and is dropped.
    if (total == 0 || 5 * (code + spans) > total) return std::nullopt;
    std::string lower = lower_full(s);
    // A stacking word alone is too common to judge by, so a "#" and a digit must appear as well:
    // "Builds on #12" goes, "Builds on the parser" stays.
    if (lower.find('#') != std::string::npos &&
        std::any_of(lower.begin(), lower.end(), ascii_digit) &&
        std::any_of(std::begin(kStackingWords), std::end(kStackingWords),
                    [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
        return std::nullopt;
    if (lower.starts_with("this branch") || lower.starts_with("this pr ")) return std::nullopt;
    std::string cleaned(trim(without_chars(s, "*`")));
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

bool is_review_heading(std::string_view heading) {
    std::string h = lower_full(trim(heading));
    // The added blank lets a heading that is just "CI" match the entry "ci ".
    h += ' ';
    for (std::string_view w : kReviewWords) {
        if (h.starts_with(w)) return true;
        // Inside the heading a word must follow one of these characters: "Build/test" matches,
        // "Latest changes" does not.
        for (char before : {' ', '/', '('}) {
            std::string needle(1, before);
            needle.append(w);
            if (h.find(needle) != std::string::npos) return true;
        }
    }
    return false;
}

std::string plain_heading(std::string_view heading) {
    // Markup goes first because the label pattern is anchored at the start: "**A1: Parser:**"
    // becomes "A1: Parser:", then "Parser:", then "Parser".
    std::string h = without_chars(trim(heading), "*`");
    h = remove_first(label_pattern(), h);
    std::string_view t = trim(h);
    while (t.ends_with(':')) t.remove_suffix(1);
    return upper_first(trim(t));
}

std::vector<ProseSection> prose_sections(std::string_view description) {
    // The first section has no heading and takes the text before any heading. It also means
    // out.back() is valid from the first line on and the result is never empty.
    std::vector<ProseSection> out(1);
    bool fence = false, comment = false, review_section = false, review_block = false;
    std::size_t review_level = 0;
    std::string_view rest = description;
    while (true) {
        std::size_t nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        // A return inside this lambda ends the work on one line only; the step to the next line
        // below still runs.
        [&] {
            if (line.starts_with("```")) {
                fence = !fence;
                return;
            }
            if (fence) return;
            if (line.starts_with("<!--")) {
                // A comment closed on its opening line leaves the flag off, so the next line is
                // read as usual.
                comment = line.find("-->") == std::string_view::npos;
                return;
            }
            if (comment) {
                if (line.find("-->") != std::string_view::npos) comment = false;
                return;
            }
            if (line.empty()) {
                // A blank line ends a review block, but not a review section, which lasts until a
                // heading closes it.
                review_block = false;
                return;
            }
            if (line.front() == '#') {
                std::size_t level = line.find_first_not_of('#');
                if (level == std::string_view::npos) level = line.size();
                // Deeper headings belong to the review section: under "## Testing", "### Unit" is
                // skipped (3 > 2), while "## Changes" (2) is judged afresh and can end it.
                if (review_section && level > review_level) return;
                std::string text = plain_heading(line.substr(level));
                if (is_review_heading(text)) {
                    review_section = true;
                    review_level = level;
                    review_block = false;
                    return;
                }
                ProseSection s;
                if (!text.empty()) s.heading = std::move(text);
                out.push_back(std::move(s));
                review_section = review_block = false;
                return;
            }
            if (review_section) return;
            if (line.starts_with("\xF0\x9F\xA4\x96") ||
                lower_full(line).starts_with("co-authored-by") ||
                line.find_first_not_of("*-_") == std::string_view::npos)
                return;
            bool removed = false;
            std::string text = remove_first(refs_pattern(), line, &removed);
            // A line with nothing but references is dropped; one with text after them goes on with
            // that text.
            if (removed && trim(text).empty()) return;
            if (text.starts_with("**")) {
                std::size_t close = text.find("**", 2);
                // Without a closing "**" the whole rest of the line is taken as the label.
                std::string_view label = std::string_view(text).substr(
                    2, close == std::string::npos ? std::string::npos : close - 2);
                if (is_review_heading(label)) {
                    review_block = true;
                    return;
                }
            }
            if (review_block) return;
            std::string_view v = text;
            while (!v.empty() && std::string_view("-*+>").find(v.front()) != std::string_view::npos)
                v.remove_prefix(1);
            v = trim_start(v);
            for (std::string_view box : {"[ ]", "[x]", "[X]"})
                if (v.starts_with(box)) {
                    v.remove_prefix(box.size());
                    break;
                }
            std::string t(trim(v));
            // Strips a list number only if everything before the first ". " is digits: "12. Adds
            // tabs" becomes "Adds tabs", and "In v1. Adds tabs" is left alone.
            if (std::size_t dot = t.find(". ");
                dot != std::string::npos && dot > 0 &&
                std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(dot), ascii_digit))
                t = t.substr(dot + 2);
            if (t.find("](") != std::string::npos) t = link_pattern().replace_all(t, "$1").text;
            std::vector<std::string> items;
            std::size_t close = t.starts_with("**") ? t.find("**", 2) : std::string::npos;
            std::string_view bold = close == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(t).substr(2, close - 2);
            // Blanks before the closing "**" would hide the end mark tested next.
            bold = trim_end(bold);
            // In "- **Faster start.** Loads lazily", the "**" after the full stop hides the
            // boundary from split_sentences, so a bold lead that ends a sentence becomes an item
            // of its own.
            if (close != std::string::npos && !bold.empty() &&
                (bold.back() == '.' || bold.back() == '!' || bold.back() == '?')) {
                items.emplace_back(trim(bold));
                for (auto& s : split_sentences(trim(std::string_view(t).substr(close + 2))))
                    items.push_back(std::move(s));
            } else {
                items = split_sentences(t);
            }
            for (const auto& item : items)
                if (auto s = plain_sentence(item)) out.back().sentences.push_back(std::move(*s));
        }();
        // Checked after the line is handled, so a last line without a newline still counts.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

// Adds whole sentences across sections, without headings, and stops at the first that does not
// fit, even if a later one would. With a budget of 20, "Adds a cache." (13) stays alone, since
// "Drops it." would make 23.
std::string plain_description(std::string_view description, std::size_t budget) {
    std::string result;
    for (const auto& section : prose_sections(description)) {
        for (const auto& s : section.sentences) {
            std::string candidate = result.empty() ? s : result + " " + s;
            if (story_text::char_count(candidate) > budget) {
                // Only a first sentence that is too long by itself is clipped; otherwise the
                // result would be empty.
                if (result.empty()) return scan::clip(s, budget);
                return result;
            }
            result = std::move(candidate);
        }
    }
    return result;
}

std::string plain_pr_title(std::string_view title) {
    std::string_view t = trim(title);
    std::string rest(trim(remove_first(prefix_pattern(), t)));
    // A title that is all prefix, such as "feat:", is returned trimmed but whole, so only a blank
    // title gives an empty result.
    if (rest.empty()) return std::string(t);
    return upper_first(rest);
}

}  // namespace tolm::work_notes::pr
