#pragma once
// The messages pages post on the command bridge, as the native side reads
// them. Pure functions, so they are tested without a display.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace tolm::platform::bridge {

// Deeper nesting than any command takes: refused before parsing, so a
// hostile message cannot exhaust the main thread's stack.
inline constexpr int kMaxDepth = 128;

// The message text made ready to parse: unpaired UTF-16 surrogate escapes
// (which pages make when they cut text in UTF-16 units) become U+FFFD;
// nesting deeper than kMaxDepth is an argument error.
std::expected<std::string, std::string> prepare_text(std::string_view text);

// A page's message (JSON text) as a value. The error says why it could not
// be read; it is the caller's answer, never a verdict on who sent it.
std::expected<Json, std::string> parse_message(std::string_view text);

// Whether `message` carries the window's bridge key (compared in constant
// time).
bool carries_key(const Json& message, std::string_view key);

// WebKit hands a message of more than a few KiB between the page and the
// program in a memory file of the message's size. Under a file-size limit
// below that size the hand-over fails on either side and nothing answers:
// such a message is refused with this text instead, before it is sent.
inline constexpr const char* kTooLargeText =
    "This is too large to pass on under this computer's file size limit";

// The largest message (in bytes as WebKit holds it) that passes under a
// file-size limit of `limit` bytes; none without a limit.
std::optional<std::size_t> message_budget_for(std::optional<std::uint64_t> limit);

// The budget under this process's own limit, read once.
std::optional<std::size_t> message_budget();

// Whether UTF-8 `text` passes under `budget`: WebKit holds text of Latin-1
// characters in one byte each and any other in two per UTF-16 unit.
bool fits(std::string_view text, std::optional<std::size_t> budget);

}  // namespace tolm::platform::bridge
