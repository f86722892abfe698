#pragma once
// What the work notes take from the session-signal readers: finding recent
// transcripts, telling automated sessions apart, the text of a message, and
// the e-mail address a repository commits under.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolm::signals {

// One event of the member's recent AI-assisted work.
struct SessionEvent {
    std::string tool;  // "Claude Code", "Codex", "Cursor", "Windsurf" or "git"
    std::optional<std::string> timestamp;
    std::optional<std::string> session;
    std::optional<std::string> file_path;
    std::optional<std::string> subject;
    std::optional<std::string> text;
    std::uint8_t kind = 0;  // 0 prompt, 1 assistant reply, 2 commit
    bool operator==(const SessionEvent&) const = default;
};

inline constexpr std::size_t kMaxEvents = 20'000;
// How long one scan may read, all its sources together.
inline constexpr std::chrono::seconds kScanDeadline{10};

// Past it a source stops reading and keeps what it has.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Everything collected from the last `days` days under the member's home:
// agent transcripts, editor chats and the member's own commits, read until
// `kScanDeadline` has passed. Nothing without a home folder; never fails.
std::vector<SessionEvent> discover(std::int64_t days);

// One transcript source: the newest 400 files below `folder`, rows dated
// before `since_date` dropped.
void jsonl_events(const std::string& label, const std::filesystem::path& folder,
                  const std::string& since_date, std::int64_t since_time,
                  std::vector<SessionEvent>& out, Deadline deadline = std::nullopt);

// One editor's chat database, opened read-only and immutable; read for at
// most `kScanDeadline`, and not past `deadline`.
void vscode_fork_events(const std::string& label, const std::filesystem::path& db,
                        const std::string& since_date, std::vector<SessionEvent>& out,
                        Deadline deadline = std::nullopt);

std::filesystem::path vscdb_path(const std::filesystem::path& home, const std::string& app);

// The member's messages in an editor's stored chat state, at most 400.
void collect_user_texts(const nlohmann::json& value, std::vector<std::string>& out);

// The first tool-use input path of a message content.
std::optional<std::string> extract_file_path(const nlohmann::json& content);

// The first 4000 characters of a text.
std::string cap_text(std::string text);

// The civil date (YYYY-MM-DD) of a day counted from the Unix epoch.
std::string civil_date(std::int64_t days_since_epoch);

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
