/*
 * Parses JSON from a stream through one byte of lookahead, look_, so a caller can walk values
 * without a tree being built. The caller asks peek() for the kind of the next value, then calls
 * the method that consumes it; containers are entered with begin_object() or begin_array() and
 * stepped through with next_key() or next_element(). first_ holds one flag per open container and
 * decides whether a comma is due. Failures stick in failed_, which tells a closed container from a
 * broken one when a stepping method returns false. The free functions turn a number's text into a
 * value.
 */
#include "chat_export/json_reader.h"

#include <cerrno>
#include <charconv>
#include <limits>

#include "base/hex.h"
#include "base/text.h"

namespace tolm::chat_export {

// The byte that ends the white space stays in look_, so the next read starts with it.
void JsonPull::skip_ws() {
    while (auto c = peek_byte()) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') break;
        look_.reset();
    }
}

// Consumes white space but not the value's first byte, so a second call gives the same answer.
// Kind::Bad does not set failed_ by itself; the failure is recorded when a reading method refuses
// that kind.
JsonPull::Kind JsonPull::peek() {
    if (failed_) return Kind::Bad;
    skip_ws();
    auto c = peek_byte();
    if (!c) return Kind::End;
    switch (*c) {
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        case '"':
            return Kind::String;
        case 't':
            return Kind::True;
        case 'f':
            return Kind::False;
        case 'n':
            return Kind::Null;
        default:
            return (*c == '-' || (*c >= '0' && *c <= '9')) ? Kind::Number : Kind::Bad;
    }
}

bool JsonPull::string(std::string& out) {
    out.clear();
    if (peek() != Kind::String) return fail();
    // Drops the opening quote, which peek() left in look_; read_string() expects to start after
    // it.
    look_.reset();
    return read_string(&out);
}

bool JsonPull::number(std::string& text) {
    text.clear();
    if (peek() != Kind::Number) return fail();
    // Gathers loosely, so text such as "1-2" gets through the loop and is refused by
    // valid_number() below. The first byte that cannot belong to a number, such as the bracket in
    // "12]", stays in look_ for the next call.
    while (auto c = peek_byte()) {
        if (!((*c >= '0' && *c <= '9') || *c == '-' || *c == '+' || *c == '.' || *c == 'e' ||
              *c == 'E'))
            break;
        text += *c;
        look_.reset();
        if (text.size() > kMaxWord) return fail();
    }
    return json_detail::valid_number(text) || fail();
}

bool JsonPull::literal() {
    const Kind k = peek();
    // Any other kind also gets "null" here, but the check below refuses it before a byte is
    // consumed.
    const char* word = k == Kind::True ? "true" : k == Kind::False ? "false" : "null";
    if (k != Kind::True && k != Kind::False && k != Kind::Null) return fail();
    // At the end of input get() returns an empty optional, which differs from every letter, so a
    // cut-off "tru" fails. The byte after the word is not looked at here; in "truex" the x is left
    // for the next read to refuse.
    for (const char* p = word; *p; ++p)
        if (get() != *p) return fail();
    return true;
}

bool JsonPull::open(char c) {
    // Every container is entered through here, so this limit also bounds the recursion in skip().
    if (first_.size() >= static_cast<std::size_t>(kMaxNesting)) return fail();
    skip_ws();
    if (get() != c) return fail();
    first_.push_back(true);
    return true;
}

bool JsonPull::begin_object() { return !failed_ && open('{'); }
bool JsonPull::begin_array() { return !failed_ && open('['); }

// For {"a":1,"b":2} the first call finds the quote at once, the second must take the comma before
// the quote, and the third meets the brace and pops the container. The caller has to consume each
// value between calls.
bool JsonPull::next_key(std::string& key) {
    if (failed_ || first_.empty()) return fail();
    skip_ws();
    auto c = get();
    if (c == '}') {
        first_.pop_back();
        return false;
    }
    // The brace was tested before this point, so after a comma only a quote will do: {} closes
    // normally, while {"a":1,} fails.
    if (!first_.back()) {
        if (c != ',') return fail();
        skip_ws();
        c = get();
    }
    if (c != '"') return fail();
    first_.back() = false;
    key.clear();
    if (!read_string(&key)) return false;
    skip_ws();
    return get() == ':' || fail();
}

bool JsonPull::next_element() {
    if (failed_ || first_.empty()) return fail();
    skip_ws();
    if (peek_byte() == ']') {
        look_.reset();
        first_.pop_back();
        return false;
    }
    if (!first_.back()) {
        if (get() != ',') return fail();
    }
    // After a comma the element itself is not checked. In [1,] this returns true, and the caller's
    // next read meets the bracket, which peek() calls Bad.
    first_.back() = false;
    return true;
}

bool JsonPull::skip() {
    switch (peek()) {
        case Kind::Object:
            if (!begin_object()) return false;
            // All levels of the recursion share scratch_, which works because a skipped key is not
            // needed once next_key() has returned. The loop also ends on a failure, hence the test
            // of failed_ after it.
            while (next_key(scratch_))
                if (!skip()) return false;
            return !failed_;
        case Kind::Array:
            if (!begin_array()) return false;
            while (next_element())
                if (!skip()) return false;
            return !failed_;
        case Kind::String:
            look_.reset();
            return read_string(nullptr);
        case Kind::Number:
            return number(scratch_);
        case Kind::True:
        case Kind::False:
        case Kind::Null:
            return literal();
        default:
            return fail();
    }
}

bool JsonPull::at_end() {
    if (failed_) return false;
    skip_ws();
    return !peek_byte();
}

// After the opening quote; the Clip has already bounded the length.
bool JsonPull::read_string(std::string* out) {
    for (;;) {
        // Plain text, the bulk of an export, is taken as a run straight from
        // the input's chunk.
        if (!look_) {
            // Taking bytes from the buffer directly is right only while look_ is empty: a byte
            // held there comes before pos_ and would end up behind the run.
            const std::string& chunk = in_.buf_;
            std::size_t end = in_.pos_;
            while (end < chunk.size()) {
                const unsigned char b = static_cast<unsigned char>(chunk[end]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++end;
            }
            if (end > in_.pos_) {
                if (out) out->append(chunk, in_.pos_, end - in_.pos_);
                in_.pos_ = end;
            }
        }
        // Handles whatever stopped the run: a quote, a backslash, a control character or the end
        // of the chunk, where a plain byte may come through here singly.
        auto c = get();
        if (!c) return fail();
        unsigned char b = static_cast<unsigned char>(*c);
        if (b == '"') return true;
        if (b < 0x20) return fail();
        if (b != '\\') {
            if (out) *out += *c;
            continue;
        }
        auto e = get();
        if (!e) return fail();
        char plain = 0;
        switch (*e) {
            case '"':
            case '\\':
            case '/':
                plain = *e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                auto unit = hex4();
                if (!unit) return fail();
                char32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (get() != '\\' || get() != 'u') return fail();
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    // A low surrogate with no high one before it names no character.
                    return fail();
                }
                if (out) story_text::append_utf8(*out, cp);
                // The code point is already written, so the append of plain below must be passed
                // over.
                continue;
            }
            default:
                return fail();
        }
        if (out) *out += plain;
    }
}

// Needs exactly four digits and takes either case only as far as hex_digit() does; "0041" builds
// up 0, 0, 4 and then 4 * 16 + 1 = 65.
std::optional<char32_t> JsonPull::hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = get();
        if (!c) return std::nullopt;
        int d = hex_digit(*c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
}

std::optional<std::int64_t> json_signed(const std::string& s) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end test refuses text that is only partly an integer: "1.5" stops at the point. A value
    // past the range, such as 9223372036854775808, gives nullopt as well.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> json_unsigned(const std::string& s) {
    std::uint64_t v = 0;
    // For an unsigned type from_chars takes no minus sign, so "-1" gives nullopt rather than
    // wrapping round.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Not strtod: the desktop's locale may name another decimal sign.
double json_double(const std::string& s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars leaves v unchanged when the value is out of range, so the result has to be chosen
    // here instead of returning the initial 0.
    if (ec == std::errc::result_out_of_range) {
        const bool negative = !s.empty() && s[0] == '-';
        const auto e = s.find_first_of("eE");
        const std::size_t lead = negative ? 1 : 0;
        const bool tiny = (e != std::string::npos && e + 1 < s.size() && s[e + 1] == '-') ||
                          s.compare(lead, 2, "0.") == 0;
        const double big = std::numeric_limits<double>::infinity();
        return tiny ? (negative ? -0.0 : 0.0) : (negative ? -big : big);
    }
    (void)end;
    return v;
}

}  // namespace tolm::chat_export

namespace tolm::chat_export::json_detail {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool valid_number(const std::string& s) {
    std::size_t i = 0, n = s.size();
    // Advances the shared index i and reports whether it passed at least one digit, which is what
    // refuses "-", "1." and "1e".
    auto digits = [&] {
        std::size_t from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading zero stands alone: for "01" i stops at 1 while n is 2, so the final comparison
    // fails.
    if (i < n && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

}  // namespace tolm::chat_export::json_detail
