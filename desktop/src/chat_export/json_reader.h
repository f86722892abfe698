#pragma once
// A small strict streaming JSON reader over a Clip. `JsonPull` is the pull
// form the conversation readers walk value by value (they decide, member by
// member, what to keep and what to skip); `JsonReader` drives a SAX handler
// with nlohmann's member names from it. Either holds no more than the
// current string (at most the Clip's string limit) or word (at most the
// Clip's word limit): unlike nlohmann's lexer, nothing of the bytes between
// tokens is kept, so a long run of brackets and commas cannot make it grow.
// Strict: one value, white space around it, no comments, no trailing commas,
// nesting at most 128 levels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat_export/entry_reader.h"

namespace tolm::chat_export {

class JsonPull {
  public:
    enum class Kind { Object, Array, String, Number, True, False, Null, End, Bad };

    explicit JsonPull(ClipInput& in) : in_(in) {}

    // Once anything failed, every later call fails too.
    bool failed() const { return failed_; }
    ClipInput& input() { return in_; }

    // The kind of the next value, after white space.
    Kind peek();
    // A string value, its escapes decoded.
    bool string(std::string& out);
    // A number value's text, checked against JSON's grammar.
    bool number(std::string& text);
    // true, false or null, whichever comes.
    bool literal();
    bool begin_object();
    bool begin_array();
    // Inside an object: reads the next member's key and its colon, so the
    // value comes next; false at the closing brace (or when failed()).
    bool next_key(std::string& key);
    // Inside a list: true when another element comes next; false at the
    // closing bracket (or when failed()).
    bool next_element();
    // Any value, kept nowhere.
    bool skip();
    // Only white space is left.
    bool at_end();

  private:
    std::optional<char> peek_byte() {
        if (!look_) look_ = in_.next();
        return look_;
    }
    std::optional<char> get() {
        auto c = peek_byte();
        look_.reset();
        return c;
    }
    void skip_ws();
    bool fail() {
        failed_ = true;
        return false;
    }
    bool open(char c);
    bool read_string(std::string* out);
    std::optional<char32_t> hex4();

    ClipInput& in_;
    std::optional<char> look_;
    std::vector<bool> first_;  // per open container: nothing read in it yet
    std::string scratch_;
    bool failed_ = false;
};

namespace json_detail {
bool valid_number(const std::string& s);
}

// The integer a JSON number's text names, when it fits; its double.
std::optional<std::int64_t> json_signed(const std::string& s);
std::optional<std::uint64_t> json_unsigned(const std::string& s);
double json_double(const std::string& s);

// Drives `handler` (nlohmann's SAX member names) through one document.
template <class Handler>
class JsonReader {
  public:
    JsonReader(ClipInput& in, Handler& handler) : pull_(in), h_(handler) {}

    // True when the whole input was one well-formed value the handler took.
    bool run() { return value() && pull_.at_end(); }

  private:
    JsonPull pull_;
    Handler& h_;
    std::string s_;

    bool value() {
        using K = JsonPull::Kind;
        switch (pull_.peek()) {
            case K::Object:
                if (!pull_.begin_object() || !h_.start_object(static_cast<std::size_t>(-1)))
                    return false;
                while (pull_.next_key(s_))
                    if (!h_.key(s_) || !value()) return false;
                return !pull_.failed() && h_.end_object();
            case K::Array:
                if (!pull_.begin_array() || !h_.start_array(static_cast<std::size_t>(-1)))
                    return false;
                while (pull_.next_element())
                    if (!value()) return false;
                return !pull_.failed() && h_.end_array();
            case K::String:
                return pull_.string(s_) && h_.string(s_);
            case K::Number:
                return pull_.number(s_) && number(s_);
            case K::True:
                return pull_.literal() && h_.boolean(true);
            case K::False:
                return pull_.literal() && h_.boolean(false);
            case K::Null:
                return pull_.literal() && h_.null();
            default:
                return false;
        }
    }

    bool number(const std::string& s) {
        if (s.find_first_of(".eE") == std::string::npos) {
            if (s[0] == '-') {
                if (auto v = json_signed(s)) return h_.number_integer(*v);
            } else if (auto v = json_unsigned(s)) {
                return h_.number_unsigned(*v);
            }
        }
        return h_.number_float(json_double(s), s);
    }
};

}  // namespace tolm::chat_export
