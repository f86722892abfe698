/*
 * Reduces a parsed transcript row to the words a person typed, or to nothing. A row passes from
 * member_prompt_row, which checks its flags and role and finds its content, to member_text, which
 * walks the content's pieces, and on to member_prompt_text, which cuts injected blocks out of each
 * piece. An empty result at any step means there is no prompt, not an error.
 */
#include "story/member_prompts.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace tolm::member_prompts {

namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kInjectedBlocks = {{
    {"<system_instruction>", "</system_instruction>"},
    {"<system-reminder>", "</system-reminder>"},
    {"<environment_context>", "</environment_context>"},
    {"<user_instructions>", "</user_instructions>"},
    {"<recommended_plugins>", "</recommended_plugins>"},
    {"<ide_opened_file>", "</ide_opened_file>"},
    {"<ide_selection>", "</ide_selection>"},
}};

// Tags stand here without their closing ">", so one that carries attributes is matched as well.
// They are compared only after the blocks above have been cut, and only with the start of what is
// left.
constexpr std::string_view kNotMemberPrefixes[] = {
    "<local-command",       "<system-reminder",
    "<system_instruction",  "<task-notification",
    "<bash-input",          "<bash-stdout",
    "<bash-stderr",         "<user-prompt-submit-hook",
    "<environment_context", "<recommended_plugins",
    "<user_instructions",   "<user_action",
    "<turn_aborted",        "Caveat:",
    "[Request interrupted",
};

const json* member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

bool is_string(const json* v, std::string_view want) {
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
}

bool is_true(const json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

}  // namespace

// A flag counts only as a JSON boolean: a missing one, or the text "true", does not exclude the
// row.
bool not_the_member(const json& row) {
    const json* type = member(row, "type");
    return is_string(type, "summary") || is_string(type, "api-request-blob") ||
           is_true(member(row, "isSidechain")) || is_true(member(row, "isMeta")) ||
           is_true(member(row, "isCompactSummary")) ||
           is_true(member(row, "isVisibleInTranscriptOnly"));
}

std::optional<std::string> member_prompt_text(std::string_view typed) {
    std::string text(story_text::trim(typed));
    for (const auto& [open, close] : kInjectedBlocks) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t start = text.find(open, pos);
            if (start == std::string::npos) break;
            std::size_t end = text.find(close, start);
            if (end != std::string::npos) {
                // The space keeps the words on either side apart: "a", a block and "b" become "a
                // b". The search goes on from the same `pos`, since the text has shrunk and
                // another block may now stand there.
                text = text.substr(0, start) + " " + text.substr(end + close.size());
                continue;
            }
            // An opening tag that is never closed, with words before it, is taken as part of the
            // prompt. It is kept, and the search moves past it; without that step the loop would
            // find the same tag for ever.
            if (!story_text::trim(std::string_view(text).substr(0, start)).empty()) {
                pos = start + open.size();
                continue;
            }
            // With only blanks before it, an unclosed block runs to the end of the text, so
            // everything from its tag on is dropped.
            text.resize(start);
            break;
        }
    }
    std::string_view rest = story_text::trim(text);
    if (rest.empty()) return std::nullopt;
    // For a command only the arguments count as typed:
    // "<command-name>/x</command-name><command-args> fix it </command-args>" gives "fix it".
    // Missing, unclosed or blank arguments give nothing.
    if (rest.starts_with("<command-")) {
        std::size_t a = rest.find("<command-args>");
        if (a == std::string_view::npos) return std::nullopt;
        a += std::string_view("<command-args>").size();
        std::size_t b = rest.find("</command-args>", a);
        if (b == std::string_view::npos) return std::nullopt;
        std::string_view args = story_text::trim(rest.substr(a, b - a));
        if (args.empty()) return std::nullopt;
        return std::string(args);
    }
    for (std::string_view prefix : kNotMemberPrefixes)
        if (rest.starts_with(prefix)) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> member_text(const json& content) {
    std::vector<std::string> pieces;
    if (content.is_string()) {
        if (auto t = member_prompt_text(content.get_ref<const std::string&>()))
            pieces.push_back(*t);
    } else if (content.is_array()) {
        for (const auto& part : content) {
            const json* type = member(part, "type");
            const json* text = member(part, "text");
            if (!(is_string(type, "text") || is_string(type, "input_text"))) continue;
            if (text == nullptr || !text->is_string()) continue;
            if (auto t = member_prompt_text(text->get_ref<const std::string&>()))
                pieces.push_back(*t);
        }
    }
    if (pieces.empty()) return std::nullopt;
    std::string out = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) out += " " + pieces[i];
    return out;
}

std::optional<std::string> member_prompt_row(const json& row) {
    if (not_the_member(row)) return std::nullopt;
    const json* message = member(row, "message");
    // The message may lie under "message", under "payload" or in the row itself; the first key
    // present wins, even when its value is not an object.
    if (message == nullptr) message = member(row, "payload");
    if (message == nullptr) message = &row;
    const json* role = nullptr;
    // The first candidate that is a string decides, so a "role" of "assistant" rejects the row
    // even when its "type" is "user".
    for (const json* candidate :
         {member(*message, "role"), member(row, "role"), member(row, "type")}) {
        if (candidate != nullptr && candidate->is_string()) {
            role = candidate;
            break;
        }
    }
    if (role == nullptr) return std::nullopt;
    const auto& r = role->get_ref<const std::string&>();
    if (r != "user" && r != "human") return std::nullopt;
    const json* content = member(*message, "content");
    if (content == nullptr) content = member(row, "content");
    if (content == nullptr) return std::nullopt;
    return member_text(*content);
}

}  // namespace tolm::member_prompts
