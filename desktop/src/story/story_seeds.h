#pragma once
// The story-seed queue shared by tolm-desktop and tolm-desktop-mcp: where the
// data directory is, who the queue belongs to, the seed record and its rules,
// and the locked writer and lock-free readers of the queue and owner markers.
// The two programs never talk to each other; they meet only in these files.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolm::story_seeds {

namespace fs = std::filesystem;

// ---- Data directories and the queue owner ----

// The folder lookup of story/folders.h, under the names both programs use.
// `HOME` when set to an absolute path; nothing otherwise.
std::optional<fs::path> home_dir();
// `XDG_DATA_HOME`/app id when that is absolute, else home/.local/share/app id.
fs::path app_support_dir(const fs::path& home);
// `XDG_CONFIG_HOME` when absolute, else home/.config.
fs::path config_root(const fs::path& home);

// 26 bytes, first "0"-"7", every byte a Crockford base-32 character (lower
// case accepted for the test, nothing folded).
bool is_ulid_text(std::string_view id);

class QueueOwner {
  public:
    // Both ids must pass `is_ulid_text`, tenant checked first.
    static std::optional<QueueOwner> make(std::string_view tenant, std::string_view member);

    const std::string& tenant() const { return tenant_; }
    const std::string& member() const { return member_; }
    // data_dir/story-seeds/tenant/member
    fs::path queue_dir(const fs::path& data_dir) const;
    // data_dir/work-notes/tenant/member
    fs::path work_notes_dir(const fs::path& data_dir) const;

    bool operator==(const QueueOwner&) const = default;

  private:
    QueueOwner(std::string tenant, std::string member)
        : tenant_(std::move(tenant)), member_(std::move(member)) {}
    std::string tenant_;
    std::string member_;
};

// ---- The seed record ----

enum class SeedAgent { ClaudeCode, Codex, Unknown, Member, ClaudeDesktop };
enum class SeedVia { Hook, Ask, Manual };
enum class WrittenBy { Member, Agent };

std::string_view to_string(SeedAgent agent);
std::string_view to_string(SeedVia via);
std::string_view to_string(WrittenBy by);
std::optional<SeedAgent> seed_agent_from(std::string_view word);
std::optional<SeedVia> seed_via_from(std::string_view word);
std::optional<WrittenBy> written_by_from(std::string_view word);

struct Seed {
    std::uint32_t version = 2;
    std::string title;
    std::string what_happened;
    std::string why_it_mattered;
    std::vector<std::string> open_questions;
    std::string created_at;
    SeedAgent agent = SeedAgent::Unknown;
    std::string decision;
    std::string reuse;
    std::optional<std::string> story_key;
    std::optional<std::uint64_t> pr_number;
    std::optional<SeedVia> via;
    std::optional<WrittenBy> written_by;

    bool operator==(const Seed&) const = default;
};

struct SeedError {
    enum class Kind { Required, TooLong, TooManyQuestions, TooLarge, WrongForm };
    Kind kind = Kind::Required;
    std::string key;        // Required, TooLong, WrongForm
    std::size_t limit = 0;  // TooLong, TooManyQuestions

    std::string message() const;
    bool operator==(const SeedError&) const = default;
};

inline constexpr std::size_t kMaxSeedBytes = 16384;
inline constexpr std::size_t kMaxQueuedSeeds = 50;

// The instruction text that asks a coding agent to save a session as a seed.
extern const std::string_view STORY_SEED_PROMPT;

// The first rule the seed breaks, or nothing.
std::optional<SeedError> validate(const Seed& seed);

// A version-2 seed from the member's own form.
std::expected<Seed, SeedError> build_seed(std::string_view title, std::string_view what_happened,
                                          std::optional<std::string_view> why_it_mattered,
                                          const std::vector<std::string>& open_questions,
                                          SeedAgent agent, std::string_view created_at);

// Compact JSON, keys in record order, optional keys left out when absent.
std::string seed_to_json(const Seed& seed);
// Reads a seed file's JSON (no validation); nothing when unreadable.
std::optional<Seed> seed_from_json(std::string_view bytes);

// ---- The queue, its lock and the owner markers ----

// A file-system failure: the errno value that classes it and its text.
struct IoError {
    int code = 0;
    std::string text;
};
IoError io_error_from_errno(int err);

struct WriteError {
    enum class Kind { Invalid, Off, Full, Io };
    Kind kind = Kind::Io;
    SeedError seed_error;  // Invalid
    IoError io;            // Io
};

// Creates a folder (and missing parents) 0700; refuses anything that is not
// a plain folder ("seed queue path is not a plain directory"); tightens to 0700.
std::expected<void, IoError> ensure_plain_dir(const fs::path& dir);

// The exclusive advisory lock on data_dir/stories-sources.lock, waited for
// without limit. Every seed write and marker change holds it.
class QueueLock {
  public:
    static std::expected<QueueLock, IoError> acquire(const fs::path& data_dir);
    QueueLock(QueueLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    QueueLock& operator=(QueueLock&&) = delete;
    ~QueueLock();

  private:
    explicit QueueLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

using Clock = std::function<std::uint64_t()>;  // ms since the epoch
using Random80 = std::function<std::array<std::uint8_t, 10>()>;

// 80 bits from /dev/urandom, or a keyed hash of a counter, time and pid.
std::array<std::uint8_t, 10> random_80();
// The ULID text of a time and 80 random bits.
std::string seed_id(std::uint64_t ms, const std::array<std::uint8_t, 10>& random);

// Gives the new seed's id.
std::expected<std::string, WriteError> write_seed(const fs::path& data_dir, const QueueOwner& owner,
                                                  const Seed& seed);
std::expected<std::string, WriteError> write_seed_with(const fs::path& data_dir,
                                                       const QueueOwner& owner, const Seed& seed,
                                                       const Clock& clock, const Random80& random);

// Valid seeds of a queue folder, sorted by id; never fails.
std::vector<std::pair<std::string, Seed>> read_queue(const fs::path& queue_dir);
// Regular files named like seeds; a missing folder counts 0.
std::expected<std::size_t, IoError> count_seeds(const fs::path& queue_dir);
// Whether a file name follows the seed file name rule (ULID ".json").
bool is_seed_file_name(std::string_view name);

// Replaces a file through a private temporary beside it.
std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes);

std::optional<QueueOwner> read_marker(const fs::path& marker);
// The owner named by data_dir/stories-sources.enabled.
std::optional<QueueOwner> read_owner(const fs::path& data_dir);
fs::path sources_marker(const fs::path& data_dir);
fs::path hook_marker(const fs::path& data_dir);

// Marker writers of tolm-desktop; the helper program never calls them.
std::expected<void, IoError> write_owner(const fs::path& data_dir, const QueueOwner& owner);
std::expected<void, IoError> set_hook_owner(const fs::path& data_dir,
                                            const std::optional<QueueOwner>& owner);
std::expected<void, IoError> clear_owner(const fs::path& data_dir);
std::expected<void, IoError> withdraw_owner(const fs::path& data_dir, const QueueOwner& owner);
std::expected<void, IoError> remove_file_if_present(const fs::path& path);
std::expected<void, IoError> remove_dir_if_present(const fs::path& path);

}  // namespace tolm::story_seeds
