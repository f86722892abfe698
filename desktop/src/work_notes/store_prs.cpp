// Pending branch work and its pull request: which branches to ask gh
// about, and what each answer does to the store.
#include <algorithm>

#include "base/text.h"
#include "work_notes/keys.h"
#include "work_notes/narrative.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

// Upper limit of branches asked about in one round. The first two places go by recent activity,
// the rest by how long a check has been due.
constexpr std::size_t kMaxProbes = 4;
constexpr std::size_t kByActivity = 2;
// Half an hour in seconds, used both after a probe is handed out and after an answer that settles
// nothing.
constexpr std::int64_t kRecheckSecs = 1'800;
// Seven days in seconds without a new session, after which work with no usable answer is told
// alone or dropped.
constexpr std::int64_t kQuietWeek = 604'800;
// Thirty days in seconds: how far before the merge a skip of the branch may lie and still cover
// the pull request.
constexpr std::int64_t kSkipCarrySecs = 2'592'000;

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Picks the branches to ask about and moves their next check forward before anyone asks. It sorts
// indexes and not the entries, so file.pending keeps its order.
std::expected<std::vector<pr::PrProbe>, std::string> NoteStore::due_probes(std::int64_t now) {
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < file.pending.size(); ++i)
        if (file.pending[i].next_check_at <= now) due.push_back(i);
    auto& p = file.pending;
    std::stable_sort(due.begin(), due.end(), [&](std::size_t a, std::size_t b) {
        return p[a].last_seen_at > p[b].last_seen_at;
    });
    std::size_t first = std::min(due.size(), kByActivity);
    // Only the part after the two most active is sorted again, by the oldest due time. With six
    // due, the two latest seen go first, then the two that have waited longest. Without this, busy
    // branches could keep a quiet one from ever being asked about.
    std::stable_sort(due.begin() + static_cast<std::ptrdiff_t>(first), due.end(),
                     [&](std::size_t a, std::size_t b) {
                         if (p[a].next_check_at != p[b].next_check_at)
                             return p[a].next_check_at < p[b].next_check_at;
                         return p[a].last_seen_at > p[b].last_seen_at;
                     });
    if (due.size() > kMaxProbes) due.resize(kMaxProbes);
    std::vector<pr::PrProbe> probes;
    for (std::size_t i : due) {
        // Set and saved before the lookup, so a probe that never gets an answer waits half an hour
        // and isn't repeated at once.
        p[i].next_check_at = now + kRecheckSecs;
        // The probe carries the entry's key and not its index, because pending may change before
        // the answer comes back.
        probes.push_back({p[i].key, p[i].cwd, p[i].branch, p[i].first_ts, p[i].origin});
    }
    if (probes.empty()) return probes;
    if (auto r = save(); !r) return std::unexpected(r.error());
    return probes;
}

std::expected<std::vector<std::string>, std::string> Sources::apply_probes(
    std::vector<std::pair<std::string, pr::PrLookup>> lookups, std::int64_t now) {
    // Answers that arrive without a word list are dropped. The entries stay pending, and
    // due_probes has already set the time of their next check.
    if (!terms) return std::vector<std::string>{};
    auto config = terms;
    return store.apply_probes(std::move(lookups), *config, now);
}

std::expected<std::vector<std::string>, std::string> apply_probes_for(
    Sources* current, const QueueOwner& asked_for,
    std::vector<std::pair<std::string, pr::PrLookup>> lookups, std::int64_t now) {
    // The owner may have changed while gh was being asked. Answers requested for someone else must
    // not touch the current store.
    if (!current || !(current->owner == asked_for)) return std::vector<std::string>{};
    return current->apply_probes(std::move(lookups), now);
}

// Applies each answer to its pending entry and saves once at the end. It gives back the ids of new
// notes that still exist by then.
std::expected<std::vector<std::string>, std::string> NoteStore::apply_probes(
    std::vector<std::pair<std::string, pr::PrLookup>> lookups,
    const redact::RedactionConfig& config, std::int64_t now) {
    std::vector<std::string> added;
    for (auto& [key, lookup] : lookups) {
        auto it = std::find_if(file.pending.begin(), file.pending.end(),
                               [&](const PendingWork& w) { return w.key == key; });
        // The entry may have gone since the probe was handed out, for instance through the limit
        // in defer_session.
        if (it == file.pending.end()) continue;
        auto index = static_cast<std::size_t>(it - file.pending.begin());
        std::int64_t age = now - it->last_seen_at;
        // A skip by the member outranks any answer, even a merged pull request.
        if (it->branch_key && file.skipped_keys.contains(*it->branch_key)) {
            file.pending.erase(it);
            continue;
        }
        if (std::holds_alternative<pr::Open>(lookup)) {
            it->next_check_at = now + kRecheckSecs;
        } else if (std::holds_alternative<pr::Closed>(lookup)) {
            file.pending.erase(it);
        } else if (auto* merged = std::get_if<pr::MergedPr>(&lookup)) {
            // The helpers take the index because they erase the entry themselves. The iterator
            // must not be used once they return.
            if (auto r = apply_merged(index, merged->pr, config, now, added); !r)
                return std::unexpected(r.error());
        } else {
            // NotFound and the remaining answers end here. Up to and including 604,800 seconds
            // since the last session the branch just waits; after that it becomes a note of its
            // own or goes.
            if (age <= kQuietWeek) {
                it->next_check_at = now + kRecheckSecs;
            } else if (!worth_telling_alone(*it)) {
                file.pending.erase(it);
            } else if (auto r = tell_alone(index, std::holds_alternative<pr::NotFound>(lookup),
                                           config, now, added);
                       !r) {
                return std::unexpected(r.error());
            }
        }
    }
    // A merged answer later in the batch can claim a note that tell_alone added earlier in it, so
    // ids whose note is gone are taken out.
    std::erase_if(added, [&](const std::string& id) { return !find_note(id); });
    if (auto r = save(); !r) return std::unexpected(r.error());
    return added;
}

// Turns pending work into a note without a merged pull request. It doesn't save on success, since
// apply_probes does that after the batch.
std::expected<void, std::string> NoteStore::tell_alone(std::size_t index, bool not_found,
                                                       const redact::RedactionConfig& config,
                                                       std::int64_t now,
                                                       std::vector<std::string>& added) {
    auto upkeep = narrative::commits_upkeep(file.pending[index].commits);
    // Room is sought before the entry is moved out, so when there is none it stays whole and is
    // tried again in half an hour.
    if (!upkeep) {
        auto room = make_room(now);
        if (!room) return std::unexpected(room.error());
        if (!*room) {
            file.pending[index].next_check_at = now + kRecheckSecs;
            return {};
        }
    }
    PendingWork work = std::move(file.pending[index]);
    file.pending.erase(file.pending.begin() + static_cast<std::ptrdiff_t>(index));
    // True only for a NotFound answer on work whose origin has a GitHub slug. Any other answer
    // leaves it false, since it doesn't show that there is no pull request.
    bool flag = not_found && work.origin && keys::github_slug(*work.origin);
    auto [title, text] = narrative::unmerged_narrative(work, flag).render(2000);
    std::string occurred = work.last_ts ? *work.last_ts : rfc3339(now);
    NoteMeta meta;
    if (work.branch_key) meta.keys.push_back(*work.branch_key);
    if (work.origin) {
        meta.work_keys.push_back(key_of(story_keys::branch_work_raw(*work.origin, work.branch)));
        meta.project = keys::repo_name(*work.origin);
    }
    // These keys, with the work key above, let claim_branch find this note if the pull request is
    // merged later.
    meta.session_keys = session_keys(work);
    meta.source_label = work.tool;
    meta.tool = work.tool;
    const std::string id = free_id(work.key);
    push(id, NoteSource::DesktopNote, title, text, config, work.cwd, now, occurred, std::nullopt,
         std::move(meta));
    WorkNote& note = file.notes.back();
    note.sections = narrative::sections_of(note.text);
    note.written_by = WrittenBy::Member;
    if (!upkeep) {
        added.push_back(id);
        return {};
    }
    return shelve_as_upkeep(id, now);
}

// The work key stays the same each time the member comes back to a branch in
// the same folder, so an earlier stint's note can still hold it; a note that
// shared its id would be sent, skipped or deleted along with the other. Once
// that note is gone its id stays taken too: the service names notes by id
// and would answer a second one under it as a duplicate of the first.
std::string NoteStore::free_id(const std::string& key) const {
    auto taken = [&](const std::string& id) {
        auto same = [&](const WorkNote& n) { return n.id == id; };
        // Notes and skipped notes are compared by plain id, seen entries by the salted key.
        return std::any_of(file.notes.begin(), file.notes.end(), same) ||
               std::any_of(file.skipped.begin(), file.skipped.end(), same) ||
               contains(file.seen, key_of(id));
    };
    if (!taken(key)) return key;
    // Numbering starts at 2, so a taken key k gives k-2, then k-3. Finitely many ids are taken, so
    // the loop ends.
    for (std::size_t n = 2;; ++n) {
        std::string id = key + "-" + std::to_string(n);
        if (!taken(id)) return id;
    }
}

// Settles a merged pull request in a fixed order: already known, promotion, claim of the branch's
// earlier notes, room, new note. The index must name a live entry, and it stays valid until finish
// runs.
std::expected<void, std::string> NoteStore::apply_merged(std::size_t index, const pr::PrInfo& pr,
                                                         const redact::RedactionConfig& config,
                                                         std::int64_t now,
                                                         std::vector<std::string>& added) {
    const std::string id = pr::note_id(pr);
    auto from_url = story_keys::pr_from_url(pr.url);
    std::optional<std::string> story_key;
    if (from_url)
        story_key = key_of("pr:" + from_url->origin + "#" + std::to_string(from_url->number));
    // The repository named in the pull request's address comes before the one noted with the
    // pending work. With neither, there is no work key and no project.
    std::optional<std::string> origin =
        from_url ? std::optional(from_url->origin) : file.pending[index].origin;
    std::optional<std::string> work_key;
    if (origin) work_key = key_of(story_keys::branch_work_raw(*origin, file.pending[index].branch));
    std::optional<std::string> project;
    if (origin) project = keys::repo_name(*origin);

    // Takes the entry out of pending and marks its sessions told. It may run once per call,
    // because afterwards the index names another entry or none. With mark_keys the note id, the
    // story and the branch work are marked seen as well.
    auto finish = [&](bool mark_keys) {
        PendingWork work = std::move(file.pending[index]);
        file.pending.erase(file.pending.begin() + static_cast<std::ptrdiff_t>(index));
        mark_told(work);
        if (mark_keys) {
            mark_seen(id);
            if (story_key) mark_seen(*story_key);
            if (work_key) mark_seen(*work_key);
        }
        return work;
    };

    bool is_known =
        known(id) ||
        (story_key && (contains(file.seen, *story_key) || file.skipped_keys.contains(*story_key)));
    if (is_known) {
        // The pull request already has its story, so no second note is made. Notes holding its key
        // get the merge details, while a reference or project they already have is kept.
        if (story_key)
            for (auto& n : file.notes) {
                if (!contains(n.keys, *story_key)) continue;
                n.merged = Merged{pr.base_ref_name, pr.merged_at};
                if (!n.reference) n.reference = "PR #" + std::to_string(pr.number);
                if (!n.project) n.project = project;
            }
        finish(false);
        return {};
    }
    auto upkeep = narrative::upkeep_of(pr.title, pr.body);
    if (upkeep == narrative::UpkeepKind::Promotion) {
        finish(true);
        log_counts(env_, "pr_promotion", Counts{{"notes", 1}});
        return {};
    }
    // The id's key must come first: claim_branch leaves element 0 out when it marks keys seen, and
    // the id is marked here instead.
    std::vector<std::string> claim_keys = {key_of(id)};
    if (story_key) claim_keys.push_back(*story_key);
    auto claimed =
        claim_branch(work_key, session_keys(file.pending[index]), pr.merged_at, claim_keys, now);
    if (!claimed) return std::unexpected(claimed.error());
    // Empty means that an earlier skip covers this pull request. The pending work ends without a
    // note.
    if (!*claimed) {
        finish(false);
        mark_seen(id);
        return {};
    }
    // Notes the claim removed are not lost: the pull-request note takes their
    // place, so room is made only when the claim took none.
    if (!upkeep && (*claimed)->empty()) {
        auto room = make_room(now);
        if (!room) return std::unexpected(room.error());
        if (!*room) {
            // Nothing has been removed or marked at this point, so the same answer can be handled
            // afresh after the next probe.
            file.pending[index].next_check_at = now + kRecheckSecs;
            return {};
        }
    }
    // Runs after the last early return, since from here on the entry is gone and the keys are
    // marked.
    PendingWork work = finish(true);
    auto [title, text] = scan::work_note(work, pr);
    std::string occurred = pr.merged_at.empty() ? rfc3339(now) : pr.merged_at;
    NoteMeta meta;
    if (work.branch_key) meta.keys.push_back(*work.branch_key);
    if (story_key) meta.keys.push_back(*story_key);
    // The new note inherits the keys of the notes it replaces, so lookups by those keys lead to
    // it.
    for (auto& k : **claimed) meta.keys.push_back(std::move(k));
    if (work_key) meta.work_keys.push_back(*work_key);
    meta.project = project;
    meta.source_label = "PR";
    meta.reference = "PR #" + std::to_string(pr.number);
    meta.merged = Merged{pr.base_ref_name, pr.merged_at};
    meta.tool = work.tool;
    push(id, NoteSource::DesktopNote, title, text, config, work.cwd, now, occurred, std::nullopt,
         std::move(meta));
    WorkNote& note = file.notes.back();
    note.sections = narrative::sections_of(note.text);
    note.written_by = narrative::pr_author(pr, work.commits) ? WrittenBy::Agent : WrittenBy::Member;
    if (!upkeep) {
        added.push_back(id);
        return {};
    }
    return shelve_as_upkeep(id, now);
}

// Clears the way for a pull request's note. Empty means a skip carries over and no note should be
// made; otherwise the list holds the keys of the removed notes, and is empty itself when none
// matched.
std::expected<std::optional<std::vector<std::string>>, std::string> NoteStore::claim_branch(
    const std::optional<std::string>& branch_work_key,
    const std::vector<std::string>& keys_of_sessions, std::string_view merged_at,
    const std::vector<std::string>& claim_keys, std::int64_t now) {
    if (!branch_work_key && keys_of_sessions.empty()) return std::vector<std::string>{};
    auto parsed = pr::parse_rfc3339(story_text::trim(merged_at));
    // An unreadable merge time counts as now, which measures the thirty days from the present.
    std::int64_t merged = parsed ? parsed->secs : now;
    auto all_given = [&](const std::vector<std::string>& ks) {
        return std::all_of(ks.begin(), ks.end(),
                           [&](const std::string& k) { return contains(keys_of_sessions, k); });
    };
    bool carried = false;
    if (branch_work_key) {
        auto it = file.skipped_keys.find(*branch_work_key);
        // With a merge at 10,000,000, a skip at 7,408,000 still carries and one at 7,407,999 does
        // not. A skip later than the merge carries too.
        carried = it != file.skipped_keys.end() && it->second >= merged - kSkipCarrySecs;
    }
    carried =
        carried || std::any_of(file.skipped.begin(), file.skipped.end(), [&](const WorkNote& n) {
            // all_of is true for an empty list, so without the first test a note with no session
            // keys would match every pull request. All of a note's sessions must be given: one
            // from a and b isn't covered by a alone.
            return !n.session_keys.empty() && all_given(n.session_keys);
        });
    if (carried) {
        // The journal is written before the store changes, so a failed write leaves the keys
        // untouched.
        if (auto r = journal(JournalKind::Skip, now, claim_keys); !r)
            return std::unexpected(r.error());
        for (const auto& k : claim_keys) file.skipped_keys[k] = now;
        for (std::size_t i = 1; i < claim_keys.size(); ++i) mark_seen(claim_keys[i]);
        log_counts(env_, "pr_skip_carried", Counts{{"notes", 1}});
        return std::nullopt;
    }
    std::vector<std::string> out;
    // Runs from the back, so that erasing a note doesn't move those still to be visited.
    for (std::size_t i = file.notes.size(); i-- > 0;) {
        const WorkNote& n = file.notes[i];
        bool claimed =
            !n.reference && !n.ticked &&
            ((branch_work_key && contains(n.work_keys, *branch_work_key)) ||
             (!n.session_keys.empty() && !keys_of_sessions.empty() && all_given(n.session_keys)));
        if (!claimed) continue;
        // Copied before the erase, after which n no longer refers to this note.
        auto ks = note_keys(n);
        if (auto r = journal(JournalKind::Gone, now, {ks.front()}); !r)
            return std::unexpected(r.error());
        file.notes.erase(file.notes.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.end(), ks.begin(), ks.end());
    }
    return out;
}

}  // namespace tolm::work_notes::store
