// The note actions of the store: expiry and room, ticking and confirming,
// the upload payload, skipping and restoring, and the reading marks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/fsutil.h"
#include "base/text.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

constexpr std::int64_t kInboxAge = 1'209'600;        // 14 days
constexpr std::int64_t kShelfAge = 2'592'000;        // 30 days
constexpr std::int64_t kSkippedKeyAge = 31'536'000;  // 365 days
constexpr std::int64_t kJournalLineAge = 31'536'001;
constexpr std::int64_t kQueueFileAge = 1'209'600;

const char kGone[] = "That note is gone.";

// now - then without overflow, whatever a file holds.
__int128 age(std::int64_t now, std::int64_t then) {
    return static_cast<__int128>(now) - static_cast<__int128>(then);
}

bool has_marker(std::string_view s) { return s.find(kBlockMarker) != std::string_view::npos; }

bool has_marker(const WorkNote& n) { return has_marker(n.title) || has_marker(n.text); }

void add_counts(Counts& into, const Counts& add) {
    for (const auto& [k, v] : add) {
        auto& slot = into[k];
        slot = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t{slot} + v, std::numeric_limits<std::uint32_t>::max()));
    }
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

redact::Redacted check_run(std::string_view text, const redact::RedactionConfig& config) {
    return redact::run(text, config, nullptr, true, true);
}

}  // namespace

// ---- Reading marks and the seen list ----

std::vector<std::string> NoteStore::note_keys(const WorkNote& note) const {
    std::vector<std::string> out;
    out.reserve(1 + note.keys.size() + note.work_keys.size());
    out.push_back(key_of(note.id));
    auto usable = [](const std::string& k) {
        return !k.empty() && k.find_first_of("\n ,") == std::string::npos;
    };
    for (const auto& k : note.keys)
        if (usable(k)) out.push_back(k);
    for (const auto& k : note.work_keys)
        if (usable(k)) out.push_back(k);
    return out;
}

bool NoteStore::known(std::string_view key) const {
    if (contains(file.seen, key)) return true;
    const std::string k = key_of(key);
    return contains(file.seen, k) || file.skipped_keys.contains(k);
}

void NoteStore::mark_seen(const std::string& key) {
    if (contains(file.seen, key)) return;
    file.seen.push_back(key);
    if (file.seen.size() > kSeenLimit)
        file.seen.erase(file.seen.begin(), file.seen.begin() + static_cast<std::ptrdiff_t>(
                                                                   file.seen.size() - kSeenLimit));
}

void NoteStore::mark_told(const PendingWork& work) {
    for (const auto& [session_file_key, prompts] : work.session_prompts) {
        (void)prompts;
        mark_seen(key_of("told:" + session_file_key));
    }
}

std::expected<std::size_t, std::string> NoteStore::mark_previewed(
    const std::vector<std::string>& ids, std::int64_t now) {
    const std::string when = rfc3339(now);
    std::size_t count = 0;
    for (auto& n : file.notes) {
        if (!n.previewed_at && contains(ids, n.id)) {
            n.previewed_at = when;
            ++count;
        }
    }
    if (count > 0) {
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    return count;
}

std::expected<std::vector<std::string>, std::string> NoteStore::mark_read(
    const std::vector<StoryReadItem>& items, std::int64_t now) {
    std::vector<std::string> read;
    for (const auto& item : items) {
        WorkNote* n = find_note(item.id);
        if (!n) continue;
        if (text_hash(n->title, n->text) != item.hash) continue;
        if (!n->previewed_hash || *n->previewed_hash != item.hash) {
            n->previewed_hash = item.hash;
            n->previewed_at = rfc3339(now);
        }
        read.push_back(item.id);
    }
    if (!read.empty()) {
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    return read;
}

// ---- The Skipped shelf ----

std::expected<std::vector<std::string>, std::string> NoteStore::skip(
    const std::vector<std::string>& ids, std::int64_t now,
    const std::optional<fs::path>& queue_dir) {
    std::vector<std::string> seeds;
    for (const auto& n : file.notes)
        if (n.seed_file && contains(ids, n.id)) seeds.push_back(*n.seed_file);
    if (auto r = remove_seed_files(queue_dir, seeds); !r)
        return std::unexpected("Couldn't delete the seed on this computer: " + r.error());

    std::vector<std::string> moved;
    for (const auto& id : ids) {
        auto it = std::find_if(file.notes.begin(), file.notes.end(),
                               [&](const WorkNote& n) { return n.id == id; });
        if (it == file.notes.end()) continue;
        const auto keys = note_keys(*it);
        if (auto r = journal(JournalKind::Skip, now, keys); !r) return std::unexpected(r.error());
        WorkNote n = std::move(*it);
        file.notes.erase(it);
        n.ticked = false;
        n.ticked_at.reset();
        n.seed_file.reset();
        n.skipped_at = now;
        for (const auto& k : keys) file.skipped_keys[k] = now;
        file.skipped.push_back(std::move(n));
        moved.push_back(id);
    }
    if (!moved.empty()) {
        log_counts(env_, "skip", {{"notes", static_cast<std::uint32_t>(moved.size())}});
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    return moved;
}

std::expected<std::vector<std::string>, std::string> NoteStore::unskip_many(
    const std::vector<std::string>& ids, std::int64_t now) {
    std::vector<std::string> cleared;
    for (const auto& id : ids) {
        auto it = std::find_if(file.skipped.begin(), file.skipped.end(),
                               [&](const WorkNote& n) { return n.id == id; });
        if (it == file.skipped.end()) {
            cleared.push_back(id);
            continue;
        }
        const auto keys = note_keys(*it);
        if (auto r = journal(JournalKind::Unskip, now, keys); !r) return std::unexpected(r.error());
        WorkNote n = std::move(*it);
        file.skipped.erase(it);
        n.skipped_at.reset();
        n.skip_reason.reset();
        n.created_at = now;
        for (const auto& k : keys) file.skipped_keys.erase(k);
        file.notes.push_back(std::move(n));
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    return cleared;
}

std::expected<void, std::string> NoteStore::delete_now(const std::string& id, std::int64_t now) {
    auto it = std::find_if(file.skipped.begin(), file.skipped.end(),
                           [&](const WorkNote& n) { return n.id == id; });
    if (it == file.skipped.end())
        return std::unexpected(std::string("This one was already cleared."));
    if (auto r = journal(JournalKind::Purge, now, note_keys(*it)); !r) return r;
    file.skipped.erase(it);
    std::erase(file.seen, id);
    return save();
}

// ---- Ticking, confirming, editing ----

std::expected<WorkNote, std::string> NoteStore::edit(const std::string& id, std::string_view title,
                                                     std::string_view text) {
    WorkNote* n = find_note(id);
    if (!n) return std::unexpected(std::string(kGone));
    const std::string_view t = trim_ws(title), x = trim_ws(text);
    const std::size_t limit = text_limit(*n);
    if (t.empty() || char_count(t) > kTitleLimit || x.empty() || char_count(x) > limit) {
        return std::unexpected("A note needs a title of up to " + std::to_string(kTitleLimit) +
                               " characters and text of up to " + std::to_string(limit) + ".");
    }
    n->title = std::string(t);
    n->text = std::string(x);
    n->ticked = false;
    n->ticked_at.reset();
    n->eye = block_spans(n->text);
    n->sections.reset();
    n->written_by_agent.reset();
    WorkNote copy = *n;
    if (auto r = save(); !r) return std::unexpected(r.error());
    return copy;
}

std::expected<std::pair<TickOutcome, WorkNote>, std::string> NoteStore::tick(
    const std::string& id, const redact::RedactionConfig& config, std::int64_t now) {
    auto out = tick_unsaved(id, config, now);
    if (!out) return std::unexpected(out.error());
    WorkNote copy = *find_note(id);
    if (auto r = save(); !r) return std::unexpected(r.error());
    return std::pair{std::move(*out), std::move(copy)};
}

std::expected<TickOutcome, std::string> NoteStore::tick_unsaved(
    const std::string& id, const redact::RedactionConfig& config, std::int64_t now) {
    WorkNote* n = find_note(id);
    if (!n) return std::unexpected(std::string(kGone));
    const std::size_t limit = text_limit(*n);
    auto title_run = check_run(n->title, config);
    auto text_run = check_run(n->text, config);

    TickOutcome out;
    out.hits = title_run.counts;
    add_counts(out.hits, text_run.counts);

    if (!out.hits.empty()) {
        std::vector<Span> no_spans;
        n->title = std::move(title_run.text);
        bool cut_title = fit(n->title, no_spans, kTitleLimit);
        n->text = std::move(text_run.text);
        std::vector<Span> spans = std::move(text_run.spans);
        bool cut_text = fit(n->text, spans, limit);
        n->eye = std::move(spans);
        add_counts(n->summary, out.hits);
        n->ticked = false;
        n->ticked_at.reset();
        log_counts(env_, "tick_rescan_hit", out.hits);
        out.clipped = cut_title || cut_text;
    } else if (char_count(n->title) > kTitleLimit || char_count(n->text) > limit) {
        std::vector<Span> none1, none2;
        fit(n->title, none1, kTitleLimit);
        fit(n->text, none2, limit);
        n->eye = block_spans(n->text);
        n->ticked = false;
        n->ticked_at.reset();
        out.clipped = true;
    } else if (has_marker(*n)) {
        n->ticked = false;
        n->eye = block_spans(n->text);
        out.clipped = false;
    } else {
        n->ticked = true;
        n->ticked_at = rfc3339(now);
        out.clipped = false;
    }
    out.ticked = n->ticked;
    out.needs_eye = has_marker(*n);
    return out;
}

std::expected<WorkNote, std::string> NoteStore::untick(const std::string& id) {
    WorkNote* n = find_note(id);
    if (!n) return std::unexpected(std::string(kGone));
    n->ticked = false;
    n->ticked_at.reset();
    WorkNote copy = *n;
    if (auto r = save(); !r) return std::unexpected(r.error());
    return copy;
}

std::expected<ConfirmOutcome, std::string> NoteStore::confirm(const std::vector<std::string>& ids,
                                                              const redact::RedactionConfig& config,
                                                              std::int64_t now) {
    ConfirmOutcome out;
    bool touched = false;
    for (const auto& id : ids) {
        const WorkNote* n = find_note(id);
        if (!n) {
            out.refused.push_back({id, "gone", {}});
            continue;
        }
        if (!n->previewed_at) {
            out.refused.push_back({id, "unseen", {}});
            continue;
        }
        if (!n->previewed_hash || *n->previewed_hash != text_hash(n->title, n->text)) {
            out.refused.push_back({id, "unread", {}});
            continue;
        }
        if (has_marker(*n)) {
            out.refused.push_back({id, "needs_eye", {}});
            continue;
        }
        // One save for the whole confirmation: a save per note kept the
        // main thread waiting on 200 flushed writes of the whole store.
        auto t = tick_unsaved(id, config, now);
        if (!t) return std::unexpected(t.error());
        touched = true;
        const TickOutcome& o = *t;
        if (o.ticked)
            out.confirmed.push_back(id);
        else
            out.refused.push_back({id,
                                   o.clipped     ? "clipped"
                                   : o.needs_eye ? "needs_eye"
                                                 : "rescan",
                                   o.hits});
    }
    if (touched)
        if (auto r = save(); !r) return std::unexpected(r.error());
    return out;
}

// ---- Upload ----

std::expected<UploadPayload, std::string> NoteStore::upload_payload(
    const std::vector<std::string>& ids, const redact::RedactionConfig& config) {
    UploadPayload out;
    for (const auto& id : ids) {
        WorkNote* n = find_note(id);
        if (!n || !n->ticked) continue;
        auto title_run = check_run(n->title, config);
        auto text_run = check_run(n->text, config);
        const bool passes = n->previewed_at && n->previewed_hash &&
                            *n->previewed_hash == text_hash(n->title, n->text) &&
                            title_run.counts.empty() && text_run.counts.empty() &&
                            !has_marker(*n) && char_count(n->title) <= kTitleLimit &&
                            char_count(n->text) <= text_limit(*n);
        if (!passes) {
            n->ticked = false;
            n->ticked_at.reset();
            out.refused.push_back(id);
            continue;
        }
        UploadItem item;
        item.hash = n->id;
        item.source = n->source;
        item.title = n->title;
        item.body = n->text;
        item.occurred_at = n->occurred_at;
        item.redaction_summary = n->summary;
        item.previewed_at = *n->previewed_at;
        item.written_by = n->written_by;
        if (n->sections) {
            auto keep = [&](const std::optional<std::string>& s) -> std::optional<std::string> {
                if (!s) return std::nullopt;
                if (!check_run(*s, config).counts.empty() || has_marker(*s) ||
                    n->text.find(*s) == std::string::npos)
                    return std::nullopt;
                return s;
            };
            NoteSections kept{keep(n->sections->what), keep(n->sections->why),
                              keep(n->sections->decision), keep(n->sections->reuse)};
            if (kept.what || kept.why || kept.decision || kept.reuse)
                item.sections = std::move(kept);
        }
        out.notes.push_back(std::move(item));
    }
    if (!out.refused.empty()) {
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    return out;
}

std::expected<void, std::string> NoteStore::mark_uploaded(
    const std::vector<std::string>& ids, const std::optional<fs::path>& queue_dir) {
    // Each id names the one note a payload sent for it, the first that holds
    // it; a store an earlier build left with two notes under one id keeps
    // the other, which was never sent.
    std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::vector<bool> sent(file.notes.size(), false);
    for (std::size_t i = 0; i < file.notes.size(); ++i)
        sent[i] = wanted.erase(file.notes[i].id) > 0;
    std::vector<std::string> seeds;
    for (std::size_t i = 0; i < file.notes.size(); ++i)
        if (sent[i] && file.notes[i].seed_file) seeds.push_back(*file.notes[i].seed_file);
    if (auto r = remove_seed_files(queue_dir, seeds); !r)
        return std::unexpected("Couldn't delete the sent seeds on this computer: " + r.error());

    const std::int64_t now = env_.clock();
    for (std::size_t i = 0; i < file.notes.size(); ++i) {
        if (!sent[i]) continue;
        if (auto r = journal(JournalKind::Gone, now, {key_of(file.notes[i].id)}); !r) return r;
    }
    std::vector<WorkNote> kept;
    kept.reserve(file.notes.size());
    for (std::size_t i = 0; i < file.notes.size(); ++i) {
        if (sent[i])
            mark_seen(key_of(file.notes[i].id));
        else
            kept.push_back(std::move(file.notes[i]));
    }
    file.notes = std::move(kept);
    return save();
}

// ---- Expiry, room, prompt slots, upkeep ----

std::expected<std::size_t, std::string> NoteStore::expire(
    std::int64_t now, const std::optional<fs::path>& queue_dir) {
    std::vector<std::size_t> old_notes, old_skipped;
    for (std::size_t i = 0; i < file.notes.size(); ++i) {
        const auto& n = file.notes[i];
        if (!n.ticked && age(now, n.created_at) > kInboxAge) old_notes.push_back(i);
    }
    for (std::size_t i = 0; i < file.skipped.size(); ++i) {
        const auto& n = file.skipped[i];
        if (n.skipped_at && age(now, *n.skipped_at) > kShelfAge) old_skipped.push_back(i);
    }

    std::vector<std::string> seeds;
    for (std::size_t i : old_notes) {
        const auto& n = file.notes[i];
        if (auto r = journal(JournalKind::Gone, now, {key_of(n.id)}); !r)
            return std::unexpected(r.error());
        if (n.seed_file) seeds.push_back(*n.seed_file);
    }
    for (std::size_t i : old_skipped) {
        if (auto r = journal(JournalKind::Purge, now, note_keys(file.skipped[i])); !r)
            return std::unexpected(r.error());
    }

    for (std::size_t i : old_notes) {
        const std::string& id = file.notes[i].id;
        std::erase(file.seen, id);
        mark_seen(key_of(id));
    }
    std::vector<std::string> gone_skipped_ids;
    for (std::size_t i : old_skipped) gone_skipped_ids.push_back(file.skipped[i].id);
    auto drop = [](std::vector<WorkNote>& list, const std::vector<std::size_t>& idx) {
        if (idx.empty()) return;
        std::vector<WorkNote> kept;
        kept.reserve(list.size() - idx.size());
        std::size_t j = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (j < idx.size() && idx[j] == i) {
                ++j;
                continue;
            }
            kept.push_back(std::move(list[i]));
        }
        list = std::move(kept);
    };
    drop(file.notes, old_notes);
    drop(file.skipped, old_skipped);
    for (const auto& id : gone_skipped_ids) std::erase(file.seen, id);

    const std::size_t keys_before = file.skipped_keys.size();
    std::erase_if(file.skipped_keys,
                  [&](const auto& kv) { return age(now, kv.second) > kSkippedKeyAge; });
    const bool keys_dropped = file.skipped_keys.size() != keys_before;

    (void)remove_seed_files(queue_dir, seeds);

    if (queue_dir) {
        const std::int64_t cutoff = env_.clock() - kQueueFileAge;
        for (const auto& p : queue_entries(*queue_dir)) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0) continue;
            if (static_cast<std::int64_t>(st.st_mtim.tv_sec) < cutoff) ::unlink(p.c_str());
        }
    }

    if (!old_notes.empty() || !old_skipped.empty() || keys_dropped) {
        if (auto r = save(); !r) return std::unexpected(r.error());
    }
    prune_journal(now);
    return old_notes.size();
}

void NoteStore::prune_journal(std::int64_t now) {
    const fs::path path = dir / "deleted_keys.journal";
    auto text = fsutil::read_file(path);
    if (!text || !story_text::is_valid_utf8(*text)) return;
    auto lines = parse_journal(*text);
    const bool any_old = std::any_of(lines.begin(), lines.end(), [&](const JournalLine& l) {
        return age(now, l.at) >= kJournalLineAge;
    });
    if (!any_old) return;
    std::string kept;
    std::string_view all = *text;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        std::string_view line =
            all.substr(pos, (end == std::string_view::npos ? all.size() : end) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto parsed = parse_journal(line);
        if (parsed.size() == 1 && age(now, parsed[0].at) < kJournalLineAge) {
            kept.append(line);
            kept.push_back('\n');
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    (void)write_private(path, kept);
}

std::expected<bool, std::string> NoteStore::make_room(std::int64_t now) {
    if (file.notes.size() < kInboxLimit) return true;
    auto protected_note = [](const WorkNote& n) {
        return n.source == NoteSource::McpSeed || n.ticked || n.imported;
    };
    auto victim = file.notes.end();
    for (auto it = file.notes.begin(); it != file.notes.end(); ++it) {
        if (protected_note(*it)) continue;
        if (victim == file.notes.end() || it->created_at < victim->created_at) victim = it;
    }
    if (victim == file.notes.end()) return false;
    if (auto r = journal(JournalKind::Gone, now, note_keys(*victim)); !r)
        return std::unexpected(r.error());
    file.notes.erase(victim);
    return true;
}

std::expected<bool, std::string> NoteStore::take_prompt_slot(const std::string& today) {
    std::erase_if(file.prompted, [&](const std::string& d) { return d != today; });
    if (file.prompted.size() >= kPromptSlots) return false;
    file.prompted.push_back(today);
    if (auto r = save(); !r) {
        file.prompted.pop_back();
        return std::unexpected(r.error());
    }
    return true;
}

std::expected<void, std::string> NoteStore::shelve_as_upkeep(const std::string& id,
                                                             std::int64_t now) {
    if (auto r = skip({id}, now, std::nullopt); !r) return std::unexpected(r.error());
    for (auto& n : file.skipped)
        if (n.id == id) n.skip_reason = "upkeep";
    log_counts(env_, "upkeep_shelved", {{"notes", 1}});
    return save();
}

}  // namespace tolm::work_notes::store
