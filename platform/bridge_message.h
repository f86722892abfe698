#pragma once
// The messages pages post on the command bridge, as the native side reads
// them. Pure functions, so they are tested without a display.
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

}  // namespace tolm::platform::bridge
