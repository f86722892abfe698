#pragma once
// One member's work-note store: the document in memory, its folder, the
// salt that keys every story key of the member, and the deletion journal
// that makes removals survive a crash between the journal line and the save.
// Every operation runs under the story-sources lock of the calling command;
// the store takes no lock of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "story/story_keys.h"
#include "story/story_seeds.h"
#include "work_notes/keys.h"
#include "work_notes/pr.h"
#include "work_notes/redact.h"
#include "work_notes/scan.h"
#include "work_notes/store_doc.h"

namespace tolm::work_notes::writeup {
struct WriteUp;
}
namespace tolm::work_notes::import {
struct ImportWindow;
struct FoundPr;
struct Gathered;
struct Fetched;
struct FetchedPr;
struct ImportTodo;
struct ImportEstimate;
struct ImportOutcome;
struct ChatImportOutcome;
}  // namespace tolm::work_notes::import
namespace tolm::chat_export {
struct ExportScan;
}

namespace tolm::work_notes::store {

namespace fs = std::filesystem;
using story_seeds::QueueOwner;

inline constexpr std::size_t kTitleLimit = 160;
inline constexpr std::size_t kTextLimit = 2000;
inline constexpr std::size_t kSeedTextLimit = 4200;
inline constexpr std::size_t kInboxLimit = 200;
inline constexpr std::size_t kSeenLimit = 8000;
inline constexpr std::size_t kPromptSlots = 3;
inline constexpr std::string_view kBlockMarker = "[client]";

// 2000 characters, or 4200 for a note made from a story seed.
std::size_t text_limit(const WorkNote& note);

// ---- Text measures (UTF-8 in, Unicode scalar values and UTF-16 units out) ----

std::size_t char_count(std::string_view text);
std::size_t utf16_length(std::string_view text);
// Trims Unicode White_Space from both ends.
std::string_view trim_ws(std::string_view text);

// Cuts `text` to `limit` characters (the first limit-1 and "…") when it is
// longer, dropping every span that reaches past the kept part. True when cut.
bool fit(std::string& text, std::vector<Span>& spans, std::size_t limit);
// A span for every "[client]" in the text, in text order.
std::vector<Span> block_spans(std::string_view text);

// ---- Files, times and the support log ----

// Makes the folder (and missing parents) 0700; a link or non-folder is refused.
std::expected<void, std::string> private_dir(const fs::path& folder);
// Replaces a file through a fresh private temporary, flushed, then renamed.
std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes);

// SHA-256 of title, LF, body as 64 lowercase hex digits.
std::string text_hash(std::string_view title, std::string_view body);
// "%Y-%m-%dT%H:%M:%SZ" in UTC; empty outside years 0 to 9999.
std::string rfc3339(std::int64_t secs);
// The local calendar date "%Y-%m-%d"; empty outside years 0 to 9999.
std::string local_date(std::int64_t secs);
// The one wall clock, in seconds.
using clock::now_secs;

// "[stories] event name=count ..." with names in byte order.
std::string log_line(std::string_view event, const Counts& counts);
struct StoreEnv;
// Hands the line to the env's log; never fails.
void log_counts(const StoreEnv& env, std::string_view event, const Counts& counts);

// The sections of a note made from a seed: each seed field that stands word
// for word in the note's text (as built, before redaction), redacted and cut.
NoteSections seed_sections(const story_seeds::Seed& seed, std::string_view note_text,
                           const redact::RedactionConfig& config);

// Regular files of a folder (links not followed), in listing order.
std::vector<fs::path> queue_entries(const fs::path& folder);
// Deletes the named seed files from the queue folder; names that are not
// seed file names are passed over, files already gone are fine.
std::expected<void, std::string> remove_seed_files(const std::optional<fs::path>& folder,
                                                   const std::vector<std::string>& names);

// ---- The deletion journal ----

enum class JournalKind { Skip, Unskip, Gone, Purge };
std::string_view to_text(JournalKind kind);

struct JournalLine {
    std::uint64_t seq = 0;
    JournalKind kind = JournalKind::Skip;
    std::int64_t at = 0;
    std::vector<std::string> keys;
    bool operator==(const JournalLine&) const = default;
};

// Lines that do not parse are passed over; the rest keep file order.
std::vector<JournalLine> parse_journal(std::string_view text);

// ---- The store ----

// What the store takes from the world, so tests can drive it.
struct StoreEnv {
    std::function<std::int64_t()> clock;                  // Unix seconds
    std::function<void(std::span<std::uint8_t>)> random;  // fills with random bytes
    // Where the [stories] lines go (the support log, handed in by whoever
    // signs the member in); dropped when empty.
    std::function<void(std::string_view)> log;
    static StoreEnv system();
};

struct StoryReadItem {
    std::string id;
    std::string hash;
};

// What the caller decides about a new note beyond its words.
struct NoteMeta {
    std::vector<std::string> keys, work_keys, session_keys;
    std::optional<std::string> project, source_label, reference;
    std::optional<Merged> merged;
    std::optional<std::string> tool;
    bool imported = false;
    bool other_repo = false;
};

// A copy of what the store knows, taken under the lock so transcripts can
// be read without it: the seen list with the ids of every note and of the
// Skipped shelf, the skipped keys and the salt.
struct KnownSnapshot {
    std::set<std::string> seen;
    std::set<std::string> skipped_keys;
    story_keys::Salt salt{};
    bool known(std::string_view text) const;
};

// One import_apply under way (store_import.cpp).
struct ImportRun;

class NoteStore {
  public:
    StoreFile file;
    fs::path dir;
    story_keys::Salt salt{};
    std::uint64_t last_seq = 0;
    bool salt_saved = false;
    bool restored = false;
    bool scrub_backup = false;

    // Reads the member's folder; creates nothing. Missing files make an empty
    // store; a damaged notes.json falls back to its backup. A file that
    // exists but cannot be read fails the open with the system's text, so
    // nothing is taken for missing and later overwritten.
    static std::expected<NoteStore, std::string> open(const fs::path& data_dir,
                                                      const QueueOwner& owner,
                                                      StoreEnv env = StoreEnv::system());

    std::expected<void, std::string> save();
    std::expected<void, std::string> ensure_salt();
    // Appends one flushed journal line; `keys` must not be empty.
    std::expected<void, std::string> journal(JournalKind kind, std::int64_t now,
                                             const std::vector<std::string>& keys);

    // The story key of a text under this member's salt.
    std::string key_of(std::string_view text) const;

    // Expiry, room and prompt slots.
    std::expected<std::size_t, std::string> expire(std::int64_t now,
                                                   const std::optional<fs::path>& queue_dir);
    void prune_journal(std::int64_t now);
    std::expected<bool, std::string> make_room(std::int64_t now);
    std::expected<bool, std::string> take_prompt_slot(const std::string& today);
    std::expected<void, std::string> shelve_as_upkeep(const std::string& id, std::int64_t now);

    // Ticking, confirming and editing.
    std::expected<WorkNote, std::string> edit(const std::string& id, std::string_view title,
                                              std::string_view text);
    std::expected<std::pair<TickOutcome, WorkNote>, std::string> tick(
        const std::string& id, const redact::RedactionConfig& config, std::int64_t now);
    std::expected<WorkNote, std::string> untick(const std::string& id);
    std::expected<ConfirmOutcome, std::string> confirm(const std::vector<std::string>& ids,
                                                       const redact::RedactionConfig& config,
                                                       std::int64_t now);

    // The upload payload and the notes the service took.
    std::expected<UploadPayload, std::string> upload_payload(const std::vector<std::string>& ids,
                                                             const redact::RedactionConfig& config);
    std::expected<void, std::string> mark_uploaded(const std::vector<std::string>& ids,
                                                   const std::optional<fs::path>& queue_dir);

    // Skipping, restoring, deleting and reading marks.
    std::vector<std::string> note_keys(const WorkNote& note) const;
    bool known(std::string_view key) const;
    void mark_seen(const std::string& key);
    void mark_told(const PendingWork& work);
    std::expected<std::size_t, std::string> mark_previewed(const std::vector<std::string>& ids,
                                                           std::int64_t now);
    std::expected<std::vector<std::string>, std::string> mark_read(
        const std::vector<StoryReadItem>& items, std::int64_t now);
    std::expected<std::vector<std::string>, std::string> skip(
        const std::vector<std::string>& ids, std::int64_t now,
        const std::optional<fs::path>& queue_dir);
    std::expected<std::vector<std::string>, std::string> unskip_many(
        const std::vector<std::string>& ids, std::int64_t now);
    std::expected<void, std::string> delete_now(const std::string& id, std::int64_t now);

    WorkNote* find_note(std::string_view id);

    // Adding notes and session intake.
    void push(const std::string& id, NoteSource source, std::string_view title,
              std::string_view text, const redact::RedactionConfig& config,
              const std::optional<std::string>& cwd, std::int64_t now,
              const std::string& occurred_at, const std::optional<std::string>& seed_file,
              NoteMeta meta);
    std::expected<std::optional<std::string>, std::string> add_session_with(
        const scan::SessionSummary& session, const std::vector<std::string>& commits,
        const redact::RedactionConfig& config, std::int64_t now, bool imported);
    std::vector<std::string> session_keys(const PendingWork& work) const;
    bool worth_telling_alone(const PendingWork& work) const;
    KnownSnapshot known_snapshot() const;

    // One seed of the queue as a note: its id, or nothing when the seed's
    // note or its work is already known.
    std::expected<std::optional<std::string>, std::string> import_seed(
        const std::string& stem, const story_seeds::Seed& seed,
        const redact::RedactionConfig& config, std::int64_t now);

    // Pull-request lookups.
    std::expected<std::vector<pr::PrProbe>, std::string> due_probes(std::int64_t now);
    std::expected<std::vector<std::string>, std::string> apply_probes(
        std::vector<std::pair<std::string, pr::PrLookup>> lookups,
        const redact::RedactionConfig& config, std::int64_t now);
    // The keys of the notes claimed, or nothing when a skip was carried.
    std::expected<std::optional<std::vector<std::string>>, std::string> claim_branch(
        const std::optional<std::string>& branch_work_key,
        const std::vector<std::string>& session_keys, std::string_view merged_at,
        const std::vector<std::string>& claim_keys, std::int64_t now);

    // The pending step of one deferred session.
    std::expected<void, std::string> defer_session(const scan::SessionSummary& session,
                                                   const std::vector<std::string>& commits,
                                                   const redact::RedactionConfig& config,
                                                   std::int64_t now);

    // Replaces the card's title, text and sections with the agent's write-up,
    // redacted, when the card is still the one the agent was shown (`hash`
    // of its title and text when the prompt was built); saves the store.
    std::expected<WorkNote, std::string> rewrite_by_agent(const std::string& id,
                                                          std::string_view hash,
                                                          const writeup::WriteUp& w,
                                                          const redact::RedactionConfig& config,
                                                          std::int64_t now);

    // Earlier work and chat exports (store_import.cpp). The import time is
    // the window's `now`.
    std::string pr_story_key(const import::FoundPr& pr) const;
    import::ImportEstimate import_estimate(const import::ImportWindow& window,
                                           const import::Gathered& gathered) const;
    import::ImportTodo import_select(const import::ImportWindow& window,
                                     const import::Gathered& gathered) const;
    std::expected<import::ImportOutcome, std::string> import_apply(
        const import::ImportWindow& window, const import::Gathered& gathered,
        const import::Fetched& fetched, const redact::RedactionConfig& config);
    std::expected<import::ChatImportOutcome, std::string> chat_import_apply(
        const chat_export::ExportScan& scan, const redact::RedactionConfig& config,
        std::int64_t now);

  private:
    // The steps of import_apply.
    std::expected<void, std::string> import_prs(ImportRun& run);
    std::expected<void, std::string> import_pr(ImportRun& run, const import::FoundPr& item,
                                               const std::string& story_key, bool own,
                                               const import::FetchedPr& fetched);
    std::expected<void, std::string> import_sessions(ImportRun& run);

    std::expected<void, std::string> apply_merged(std::size_t pending_index, const pr::PrInfo& pr,
                                                  const redact::RedactionConfig& config,
                                                  std::int64_t now,
                                                  std::vector<std::string>& added);
    std::expected<void, std::string> tell_alone(std::size_t pending_index, bool not_found,
                                                const redact::RedactionConfig& config,
                                                std::int64_t now, std::vector<std::string>& added);
    // `key` when no note, live or skipped, holds it as its id; else the key
    // with the first free "-2", "-3", ... after it.
    std::string free_id(const std::string& key) const;

  private:
    // Gives each later note that shares an id with an earlier one (an older
    // build wrote such stores) an id of its own; true when any was renamed.
    bool part_twins();
    void replay(const std::vector<JournalLine>& lines);
    // A tick's decision on the note, left for the caller to save.
    std::expected<TickOutcome, std::string> tick_unsaved(const std::string& id,
                                                         const redact::RedactionConfig& config,
                                                         std::int64_t now);

    StoreEnv env_;
    // The salt file on disk had the wrong length: it is moved aside before a
    // new salt is written, so keys made with it can still be recovered.
    bool salt_on_disk_bad_ = false;
};

// ---- Owner binding ----

inline constexpr std::string_view kOtherAccount =
    "Another account is signed in now, so nothing was changed.";

// Removes the owner marker files under the queue lock.
std::expected<void, std::string> clear_flag(const fs::path& data_dir);

// Setup text: a title that, after leading white space, begins with one of the
// tags an agent tool puts in front of its own instructions.
bool is_setup_text(std::string_view title);

struct Sources {
    NoteStore store;
    fs::path data_dir;
    QueueOwner owner;
    // The workspace's compiled word list; absent until the page sets it.
    std::shared_ptr<const redact::RedactionConfig> terms;

    // Applies the lookups only while the workspace's settings are loaded.
    std::expected<std::vector<std::string>, std::string> apply_probes(
        std::vector<std::pair<std::string, pr::PrLookup>> lookups, std::int64_t now);

    static std::expected<Sources, std::string> sign_in(const fs::path& data_dir,
                                                       const QueueOwner& owner, bool ready,
                                                       std::int64_t now,
                                                       StoreEnv env = StoreEnv::system());
    std::expected<void, std::string> ensure_owner(const QueueOwner& other) const;

    // The agents' seeds waiting in the owner's queue, as notes; the ids
    // added. Nothing is read before the word list is loaded.
    std::expected<std::vector<std::string>, std::string> import_queue(std::int64_t now);
    // A seed the member typed: queued, then made a note at once; its id.
    std::expected<std::string, std::string> save_seed(std::string_view title,
                                                      std::string_view what_happened,
                                                      std::string_view why_it_mattered,
                                                      std::int64_t now);
    std::expected<void, std::string> withdraw_for(const QueueOwner& other);

    StoreEnv env = StoreEnv::system();
};

// ---- Session intake

struct ScannedSession {
    scan::SessionSummary summary;
    std::vector<std::string> commits;
};

// The transcript folders of the last week, newest first: (tool label, path).
std::vector<std::pair<std::string, fs::path>> session_files(std::int64_t now);
// Reads each quiet, unknown transcript with its origin and commits.
std::vector<ScannedSession> read_scanned(const std::vector<std::pair<std::string, fs::path>>& files,
                                         std::int64_t now, bool gh_found,
                                         const KnownSnapshot& snapshot, keys::Git& git);
// Merges the scanned sessions into notes or pending work; the ids added.
std::expected<std::vector<std::string>, std::string> apply_scanned(
    Sources& sources, std::vector<ScannedSession> scanned, std::int64_t now, bool gh_found);
std::optional<std::string> majority_tool(const std::vector<std::string>& labels);

// The refresh applies gh's answers only to the member it asked for: nothing
// when nobody, or somebody else, is signed in by the time they arrive.
std::expected<std::vector<std::string>, std::string> apply_probes_for(
    Sources* current, const QueueOwner& asked_for,
    std::vector<std::pair<std::string, pr::PrLookup>> lookups, std::int64_t now);

}  // namespace tolm::work_notes::store
