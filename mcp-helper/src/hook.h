#pragma once
// Claude Code's Stop hook: asks the agent, once per pull request, to save a
// story seed; its bookkeeping in asked.json, its decision log and its
// bounded reader of the session transcript.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes.h"
#include "story/story_seeds.h"

namespace tolm::mcp {

// ---- asked.json ----

struct AskedEntry {
    std::optional<std::int64_t> asked_at;
    std::optional<std::int64_t> last_pr_check_at;
    bool operator==(const AskedEntry&) const = default;
};

struct Ticket {
    std::string cwd;
    std::string work;
    std::string story_key;
    std::uint64_t pr_number = 0;
    std::int64_t asked_at = 0;
    bool operator==(const Ticket&) const = default;
};

struct Asked {
    std::map<std::string, AskedEntry> keys;  // byte order of the names
    std::vector<Ticket> tickets;             // order of addition
    bool operator==(const Asked&) const = default;
};

// Seconds from the stamp `at` until `now`, negative for a stamp ahead of the
// clock; nothing when `at` is no time this program writes (before 1970 or
// after the year 9999): a damaged stamp counts as none, and no age
// arithmetic overflows.
std::optional<std::int64_t> age_of(std::int64_t at, std::int64_t now);

std::string asked_to_json(const Asked& doc);
std::optional<Asked> asked_from_json(std::string_view text);
// Empty when asked.json is missing, a link, too large or malformed.
Asked read_asked(const std::filesystem::path& work_notes_dir);
std::expected<void, story_seeds::IoError> write_asked(const std::filesystem::path& work_notes_dir,
                                                      const Asked& doc);
void prune_asked(Asked& doc, std::int64_t now);

// The exclusive lock on asked.lock; closing releases it.
class AskedLock {
  public:
    // Without waiting: nothing when it cannot be opened or is held elsewhere.
    static std::optional<AskedLock> try_lock(const std::filesystem::path& work_notes_dir);
    // Waiting for as long as another holder keeps it.
    static std::optional<AskedLock> wait_lock(const std::filesystem::path& work_notes_dir);
    AskedLock(AskedLock&& other) noexcept;
    AskedLock& operator=(AskedLock&&) = delete;
    ~AskedLock();

  private:
    explicit AskedLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// ---- The transcript ----

bool row_may_be_member(std::string_view head);
// Member prompts in the transcript, at most 3; nothing when it cannot be read.
std::optional<int> count_member_prompts(const std::filesystem::path& transcript);

// ---- The decision ----

struct HookDecision {
    bool block = false;
    std::string text;  // the block message, or the silent reason word
    static HookDecision silent(std::string reason) { return {false, std::move(reason)}; }
};

struct HookContext {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::string> entrypoint;   // CLAUDE_CODE_ENTRYPOINT
    std::optional<std::string> project_dir;  // CLAUDE_PROJECT_DIR
    RepoProbes* probes = nullptr;
    std::int64_t now = 0;

    static HookContext from_environment(std::optional<std::filesystem::path> data_dir,
                                        RepoProbes* probes);
};

inline constexpr std::size_t kMaxHookInput = 1048576;
// The agent writes its input at once; a writer that keeps the pipe open
// must not hold up its own stop.
inline constexpr int kHookInputDeadlineMs = 2000;
// notes.json as the store bounds it stays a few MB; anything larger is
// treated as unreadable.
inline constexpr std::size_t kMaxNotesFile = 16u << 20;

HookDecision stop_decision(std::string_view input, const HookContext& ctx);
std::optional<std::string> decision_json(const HookDecision& decision);
std::string block_message(std::uint64_t number, std::string_view pr_key);
bool known_to_notes(const std::filesystem::path& work_notes_dir, std::string_view key);
bool queued_with_key(const std::filesystem::path& data_dir, const story_seeds::QueueOwner& owner,
                     std::string_view key);
std::optional<std::string> extra_ticket_dir(const std::optional<std::string>& project_dir,
                                            std::string_view cwd);
// Appends the decision's line to data_dir/stories-hook.log; never fails.
void log_decision(const std::filesystem::path& data_dir, const HookDecision& decision,
                  std::int64_t now_secs);

// The whole `hook stop` run on the given descriptors.
void run_stop_hook(int in_fd, int out_fd, const HookContext& ctx);

}  // namespace tolm::mcp
