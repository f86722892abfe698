#pragma once
// The note store's document, notes.json: its records, how a file is read
// (strictly: a document is taken whole or not at all) and how it is written
// (compact, keys in a fixed order, byte for byte stable). tolm-desktop-mcp
// reads the same file for `seen` and the keys of `skipped_keys`.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "story/story_seeds.h"
#include "work_notes/redact.h"

namespace tolm::work_notes::store {

using redact::Span;

using story_seeds::SeedAgent;
using story_seeds::WrittenBy;

enum class NoteSource { DesktopNote, McpSeed };

std::string_view to_text(NoteSource v);
std::optional<NoteSource> note_source_from(std::string_view s);

using Counts = std::map<std::string, std::uint32_t>;

struct Merged {
    std::string into;
    std::string at;
    bool operator==(const Merged&) const = default;
};

struct NoteSections {
    std::optional<std::string> what, why, decision, reuse;
    bool operator==(const NoteSections&) const = default;
};

struct WorkNote {
    std::string id;
    NoteSource source = NoteSource::DesktopNote;
    std::string title;
    std::string text;
    Counts summary;
    std::vector<Span> eye;
    bool ticked = false;
    std::optional<std::string> ticked_at;
    std::int64_t created_at = 0;
    std::string occurred_at;
    std::optional<std::string> seed_file;
    std::optional<std::string> previewed_at;
    std::optional<std::string> previewed_hash;
    std::optional<Merged> merged;
    std::optional<std::int64_t> skipped_at;
    std::vector<std::string> keys;
    std::optional<std::string> project;
    std::optional<std::string> source_label;
    std::optional<std::string> reference;
    bool imported = false;
    bool other_repo = false;
    std::vector<std::string> work_keys;
    std::optional<WrittenBy> written_by;
    std::optional<NoteSections> sections;
    std::optional<std::string> skip_reason;
    std::vector<std::string> session_keys;
    std::optional<std::string> tool;
    std::optional<SeedAgent> written_by_agent;
    bool operator==(const WorkNote&) const = default;
};

struct PendingWork {
    std::string key;
    std::string cwd;
    std::string branch;
    std::string tool;
    std::optional<std::string> first_ts;
    std::optional<std::string> last_ts;
    Counts session_prompts;
    std::vector<std::string> asks;
    std::vector<std::string> commits;
    std::int64_t last_seen_at = 0;
    std::int64_t next_check_at = 0;
    std::optional<std::string> origin;
    std::optional<std::string> branch_key;
    bool operator==(const PendingWork&) const = default;
};

struct Cursor {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool operator==(const Cursor&) const = default;
};

struct ImportCursors {
    Cursor sessions, prs, prs_all;
    bool operator==(const ImportCursors&) const = default;
};

struct StoreFile {
    std::vector<WorkNote> notes;
    std::vector<std::string> seen;
    std::vector<std::string> prompted;
    std::vector<PendingWork> pending;
    std::vector<WorkNote> skipped;
    std::map<std::string, std::int64_t> skipped_keys;
    std::uint64_t journal_seq = 0;
    ImportCursors import;
    bool setup_text_swept = false;
    bool operator==(const StoreFile&) const = default;
};

// The result of one tick (the tick and confirm commands return it).
struct TickOutcome {
    bool ticked = false;
    Counts hits;  // what the re-run of the redaction replaced
    bool needs_eye = false;
    bool clipped = false;
    bool operator==(const TickOutcome&) const = default;
};

// A note that confirm did not tick; `reason` is one of "gone", "unseen",
// "unread", "needs_eye", "clipped", "rescan".
struct Refusal {
    std::string id;
    std::string reason;
    Counts hits;
    bool operator==(const Refusal&) const = default;
};

struct ConfirmOutcome {
    std::vector<std::string> confirmed;
    std::vector<Refusal> refused;
    bool operator==(const ConfirmOutcome&) const = default;
};

// One note as the stories page posts it to the service.
struct UploadItem {
    std::string hash;  // the note's id
    NoteSource source = NoteSource::DesktopNote;
    std::string title;
    std::string body;
    std::string occurred_at;
    Counts redaction_summary;
    std::string previewed_at;
    std::optional<WrittenBy> written_by;   // left out when absent
    std::optional<NoteSections> sections;  // left out when absent
    bool operator==(const UploadItem&) const = default;
};

struct UploadPayload {
    std::vector<UploadItem> notes;
    std::vector<std::string> refused;
    bool operator==(const UploadPayload&) const = default;
};

std::expected<std::string, std::string> write_tick_outcome(const TickOutcome& outcome);
std::expected<std::string, std::string> write_confirm_outcome(const ConfirmOutcome& outcome);
std::expected<std::string, std::string> write_upload_payload(const UploadPayload& payload);

// Reads a whole notes.json. Nothing when the document is unreadable; the
// reason is of no use to any caller.
std::optional<StoreFile> parse_store_file(std::string_view bytes);
std::optional<WorkNote> parse_work_note(std::string_view bytes);
std::optional<PendingWork> parse_pending_work(std::string_view bytes);

// Compact JSON. Fails only on a text that is not valid UTF-8.
std::expected<std::string, std::string> write_store_file(const StoreFile& file);
std::expected<std::string, std::string> write_work_note(const WorkNote& note);
std::expected<std::string, std::string> write_pending_work(const PendingWork& work);

// A note's key-value pairs without the enclosing braces, for a view that
// adds keys of its own after them (same keys, order and omissions).
std::expected<void, std::string> write_note_pairs(std::string& out, const WorkNote& note);

// A text as a JSON string (quotes included), escaped as the document is.
std::expected<void, std::string> write_json_string(std::string& out, std::string_view s);

}  // namespace tolm::work_notes::store
