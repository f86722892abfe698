/*
 * Declares the steps that group work items into themes, with the schemas, messages and limits they
 * share. A caller makes the prompt with themes_prompt_for, then gives it to run_themes_by with the
 * set of ids it offered. The reply is checked against that set, so it should hold the ids of the
 * items in the prompt. parse_themes and themes_from are the reading half and need no agent run.
 */
#pragma once
// The theme writer: the member's coding agent groups chosen cards into
// themes of two or more that served one outcome. Nothing is stored.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "work_notes/agent.h"
#include "work_notes/redact.h"

namespace tolm::work_notes::themes {

using agent::CodingAgent;

// value is not required here; themes_from keeps a theme without one and leaves its value empty.
inline constexpr std::string_view kClaudeSchema =
    R"({"type":"object","properties":{"themes":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"},"value":{"type":"string"},"ids":{"type":"array","items":{"type":"string"}}},"required":["name","ids"]}}},"required":["themes"]})";
// Requires every key at both levels and allows no others, so value is always asked for here.
inline constexpr std::string_view kCodexSchema =
    R"({"type":"object","properties":{"themes":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"},"value":{"type":"string"},"ids":{"type":"array","items":{"type":"string"}}},"required":["name","value","ids"],"additionalProperties":false}}},"required":["themes"],"additionalProperties":false})";
inline constexpr std::string_view kTooFew =
    "There's nothing to group yet: you need at least two cards.";
inline constexpr std::string_view kCouldNotGroup =
    "Claude Code couldn't group your work. Your cards are unchanged.";
// The prompt takes the first 200 items and leaves out the rest.
inline constexpr std::size_t kMaxItems = 200;
// Stated to the agent in the prompt and enforced again in themes_from, which cuts longer lists.
inline constexpr std::size_t kMaxPerTheme = 40;

// Borrows its strings, which must live until themes_prompt_for returns.
struct ThemeItem {
    std::string_view id;
    std::string_view title;
    std::string_view text;  // the gist's source
    std::string_view date;  // occurred_at
    // An item without a project is written as "none" in the prompt.
    std::optional<std::string_view> project;
};

// As filled by themes_from, name is not empty and ids holds 2 to kMaxPerTheme offered ids, none of
// them shared with another theme in the same result.
struct Theme {
    std::string name;
    std::string value;
    std::vector<std::string> ids;
    bool operator==(const Theme&) const = default;
};
nlohmann::ordered_json to_json(const std::vector<Theme>& themes);

// config is a pointer so that a missing one can be reported as an error; the reading functions
// take a reference and need it to exist.
std::expected<std::string, std::string> themes_prompt_for(const std::vector<ThemeItem>& items,
                                                          const redact::RedactionConfig* config);
std::string gist(std::string_view text);
// An empty list is a success: the agent answered, but no theme passed the checks. The error is a
// message for the agent that was run.
std::expected<std::vector<Theme>, std::string> run_themes_by(CodingAgent agent,
                                                             const agent::AgentCli& tool,
                                                             std::string_view prompt,
                                                             const std::set<std::string>& offered,
                                                             const redact::RedactionConfig& config);
std::expected<std::vector<Theme>, std::string> parse_themes(std::string_view stdout_text,
                                                            const std::set<std::string>& offered,
                                                            const redact::RedactionConfig& config);
// The agent's names and values are redacted (they are shown, kept in page
// storage and may become a story's title), then cut.
std::optional<std::vector<Theme>> themes_from(const nlohmann::json& reply,
                                              const std::set<std::string>& offered,
                                              const redact::RedactionConfig& config);

}  // namespace tolm::work_notes::themes
