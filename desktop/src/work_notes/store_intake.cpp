// Session intake: recent transcripts into notes, or into pending branch
// work that waits for its pull request.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "work_notes/keys.h"
#include "work_notes/narrative.h"
#include "work_notes/signals.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

// Seven days in seconds. session_files uses it as the cutoff when listing, and read_scanned tests
// it again against a fresh stat.
constexpr std::int64_t kWindowSecs = 604'800;
// Twenty minutes in seconds. A transcript written to more recently than this is passed over, since
// its session may still be going on.
constexpr std::int64_t kQuietSecs = 1'200;
// Applies twice in session_files: to what each root is asked for, and then to both roots together.
constexpr std::size_t kMaxFiles = 2'000;
constexpr std::size_t kMaxPending = 200;
constexpr std::size_t kPendingAsks = 6;
constexpr std::size_t kPendingCommits = 5;
// Tested with "less than", so five prompts are enough. add_session_with applies it to one session,
// worth_telling_alone to the sum over a branch's sessions.
constexpr std::uint32_t kPromptThreshold = 5;

bool has_work_branch(const scan::SessionSummary& s) {
    return std::any_of(s.branches.begin(), s.branches.end(),
                       [](const std::string& b) { return story_keys::is_work_branch(b); });
}

// A session that waits for its pull request. The test for cwd matters to the caller: defer_session
// dereferences s.cwd without looking.
bool deferred(const scan::SessionSummary& s, bool gh_found) {
    return gh_found && s.cwd && !s.branches.empty() && has_work_branch(s);
}

// The date part of the first timestamp, empty when it cannot be cut there.
std::string session_day(const std::optional<std::string>& first_ts) {
    if (!first_ts || first_ts->size() < 10) return {};
    // A byte of the form 10xxxxxx at index 10 continues a UTF-8 character, so cutting there would
    // split it. A string of exactly ten bytes has no such index and skips the test.
    if (first_ts->size() > 10 && (static_cast<unsigned char>((*first_ts)[10]) & 0xC0) == 0x80)
        return {};
    return first_ts->substr(0, 10);
}

// With origin o, branch b and day d the text is "branch:o|b|d". The day makes a branch picked up
// again on another day a different key, while branch_work_raw gives a key without the day.
// add_session_with and defer_session must build it alike, because both look the result up in
// skipped_keys.
std::string branch_text(const std::string& origin, const std::string& branch,
                        const std::string& day) {
    return "branch:" + origin + "|" + branch + "|" + day;
}

// Missing and unreadable timestamps both come back empty, so keep_bound can treat them the same
// way.
std::optional<std::int64_t> instant(const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    auto r = pr::parse_rfc3339(story_text::trim(*t));
    if (!r) return std::nullopt;
    return r->secs;
}

// Keeps the earlier (or later) of two timestamps; an unreadable one loses,
// neither readable: the session's wins; equal: the stored one stays.
void keep_bound(std::optional<std::string>& stored, const std::optional<std::string>& session,
                bool earlier) {
    if (!session) return;
    if (!stored) {
        stored = session;
        return;
    }
    // The comparison is on parsed seconds and not on the strings, because one instant can be
    // written with different offsets.
    auto a = instant(stored), b = instant(session);
    if (!a && !b) {
        stored = session;
    } else if (!a) {
        stored = session;
    } else if (b && (earlier ? *b < *a : *b > *a)) {
        stored = session;
    }
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Ids of notes sit in seen as plain text, other entries as salted keys, so the text is tried in
// both forms. A skipped key counts as known too.
bool KnownSnapshot::known(std::string_view text) const {
    if (seen.contains(std::string(text))) return true;
    std::string k = story_keys::keyed(salt, text);
    return seen.contains(k) || skipped_keys.contains(k);
}

// Copies what known() needs, so transcripts can be read without touching the store. Later changes
// to the store don't show here, which is why add_session_with and defer_session ask known again.
KnownSnapshot NoteStore::known_snapshot() const {
    KnownSnapshot snap;
    snap.seen.insert(file.seen.begin(), file.seen.end());
    for (const auto& n : file.notes) snap.seen.insert(n.id);
    for (const auto& n : file.skipped) snap.seen.insert(n.id);
    // The time of the skip is left out, as the snapshot only answers whether a key is there.
    for (const auto& [k, when] : file.skipped_keys) snap.skipped_keys.insert(k);
    snap.salt = salt;
    return snap;
}

// Redacts, trims and appends one note. It neither looks for duplicates or room nor saves, so
// callers settle those themselves. The note goes to the end of file.notes, and callers rely on
// that when they take file.notes.back() right afterwards.
void NoteStore::push(const std::string& id, NoteSource source, std::string_view title,
                     std::string_view text, const redact::RedactionConfig& config,
                     const std::optional<std::string>& cwd, std::int64_t now,
                     const std::string& occurred_at, const std::optional<std::string>& seed_file,
                     NoteMeta meta) {
    std::optional<fs::path> folder;
    if (cwd) folder = fs::path(*cwd);
    // Points into folder, which therefore has to live until both redaction runs are done.
    const fs::path* where = folder ? &*folder : nullptr;
    auto t = redact::run(title, config, where, false, true);
    auto x = redact::run(text, config, where, false, true);
    Counts counts = t.counts;
    // Title and text are redacted apart and their counts added per category: 1 in the title and 2
    // in the text give 3.
    for (const auto& [category, n] : x.counts) counts[category] += n;
    log_counts(env_, "note_redacted", counts);
    // Trimming comes after redaction, because a cut made first could leave half a term that the
    // word list no longer matches. The counts above cover the whole text, including what is
    // trimmed here.
    fit(x.text, x.spans, source == NoteSource::McpSeed ? 4200 : 2000);

    WorkNote n;
    n.id = id;
    n.source = source;
    n.title = scan::clip(t.text, 160);
    n.text = std::move(x.text);
    n.eye = std::move(x.spans);
    n.summary = std::move(counts);
    n.occurred_at = occurred_at;
    n.created_at = now;
    n.seed_file = seed_file;
    n.keys = std::move(meta.keys);
    n.work_keys = std::move(meta.work_keys);
    n.session_keys = std::move(meta.session_keys);
    n.project = std::move(meta.project);
    n.source_label = std::move(meta.source_label);
    n.reference = std::move(meta.reference);
    n.merged = std::move(meta.merged);
    n.tool = std::move(meta.tool);
    n.imported = meta.imported;
    n.other_repo = meta.other_repo;
    file.notes.push_back(std::move(n));
}

// Gives back an id only when a new note stays among the notes. Empty stands for the other outcomes
// that are not errors: already known, too short, skipped earlier, no room, or shelved as upkeep.
std::expected<std::optional<std::string>, std::string> NoteStore::add_session_with(
    const scan::SessionSummary& s, const std::vector<std::string>& commits,
    const redact::RedactionConfig& config, std::int64_t now, bool imported) {
    using Result = std::expected<std::optional<std::string>, std::string>;
    // For sessions that will not become a note. Marking them seen keeps later scans from reading
    // the same transcript again.
    auto mark_and_save = [&]() -> Result {
        mark_seen(s.key);
        if (auto r = save(); !r) return std::unexpected(r.error());
        return std::nullopt;
    };
    if (known(s.key)) return std::nullopt;
    auto upkeep = narrative::commits_upkeep(commits);
    // Only promotions are dropped here. Other kinds of upkeep still become a note, which is
    // shelved at the end.
    if (s.prompts < kPromptThreshold || upkeep == narrative::UpkeepKind::Promotion)
        return mark_and_save();

    NoteMeta meta;
    if (s.origin) {
        std::string day = session_day(s.first_ts);
        // Each work branch adds two keys, one with the day and one without. The first finds a skip
        // of that day's work, the second finds work already told, such as a branch whose merged
        // pull request apply_merged has marked seen.
        for (const auto& b : s.branches) {
            if (!story_keys::is_work_branch(b)) continue;
            meta.keys.push_back(key_of(branch_text(*s.origin, b, day)));
            meta.work_keys.push_back(key_of(story_keys::branch_work_raw(*s.origin, b)));
        }
        meta.project = keys::repo_name(*s.origin);
    }
    bool skipped =
        std::any_of(meta.keys.begin(), meta.keys.end(),
                    [&](const std::string& k) { return file.skipped_keys.contains(k); }) ||
        std::any_of(meta.work_keys.begin(), meta.work_keys.end(),
                    [&](const std::string& k) { return contains(file.seen, k); });
    // One matching branch is enough to drop the whole session, even when it touched other branches
    // as well.
    if (skipped) return mark_and_save();

    // Both refusals for lack of room return before mark_seen, so the session can be offered again
    // later. An imported session never calls make_room: with 199 notes it goes in, with 200 it
    // does not.
    if (!upkeep) {
        if (imported) {
            if (file.notes.size() >= 200) return std::nullopt;
        } else {
            auto room = make_room(now);
            if (!room) return std::unexpected(room.error());
            if (!*room) return std::nullopt;
        }
    }
    mark_seen(s.key);
    auto [title, text] = narrative::session_narrative(s, commits).render(2000);
    std::string occurred = s.last_ts ? *s.last_ts : rfc3339(now);
    meta.source_label = s.tool;
    meta.tool = s.tool;
    meta.imported = imported;
    push(s.key, NoteSource::DesktopNote, title, text, config, s.cwd, now, occurred, std::nullopt,
         std::move(meta));
    WorkNote& note = file.notes.back();
    // Taken from the stored text, which is already redacted and trimmed, and not from the raw
    // narrative still held in text.
    note.sections = narrative::sections_of(note.text);
    note.written_by = s.last_reply ? WrittenBy::Agent : WrittenBy::Member;

    if (!upkeep) {
        if (auto r = save(); !r) return std::unexpected(r.error());
        return s.key;
    }
    // Empty is returned although a note was made, so the caller doesn't report an upkeep note as
    // added.
    if (auto r = shelve_as_upkeep(s.key, now); !r) return std::unexpected(r.error());
    return std::nullopt;
}

// One key per transcript file. worth_telling_alone looks for the same "told:" form in file.seen,
// so the prefix has to match there.
std::vector<std::string> NoteStore::session_keys(const PendingWork& work) const {
    std::vector<std::string> out;
    for (const auto& [file_key, prompts] : work.session_prompts)
        out.push_back(key_of("told:" + file_key));
    return out;
}

// Decides whether pending work deserves a note without a merged pull request. Sessions count
// together: 2 and 3 prompts reach the threshold of 5. At least one of them must not have been told
// yet.
bool NoteStore::worth_telling_alone(const PendingWork& work) const {
    if (work.session_prompts.empty()) return false;
    std::uint64_t sum = 0;
    for (const auto& [k, n] : work.session_prompts) sum += n;
    if (sum < kPromptThreshold) return false;
    if (narrative::commits_upkeep(work.commits) == narrative::UpkeepKind::Promotion) return false;
    for (const auto& [file_key, n] : work.session_prompts)
        if (!contains(file.seen, key_of("told:" + file_key))) return true;
    return false;
}

// Adds the session to the pending entry of each of its work branches, creating entries where
// needed. Requires s.cwd, which deferred() has checked. A session without prompts is only marked
// seen.
std::expected<void, std::string> NoteStore::defer_session(const scan::SessionSummary& s,
                                                          const std::vector<std::string>& commits,
                                                          const redact::RedactionConfig& config,
                                                          std::int64_t now) {
    if (known(s.key)) return {};
    mark_seen(s.key);
    if (s.prompts == 0) return save();
    std::optional<fs::path> folder;
    if (s.cwd) folder = fs::path(*s.cwd);
    const fs::path* where = folder ? &*folder : nullptr;
    // Asks and commit subjects are redacted before they enter file.pending, since save follows.
    // The duplicate checks below therefore compare redacted text with redacted text.
    auto redacted = [&](const std::string& t) {
        return redact::run(t, config, where, false, true).text;
    };
    std::vector<std::string> subjects;
    for (const auto& c : commits) subjects.push_back(redacted(c));
    std::string day = session_day(s.first_ts);
    std::string file_key = scan::session_file_key(s.key);

    std::vector<std::string> work_branches;
    for (const auto& b : s.branches)
        if (story_keys::is_work_branch(b)) work_branches.push_back(b);
    for (const auto& branch : work_branches) {
        std::vector<std::string> asks;
        // An ask without a branch is taken only when the session has a single work branch. With
        // two, nothing tells which one it belongs to, so it is left out of both.
        for (const auto& [on, text] : s.asks)
            if ((on && *on == branch) || (!on && work_branches.size() == 1))
                asks.push_back(redacted(text));
        std::string key = scan::work_key(*s.cwd, branch);
        auto it = std::find_if(file.pending.begin(), file.pending.end(),
                               [&](const PendingWork& w) { return w.key == key; });
        if (it != file.pending.end()) {
            // Replaces the count and does not add to it: a transcript read at 3 prompts and again
            // at 7 counts 7, not 10.
            it->session_prompts[file_key] = s.prompts;
            keep_bound(it->first_ts, s.first_ts, true);
            keep_bound(it->last_ts, s.last_ts, false);
            it->last_seen_at = now;
            // The earliest asks win. Once six are held, later ones are dropped, and repeats don't
            // use up a place.
            for (const auto& a : asks)
                if (it->asks.size() < kPendingAsks && !contains(it->asks, a)) it->asks.push_back(a);
            for (const auto& c : subjects)
                if (it->commits.size() < kPendingCommits && !contains(it->commits, c))
                    it->commits.push_back(c);
            continue;
        }
        std::optional<std::string> branch_key;
        if (s.origin) {
            branch_key = key_of(branch_text(*s.origin, branch, day));
            // Only a new entry is tested here. For an existing one, apply_probes makes the same
            // test when an answer arrives.
            if (file.skipped_keys.contains(*branch_key)) continue;
        }
        PendingWork w;
        w.key = key;
        w.cwd = *s.cwd;
        w.branch = branch;
        w.tool = s.tool;
        w.asks.assign(asks.begin(), asks.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(asks.size(), kPendingAsks)));
        w.commits.assign(subjects.begin(),
                         subjects.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(subjects.size(), kPendingCommits)));
        w.first_ts = s.first_ts;
        w.last_ts = s.last_ts;
        w.origin = s.origin;
        w.branch_key = branch_key;
        w.session_prompts[file_key] = s.prompts;
        w.last_seen_at = now;
        // Makes the branch due at once, as due_probes takes entries whose time is not later than
        // now.
        w.next_check_at = now;
        file.pending.push_back(std::move(w));
    }
    // Beyond the limit the entries seen longest ago go: of 203, the three with the oldest
    // last_seen_at. Below it the order is left alone.
    if (file.pending.size() > kMaxPending) {
        std::stable_sort(file.pending.begin(), file.pending.end(),
                         [](const PendingWork& a, const PendingWork& b) {
                             return a.last_seen_at > b.last_seen_at;
                         });
        file.pending.resize(kMaxPending);
    }
    return save();
}

// Lists recent transcripts of both tools, newest first, each with its tool's label. Without a home
// folder the list is empty.
std::vector<std::pair<std::string, fs::path>> session_files(std::int64_t now) {
    auto home = story_seeds::home_dir();
    if (!home) return {};
    std::int64_t since = now - kWindowSecs;
    struct Entry {
        std::int64_t mtime;
        std::string label;
        fs::path path;
    };
    std::vector<Entry> all;
    const std::pair<std::string, fs::path> roots[] = {
        {"Claude Code", *home / ".claude" / "projects"},
        {"Codex", *home / ".codex" / "sessions"},
    };
    for (const auto& [label, root] : roots)
        for (auto& [mtime, path] : signals::recent_jsonl_timed(root, since, kMaxFiles))
            all.push_back({mtime, label, std::move(path)});
    // The roots can bring up to 2,000 files each, so the newest are picked from the merged list.
    // Sorting first keeps one tool from crowding out newer files of the other.
    std::stable_sort(all.begin(), all.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    if (all.size() > kMaxFiles) all.resize(kMaxFiles);
    std::vector<std::pair<std::string, fs::path>> out;
    for (auto& e : all) out.emplace_back(std::move(e.label), std::move(e.path));
    return out;
}

// Does the slow part, reading files and asking git, against the snapshot alone. What it finds
// reaches the store through apply_scanned.
std::vector<ScannedSession> read_scanned(const std::vector<std::pair<std::string, fs::path>>& files,
                                         std::int64_t now, bool gh_found,
                                         const KnownSnapshot& snapshot, keys::Git& git) {
    now = std::max<std::int64_t>(now, 0);
    // Remembers the origin per folder, also when there is none, so git is asked once for a folder
    // however many sessions ran in it.
    std::map<std::string, std::optional<std::string>> origins;
    std::vector<ScannedSession> out;
    for (const auto& [label, path] : files) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        std::int64_t mtime = st.st_mtim.tv_sec;
        // A file dated in the future is skipped first, so the differences are never negative. Ages
        // of exactly 1,200 and 604,800 seconds both pass.
        if (mtime > now || now - mtime < kQuietSecs || now - mtime > kWindowSecs) continue;
        // The key is built from path and size, so this test needs no read of the transcript, and a
        // file that has grown is looked up under its new size.
        if (snapshot.known(scan::session_key(path, static_cast<std::uint64_t>(st.st_size))))
            continue;
        auto summary = scan::read_session(path, label);
        if (!summary) continue;
        ScannedSession scanned{std::move(*summary), {}};
        auto& s = scanned.summary;
        if (!s.automated) {
            // One prompt is enough for a session that will be deferred, because its prompts are
            // summed with those of the branch's other sessions. Below the threshold git isn't
            // asked, but the session is still handed on so that it gets marked seen.
            std::uint32_t threshold = gh_found && s.cwd && !s.branches.empty() && has_work_branch(s)
                                          ? 1
                                          : kPromptThreshold;
            if (s.prompts >= threshold) {
                if (s.cwd) {
                    auto it = origins.find(*s.cwd);
                    if (it == origins.end()) {
                        std::optional<std::string> origin;
                        if (auto raw = keys::raw_origin_of(git, *s.cwd))
                            origin = story_keys::normalise_origin(*raw);
                        it = origins.emplace(*s.cwd, origin).first;
                    }
                    s.origin = it->second;
                }
                scanned.commits = keys::session_commits(git, s);
            }
        }
        out.push_back(std::move(scanned));
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> apply_scanned(
    Sources& sources, std::vector<ScannedSession> scanned, std::int64_t now, bool gh_found) {
    // Without the word list nothing can be redacted, so nothing is taken in. The sessions stay
    // unmarked and a later scan can bring them again.
    if (!sources.terms) return std::vector<std::string>{};
    auto terms = sources.terms;
    std::vector<std::string> added;
    NoteStore& store = sources.store;
    for (auto& one : scanned) {
        const auto& s = one.summary;
        if (s.automated) {
            store.mark_seen(s.key);
            continue;
        }
        // gh_found should be the value read_scanned was given, since that one decided which
        // threshold applied and so which sessions carry commits.
        if (!deferred(s, gh_found)) {
            auto id = store.add_session_with(s, one.commits, *terms, now, false);
            if (!id) return std::unexpected(id.error());
            if (*id) added.push_back(**id);
        } else if (auto r = store.defer_session(s, one.commits, *terms, now); !r) {
            return std::unexpected(r.error());
        }
    }
    return added;
}

// The most frequent label. A tie goes to "Claude Code" if it is among the leaders, otherwise to
// the first in alphabetical order, because the map is sorted. One "Codex" and one "Claude Code"
// give "Claude Code"; two against one give "Codex".
std::optional<std::string> majority_tool(const std::vector<std::string>& labels) {
    std::map<std::string, std::size_t> counts;
    for (const auto& l : labels) ++counts[l];
    if (counts.empty()) return std::nullopt;
    std::size_t top = 0;
    for (const auto& [l, n] : counts) top = std::max(top, n);
    if (counts.contains("Claude Code") && counts["Claude Code"] == top) return "Claude Code";
    for (const auto& [l, n] : counts)
        if (n == top) return l;
    return std::nullopt;
}

}  // namespace tolm::work_notes::store
