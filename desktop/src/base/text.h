#pragma once
// Small text helpers shared by both programs: Unicode white space and trim,
// character counts on UTF-8, the one UTF-8 decoder, encoder, validator and
// lossy repair, lower-casing, and a JSON reader that refuses repeated member
// names.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::story_text {

// Unicode White_Space (the 25 code points of the property).
bool is_white_space(char32_t c);

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `limit` characters of valid UTF-8 text.
std::string clip_chars(std::string_view text, std::size_t limit);

// The well-formed UTF-8 sequence at byte `i` of `bytes`: its length (1 to 4)
// with the scalar in `out`, or 0 when the bytes there are not one.
std::size_t decode_utf8(std::string_view bytes, std::size_t i, char32_t& out);

// Appends the UTF-8 form of the scalar `c`.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the Unicode recommendation has it).
std::string lossy_utf8(std::string_view bytes);

// Unicode lower case of valid UTF-8 text (simple case mapping).
std::string to_lower(std::string_view text);

// Parses exactly one JSON value (surrounding white space allowed). Refuses a
// member name given twice in one object, invalid UTF-8 in strings, and
// containers nested `max_depth` or more levels deep.
// The same without the repeated-name rule: a later member wins.
std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth = 1 << 20);

std::optional<nlohmann::json> parse_json_strict(std::string_view text, int max_depth = 1 << 20);
// The same in the text's member order; a refusal for a member name given
// twice puts that name in `repeated` when one is passed.
std::optional<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text,
                                                                int max_depth = 1 << 20,
                                                                std::string* repeated = nullptr);

}  // namespace tolm::story_text
