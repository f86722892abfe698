/*
 * Works out where Claude and Codex keep their files, builds the entries that point them at the
 * helper, and recognises those entries again later. The code returns paths, JSON or text and
 * leaves the writing to its callers. Recognition rests on fixed strings: the helper's name in a
 * hook command, and marker comments in the Codex block and the command file. Builders and
 * recognisers must therefore change together, or entries already written are no longer found.
 */
#include "story_sidecar/agent_files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "story/story_seeds.h"
#include "base/text.h"
#include "story_sidecar/safe_rewrite.h"

namespace tolm::story_sidecar {

// The block tells the agent the notes stay on the member's own computer.
const std::string_view CODEX_BLOCK =
    "<!-- tolm-stories:start -->\n"
    "## tolm story seeds\n"
    "\n"
    "After you open a pull request in a session, call the `save_story_seed` tool (from the "
    "`tolm-stories` MCP server) once before you finish, so the member can tell their team about "
    "the work. Pass `via`: \"hook\". Write it from what you saw in this session:\n"
    "\n"
    "- `title`: a plain headline of what changed (not the branch name).\n"
    "- `what_happened`: the problem, what was built and the result with the pull request number. "
    "What you built is in your name (\"Codex built\u2026\") or \"we\u2026\", never \"I "
    "built\u2026\" in the member's voice.\n"
    "- `decision`: what the member decided or directed, and why, in their voice (\"I\u2026\"). "
    "Only calls they actually made.\n"
    "- `why_it_mattered`: who it helps. `reuse`: what other teams can reuse, if anything. "
    "`open_questions`: what only the member can answer.\n"
    "\n"
    "Use only facts from the session and the repository; never invent a number, name or result. "
    "Leave out code, file paths, secrets, credentials and customer personal data. Nothing leaves "
    "the member's computer until they review it in tolm. If the work isn't worth telling, skip it. "
    "(Added by tolm; remove it in tolm \u2192 Story sources.)\n"
    "<!-- tolm-stories:end -->";

std::string_view to_string(CommandState state) {
    switch (state) {
        case CommandState::Added:
            return "added";
        case CommandState::Theirs:
            return "theirs";
        case CommandState::Missing:
            return "missing";
    }
    return "missing";
}

fs::path claude_settings_path(const fs::path& home) { return home / ".claude" / "settings.json"; }

fs::path codex_home(const fs::path& home) {
    const char* env = ::getenv("CODEX_HOME");
    // An empty value also falls back to the default: its first character is the terminator, not a
    // slash.
    if (env != nullptr && env[0] == '/') return fs::path(env);
    return home / ".codex";
}

fs::path codex_instructions_path(const fs::path& codex) { return codex / "AGENTS.md"; }

fs::path claude_app_dir(const fs::path& home) { return story_seeds::config_root(home) / "Claude"; }

fs::path claude_app_config_path(const fs::path& home) {
    return claude_app_dir(home) / "claude_desktop_config.json";
}

fs::path command_path(Agent agent, const fs::path& home, const fs::path& codex) {
    if (agent == Agent::Claude) return home / ".claude" / "commands" / "story-seed.md";
    return codex / "prompts" / "story-seed.md";
}

fs::path install_record_path(const fs::path& home) {
    return story_seeds::app_support_dir(home) / "stories-hook-install.json";
}

namespace {

// Characters the single-quoted shell text cannot carry safely.
bool refused_in_hook(char32_t c) {
    // The path sits in double quotes inside a single-quoted script. A single quote would end the
    // outer text and a double quote the inner one, while a dollar, backquote or backslash keeps
    // its special meaning within double quotes.
    return c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`' || c < 0x20 ||
           (c >= 0x7F && c <= 0x9F);
}

// Decodes valid UTF-8 into code points.
std::u32string code_points(std::string_view s) {
    // Code points are tested, not bytes, because continuation bytes also fall in 0x80 to 0x9F. É
    // is C3 89: n = 2 and c = 3, then (3 << 6) | 9 = 0xC9, which passes, although the byte 0x89
    // alone would be refused.
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<std::size_t> occurrences(std::string_view text, std::string_view what) {
    std::vector<std::size_t> at;
    for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1))
        at.push_back(p);
    return at;
}

}  // namespace

std::expected<Json, std::string> hook_group(const fs::path& helper) {
    const std::string& h = helper.native();
    // Must come before code_points, which takes each sequence's length from its first byte and
    // reads that far without a bounds check.
    if (!story_text::is_valid_utf8(h)) return std::unexpected(std::string(kBadPathBytes));
    if (!helper.is_absolute()) return std::unexpected(std::string(kBadFolderName));
    for (char32_t c : code_points(h))
        if (refused_in_hook(c)) return std::unexpected(std::string(kBadFolderName));
    // The -x test turns a helper that has since gone away into exit 0, so the hook does not fail.
    // When it is there, exec replaces the shell, and the helper's exit status becomes the hook's.
    std::string command =
        "/bin/sh -c '[ -x \"" + h + "\" ] && exec \"" + h + "\" hook stop || exit 0'";
    Json hook = {{"command", command}, {"timeout", 15}, {"type", "command"}};
    return Json{{"hooks", Json::array({hook})}};
}

Json claude_app_entry(const fs::path& helper) {
    return Json{{"command", story_text::lossy_utf8(helper.native())},
                {"args", Json::array({"--agent", "claude-desktop"})}};
}

bool is_our_hook(const Json& hook) {
    if (!hook.is_object()) return false;
    auto it = hook.find("command");
    if (it == hook.end() || !it->is_string()) return false;
    const std::string& c = it->get_ref<const std::string&>();
    std::string name(kHelperName);
    // Accepts the closing quote that hook_group writes after the name, or a plain space. The
    // folder is not compared, so an entry naming another location of the helper still counts as
    // ours.
    return c.find(name + "\" hook stop") != std::string::npos ||
           c.find(name + " hook stop") != std::string::npos;
}

// Levels with an unexpected shape are skipped, not reported, so odd settings simply yield fewer
// hooks. The results are copies: changing them leaves `settings` as it was.
std::vector<Json> our_hooks(const Json& settings) {
    std::vector<Json> found;
    if (!settings.is_object()) return found;
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return found;
    auto stop = hooks->find("Stop");
    if (stop == hooks->end() || !stop->is_array()) return found;
    for (const auto& group : *stop) {
        if (!group.is_object()) continue;
        auto list = group.find("hooks");
        if (list == group.end() || !list->is_array()) continue;
        for (const auto& hook : *list)
            if (is_our_hook(hook)) found.push_back(hook);
    }
    return found;
}

bool is_seed_permission(const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == kSeedPermission;
}

std::expected<std::optional<std::pair<std::size_t, std::size_t>>, std::string> block_span(
    std::string_view text) {
    auto starts = occurrences(text, kBlockStart);
    auto ends = occurrences(text, kBlockEnd);
    if (starts.empty() && ends.empty()) return std::nullopt;
    // Repeated, lone or reversed markers are an error, since a guessed span could take in the
    // member's own text.
    if (starts.size() != 1 || ends.size() != 1 || ends[0] < starts[0])
        return std::unexpected(std::string(kMarkersUnpaired));
    // The end lies past the marker: a start at 10 and the 25-character end marker at 50 give {10,
    // 75}. A line feed after the block stays outside.
    return std::pair{starts[0], ends[0] + kBlockEnd.size()};
}

CommandState command_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return CommandState::Missing;
    // A file that is unreadable, over the cap or not valid UTF-8 gives no text and falls through
    // to Theirs, so only a marker actually seen makes it ours.
    auto text = read_capped(path);
    if (text && text->find(kCommandMarker) != std::string::npos) return CommandState::Added;
    return CommandState::Theirs;
}

std::string command_contents() {
    std::string out;
    out += "---\n";
    out += "description: Save this session's work as a story seed for tolm\n";
    out += "---\n";
    // command_state looks for this marker to report Added. It follows the closing dashes so that
    // the front matter stays at the very top.
    out += kCommandMarker;
    out += "\n";
    out += story_seeds::STORY_SEED_PROMPT;
    if (!out.ends_with('\n')) out += "\n";
    out += "\n";
    out += "Pass `via`: \"ask\".\n";
    return out;
}

}  // namespace tolm::story_sidecar
