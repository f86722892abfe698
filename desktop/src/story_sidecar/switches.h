#pragma once
// The three switches of the setup card (the Stop hook with its permission in
// Claude Code's settings, the marked block in Codex's AGENTS.md, the Claude
// desktop app's server entry), the story-seed command files, and the
// clean-up when the member withdraws Story sources.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "story_sidecar/agent_files.h"
#include "story_sidecar/sidecar_status.h"

namespace tolm::story_sidecar {

enum class SidecarFeature { Hook, CodexInstructions, ClaudeApp };
std::optional<SidecarFeature> feature_from(std::string_view text);
std::optional<Agent> agent_from(std::string_view text);

// Held for the whole of every change to the agents' files and the install
// record, so no two changes ever overlap. No other lock is taken under it.
std::mutex& agent_files_lock();

using Answer = std::expected<SidecarStatus, std::string>;

// What the commands do, for the current home folder and helper path.
Answer set_feature(platform::App& app, SidecarFeature feature, bool on);
Answer add_command_for(platform::App& app, Agent agent);
std::expected<void, std::string> withdraw_cleanup(const fs::path& home);

// The same over a given home folder and helper (none: no helper found).
Answer set_feature_for(SidecarFeature feature, bool on, const std::optional<fs::path>& home,
                       const std::optional<fs::path>& helper);
Answer add_command_for_home(Agent agent, const std::optional<fs::path>& home,
                            const std::optional<fs::path>& helper);

// Brings the program's own command file up to date, or refuses.
std::expected<void, std::string> refresh_owned(const fs::path& path);

// The settings text without the program's Stop hooks.
std::expected<std::string, std::string> without_our_hooks(std::string text);

}  // namespace tolm::story_sidecar
