#pragma once
// What the member actually typed in a coding agent's transcript: the one
// filter both programs apply to parsed transcript rows, so they agree on what
// counts as a member prompt. Pure: no files, no state, no errors.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::member_prompts {

// The member's typed text of one transcript row, or nothing.
std::optional<std::string> member_prompt_row(const nlohmann::json& row);

// True when the row as a whole is not the member's (summaries, sidechains,
// meta rows and the like), whatever its content.
bool not_the_member(const nlohmann::json& row);

// The member's text in a message content value (a string or a part array).
std::optional<std::string> member_text(const nlohmann::json& content);

// The part of one typed text that the member wrote, without injected blocks.
std::optional<std::string> member_prompt_text(std::string_view text);

}  // namespace tolm::member_prompts
