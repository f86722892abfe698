/*
 * Turns a set of cards into a prompt, runs the chosen coding agent on it and reads the reply into
 * a StoryDraft. story_prompt_for builds the prompt, which the caller hands to draft_story_by. Both
 * agents' replies end in story_from, which checks and cuts them. Text is redacted in both
 * directions: cards and theme before they enter the prompt, title, body and claims when they come
 * back. A failure at any step of a run becomes one fixed message for that agent.
 */
#include "work_notes/storydraft.h"

#include "work_notes/scan.h"
#include "work_notes/store.h"

namespace tolm::work_notes::storydraft {

namespace {

// Keeps just the redacted text; the spans and counts that redact::run also returns are dropped.
std::string redact_plain(std::string_view text, const redact::RedactionConfig& config) {
    return redact::run(text, config, nullptr, false, true).text;
}

// Gives an empty string if the reply isn't an object, the key is missing or its value isn't a
// string, so callers need just one check for empty.
std::string redacted_field(const nlohmann::json& o, const char* key,
                           const redact::RedactionConfig& config) {
    auto it = o.is_object() ? o.find(key) : o.end();
    if (it == o.end() || !it->is_string()) return {};
    return redact_plain(store::trim_ws(it->get_ref<const std::string&>()), config);
}

}  // namespace

// ordered_json keeps the keys in the order they are added; plain json would sort them by name.
nlohmann::ordered_json to_json(const StoryDraft& d) {
    nlohmann::ordered_json o;
    o["title"] = d.title;
    o["body"] = d.body;
    o["claims"] = d.claims;
    return o;
}

// Puts together the fixed instructions, an optional theme line and the numbered cards. The rules
// in the text mirror what story_from later enforces: a JSON object with a title, a body and at
// most six claims copied from the body.
std::string story_prompt_for(const std::vector<StoryCard>& cards, std::string_view theme,
                             const redact::RedactionConfig& config) {
    std::string p =
        "Write one short internal story about my work, from the cards below, so I can post it to "
        "my team in "
        "Slack under my name. Tell what the work achieved as a whole, not a list of fixes, in this "
        "order, each "
        "part its own short paragraph with a blank line between:\n1. One or two sentences, with no "
        "label, "
        "saying what the work adds up to for the people it serves.\n2. How: at most five lines "
        "starting with "
        "\"\u2022 \", each one change that mattered, in plain words. One line may tell several "
        "cards; a card "
        "that only supports the others (a refactor, a version bump, a release of the others) needs "
        "no line.\n3. "
        "A paragraph that starts \"*Why it mattered:*\" in the cards' own words. If they don't "
        "say, write "
        "\"*Why it mattered:* [Missing: who did this help, and how?]\".\n4. Only if a card states "
        "a decision or "
        "approach others could reuse: a last line that starts \"*What others can reuse:*\".\n\nAt "
        "most 320 "
        "words. Plain Slack formatting (*bold*, lines starting \"\u2022 \"). No headings, no "
        "emoji, no hashtags, "
        "no sign-off, no \"Excited to share\".\n\nWrite as me, in the first person. Lines starting "
        "\"What I "
        "asked for:\" are my own words; the rest is my pull requests, my commits and my coding "
        "agents' work. Say "
        "\"we\" for the building, and \"I\" only for what my own words say I decided or did. Never "
        "invent a "
        "number, name, date or result; never count the cards (\"Four fixes\"). Keep each figure "
        "with the work it "
        "belongs to, and never combine figures from different cards into a range or a total. Leave "
        "out code, "
        "file paths, secrets, credentials and personal data. Keep any [path], [link], [client] or "
        "\u2039redacted\u203a marks as they are.\n\nReply with only one JSON object, and nothing "
        "else (no tool "
        "call, no other text): {\"title\": a plain title of a few words, \"body\": the story, "
        "\"claims\": up to "
        "six sentences copied exactly from the body that a colleague would rely on as fact (a "
        "number, a result, "
        "a before and after, a date, a name), or []}.\n\n";
    // A theme that is blank, or blank once redacted and clipped, leaves the grouping line out
    // altogether.
    std::string t(store::trim_ws(scan::clip(redact_plain(theme, config), 160)));
    if (!t.empty()) p += "I grouped these cards under: " + t + "\n\n";
    p += "<cards>\n";
    // Cards after the first kMaxCards are left out without an error. With the limits below, titles
    // and texts add up to about 40 x (160 + 1600) = 70,400 at most.
    for (std::size_t i = 0; i < cards.size() && i < kMaxCards; ++i) {
        p += "Card " + std::to_string(i + 1) + "\nTitle: ";
        // Redacted before it is clipped: a cut through the middle of a secret could leave a piece
        // that redaction no longer recognises.
        p += scan::clip(redact_plain(cards[i].title, config), 160);
        p += "\n";
        p += scan::clip_keep_lines(redact_plain(cards[i].text, config), 1600);
        p += "\n\n";
    }
    p += "</cards>";
    return p;
}

std::vector<std::string> story_args(std::string_view prompt) {
    (void)prompt;  // the prompt goes over standard input, never on the command line
    return agent::claude_args(kClaudeSchema);
}

// Needs a title and a body; without either there is no draft. Claims are optional, and a bad one
// is dropped without failing the story.
std::optional<StoryDraft> story_from(const nlohmann::json& reply,
                                     const redact::RedactionConfig& config) {
    StoryDraft d;
    d.title = scan::clip(redacted_field(reply, "title", config), 160);
    // The body is cut before the claims are checked against it, so a claim from the part cut off
    // is dropped too.
    d.body = scan::clip_keep_lines(redacted_field(reply, "body", config), 4200);
    if (d.title.empty() || d.body.empty()) return std::nullopt;
    // Calling find on reply is sound here, because a reply that isn't an object gave an empty
    // title and has already returned.
    if (auto it = reply.find("claims"); it != reply.end() && it->is_array())
        for (const auto& c : *it) {
            // Counts the claims accepted, not those read: if two of eight fail the checks, the
            // other six are all kept.
            if (d.claims.size() == 6) break;
            if (!c.is_string()) continue;
            // The claim gets the same redaction as the body, so a sentence with a redacted name
            // can still be found there. The check for empty matters because find matches an empty
            // string at position 0.
            std::string r = redact_plain(store::trim_ws(c.get_ref<const std::string&>()), config);
            if (!r.empty() && d.body.find(r) != std::string::npos) d.claims.push_back(std::move(r));
        }
    return d;
}

// Reads Claude's raw output. An unreadable reply and one without a title or body give the same
// message.
std::expected<StoryDraft, std::string> parse_story(std::string_view stdout_text,
                                                   const redact::RedactionConfig& config) {
    auto reply = agent::claude_reply(stdout_text);
    auto d = reply ? story_from(*reply, config) : std::nullopt;
    if (!d) return std::unexpected(std::string(kClaudeFailed));
    return *d;
}

std::expected<StoryDraft, std::string> draft_story_by(CodingAgent agent,
                                                      const agent::AgentCli& tool,
                                                      std::string_view prompt,
                                                      const redact::RedactionConfig& config) {
    // Each step runs only if the one before it gave a value, so a failed run, output with no
    // object and an incomplete story all end in kCodexFailed.
    if (agent == CodingAgent::Codex) {
        auto text = agent::run_codex(tool, prompt, kCodexSchema, cli::seam().run_secs);
        auto obj = text ? agent::codex_object(*text) : std::nullopt;
        auto d = obj ? story_from(*obj, config) : std::nullopt;
        if (!d) return std::unexpected(std::string(kCodexFailed));
        return *d;
    }
    auto out = agent::run_claude(tool, prompt, kClaudeSchema);
    if (!out) return std::unexpected(std::string(kClaudeFailed));
    return parse_story(*out, config);
}

}  // namespace tolm::work_notes::storydraft
