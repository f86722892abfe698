/*
 * Declares the path from card to seed: writeup_prompt_for builds the prompt, run_writeup_by sends
 * it and reads the answer, and WriteUp::seed converts the result. The first two carry a message
 * for the member as their error. parse_writeup and writeup_from are the reading half, callable
 * without running an agent.
 */
#pragma once
// The write-up writer: the member's coding agent rewrites one inbox card as a
// story seed. The card goes out redacted, and the reply is redacted again
// before the store takes it (`NoteStore::rewrite_by_agent`).
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "story/story_seeds.h"
#include "work_notes/agent.h"
#include "work_notes/redact.h"

namespace tolm::work_notes::writeup {

using agent::CodingAgent;

// Requires just the two fields that writeup_from insists on. The keys here must match the ones it
// reads.
inline constexpr std::string_view kClaudeSchema =
    R"({"type":"object","properties":{"title":{"type":"string"},"what_happened":{"type":"string"},"decision":{"type":"string"},"why_it_mattered":{"type":"string"},"reuse":{"type":"string"},"open_questions":{"type":"array","items":{"type":"string"}}},"required":["title","what_happened"]})";
// The same properties, but all six are required and no others allowed, so a part left out has to
// arrive as "" or [].
inline constexpr std::string_view kCodexSchema =
    R"({"type":"object","properties":{"title":{"type":"string"},"what_happened":{"type":"string"},"decision":{"type":"string"},"why_it_mattered":{"type":"string"},"reuse":{"type":"string"},"open_questions":{"type":"array","items":{"type":"string"}}},"required":["title","what_happened","decision","why_it_mattered","reuse","open_questions"],"additionalProperties":false})";

// The error writeup_prompt_for gives when its config is null.
inline constexpr std::string_view kNoWordList =
    "tolm hasn't loaded your workspace's word list yet, so this card can't be checked before it "
    "goes. "
    "Your card is unchanged: try again in a moment.";
inline constexpr std::string_view kCouldNotWriteUp =
    "Claude Code couldn't write this one up. Your card is unchanged.";
inline constexpr std::string_view kCardChanged =
    "This card changed while Claude Code was writing. Your card is unchanged: try again.";

// One that came from writeup_from has a title and a what_happened, and at most five open
// questions. A default-constructed one promises none of this.
struct WriteUp {
    std::string title;
    std::string what_happened;
    std::string decision;
    std::string why_it_mattered;
    std::string reuse;
    std::vector<std::string> open_questions;
    CodingAgent agent = CodingAgent::ClaudeCode;

    story_seeds::Seed seed(std::int64_t now) const;
};

// The story-seed request's field list, cut from the text the helper serves.
std::string_view field_list();

// config is a pointer so that a word list not yet loaded can be passed as null, which is an error
// here.
std::expected<std::string, std::string> writeup_prompt_for(std::string_view title,
                                                           std::string_view text,
                                                           const redact::RedactionConfig* config);
std::expected<WriteUp, std::string> run_writeup_by(CodingAgent agent, const agent::AgentCli& tool,
                                                   std::string_view prompt);
std::expected<WriteUp, std::string> parse_writeup(std::string_view stdout_text);
// Takes JSON of whatever type: an array or a number gives nullopt, since every field then reads as
// empty.
std::optional<WriteUp> writeup_from(const nlohmann::json& reply, CodingAgent agent);

}  // namespace tolm::work_notes::writeup
