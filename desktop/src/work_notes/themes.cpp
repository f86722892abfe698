/*
 * Asks a coding agent to sort work items into themes and checks its answer against the ids it was
 * offered. themes_prompt_for writes the prompt from redacted items, shortening each text with
 * gist; the caller then passes that prompt and the set of offered ids to run_themes_by. Both
 * agents' replies go through themes_from, which drops unknown or repeated ids and themes left too
 * small. The agent's wording is redacted again on the way back.
 */
#include "work_notes/themes.h"

#include "work_notes/scan.h"
#include "work_notes/store.h"
#include "work_notes/writeup.h"

namespace tolm::work_notes::themes {

namespace {

std::string redact_plain(std::string_view text, const redact::RedactionConfig& config) {
    return redact::run(text, config, nullptr, false, true).text;
}

// Takes the first n UTF-8 characters without splitting one. The lead byte gives the length: below
// 0x80 is one byte, top bits 110 two, 1110 three, otherwise four. For example, 0xE2 >> 4 is 14, so
// that character takes three bytes. With n = 10, "2030-01-02T09:30" gives "2030-01-02".
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        ++count;
    }
    // A character cut off at the end of the text can push i past the end, so it is held to the
    // size.
    return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<Theme>& themes) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& t : themes) {
        nlohmann::ordered_json o;
        o["name"] = t.name;
        o["value"] = t.value;
        o["ids"] = t.ids;
        arr.push_back(std::move(o));
    }
    return arr;
}

std::string gist(std::string_view text) {
    std::string joined;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // On the last line nl is text.size(), so at becomes one more than the size and the loop
        // ends even when that line is skipped by the continue below.
        at = nl + 1;
        if (line.starts_with("What I asked for") || line.starts_with("The result:") ||
            line.starts_with("Result:"))
            continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
        if (nl == text.size()) break;
    }
    return scan::clip(joined, 280);
}

// Refuses before building anything if there is no redaction config, since the items would
// otherwise go to the agent unredacted, or if there are fewer than two items, since a theme needs
// two.
std::expected<std::string, std::string> themes_prompt_for(const std::vector<ThemeItem>& items,
                                                          const redact::RedactionConfig* config) {
    if (!config) return std::unexpected(std::string(writeup::kNoWordList));
    if (items.size() < 2) return std::unexpected(std::string(kTooFew));
    std::string p =
        "Group my recent pieces of work into themes, so I can tell each theme to my team as one "
        "story about what "
        "the work achieved, not as a list of fixes.\n\nEach item below is one piece of work tolm "
        "found on my "
        "computer: a merged pull request or a coding session. A theme is a set of items that "
        "served one outcome: one "
        "feature, one program of work, one problem solved across several pull requests.\n\nReply "
        "with only one "
        "JSON object, and nothing else (no tool call, no other text): {\"themes\": [{\"name\": "
        "\"\u2026\", "
        "\"value\": \"\u2026\", \"ids\": [\"\u2026\"]}]}.\n- `name`: at most eight plain words "
        "naming the outcome "
        "the way a colleague would recognise it (\"Faster checkout at peak\"), never a list of "
        "technical "
        "changes.\n- `value`: one short sentence (under 30 words) on what the items add up to for "
        "the people "
        "they help, using only what the items say.\n- `ids`: the ids of the items in the theme, "
        "copied "
        "exactly.\n\nRules: put an item in a theme only when it clearly belongs; an item that fits "
        "no theme is "
        "left out. Never put one item in two themes. A theme has at least two items and at most ";
    p += std::to_string(kMaxPerTheme);
    p += ". Items from different projects go together only when they clearly serve the same "
         "outcome. Use only "
         "facts from the items; never invent a number, name or result. Leave out code, file paths, "
         "secrets, "
         "credentials and customer personal data. Keep any [path], [link], [client] or "
         "\u2039redacted\u203a "
         "marks as they are.\n\n<items>\n";
    // Items after the first kMaxItems are left out of the prompt without an error.
    for (std::size_t i = 0; i < items.size() && i < kMaxItems; ++i) {
        const auto& it = items[i];
        p += "id: ";
        // The id goes in as it is, neither redacted nor clipped, because the agent must copy it
        // back exactly for themes_from to find it in the offered set.
        p += it.id;
        p += "\nproject: ";
        p += scan::clip(it.project ? redact_plain(*it.project, *config) : std::string("none"), 60);
        p += "\ndate: ";
        p += first_chars(it.date, 10);
        p += "\ntitle: ";
        p += scan::clip(redact_plain(it.title, *config), 160);
        p += "\ngist: ";
        // The whole text is redacted before gist shortens it, so the cut at 280 can't hide part of
        // a secret from redaction.
        p += gist(redact_plain(it.text, *config));
        p += "\n\n";
    }
    p += "</items>";
    return p;
}

// nullopt means the reply had the wrong shape: not an object, or no "themes" array. An array whose
// themes are all dropped gives an empty list instead, which is not a failure.
std::optional<std::vector<Theme>> themes_from(const nlohmann::json& reply,
                                              const std::set<std::string>& offered,
                                              const redact::RedactionConfig& config) {
    if (!reply.is_object()) return std::nullopt;
    auto arr = reply.find("themes");
    if (arr == reply.end() || !arr->is_array()) return std::nullopt;
    // Ids already given to a theme, shared across the whole reply, so the earlier theme keeps an
    // id that two themes name.
    std::set<std::string> placed;
    std::vector<Theme> out;
    auto text_of = [&](const nlohmann::json& el, const char* key, std::size_t limit) {
        auto f = el.is_object() ? el.find(key) : el.end();
        if (f == el.end() || !f->is_string()) return std::string();
        std::string t(store::trim_ws(f->get_ref<const std::string&>()));
        return scan::clip(redact_plain(t, config), limit);
    };
    for (const auto& el : *arr) {
        Theme t;
        t.name = text_of(el, "name", 80);
        // Skipped before its ids are read, so a theme without a name takes none from later themes.
        // A name also proves that el is an object, which el.find below relies on.
        if (t.name.empty()) continue;
        auto ids = el.find("ids");
        if (ids != el.end() && ids->is_array())
            for (const auto& id : *ids) {
                // Ids past the limit are not marked as placed, so a later theme can still take
                // them.
                if (t.ids.size() == kMaxPerTheme) break;
                if (!id.is_string()) continue;
                const auto& s = id.get_ref<const std::string&>();
                // Drops ids the agent made up and ids already placed, including one repeated
                // within the same theme.
                if (!offered.count(s) || placed.count(s)) continue;
                placed.insert(s);
                t.ids.push_back(s);
            }
        // A theme too small to keep gives its ids back. With a and b offered, a first theme [a, x]
        // keeps just a and is dropped; a is released, so a second theme [a, b] still gets both.
        if (t.ids.size() < 2) {
            for (const auto& id : t.ids) placed.erase(id);
            continue;
        }
        // A missing value leaves this empty and doesn't drop the theme.
        t.value = text_of(el, "value", 240);
        out.push_back(std::move(t));
    }
    return out;
}

// Reads Claude's raw output; output with no reply in it and a reply of the wrong shape give the
// same message.
std::expected<std::vector<Theme>, std::string> parse_themes(std::string_view stdout_text,
                                                            const std::set<std::string>& offered,
                                                            const redact::RedactionConfig& config) {
    auto reply = agent::claude_reply(stdout_text);
    if (!reply) return std::unexpected(std::string(kCouldNotGroup));
    auto t = themes_from(*reply, offered, config);
    if (!t) return std::unexpected(std::string(kCouldNotGroup));
    return *t;
}

std::expected<std::vector<Theme>, std::string> run_themes_by(
    CodingAgent agent, const agent::AgentCli& tool, std::string_view prompt,
    const std::set<std::string>& offered, const redact::RedactionConfig& config) {
    const std::string failed = agent::says(agent, kCouldNotGroup);
    // The Codex steps are chained so that a missing result at any of them skips the rest and ends
    // in the one failure message.
    if (agent == CodingAgent::Codex) {
        auto text = agent::run_codex(tool, prompt, kCodexSchema, cli::seam().run_secs);
        auto obj = text ? agent::codex_object(*text) : std::nullopt;
        auto t = obj ? themes_from(*obj, offered, config) : std::nullopt;
        if (!t) return std::unexpected(failed);
        return *t;
    }
    auto out = agent::run_claude(tool, prompt, kClaudeSchema);
    if (!out) return std::unexpected(failed);
    return parse_themes(*out, offered, config);
}

}  // namespace tolm::work_notes::themes
