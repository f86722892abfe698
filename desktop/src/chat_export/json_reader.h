#pragma once
// A small streaming JSON reader over a Clip, calling a SAX handler with the
// same member functions as nlohmann's (null, boolean, number_integer,
// number_unsigned, number_float, string, start_object, key, end_object,
// start_array, end_array). It holds no more than the current string (at
// most the Clip's string limit) or word (at most the Clip's word limit):
// unlike nlohmann's lexer, it keeps nothing of the bytes between tokens, so
// a long run of brackets and commas cannot make it grow.
// Strict: one value, white space around it, no comments, no trailing commas,
// nesting at most 128 levels.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "chat_export/entry_reader.h"

namespace tolm::chat_export {

namespace json_detail {

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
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

inline int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool valid_number(const std::string& s);

}  // namespace json_detail

template <class Handler>
class JsonReader {
  public:
    JsonReader(ClipInput& in, Handler& handler) : in_(in), h_(handler) {}

    // True when the whole input was one well-formed value the handler took.
    bool run() {
        if (!value(0)) return false;
        skip_ws();
        return !peek();
    }

  private:
    ClipInput& in_;
    Handler& h_;
    std::optional<char> look_;

    std::optional<char> peek() {
        if (!look_) look_ = in_.next();
        return look_;
    }
    std::optional<char> get() {
        auto c = peek();
        look_.reset();
        return c;
    }
    void skip_ws() {
        while (auto c = peek()) {
            if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') break;
            look_.reset();
        }
    }

    bool value(int depth) {
        skip_ws();
        auto c = peek();
        if (!c) return false;
        switch (*c) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"': {
                look_.reset();
                std::string s;
                return read_string(s) && h_.string(s);
            }
            case 't':
                return literal("true") && h_.boolean(true);
            case 'f':
                return literal("false") && h_.boolean(false);
            case 'n':
                return literal("null") && h_.null();
            default:
                return number();
        }
    }

    bool object(int depth) {
        if (depth > kMaxNesting) return false;
        look_.reset();
        if (!h_.start_object(static_cast<std::size_t>(-1))) return false;
        skip_ws();
        if (peek() == '}') {
            look_.reset();
            return h_.end_object();
        }
        for (;;) {
            skip_ws();
            if (get() != '"') return false;
            std::string k;
            if (!read_string(k) || !h_.key(k)) return false;
            skip_ws();
            if (get() != ':') return false;
            if (!value(depth)) return false;
            skip_ws();
            auto c = get();
            if (c == ',') continue;
            if (c == '}') return h_.end_object();
            return false;
        }
    }

    bool array(int depth) {
        if (depth > kMaxNesting) return false;
        look_.reset();
        if (!h_.start_array(static_cast<std::size_t>(-1))) return false;
        skip_ws();
        if (peek() == ']') {
            look_.reset();
            return h_.end_array();
        }
        for (;;) {
            if (!value(depth)) return false;
            skip_ws();
            auto c = get();
            if (c == ',') continue;
            if (c == ']') return h_.end_array();
            return false;
        }
    }

    bool literal(const char* word) {
        for (const char* p = word; *p; ++p)
            if (get() != *p) return false;
        return true;
    }

    bool number() {
        std::string s;
        while (auto c = peek()) {
            if (!((*c >= '0' && *c <= '9') || *c == '-' || *c == '+' || *c == '.' || *c == 'e' ||
                  *c == 'E'))
                break;
            s += *c;
            look_.reset();
            if (s.size() > kMaxWord) return false;
        }
        if (!json_detail::valid_number(s)) return false;
        const bool integral = s.find_first_of(".eE") == std::string::npos;
        if (integral) {
            errno = 0;
            char* end = nullptr;
            if (s[0] == '-') {
                long long v = std::strtoll(s.c_str(), &end, 10);
                if (errno == 0) return h_.number_integer(v);
            } else {
                unsigned long long v = std::strtoull(s.c_str(), &end, 10);
                if (errno == 0) return h_.number_unsigned(v);
            }
        }
        return h_.number_float(std::strtod(s.c_str(), nullptr), s);
    }

    // After the opening quote; the Clip has already bounded the length.
    bool read_string(std::string& out) {
        for (;;) {
            auto c = get();
            if (!c) return false;
            unsigned char b = static_cast<unsigned char>(*c);
            if (b == '"') return true;
            if (b < 0x20) return false;
            if (b != '\\') {
                out += *c;
                continue;
            }
            auto e = get();
            if (!e) return false;
            switch (*e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return false;
                    char32_t cp = *unit;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (get() != '\\' || get() != 'u') return false;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    json_detail::append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::optional<char32_t> hex4() {
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            auto c = get();
            if (!c) return std::nullopt;
            int d = json_detail::hex(*c);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(d);
        }
        return v;
    }
};

}  // namespace tolm::chat_export
