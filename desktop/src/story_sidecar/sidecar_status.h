#pragma once
// The picture the setup card shows: agent by agent, whether the helper is
// reachable and which of the program's own entries are in place. Computed
// afresh from the agents' files on every request; never writes.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "story_sidecar/agent_files.h"

namespace tolm::story_sidecar {

enum class Registration { Registered, Elsewhere, Missing };
enum class Switch { On, Elsewhere, NoPermission, Off };
std::string_view to_string(Registration r);
std::string_view to_string(Switch s);

struct SidecarStatus {
    std::optional<fs::path> path;
    Registration claude = Registration::Missing;
    Registration codex = Registration::Missing;
    CommandState claude_command = CommandState::Missing;
    CommandState codex_command = CommandState::Missing;
    Switch hook = Switch::Off;
    Switch codex_instructions = Switch::Off;
    bool claude_app_present = false;
    Registration claude_app = Registration::Missing;
    // The Codex config.toml read, as the card names it to the member (the
    // home folder written "~"); empty without a home folder.
    std::string codex_config;

    nlohmann::ordered_json to_json() const;
};

// The status for the current home folder and helper path.
SidecarStatus status(platform::App& app);
SidecarStatus status_for(const std::optional<fs::path>& home,
                         const std::optional<fs::path>& helper);

// `path` as a member would type it: "~" for the home folder when it lies
// inside it, else the path as it stands.
std::string tilde_path(const fs::path& path, const fs::path& home);

Registration classify(const std::vector<std::string>& commands,
                      const std::optional<fs::path>& helper);

// The server commands of a parsed Claude Code or Claude app file.
std::vector<std::string> claude_commands(const nlohmann::json& value);
// The same, streamed from a file (a member's .claude.json runs to many
// megabytes); a file that is not JSON gives none.
std::vector<std::string> claude_commands_in_file(const fs::path& path);

// The server commands of a Codex config.toml text.
std::vector<std::string> codex_commands(std::string_view toml);
// A TOML basic or literal string at the start of `text`.
std::optional<std::string> toml_string(std::string_view text);

}  // namespace tolm::story_sidecar
