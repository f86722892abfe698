#pragma once
// Reading coding-agent transcripts into session summaries, the identity
// keys of sessions and branch work, the small text helpers every note
// builder shares, and the texts of notes made from story seeds and chats.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "story/story_seeds.h"
#include "work_notes/pr.h"
#include "work_notes/session_summary.h"
#include "work_notes/store_doc.h"

namespace tolm::work_notes::scan {

// The reader's bounds.
inline constexpr std::uint64_t kHeadBytes = 262'144;
inline constexpr std::uint64_t kTailBytes = 262'144;
inline constexpr std::uint64_t kMiddleBytes = 268'435'456;
inline constexpr std::size_t kMiddleBuffer = 65'536;
inline constexpr std::size_t kLongestMiddleLine = 16'777'216;
inline constexpr std::size_t kMiddlePrefix = 2'048;
inline constexpr std::size_t kShortestMiddleLine = 6;
inline constexpr std::size_t kAskClip = 300;
inline constexpr std::size_t kAsksPerBranch = 6;

// Absent when the file cannot be opened or sized, is empty, or its head or
// tail cannot be read whole (a file that shrank included).
std::optional<SessionSummary> read_session(const std::filesystem::path& path,
                                           std::string_view tool);

// "s-", 16 hex digits of the path's SHA-256, "-", the size.
std::string session_key(const std::filesystem::path& path, std::uint64_t size);
// The key without its size: the file's identity whatever it grows to.
std::string session_file_key(std::string_view key);
// "w-" and 16 hex digits of the SHA-256 of "first|second".
std::string work_key(std::string_view first, std::string_view second);

// The trimmed, non-empty lines of `bytes`; `skip_first` drops a line cut at
// the start, and without `keep_last` a last line with no line feed is cut.
std::vector<std::string> complete_lines(std::string_view bytes, bool skip_first, bool keep_last);

// Six words or more.
bool is_ask(std::string_view text);
// Pasted-picture markers removed, white space collapsed.
std::string without_screenshots(std::string_view text);

// One conversation of a chat export, as the chat-export import hands it over.
struct ChatCard {
    enum class Vendor { Claude, ChatGPT };
    std::optional<std::string> title;
    std::optional<std::string> first_ask;
    std::vector<std::string> later_asks;
    std::optional<std::string> last_reply;
    std::uint32_t member_messages = 0;
    Vendor vendor = Vendor::Claude;
};

// (title, text) of the note made from a story seed.
std::pair<std::string, std::string> seed_note(const story_seeds::Seed& seed);
// (title, text) of the note made from one chat.
std::pair<std::string, std::string> chat_note(const ChatCard& card);

// (title, text) of the note of pending work whose pull request was merged:
// the pull request's narrative with the branch's asks.
std::pair<std::string, std::string> work_note(const store::PendingWork& work, const pr::PrInfo& pr);
// (title, text) of a merged pull request brought in by the history import.
std::pair<std::string, std::string> imported_pr_note(const pr::PrInfo& pr);

}  // namespace tolm::work_notes::scan
