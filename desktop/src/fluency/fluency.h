#pragma once
// The AI fluency profile: a few counts, ratios and labels made on this device
// from the member's recent AI-coding events. The only text of the member's
// that survives into it is one short prompt, scrubbed of secrets.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "work_notes/signals.h"

namespace tolm::redact {

struct Profile {
    std::uint32_t avg_prompt_words = 0;
    double prompts_per_session = 0;
    std::uint32_t steering_pct = 0;
    std::optional<std::uint32_t> peak_hour;
    bool night_owl = false;
    std::uint32_t commit_count = 0;
    std::string archetype;
    std::string archetype_blurb;
    std::string working_style;
    std::string muscle;
};

struct Aggregate {
    std::optional<std::string> period_start;
    std::optional<std::string> period_end;
    std::vector<std::string> tools;
    std::uint32_t sessions_count = 0;
    std::uint32_t active_days = 0;
    Profile profile;
};

struct Insights {
    std::uint32_t prompt_count = 0;
    std::optional<std::string> cryptic_prompt;
};

struct Withheld {
    std::uint32_t raw_messages = 0;
    std::uint32_t source_files = 0;
    std::uint32_t code_diffs = 0;
};

struct ScanResult {
    Aggregate aggregate;
    Withheld withheld;
    Insights insights;
    std::vector<std::string> available_tools;
    nlohmann::ordered_json to_json() const;
};

// Only the events of the named tools (exact labels); all of them for none.
std::vector<signals::SessionEvent> filter_events_by_tool(std::vector<signals::SessionEvent> events,
                                                         const std::vector<std::string>& tools);
// The distinct non-empty tool labels, sorted.
std::vector<std::string> available_tools_of(const std::vector<signals::SessionEvent>& events);
// The profile of the events; `available_tools` is left empty.
ScanResult aggregate(std::vector<signals::SessionEvent> events);
// White space collapsed, secrets and machine-made tokens replaced, cut to 240
// characters.
std::string scrub(std::string_view text);

// The whole scan over the last `days` days (30 when absent, else 1 to 365).
ScanResult fluency_scan(std::optional<std::int64_t> days, const std::vector<std::string>& tools);

}  // namespace tolm::redact
