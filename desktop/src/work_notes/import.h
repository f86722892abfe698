#pragma once
// Bringing in earlier work: the coding-agent sessions and merged pull
// requests of up to the last 90 days that the everyday refresh never made
// into notes. Gathering lists what there is in the import's time spans,
// fetching reads the chosen items in full. Both only read files and run
// `gh`; they never touch the note store, so the import commands run them
// with the story-sources state unlocked. The store's side (estimate,
// selection, apply and the chat-export cards) lives in store_import.cpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_export/archive.h"
#include "work_notes/pr.h"
#include "work_notes/scan.h"
#include "work_notes/store_doc.h"

namespace tolm::work_notes::import {

namespace fs = std::filesystem;

// (start, end) in Unix seconds, both ends included.
using TimeSpan = std::pair<std::int64_t, std::int64_t>;

inline constexpr std::size_t kMaxFiles = 2000;
inline constexpr std::size_t kMaxDays = 90;
inline constexpr std::int64_t kQuietSecs = 1200;  // sessions of the last 20 minutes wait

// The spans an import still has to cover and what the member asked for.
struct ImportWindow {
    std::optional<TimeSpan> sessions_newer, sessions_older, prs_newer, prs_older;
    std::uint32_t days = 0;
    bool sessions = false;
    bool prs = false;
    bool other_repos = false;
    std::int64_t now = 0;
    std::int64_t since = 0;
    std::size_t max_files = kMaxFiles;
    bool operator==(const ImportWindow&) const = default;
};

// The window of a request from the store's cursors: continues after what
// earlier imports covered and reaches back before it.
ImportWindow import_window(const store::ImportCursors& cursors, std::uint32_t days, bool sessions,
                           bool prs, bool other_repos, std::int64_t now);

struct FoundFile {
    std::string tool;  // "Claude Code" or "Codex"
    fs::path path;
    std::string key;  // session_key of the path and the size
    std::int64_t modified = 0;
    bool older = false;
    bool operator==(const FoundFile&) const = default;
};

struct FoundPr {
    std::string url;
    std::string origin;  // normalised, from the URL
    std::uint64_t number = 0;
    std::int64_t closed_at = 0;
    bool older = false;
    bool operator==(const FoundPr&) const = default;
};

enum class GhState { Ok, Missing, Failed, Skipped };
std::string_view to_text(GhState state);

struct Gathered {
    std::vector<FoundFile> files;  // the newer span's, then the older span's
    std::vector<FoundPr> prs;      // the same order
    std::set<std::string> repos;   // origins the member's sessions ran in
    // Each of `repos` as its clone's git prints it, for pull-request tags.
    std::map<std::string, std::string> raw_origins;
    std::optional<std::int64_t> sessions_newer_end;
    bool sessions_older_capped = false;
    std::optional<std::int64_t> prs_newer_end;
    std::optional<std::int64_t> prs_older_start;
    bool prs_older_full = false;
    GhState gh = GhState::Skipped;
};

// What the store chose to read: pull-request URLs and positions in `files`.
struct ImportTodo {
    std::vector<std::string> prs;
    std::vector<std::size_t> files;
    bool operator==(const ImportTodo&) const = default;
};

struct FetchedPr {
    pr::PrInfo info;
    std::string head;  // head branch, empty when gh gave none
};

struct FetchedSession {
    scan::SessionSummary summary;
    std::vector<std::string> commits;
};

struct Fetched {
    std::map<std::string, FetchedPr> prs;            // by URL
    // Chosen pull requests whose details gh did not give (a deleted
    // repository, lost access, a failed run): by URL.
    std::set<std::string> unreadable_prs;
    std::map<std::size_t, FetchedSession> sessions;  // by position in `files`
    std::set<std::size_t> empty;                     // unreadable and zero bytes long
    std::set<std::size_t> unreadable;                // unreadable, not known to be empty
};

// How gathering and fetching run gh.
class GhRunner {
  public:
    virtual ~GhRunner() = default;
    // The standard output of a run that exited 0 in time; nothing otherwise.
    virtual std::optional<std::string> run(const std::vector<std::string>& args,
                                           const std::string& cwd) = 0;
};

class SystemGh : public GhRunner {
  public:
    static constexpr std::uint64_t kDeadlineSecs = 15;
    explicit SystemGh(fs::path gh, std::uint64_t deadline_secs = kDeadlineSecs)
        : gh_(std::move(gh)), deadline_secs_(deadline_secs) {}
    std::optional<std::string> run(const std::vector<std::string>& args,
                                   const std::string& cwd) override;

  private:
    fs::path gh_;
    std::uint64_t deadline_secs_;
};

using Roots = std::vector<std::pair<std::string, fs::path>>;

// ("Claude Code", ~/.claude/projects), ("Codex", ~/.codex/sessions); empty
// without a home folder.
Roots session_roots();

struct FilesBetween {
    std::vector<FoundFile> files;
    bool capped = false;  // a walk stopped at its entry ceiling
};
FilesBetween files_between(const Roots& roots, TimeSpan span, bool older);

Gathered import_gather(const ImportWindow& window, const Roots& roots, GhRunner* gh,
                       const std::string& cwd);

// The elements of one `gh search prs` answer as pull requests of a span.
std::vector<FoundPr> parse_pr_search(const nlohmann::json& answer, bool older);

Fetched import_fetch(const ImportTodo& todo, const Gathered& gathered, const std::string& cwd,
                     GhRunner* gh);

// ---- What the commands answer

struct ImportEstimate {
    std::uint64_t sessions = 0;
    std::uint64_t prs = 0;
    std::uint64_t other_repo_prs = 0;
    std::uint64_t total = 0;
    std::uint64_t room = 0;
    GhState gh = GhState::Skipped;
    bool operator==(const ImportEstimate&) const = default;
};

struct ImportOutcome {
    std::uint64_t added = 0;
    std::uint64_t prs = 0;
    std::uint64_t sessions = 0;
    bool full = false;
    bool more = false;
    GhState gh = GhState::Skipped;
    std::optional<std::string> covered_back_to;
    std::uint64_t room = 0;
    bool operator==(const ImportOutcome&) const = default;
};

struct ChatImportOutcome {
    std::optional<chat_export::Vendor> vendor;
    std::uint64_t added = 0;
    bool full = false;
    bool more = false;
    std::uint64_t conversations = 0;
    std::uint64_t short_ = 0;  // "short" on the wire
    std::uint64_t unreadable = 0;
    std::uint64_t room = 0;
    bool operator==(const ChatImportOutcome&) const = default;
};

nlohmann::ordered_json to_json(const ImportEstimate& estimate);
nlohmann::ordered_json to_json(const ImportOutcome& outcome);
nlohmann::ordered_json to_json(const ChatImportOutcome& outcome);

}  // namespace tolm::work_notes::import
