#pragma once
// What one transcript yields, and the clipping its texts go through: shared
// by the transcript reader and the prose built from what it read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolm::work_notes::scan {

// What one transcript yields.
struct SessionSummary {
    std::string tool;
    std::string key;  // session_key of the path and the size read
    std::optional<std::string> cwd;
    std::vector<std::string> branches;  // trimmed, each once, in order of first mention
    std::optional<std::string> first_ts;
    std::optional<std::string> last_ts;
    std::uint32_t prompts = 0;
    // The member's asks with the branch last named before each, clipped.
    std::vector<std::pair<std::optional<std::string>, std::string>> asks;
    std::optional<std::string> first_ask;
    std::optional<std::string> last_reply;
    bool automated = false;
    std::optional<std::string> origin;  // filled by the caller
    bool operator==(const SessionSummary&) const = default;
};

// White space collapsed to single blanks; longer than `n` characters: its
// first n-1 characters and "…".
std::string clip(std::string_view text, std::size_t n);
// The same budget with the text's own white space and lines kept.
std::string clip_keep_lines(std::string_view text, std::size_t n);

}  // namespace tolm::work_notes::scan
