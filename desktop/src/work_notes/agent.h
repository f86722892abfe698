#pragma once
// The two local coding agents: who they are, how their messages read, the
// probe caches, the warm-up that fills them, and the private Codex home
// every Codex probe and run takes place in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "work_notes/cli.h"

namespace tolm::platform {
class App;
}

namespace tolm::work_notes::agent {

namespace fs = std::filesystem;
using cli::AgentCli;

enum class CodingAgent { ClaudeCode, Codex };

extern cli::ProbeCache CLAUDE_CLI;
extern cli::ProbeCache CODEX_CLI;

inline constexpr std::string_view kClaudeNotInstalled = "Claude Code isn't installed on this Mac.";
inline constexpr std::string_view kCodexNotSignedIn =
    "Codex isn't signed in on this Mac. Sign in with `codex login`, then try again.";

cli::ProbeCache& cache_of(CodingAgent agent);
cli::Runnable probe_now(CodingAgent agent);
std::optional<AgentCli> cli_of(CodingAgent agent);
std::expected<AgentCli, std::string> ready_cli(CodingAgent agent);
bool available(CodingAgent agent);
// The agent's own wording of a message written in Claude Code's.
std::string says(CodingAgent agent, std::string_view message);
// "claude-code" or "codex", as seeds and notes name the writer.
std::string_view seed_name(CodingAgent agent);

// Starts the warm-up thread and returns at once: it sweeps stale Codex
// homes, probes both agents unless settled, and calls `notify` when it probed.
void warm_agents(std::function<void()> notify);
// The warm-up whose notify sends `story-sources-agents` to every window.
void warm_story_agents(platform::App& app);

std::optional<fs::path> real_codex_home();
std::optional<fs::path> codex_auth_file();

// A private Codex home for one probe or run, removed when dropped.
class CodexScratch {
  public:
    static std::optional<CodexScratch> create();
    CodexScratch(CodexScratch&& other) noexcept;
    CodexScratch& operator=(CodexScratch&&) = delete;
    CodexScratch(const CodexScratch&) = delete;
    ~CodexScratch();
    const fs::path& path() const { return path_; }

  private:
    explicit CodexScratch(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

using Environ = std::vector<std::pair<std::string, std::string>>;
Environ process_environ();
// Links the member's login into the scratch and lists the variables Codex sees.
pr::EnvPairs codex_env_from(const CodexScratch& scratch, const AgentCli& tool,
                            const std::optional<fs::path>& real_home,
                            const std::optional<std::string>& path_var, const Environ& env);
// Removes the member's own `tolm-codex-*` folders older than an hour.
std::size_t sweep_codex_scratch(const fs::path& folder);

// ---- Runs ----

std::vector<std::string> claude_args(std::string_view schema);
std::vector<std::string> codex_args(const CodexScratch& scratch);

// Claude Code's standard output, or none on any failure.
std::optional<std::string> run_claude(const AgentCli& tool, std::string_view prompt,
                                      std::string_view schema);
// Codex's reply text, or none on any failure.
std::optional<std::string> run_codex(const AgentCli& tool, std::string_view prompt,
                                     std::string_view schema, std::uint64_t deadline_secs);
std::optional<nlohmann::json> codex_object(std::string_view text);
// Claude Code's envelope read down to the reply; the error is the reason.
std::expected<nlohmann::json, std::string> claude_reply(std::string_view stdout_text);

}  // namespace tolm::work_notes::agent
