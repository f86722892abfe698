#pragma once
// The slow story-sources commands: bringing in earlier work, importing a
// picked chat export, and the member's coding agent as a writer. Each body
// takes the state's lock only in short steps and lets it go around reading
// files, running gh or the agent; each time it locks again it checks the
// member again, and decides about the store again against the store as it is.
// What reaches past the state comes in through `Seams`, so the bodies run the
// same in tests as in the program.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_export/scan.h"
#include "platform/app.h"
#include "story_sources/state.h"
#include "work_notes/agent.h"
#include "work_notes/import.h"

namespace tolm::story_imports {

namespace fs = std::filesystem;
using Answer = std::expected<platform::Json, std::string>;

inline constexpr std::string_view kAlreadyImporting = "Already bringing in earlier work.";
inline constexpr std::string_view kChooseAgain = "Choose the export again.";
inline constexpr std::string_view kOnlyTwoAgents =
    "tolm can only use Claude Code or Codex for this.";
inline constexpr std::string_view kTwoCards = "A story told as one needs at least two cards.";

struct Seams {
    std::function<std::int64_t()> clock;
    std::function<std::optional<fs::path>()> gh_path;
    std::function<std::unique_ptr<work_notes::import::GhRunner>(const fs::path& gh)> gh;
    std::function<work_notes::import::Roots()> roots;
    std::function<std::optional<fs::path>()> home;
    std::function<std::expected<chat_export::ExportScan, chat_export::ExportError>(
        const fs::path& archive, const chat_export::ScanFilter& filter, std::size_t keep,
        std::function<bool(const std::string&)> is_known,
        std::function<void(chat_export::Progress)> progress)>
        scan;
    // Sends `story-export-progress`; a failure to deliver is ignored.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;
    std::function<std::expected<work_notes::agent::AgentCli, std::string>(
        work_notes::agent::CodingAgent)>
        ready;

    // The program's own: the clock, gh, the member's folders, the archive
    // reader, the agents, and progress events to every window of `app`.
    static Seams of(platform::App* app);
};

struct ImportRequest {
    std::uint32_t days = 0;
    bool sessions = false;
    bool prs = false;
    bool other_repos = false;
};

Answer import_estimate(StorySources& state, const ImportRequest& request, const Seams& seams);
Answer import_earlier(StorySources& state, const ImportRequest& request, std::string_view tenant_id,
                      std::string_view member_id, const Seams& seams);

struct ExportRequest {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::optional<std::vector<std::string>> projects;
    bool include_unfiled = false;
    std::string tenant_id;
    std::string member_id;
};

Answer export_import(StorySources& state, const ExportRequest& request, const Seams& seams);

// `agent` is "claude", "codex" or none (Claude Code).
Answer write_up(StorySources& state, const std::string& id, std::string_view tenant_id,
                std::string_view member_id, const std::optional<std::string>& agent,
                const Seams& seams);
Answer group_themes(StorySources& state, const std::vector<std::string>& ids,
                    std::string_view tenant_id, std::string_view member_id,
                    const std::optional<std::string>& agent, const Seams& seams);
Answer draft_story(StorySources& state, const std::vector<std::string>& ids,
                   const std::vector<StoryExtraCard>& extras, std::string_view theme,
                   std::string_view tenant_id, std::string_view member_id,
                   const std::optional<std::string>& agent, const Seams& seams);

}  // namespace tolm::story_imports
