#pragma once
// tolm-desktop-mcp: the command line, the MCP server over standard input and
// output, its catalogue and the save_story_seed tool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes.h"
#include "base/clock.h"
#include "story/story_seeds.h"

namespace tolm::mcp {

inline constexpr std::string_view kProgramName = "tolm-desktop-mcp";
inline constexpr std::string_view kVersion = "1.1.0";
inline constexpr std::size_t kMaxLineBytes = 1048576;

// The one wall clock, in seconds.
using clock::now_secs;
// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds (negative counts as 0).
std::string iso_utc(std::int64_t secs);

// Event lines on standard error: "tolm-desktop-mcp: <text>\n"; failures ignored.
class Events {
  public:
    explicit Events(int fd = 2) : fd_(fd) {}
    void emit(std::string_view text) const;

  private:
    int fd_;
};

struct ServerContext {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> working_dir;
    RepoProbes* probes = nullptr;
    bool agent_pinned = false;
    story_seeds::SeedAgent agent = story_seeds::SeedAgent::Unknown;
    std::function<std::int64_t()> clock = now_secs;
};

// The data directory of this run, from HOME and XDG_DATA_HOME.
std::optional<std::filesystem::path> data_dir_from_environment();

// "cwd:" and the folder as text, trailing "/" removed except for the root.
std::string cwd_raw(std::string_view dir);

// The class name of an I/O failure, as the tool's event line reports it.
std::string_view error_category(int err);

// ---- Catalogue ----
story_seeds::SeedAgent agent_from_client(std::string_view name);
nlohmann::json initialize(const nlohmann::json& params, ServerContext& ctx, const Events& events);
nlohmann::json tools_list();
nlohmann::json prompts_list();
std::expected<nlohmann::json, std::string> get_prompt(const nlohmann::json& params);
std::string prompt_message_text();

// ---- The tool ----
std::expected<nlohmann::json, std::string> call_tool(const nlohmann::json& params,
                                                     ServerContext& ctx, const Events& events);

// ---- The loop ----
// Reads messages from `in_fd` and writes replies to `out_fd` until the end
// of input (0) or a read or write failure (1).
int run_server(int in_fd, int out_fd, ServerContext& ctx, const Events& events);
// One trimmed, non-empty line's reply, or nothing (notifications, responses).
std::optional<nlohmann::json> handle_message(std::string_view line, ServerContext& ctx,
                                             const Events& events);

// ---- The command line ----
// The whole program: `args` are the arguments after the program's name.
int run_main(const std::vector<std::string>& args);

}  // namespace tolm::mcp
