// Story seeds into notes: the agents' seeds waiting in the owner's queue,
// and the seed the member types into the stories page.
#include <algorithm>

#include "base/text.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

// How far ahead of the import a seed's own time may lie and still be kept.
constexpr std::int64_t kFutureSlack = 300;

// Either sign is enough: a seed handed in by an agent still counts as the member's if it is marked
// as written by them.
bool from_member(const story_seeds::Seed& seed) {
    return seed.agent == SeedAgent::Member || seed.written_by == WrittenBy::Member;
}

std::string_view label_of(SeedAgent agent) {
    switch (agent) {
        case SeedAgent::ClaudeCode:
            return "Claude Code";
        case SeedAgent::Codex:
            return "Codex";
        case SeedAgent::Member:
            return "You";
        case SeedAgent::ClaudeDesktop:
            return "Claude";
        case SeedAgent::Unknown:
            break;
    }
    // Reached for Unknown, and for any value outside the listed ones.
    return "Agent";
}

// Only these two agents have a tool. The strings are the labels session_files gives to
// transcripts, so notes from both ways in carry the same tool name.
std::optional<std::string> tool_of(SeedAgent agent) {
    if (agent == SeedAgent::ClaudeCode) return "Claude Code";
    if (agent == SeedAgent::Codex) return "Codex";
    return std::nullopt;
}

// With now at 1,000, a seed time of 1,300 is kept and 1,301 is replaced by now. An unreadable time
// is replaced as well, while any time in the past stands.
std::string occurred_at_of(const story_seeds::Seed& seed, std::int64_t now) {
    const std::string own(story_text::trim(seed.created_at));
    if (auto t = pr::parse_rfc3339(own); t && t->secs <= now + kFutureSlack) return own;
    return rfc3339(now);
}

// Keeps the order and adds only what is new: a, b joined with b, c gives a, b, c.
void add_unique(std::vector<std::string>& into, const std::vector<std::string>& more) {
    for (const auto& k : more)
        if (std::find(into.begin(), into.end(), k) == into.end()) into.push_back(k);
}

}  // namespace

// Makes one note from one seed, or gives back empty when the seed is known or its story is already
// settled. A seed can take the place of the app's own note about the same pull request.
std::expected<std::optional<std::string>, std::string> NoteStore::import_seed(
    const std::string& stem, const story_seeds::Seed& seed, const redact::RedactionConfig& config,
    std::int64_t now) {
    const std::string id = "seed-" + stem;
    if (known(id)) return std::nullopt;
    // Marked before the story is checked, so a seed refused below isn't looked at again. The
    // refusals save for that reason.
    mark_seen(id);

    std::optional<std::string> story_key;
    // A key that isn't well formed is ignored, and the seed then comes in without any check for an
    // earlier story.
    if (seed.story_key && story_keys::is_key(*seed.story_key)) story_key = seed.story_key;

    std::optional<WorkNote> replaced;
    if (story_key) {
        if (file.skipped_keys.contains(*story_key)) {
            if (auto saved = save(); !saved) return std::unexpected(saved.error());
            return std::nullopt;
        }
        // A seen story gives way only if its note still exists, is a desktop note with a
        // reference, didn't come from a seed and isn't ticked. If the note is gone, the seed is
        // refused.
        if (std::find(file.seen.begin(), file.seen.end(), *story_key) != file.seen.end()) {
            auto it = std::find_if(file.notes.begin(), file.notes.end(), [&](const WorkNote& n) {
                return std::find(n.keys.begin(), n.keys.end(), *story_key) != n.keys.end();
            });
            const bool replaceable = it != file.notes.end() &&
                                     it->source == NoteSource::DesktopNote && it->reference &&
                                     !it->seed_file && !it->ticked;
            if (!replaceable) {
                if (auto saved = save(); !saved) return std::unexpected(saved.error());
                return std::nullopt;
            }
            // Journalled first, while the note is still in place: a failed write returns before
            // anything is taken out.
            if (auto logged = journal(JournalKind::Gone, now, note_keys(*it)); !logged)
                return std::unexpected(logged.error());
            // Moved out before the erase, because its keys, project and merge details go into the
            // new note below.
            replaced = std::move(*it);
            file.notes.erase(it);
        }
        mark_seen(*story_key);
    }

    NoteMeta meta;
    if (story_key) meta.keys.push_back(*story_key);
    if (seed.pr_number) meta.reference = "PR #" + std::to_string(*seed.pr_number);
    meta.source_label = std::string(label_of(seed.agent));
    meta.tool = tool_of(seed.agent);
    if (replaced) {
        // The seed's own story key is already in the list and so stays first, without being
        // repeated.
        add_unique(meta.keys, replaced->keys);
        meta.work_keys = replaced->work_keys;
        meta.project = replaced->project;
        meta.merged = replaced->merged;
        // A number given by the seed wins over the old note's reference.
        if (!seed.pr_number) meta.reference = replaced->reference;
    }

    const auto [title, text] = scan::seed_note(seed);
    const NoteSource source =
        seed.agent == SeedAgent::Member ? NoteSource::DesktopNote : NoteSource::McpSeed;
    push(id, source, title, text, config, std::nullopt, now, occurred_at_of(seed, now),
         stem + ".json", std::move(meta));
    WorkNote& note = file.notes.back();
    // Gets the word list as well, because text here is still the unredacted version; push redacted
    // its own copy.
    note.sections = seed_sections(seed, text, config);
    // What the seed says about its writer comes first; the agent decides only when it says
    // nothing.
    note.written_by = seed.written_by.value_or(seed.agent == SeedAgent::Member ? WrittenBy::Member
                                                                               : WrittenBy::Agent);
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return id;
}

// Takes in the agents' waiting seeds and lists the new ids. import_seed saves after each one, so
// an error part way leaves the earlier seeds stored.
std::expected<std::vector<std::string>, std::string> Sources::import_queue(std::int64_t now) {
    std::vector<std::string> added;
    if (!terms) return added;
    // A copy: the word list may be replaced while the queue is taken in.
    const std::shared_ptr<const redact::RedactionConfig> config = terms;
    for (const auto& [stem, seed] : story_seeds::read_queue(owner.queue_dir(data_dir))) {
        // Typed seeds became notes when they were saved.
        if (from_member(seed)) continue;
        auto got = store.import_seed(stem, seed, *config, now);
        if (!got) return std::unexpected(got.error());
        if (*got) added.push_back(**got);
    }
    return added;
}

// Checks, queues and imports a typed seed in one go, and turns each failure into a message for the
// member.
std::expected<std::string, std::string> Sources::save_seed(std::string_view title,
                                                           std::string_view what_happened,
                                                           std::string_view why_it_mattered,
                                                           std::int64_t now) {
    const auto marked = story_seeds::read_owner(data_dir);
    // The owner recorded on this computer must be the one these sources belong to, otherwise the
    // seed would land in a queue that isn't theirs.
    if (!marked || !(*marked == owner))
        return std::unexpected(
            std::string("Switch on notes from your computer in Story sources first."));
    if (!terms)
        return std::unexpected(
            std::string("Still loading your workspace's word list. Try again in a moment."));

    std::optional<std::string_view> why;
    // A field of blanks counts as not filled in. Other text is passed on as typed, untrimmed.
    if (!story_text::trim(why_it_mattered).empty()) why = why_it_mattered;
    auto seed =
        story_seeds::build_seed(title, what_happened, why, {}, SeedAgent::Member, rfc3339(now));
    if (!seed) return std::unexpected(seed.error().message());

    // The seed is written to the queue first, because the stem that comes back forms the note's id
    // and the file name it remembers.
    auto stem = story_seeds::write_seed(data_dir, owner, *seed);
    if (!stem) {
        const auto& e = stem.error();
        switch (e.kind) {
            case story_seeds::WriteError::Kind::Invalid:
                return std::unexpected(e.seed_error.message());
            case story_seeds::WriteError::Kind::Off:
                return std::unexpected(std::string("Story sources are off on this computer."));
            case story_seeds::WriteError::Kind::Full:
                return std::unexpected("You have " + std::to_string(story_seeds::kMaxQueuedSeeds) +
                                       " seeds waiting. Review some first.");
            // The other kinds return inside the switch, so only a failed write reaches the return
            // below with the system's own text.
            case story_seeds::WriteError::Kind::Io:
                break;
        }
        return std::unexpected(e.io.text);
    }

    const std::shared_ptr<const redact::RedactionConfig> config = terms;
    // Has to happen here, as import_queue passes over the member's seeds and would never pick this
    // one up.
    auto got = store.import_seed(*stem, *seed, *config, now);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(std::string("That seed is already saved."));
    return **got;
}

}  // namespace tolm::work_notes::store
