#pragma once
// Full Unicode case mapping for the note builders (ß upper-cases to "SS",
// İ lower-cases to "i̇"), which the simple per-character mapping gets wrong.
#include <string>
#include <string_view>

namespace tolm::work_notes {

std::string lower_full(std::string_view text);
// The first character upper-cased by its full mapping, the rest unchanged.
std::string upper_first(std::string_view text);
// The Unicode Uppercase property of the character that starts `text`.
bool starts_upper(std::string_view text);

}  // namespace tolm::work_notes
