#pragma once
// Where the coding agents keep the files that let them reach the helper, the
// exact entries the program writes into them, and how the program tells its
// own entries from the member's.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolm::story_sidecar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr std::string_view kServerName = "tolm-stories";
inline constexpr std::string_view kSeedPermission = "mcp__tolm-stories__save_story_seed";
inline constexpr std::string_view kHelperName = "tolm-desktop-mcp";
inline constexpr std::string_view kCommandMarker = "<!-- tolm: story-seed -->";
inline constexpr std::string_view kBlockStart = "<!-- tolm-stories:start -->";
inline constexpr std::string_view kBlockEnd = "<!-- tolm-stories:end -->";

inline constexpr const char* kMarkersUnpaired =
    "Your Codex instructions have a tolm note whose start and end markers don't pair up, so Tolm "
    "left the file as it is. Fix or remove that note by hand, then try again.";
inline constexpr const char* kBadFolderName =
    "Tolm is in a folder whose name the hook can't use. Move Tolm to Applications and try again.";
inline constexpr const char* kBadPathBytes = "Tolm's path has characters the hook can't use.";

enum class Agent { Claude, Codex };
enum class CommandState { Added, Theirs, Missing };
std::string_view to_string(CommandState state);

fs::path claude_settings_path(const fs::path& home);
// `CODEX_HOME` when set and absolute, else home/.codex.
fs::path codex_home(const fs::path& home);
fs::path codex_instructions_path(const fs::path& codex);
// "Claude" in the configuration root.
fs::path claude_app_dir(const fs::path& home);
fs::path claude_app_config_path(const fs::path& home);
fs::path command_path(Agent agent, const fs::path& home, const fs::path& codex);
fs::path install_record_path(const fs::path& home);

// The Stop hook group that runs the helper at `helper`, or why it cannot.
std::expected<Json, std::string> hook_group(const fs::path& helper);
// The Claude desktop app's server entry for the helper.
Json claude_app_entry(const fs::path& helper);

bool is_our_hook(const Json& hook);
// Every hook of ours inside the groups of the settings' Stop list.
std::vector<Json> our_hooks(const Json& settings);
bool is_seed_permission(const Json& value);

// The instruction block for Codex's AGENTS.md (no final line feed).
extern const std::string_view CODEX_BLOCK;

// The span [start, end) of the marked block, none, or the pairing message.
std::expected<std::optional<std::pair<std::size_t, std::size_t>>, std::string> block_span(
    std::string_view text);

CommandState command_state(const fs::path& path);

// The story-seed command file's whole text.
std::string command_contents();

}  // namespace tolm::story_sidecar
