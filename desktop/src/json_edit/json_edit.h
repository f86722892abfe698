#pragma once
// Careful edits of JSON settings files that belong to someone else. The
// editor works on the text: it finds members and elements by position and
// splices only the bytes of the one entry it changes, so indentation, key
// order, line ends and untouched values stay exactly as the owner wrote
// them. Every result is parsed again and must equal the intended document,
// or the edit is refused. Pure: no files.
#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::json_edit {

using Json = nlohmann::json;  // keys sorted: new values are written compact in key order
using Path = std::vector<std::string>;
using Matcher = std::function<bool(const Json&)>;

enum class EditError {
    Shape,  // not an object document, or the path runs through the wrong kind of node
    Check,  // the edited text did not verify
};

// The member-facing sentence for an error about `subject` ("Claude Code settings").
std::string message(EditError error, std::string_view subject);

// Containers nested deeper than this make a text count as not JSON.
inline constexpr int kMaxDepth = 128;

// The strict reader: one document, no comments, no trailing commas, no
// byte-order mark, valid UTF-8, at most kMaxDepth levels.
std::optional<Json> parse(std::string_view text);

// The compact text of a value (keys in byte order, no white space); nothing
// when it holds text that is not UTF-8.
std::optional<std::string> compact(const Json& value);

using Edited = std::expected<std::string, EditError>;

// Removes member `key` of the object at `path`; with `prune`, then removes
// the containers on the path that this left empty.
Edited remove_member(std::string_view text, const Path& path, std::string_view key, bool prune);

// Makes the object at `path` hold `key` with exactly `value`, as its first
// member unless it already held that value.
Edited upsert_member(std::string_view text, const Path& path, std::string_view key,
                     const Json& value);

// Removes every element the matcher accepts from the array at `path`, then
// the containers on the path left empty.
Edited remove_array_elements(std::string_view text, const Path& path, const Matcher& matcher);

// Makes `element` the one accepted element of the array at `path` (at least
// one segment), first in the array unless it was already in place.
Edited upsert_array_element(std::string_view text, const Path& path, const Json& element,
                            const Matcher& matcher);

// The value at `path` of a parsed document, or null.
const Json* value_at(const Json& doc, const Path& path);

}  // namespace tolm::json_edit
