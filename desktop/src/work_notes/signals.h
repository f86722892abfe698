#pragma once
// What the work notes take from the session-signal readers: finding recent
// transcripts, telling automated sessions apart, the text of a message, and
// the e-mail address a repository commits under.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolm::signals {

// Every ".jsonl" regular file below `root` (links ignored) with its
// modification time (Unix seconds), at most four folder levels deep, never
// inside "subagents", "tool-results" or "memory", and no more than 50,000
// directory entries looked at in all. Unreadable parts are skipped.
void walk_jsonl(const std::filesystem::path& folder, int depth, std::size_t& counter,
                std::vector<std::pair<std::int64_t, std::filesystem::path>>& out);

// The files of the walk modified at or after `since`, newest first (equal
// times keep the walk's order), at most `limit`.
std::vector<std::pair<std::int64_t, std::filesystem::path>> recent_jsonl_timed(
    const std::filesystem::path& root, std::int64_t since, std::size_t limit);

// The files of the walk modified between `from` and `to` (whole seconds,
// both included), newest first, at most `limit`; `truncated` when the walk
// stopped at its entry ceiling or more files matched than the limit.
struct JsonlBetween {
    std::vector<std::pair<std::int64_t, std::filesystem::path>> files;
    bool truncated = false;
};
JsonlBetween jsonl_between(const std::filesystem::path& root, std::int64_t from, std::int64_t to,
                           std::size_t limit);

// True for a Codex session_meta row that automation started.
bool automated_session(const nlohmann::json& row);

// A string as it is; the "text" of text parts of an array, joined with one
// blank; nothing otherwise.
std::optional<std::string> extract_text(const nlohmann::json& content);

// The trimmed output of `git -C folder config user.email`, or nothing.
// Bounded like every git run of the work notes.
std::optional<std::string> git_config_email(const std::filesystem::path& folder);

}  // namespace tolm::signals
