// Earlier work and chat-export cards into notes. The reading happened
// without the story-sources lock; everything decided here is decided again
// against the store as it is now, since it may have changed meanwhile.
#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "chat_export/scan.h"
#include "work_notes/import.h"
#include "work_notes/narrative.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

using import::FoundPr;
using import::GhState;
// Named here so no line starts with `import`, which formatters take for
// a module import.
using import::ImportEstimate;
using import::ImportOutcome;
using import::ImportTodo;

constexpr std::size_t kPerImport = 150;
constexpr std::size_t kSessionReads = 600;
constexpr std::uint32_t kImportPrompts = 5;
constexpr std::string_view kClaudeCode = "Claude Code";

bool in_list(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

std::uint64_t room_in(const StoreFile& file) {
    return file.notes.size() >= kInboxLimit ? 0 : kInboxLimit - file.notes.size();
}

std::uint32_t count32(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

// The tool most of `tools` name; on a tie Claude Code when it is among the
// tied, else the first tied in name order.
std::optional<std::string> commonest_tool(const std::vector<std::string>& tools) {
    std::map<std::string, std::size_t> counts;
    for (const auto& t : tools) ++counts[t];
    std::optional<std::string> best;
    std::size_t top = 0;
    for (const auto& [tool, n] : counts) {
        if (n > top) {
            top = n;
            best = tool;
        }
    }
    if (best && counts.contains(std::string(kClaudeCode)) &&
        counts.at(std::string(kClaudeCode)) == top)
        return std::string(kClaudeCode);
    return best;
}

scan::ChatCard note_card(const chat_export::ChatCard& card) {
    scan::ChatCard c;
    c.title = card.title;
    c.first_ask = card.first_ask;
    c.later_asks = card.later_asks;
    c.last_reply = card.last_answer;
    c.member_messages = card.member_messages;
    c.vendor = card.vendor == chat_export::Vendor::Claude ? scan::ChatCard::Vendor::Claude
                                                          : scan::ChatCard::Vendor::ChatGPT;
    return c;
}

// A cursor of one kind moved over what this import consumed (see the
// import's notes on cursors in the commands).
struct CursorStep {
    std::vector<std::int64_t> times;  // of the gathered items, newer first
    std::size_t newer = 0;            // N
    std::size_t consumed = 0;         // C
    std::optional<import::TimeSpan> newer_span, older_span;
    std::optional<std::int64_t> newer_end;  // covered end of the newer span
    bool older_complete = false;
    std::optional<std::int64_t> older_reached;  // the start the older gathering reached
    std::int64_t since = 0;
    bool more_before_reached = false;  // pull requests: `since` lies before the reached start
};

bool move_cursor(Cursor& cursor, const CursorStep& step) {
    const bool had_both = cursor.from && cursor.to;
    const std::size_t n = step.newer, c = step.consumed;
    bool more = false;
    if (step.newer_span) {
        if (c >= n) {
            if (!step.newer_end) {
                more = true;
                if (n > 0) cursor.to = step.times[n - 1];
            } else {
                cursor.to = *step.newer_end;
                more = *step.newer_end < step.newer_span->second;
            }
        } else {
            if (c > 0) cursor.to = step.times[c - 1];
            return true;
        }
    }
    if (step.older_span) {
        if (!had_both) cursor.to = step.older_span->second;
        if (c >= step.times.size() && step.older_complete && step.older_reached) {
            cursor.from = *step.older_reached;
            if (step.more_before_reached) more = true;
        } else {
            more = true;
            if (c > n) cursor.from = step.times[c - 1];
        }
    }
    return more;
}

}  // namespace

std::string NoteStore::pr_story_key(const FoundPr& pr) const {
    return key_of("pr:" + pr.origin + "#" + std::to_string(pr.number));
}

ImportEstimate NoteStore::import_estimate(const import::ImportWindow& window,
                                          const import::Gathered& gathered) const {
    ImportEstimate e;
    for (const auto& f : gathered.files)
        if (!known(f.key)) ++e.sessions;
    std::uint64_t fresh = 0;
    for (const auto& pr : gathered.prs) {
        std::string key = pr_story_key(pr);
        if (in_list(file.seen, key) || file.skipped_keys.contains(key)) continue;
        ++fresh;
        if (!gathered.repos.contains(pr.origin)) ++e.other_repo_prs;
    }
    e.prs = window.other_repos ? fresh : fresh - e.other_repo_prs;
    e.room = room_in(file);
    e.total = std::min<std::uint64_t>({e.prs + e.sessions, e.room, kPerImport});
    e.gh = gathered.gh;
    return e;
}

ImportTodo NoteStore::import_select(const import::ImportWindow& window,
                                    const import::Gathered& gathered) const {
    ImportTodo todo;
    const std::size_t pr_cap = std::min<std::size_t>(room_in(file), kPerImport);
    for (const auto& pr : gathered.prs) {
        if (todo.prs.size() >= pr_cap) break;
        std::string key = pr_story_key(pr);
        if (in_list(file.seen, key) || file.skipped_keys.contains(key)) continue;
        if (!gathered.repos.contains(pr.origin) && !window.other_repos) continue;
        todo.prs.push_back(pr.url);
    }
    const std::size_t file_cap = std::min(window.max_files, kSessionReads);
    for (std::size_t i = 0; i < gathered.files.size() && todo.files.size() < file_cap; ++i)
        if (!known(gathered.files[i].key)) todo.files.push_back(i);
    return todo;
}

// One import_apply under way: what it was handed and what it has done so far.
struct ImportRun {
    ImportRun(const import::ImportWindow& w, const import::Gathered& g, const import::Fetched& f,
              const redact::RedactionConfig& c, ImportOutcome& o)
        : window(w), gathered(g), fetched(f), config(c), now(w.now), out(o) {}

    const import::ImportWindow& window;
    const import::Gathered& gathered;
    const import::Fetched& fetched;
    const redact::RedactionConfig& config;
    const std::int64_t now;
    ImportOutcome& out;

    // The fetched pull requests' head branches, and the fetched sessions'
    // tools on each branch, both by origin.
    std::set<std::pair<std::string, std::string>> pr_branches;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> branch_tools;

    std::size_t added = 0;
    bool full = false;
    bool stopped = false;  // the pull requests stopped short: no sessions this time
    std::size_t prs_consumed = 0;
    // A pull request whose details could not be read is passed like an
    // unreadable transcript: the rest still come in, and the cursor stops
    // before it so the next import offers it again.
    std::optional<std::size_t> first_unread_pr;
    std::size_t files_consumed = 0;
    std::optional<std::size_t> first_unreadable;
};

namespace {

void note_branches(ImportRun& run) {
    for (const auto& [url, item] : run.fetched.prs)
        if (auto ref = story_keys::pr_from_url(url))
            run.pr_branches.emplace(ref->origin, item.head);
    for (const auto& [pos, s] : run.fetched.sessions) {
        if (!s.summary.origin) continue;
        for (const auto& b : s.summary.branches)
            run.branch_tools[{*s.summary.origin, b}].push_back(s.summary.tool);
    }
}

// The tool a pull request's note names: the one the branch's notes name
// most, else the one most of the fetched sessions on its head branch used.
std::optional<std::string> pr_tool(const StoreFile& file, const ImportRun& run, const FoundPr& item,
                                   const std::string& head,
                                   const std::optional<std::string>& branch_key) {
    std::optional<std::string> tool;
    if (branch_key) {
        std::vector<std::string> tools;
        for (const auto& n : file.notes)
            if (n.tool && in_list(n.work_keys, *branch_key)) tools.push_back(*n.tool);
        tool = commonest_tool(tools);
    }
    if (!tool) {
        auto it = run.branch_tools.find({item.origin, head});
        if (it != run.branch_tools.end()) tool = majority_tool(it->second);
    }
    return tool;
}

CursorStep pr_cursor_step(const ImportRun& run) {
    const auto& gathered = run.gathered;
    CursorStep step;
    for (const auto& pr : gathered.prs) {
        step.times.push_back(pr.closed_at);
        if (!pr.older) ++step.newer;
    }
    step.consumed = run.first_unread_pr ? *run.first_unread_pr : run.prs_consumed;
    step.newer_span = run.window.prs_newer;
    step.older_span = run.window.prs_older;
    step.newer_end = run.first_unread_pr ? std::nullopt : gathered.prs_newer_end;
    step.older_complete = !gathered.prs_older_full;
    step.older_reached = gathered.prs_older_start;
    step.since = run.window.since;
    step.more_before_reached =
        gathered.prs_older_start && run.window.since < *gathered.prs_older_start;
    return step;
}

CursorStep session_cursor_step(const ImportRun& run) {
    const auto& gathered = run.gathered;
    CursorStep step;
    for (const auto& f : gathered.files) {
        step.times.push_back(f.modified);
        if (!f.older) ++step.newer;
    }
    step.consumed = run.first_unreadable ? *run.first_unreadable : run.files_consumed;
    step.newer_span = run.window.sessions_newer;
    step.older_span = run.window.sessions_older;
    step.newer_end = run.first_unreadable ? std::nullopt : gathered.sessions_newer_end;
    step.older_complete = !gathered.sessions_older_capped;
    step.older_reached = run.window.since;
    step.since = run.window.since;
    return step;
}

// Moves the cursors of the kinds this import read; true when more is left
// to bring in.
bool move_import_cursors(ImportCursors& cursors, const ImportRun& run) {
    bool more = false;
    if (run.window.prs && run.gathered.gh == GhState::Ok) {
        Cursor& cursor = run.window.other_repos ? cursors.prs_all : cursors.prs;
        more = move_cursor(cursor, pr_cursor_step(run)) || more;
    }
    if (run.window.sessions) more = move_cursor(cursors.sessions, session_cursor_step(run)) || more;
    return more;
}

// The day the imported kinds now reach back to, never before the window's
// start.
std::optional<std::string> covered_back_to(const ImportCursors& cursors,
                                           const import::ImportWindow& window) {
    std::optional<std::int64_t> back;
    auto consider = [&](const Cursor& c) {
        if (c.from) back = back ? std::min(*back, *c.from) : *c.from;
    };
    if (window.sessions) consider(cursors.sessions);
    if (window.prs) consider(window.other_repos ? cursors.prs_all : cursors.prs);
    if (!back) return std::nullopt;
    return rfc3339(std::max(*back, window.since)).substr(0, 10);
}

}  // namespace

std::expected<ImportOutcome, std::string> NoteStore::import_apply(
    const import::ImportWindow& window, const import::Gathered& gathered,
    const import::Fetched& fetched, const redact::RedactionConfig& config) {
    ImportOutcome out;
    out.gh = gathered.gh;
    ImportRun run(window, gathered, fetched, config, out);
    note_branches(run);

    if (auto r = import_prs(run); !r) return std::unexpected(r.error());
    if (!run.stopped)
        if (auto r = import_sessions(run); !r) return std::unexpected(r.error());
    const bool more = move_import_cursors(file.import, run);
    if (auto back = covered_back_to(file.import, window)) out.covered_back_to = std::move(back);

    if (auto r = save(); !r) return std::unexpected(r.error());
    log_counts(env_, "import",
               Counts{{"prs", count32(out.prs)}, {"sessions", count32(out.sessions)}});
    out.added = run.added;
    out.full = run.full;
    out.more = more || run.full;
    out.room = room_in(file);
    return out;
}

// The pull requests in the order gathered, until one is missing from what
// was fetched or the import or the inbox is full.
std::expected<void, std::string> NoteStore::import_prs(ImportRun& run) {
    const auto& fetched = run.fetched;
    for (const FoundPr& item : run.gathered.prs) {
        const std::string story_key = pr_story_key(item);
        const bool own = run.gathered.repos.contains(item.origin);
        if (in_list(file.seen, story_key) || file.skipped_keys.contains(story_key) ||
            (!own && !run.window.other_repos)) {
            ++run.prs_consumed;
            continue;
        }
        if (run.added >= kPerImport) {
            run.stopped = true;
            return {};
        }
        if ((fetched.prs.empty() && fetched.unreadable_prs.empty()) ||
            file.notes.size() >= kInboxLimit) {
            run.full = file.notes.size() >= kInboxLimit;
            run.stopped = true;
            return {};
        }
        if (fetched.unreadable_prs.contains(item.url)) {
            if (!run.first_unread_pr) run.first_unread_pr = run.prs_consumed;
            ++run.prs_consumed;
            continue;
        }
        auto found = fetched.prs.find(item.url);
        if (found == fetched.prs.end()) {
            run.stopped = true;
            return {};
        }
        if (auto r = import_pr(run, item, story_key, own, found->second); !r)
            return std::unexpected(r.error());
        ++run.prs_consumed;
    }
    return {};
}

// One fetched pull request: passed over when it is a promotion, already a
// note or on a branch the member skipped; else a note, shelved at once when
// it is upkeep.
std::expected<void, std::string> NoteStore::import_pr(ImportRun& run, const FoundPr& item,
                                                      const std::string& story_key, bool own,
                                                      const import::FetchedPr& fetched) {
    const pr::PrInfo& info = fetched.info;
    const std::string& head = fetched.head;
    const std::string id = pr::note_id(info);
    std::optional<std::string> branch_key;
    if (!head.empty()) branch_key = key_of(story_keys::branch_work_raw(item.origin, head));

    auto verdict = narrative::upkeep_of(info.title, info.body);
    if (verdict == narrative::UpkeepKind::Promotion) {
        mark_seen(id);
        mark_seen(story_key);
        if (branch_key) mark_seen(*branch_key);
        return {};
    }
    if (known(id)) {
        mark_seen(story_key);
        return {};
    }

    std::optional<std::string> tool = pr_tool(file, run, item, head, branch_key);

    auto claimed = claim_branch(branch_key, {}, info.merged_at, {key_of(id), story_key}, run.now);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) {  // the member skipped this branch's work
        mark_seen(id);
        mark_seen(story_key);
        return {};
    }

    auto [title, text] = scan::imported_pr_note(info);
    NoteMeta meta;
    meta.keys.push_back(story_key);
    for (auto& k : **claimed) meta.keys.push_back(std::move(k));
    if (branch_key) meta.work_keys.push_back(*branch_key);
    meta.project = keys::repo_name(item.origin);
    meta.source_label = "PR";
    meta.reference = "PR #" + std::to_string(item.number);
    meta.imported = true;
    meta.other_repo = !own;
    meta.tool = tool;
    const std::string occurred = info.merged_at.empty() ? rfc3339(item.closed_at) : info.merged_at;
    push(id, NoteSource::DesktopNote, title, text, run.config, std::nullopt, run.now, occurred,
         std::nullopt, std::move(meta));
    WorkNote& note = file.notes.back();
    note.written_by = narrative::pr_author(info, {}) ? WrittenBy::Agent : WrittenBy::Member;
    note.sections = narrative::sections_of(note.text);

    if (verdict == narrative::UpkeepKind::Chore) {
        if (auto r = shelve_as_upkeep(id, run.now); !r) return std::unexpected(r.error());
    } else {
        ++run.out.prs;
        ++run.added;
    }
    if (branch_key) mark_seen(*branch_key);
    mark_seen(id);
    mark_seen(story_key);
    return {};
}

// The session transcripts in the order gathered, until one is missing from
// what was fetched or the import or the inbox is full. Empty, automated and
// short sessions, and those a pull request of this import covers, are only
// marked seen.
std::expected<void, std::string> NoteStore::import_sessions(ImportRun& run) {
    const auto& gathered = run.gathered;
    const auto& fetched = run.fetched;
    for (std::size_t pos = 0; pos < gathered.files.size(); ++pos) {
        const auto& f = gathered.files[pos];
        if (known(f.key)) {
            ++run.files_consumed;
            continue;
        }
        if (fetched.empty.contains(pos)) {
            mark_seen(f.key);
            ++run.files_consumed;
            continue;
        }
        if (fetched.unreadable.contains(pos)) {
            if (!run.first_unreadable) run.first_unreadable = pos;
            ++run.files_consumed;
            continue;
        }
        auto it = fetched.sessions.find(pos);
        if (it == fetched.sessions.end()) break;
        const scan::SessionSummary& s = it->second.summary;
        bool claimed_by_pr =
            s.origin &&
            std::any_of(s.branches.begin(), s.branches.end(), [&](const std::string& b) {
                return run.pr_branches.contains({*s.origin, b});
            });
        if (s.automated || s.prompts < kImportPrompts || claimed_by_pr) {
            mark_seen(s.key);
            ++run.files_consumed;
            continue;
        }
        if (run.added >= kPerImport) break;
        if (file.notes.size() >= kInboxLimit) {
            run.full = true;
            break;
        }
        auto r = add_session_with(s, it->second.commits, run.config, run.now, true);
        if (!r) return std::unexpected(r.error());
        if (*r && find_note(**r)) {
            ++run.out.sessions;
            ++run.added;
        }
        ++run.files_consumed;
    }
    return {};
}

std::expected<import::ChatImportOutcome, std::string> NoteStore::chat_import_apply(
    const chat_export::ExportScan& scan, const redact::RedactionConfig& config, std::int64_t now) {
    import::ChatImportOutcome out;
    out.vendor = scan.vendor;
    bool at_cap = false;
    auto held = [&](const std::string& id) {
        auto same = [&](const WorkNote& n) { return n.id == id; };
        return std::any_of(file.notes.begin(), file.notes.end(), same) ||
               std::any_of(file.skipped.begin(), file.skipped.end(), same);
    };
    for (const auto& card : scan.cards) {
        if (known(card.id) || held(card.id)) continue;
        if (out.added >= kPerImport) {
            at_cap = true;
            break;
        }
        if (file.notes.size() >= kInboxLimit) {
            out.full = true;
            break;
        }
        auto [title, text] = scan::chat_note(note_card(card));
        NoteMeta meta;
        if (card.project_name) {
            auto redacted = redact::run(*card.project_name, config, nullptr, false, true);
            if (!story_text::trim(redacted.text).empty()) meta.project = std::move(redacted.text);
        }
        meta.source_label = card.vendor == chat_export::Vendor::Claude ? "Claude" : "ChatGPT";
        meta.imported = true;
        push(card.id, NoteSource::DesktopNote, title, text, config, std::nullopt, now,
             rfc3339(card.started_at), std::nullopt, std::move(meta));
        mark_seen(card.id);
        ++out.added;
    }
    if (auto r = save(); !r) return std::unexpected(r.error());
    if (file.notes.size() >= kInboxLimit && out.added < scan.eligible) out.full = true;
    out.more = at_cap || out.full || scan.cards.size() < scan.eligible;
    out.conversations = scan.conversations;
    out.short_ = scan.too_short;
    out.unreadable = scan.unreadable;
    log_counts(env_, "chat_import",
               Counts{{"added", count32(out.added)},
                      {"short", count32(scan.too_short)},
                      {"unreadable", count32(scan.unreadable)}});
    out.room = room_in(file);
    return out;
}

}  // namespace tolm::work_notes::store
