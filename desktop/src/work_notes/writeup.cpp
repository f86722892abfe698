/*
 * Turns one card into a prompt for a coding agent, and the agent's JSON reply into a WriteUp. The
 * prompt is built first and handed to run_writeup_by, which runs the chosen agent. Both agents'
 * replies end in writeup_from, the one place where fields are trimmed, clipped and checked. No
 * state is kept between calls, and a failure comes back as a message or an empty optional.
 */
#include "work_notes/writeup.h"

#include "work_notes/scan.h"
#include "work_notes/store.h"

namespace tolm::work_notes::writeup {

namespace {

// A missing key, a value that is no string and a reply that is no object all give "", so callers
// have one test for an absent field.
std::string str_field(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return {};
    return std::string(store::trim_ws(it->get_ref<const std::string&>()));
}

std::string redact_plain(std::string_view text, const redact::RedactionConfig& config) {
    return redact::run(text, config, nullptr, false, true).text;
}

}  // namespace

// Cuts from the title entry up to the blank line before "Rules:", because writeup_prompt_for adds
// rules of its own. If the first marker is missing the cut starts at 0, and if the second is
// missing it runs to the end, so a reworded prompt gives too much text, not an error. The result
// is a view into the prompt, not a copy.
std::string_view field_list() {
    std::string_view p = story_seeds::STORY_SEED_PROMPT;
    auto from = p.find("- `title`");
    if (from == std::string_view::npos) from = 0;
    auto to = p.find("\n\nRules:", from);
    if (to == std::string_view::npos) to = p.size();
    return p.substr(from, to - from);
}

std::expected<std::string, std::string> writeup_prompt_for(std::string_view title,
                                                           std::string_view text,
                                                           const redact::RedactionConfig* config) {
    // Without a config nothing can be redacted, so no prompt is built at all.
    if (!config) return std::unexpected(std::string(kNoWordList));
    std::string p =
        "Write a story seed for tolm from the material below, so I can tell my team about this "
        "work.\n\n"
        "The material is the card tolm made on my computer from my pull request, its issue, my "
        "commits and my "
        "prompts. Lines starting \"What I asked for:\" are my own words; the rest is my pull "
        "request and "
        "commits. You did not do this work: when the material says an agent built something, name "
        "it; "
        "otherwise say \"we\", and never put building in my voice that the material doesn't.\n\n"
        "Reply with only one JSON object with these keys, and nothing else (no tool call, no other "
        "text). "
        "Use \"\" or [] for a part you leave out.\n\n";
    p += field_list();
    p += "\n\nRules: use only facts from the material. Never invent a number, date, name or "
         "result; if you "
         "don't know it, ask it as an open question. Leave out code, file paths, secrets, "
         "credentials and "
         "customer personal data. Keep any [path], [link], [client] or \u2039redacted\u203a marks "
         "as they "
         "are.\n\n<material>\nTitle: ";
    // Title and text are both redacted before they join the prompt; the card has no other way into
    // it.
    p += redact_plain(title, *config);
    p += "\n\n";
    p += redact_plain(text, *config);
    p += "\n</material>";
    return p;
}

std::optional<WriteUp> writeup_from(const nlohmann::json& reply, CodingAgent agent) {
    WriteUp w;
    w.agent = agent;
    w.title = scan::clip(str_field(reply, "title"), 120);
    w.what_happened = scan::clip_keep_lines(str_field(reply, "what_happened"), 2000);
    w.decision = scan::clip(str_field(reply, "decision"), 1000);
    w.why_it_mattered = scan::clip(str_field(reply, "why_it_mattered"), 1000);
    w.reuse = scan::clip(str_field(reply, "reuse"), 400);
    if (reply.is_object())
        if (auto it = reply.find("open_questions"); it != reply.end() && it->is_array())
            for (const auto& q : *it) {
                // This counts the questions kept, not the entries seen: ["", 7, "Who pays?"] uses
                // one of the five places, because blanks and non-strings are skipped.
                if (w.open_questions.size() == 5) break;
                if (!q.is_string()) continue;
                std::string c = scan::clip(store::trim_ws(q.get_ref<const std::string&>()), 120);
                if (!c.empty()) w.open_questions.push_back(std::move(c));
            }
    // The test comes after trimming, so a title of spaces counts as missing. The other fields may
    // stay empty.
    if (w.title.empty() || w.what_happened.empty()) return std::nullopt;
    return w;
}

// For Claude Code's output alone: it marks the result with that agent, and gives the same message
// whether no reply was found or the reply lacked a needed field.
std::expected<WriteUp, std::string> parse_writeup(std::string_view stdout_text) {
    auto reply = agent::claude_reply(stdout_text);
    if (!reply) return std::unexpected(std::string(kCouldNotWriteUp));
    auto w = writeup_from(*reply, CodingAgent::ClaudeCode);
    if (!w) return std::unexpected(std::string(kCouldNotWriteUp));
    return *w;
}

std::expected<WriteUp, std::string> run_writeup_by(CodingAgent agent, const agent::AgentCli& tool,
                                                   std::string_view prompt) {
    // Shared by each Codex failure and by a Claude run that gives no output. Claude output that
    // can't be used gets parse_writeup's message instead.
    const std::string failed = agent::says(agent, kCouldNotWriteUp);
    if (agent == CodingAgent::Codex) {
        auto text = agent::run_codex(tool, prompt, kCodexSchema, cli::seam().run_secs);
        if (!text) return std::unexpected(failed);
        auto obj = agent::codex_object(*text);
        if (!obj) return std::unexpected(failed);
        auto w = writeup_from(*obj, agent);
        if (!w) return std::unexpected(failed);
        return *w;
    }
    auto out = agent::run_claude(tool, prompt, kClaudeSchema);
    if (!out) return std::unexpected(failed);
    return parse_writeup(*out);
}

// The fields are copied, so the write-up stays usable afterwards. The caller passes the time in,
// which keeps the result the same for the same input.
story_seeds::Seed WriteUp::seed(std::int64_t now) const {
    story_seeds::Seed s;
    s.version = 2;
    s.title = title;
    s.what_happened = what_happened;
    s.why_it_mattered = why_it_mattered;
    s.open_questions = open_questions;
    s.decision = decision;
    s.reuse = reuse;
    s.created_at = store::rfc3339(now);
    // Whatever isn't Codex is recorded as Claude Code, so a further CodingAgent value needs its
    // own case here.
    s.agent = agent == CodingAgent::Codex ? story_seeds::SeedAgent::Codex
                                          : story_seeds::SeedAgent::ClaudeCode;
    s.written_by = story_seeds::WrittenBy::Agent;
    return s;
}

}  // namespace tolm::work_notes::writeup
