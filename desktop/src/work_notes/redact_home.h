#pragma once
// The member's home folder as the redaction engine and the repository
// questions compare paths with it.
#include <optional>
#include <string>

namespace tolm::work_notes::redact {

// HOME as text without trailing "/" or "\"; nothing when there is no
// absolute HOME, it is not UTF-8, or what is left is at most one character.
std::optional<std::string> home_dir();

}  // namespace tolm::work_notes::redact
