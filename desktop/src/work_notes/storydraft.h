/*
 * Declares the steps from cards to a finished story draft, with the schemas, messages and limit
 * they share. A caller makes the prompt with story_prompt_for and passes it to draft_story_by,
 * which runs the agent and returns a StoryDraft or a message to show. parse_story and story_from
 * are the reading half, usable without running an agent: one takes Claude's raw output, the other
 * a parsed JSON object.
 */
#pragma once
// The story draft writer: from two or more cards and an optional theme, the
// member's coding agent drafts one short internal story. Nothing is stored.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "work_notes/agent.h"
#include "work_notes/redact.h"

namespace tolm::work_notes::storydraft {

using agent::CodingAgent;

// claims is not required here, and story_from accepts a reply without it.
inline constexpr std::string_view kClaudeSchema =
    R"({"type":"object","properties":{"title":{"type":"string"},"body":{"type":"string"},"claims":{"type":"array","items":{"type":"string"}}},"required":["title","body"]})";
// Requires all three keys and allows no others, so a story without claims carries an empty array.
inline constexpr std::string_view kCodexSchema =
    R"({"type":"object","properties":{"title":{"type":"string"},"body":{"type":"string"},"claims":{"type":"array","items":{"type":"string"}}},"required":["title","body","claims"],"additionalProperties":false})";
inline constexpr std::string_view kClaudeFailed =
    "Claude Code couldn't write the story. Your cards are unchanged.";
inline constexpr std::string_view kCodexFailed =
    "Codex couldn't write the story. Your cards are unchanged.";
// story_prompt_for uses the first 40 cards and leaves out the rest.
inline constexpr std::size_t kMaxCards = 40;

// Borrows its text: the strings behind the views must live until story_prompt_for returns. The
// prompt holds its own copy.
struct StoryCard {
    std::string_view title;
    std::string_view text;
};

// As filled by story_from, title and body are not empty, and claims holds at most six strings,
// each found word for word in body.
struct StoryDraft {
    std::string title;
    std::string body;
    std::vector<std::string> claims;
    bool operator==(const StoryDraft&) const = default;
};
nlohmann::ordered_json to_json(const StoryDraft& draft);

std::string story_prompt_for(const std::vector<StoryCard>& cards, std::string_view theme,
                             const redact::RedactionConfig& config);
std::vector<std::string> story_args(std::string_view prompt);
std::expected<StoryDraft, std::string> parse_story(std::string_view stdout_text,
                                                   const redact::RedactionConfig& config);
std::optional<StoryDraft> story_from(const nlohmann::json& reply,
                                     const redact::RedactionConfig& config);
// Runs the agent and reads its draft; the error is the agent's story message.
std::expected<StoryDraft, std::string> draft_story_by(CodingAgent agent,
                                                      const agent::AgentCli& tool,
                                                      std::string_view prompt,
                                                      const redact::RedactionConfig& config);

}  // namespace tolm::work_notes::storydraft
