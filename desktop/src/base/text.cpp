/*
 * Handles Unicode text as UTF-8 bytes and reads JSON with limits on nesting and repeated names.
 * decode_utf8 is the base of trimming, validation, repair and lower-casing: it returns a byte
 * length to advance by, or 0 for an ill-formed sequence, and each caller decides what a 0 means.
 * Counting and clipping look at byte patterns alone and so rely on valid input. The three JSON
 * entry points share parse_strict, which passes a StrictBuilder to the parser as its event handler
 * and gives back an empty optional on refusal.
 */
#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <set>
#include <vector>

namespace tolm::story_text {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The eleven code points U+2000 to U+200A join the fourteen cases above to make up the
            // 25.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// A lead byte's sequence length and the range its second byte must fall in
// (the Unicode table of well-formed UTF-8); false for a byte that leads none.
bool lead_byte(unsigned char c, std::size_t& len, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // A smaller second byte would encode a value below U+0800, which has a shorter form.
        if (c == 0xE0) lo = 0xA0;
        // Second bytes from 0xA0 up would give the surrogates U+D800 to U+DFFF, which are no
        // scalar values.
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // Below 0x90 the value would fit in three bytes.
        if (c == 0xF0) lo = 0x90;
        // Above 0x8F the value would pass U+10FFFF, the last code point.
        if (c == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    return true;
}

// Length of the maximal invalid subpart at `i` (at least 1).
std::size_t invalid_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    std::size_t len;
    unsigned char lo, hi;
    if (!lead_byte(b(i), len, lo, hi)) return 1;
    // The lead byte counts as one, and following bytes join it while they could still belong to
    // its sequence: E2 82 41 gives 2, while ED A0 80 gives 1 because A0 is outside the range for
    // ED.
    std::size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
        ++k;
        while (k < len && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    }
    return k;
}

}  // namespace

// The caller must pass an i below s.size(), since the first byte is read unchecked. On a return of
// 0, out keeps its old value.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len;
    unsigned char lo, hi;
    if (!lead_byte(c, len, lo, hi)) return 0;
    // The mask strips the length bits of the lead byte, and each later byte adds six bits: E2 82
    // AC goes 0x2, 0x82, 0x20AC.
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    cp = (cp << 6) | (b(i + 1) & 0x3F);
    for (std::size_t k = 2; k < len; ++k) {
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    out = cp;
    return len;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The result is a view into text, so it is valid only as long as the caller's bytes are.
std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c;
        std::size_t n = decode_utf8(text, start, c);
        if (n == 0 || !is_white_space(c)) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last scalar.
        std::size_t k = end - 1;
        // The search goes back no further than four bytes, the longest sequence.
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4)
            --k;
        char32_t c;
        std::size_t n = decode_utf8(text, k, c);
        // A decoded length that does not reach end exactly means stray bytes follow the scalar, so
        // trimming stops there.
        if (n == 0 || k + n != end || !is_white_space(c)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string clip_chars(std::string_view text, std::size_t limit) {
    std::size_t n = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls on the lead byte after the last wanted character, which keeps that
            // character's continuation bytes: 6E C3 A9 21 with limit 2 stops at byte 3.
            if (n == limit) break;
            ++n;
        }
    }
    return std::string(text.substr(0, i));
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c;
        std::size_t n = decode_utf8(bytes, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c;
        std::size_t n = decode_utf8(bytes, i, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_len(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    if (ascii) {
        for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return out;
    }
    // The C.UTF-8 locale carries the Unicode case tables; it is loaded only
    // when the text is not plain ASCII.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = decode_utf8(text, i, c);
        if (n == 0) {
            out += text[i];
            ++i;
            continue;
        }
        char32_t lower = c;
        // ASCII letters need no locale, so they are lowered even when newlocale failed; other
        // letters then stay as they are.
        if (c >= 'A' && c <= 'Z')
            lower = c + 32;
        else if (c >= 0x80 && loc != static_cast<locale_t>(0))
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        // The scalar is encoded afresh because its lower case can take a different number of
        // bytes.
        append_utf8(out, lower);
        i += n;
    }
    return out;
}

namespace {

// Builds the value through nlohmann's plain DOM builder while counting
// nesting and, when asked, the member names of each open object. Its
// callback parser is not used: after every object it searches the whole
// enclosing container, which makes a long list of objects quadratic.
template <typename Json>
class StrictBuilder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    // The false tells the DOM builder to record a parse error instead of throwing it.
    StrictBuilder(Json& into, int max_depth, bool unique_names, std::string* repeated)
        : dom_(into, false),
          max_depth_(max_depth),
          unique_names_(unique_names),
          repeated_(repeated) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        // Returning false makes the parser stop. With max_depth 3, two nested containers pass and
        // a third, which raises depth_ to 3, is refused.
        if (++depth_ >= max_depth_) return false;
        if (unique_names_) keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) {
        if (unique_names_ && !keys_.empty() && !keys_.back().insert(k).second) {
            if (repeated_) *repeated_ = k;
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        --depth_;
        if (unique_names_ && !keys_.empty()) keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (++depth_ >= max_depth_) return false;
        return dom_.start_array(n);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return dom_.parse_error(at, token, e);
    }
    bool failed() const { return dom_.is_errored(); }

  private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int max_depth_;
    bool unique_names_;
    std::string* repeated_;
    int depth_ = 0;
    // One set per open object, innermost last; arrays add none, so the back belongs to the object
    // whose keys are being read.
    std::vector<std::set<std::string>> keys_;
};

template <typename Json>
std::optional<Json> parse_strict(std::string_view text, int max_depth, bool unique_names = true,
                                 std::string* repeated = nullptr) {
    // The library's reader takes a NUL byte for the end of the input, so
    // whatever follows one would pass unseen; JSON allows no raw NUL anywhere.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        Json v;
        StrictBuilder<Json> builder(v, max_depth, unique_names, repeated);
        if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.failed())
            return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Without the name check the DOM builder overwrites the earlier value, so {"a":1,"a":2} reads as a
// = 2.
std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth) {
    return parse_strict<nlohmann::json>(text, max_depth, false);
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text, int max_depth) {
    return parse_strict<nlohmann::json>(text, max_depth);
}

std::optional<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text,
                                                                int max_depth,
                                                                std::string* repeated) {
    return parse_strict<nlohmann::ordered_json>(text, max_depth, true, repeated);
}

}  // namespace tolm::story_text
