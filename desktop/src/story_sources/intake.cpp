// The periodic intake of the story sources and the seed the member types.
#include <algorithm>

#include "notify_native.h"
#include "story_sources/commands.h"

namespace tolm::story_sources {

namespace store = work_notes::store;

namespace {

constexpr std::string_view kSessionTitle = "Save this session as a story seed?";
constexpr std::string_view kSeedTitle = "A story seed is waiting in Story sources";

// The prompt for what this call added, once the store granted a slot.
std::optional<Prompt> prompt_for(const store::NoteStore& notes,
                                 const std::vector<std::string>& session_ids,
                                 const std::vector<std::string>& seed_ids) {
    // Sessions win over seeds, and the last id in the chosen list is the one named. `back()` needs
    // a non-empty list, so callers must pass at least one id between the two; `refresh` checks
    // this before it asks for a slot.
    const std::string& chosen = session_ids.empty() ? seed_ids.back() : session_ids.back();
    auto it = std::find_if(notes.file.notes.begin(), notes.file.notes.end(),
                           [&](const store::WorkNote& n) { return n.id == chosen; });
    // An id with no note in the store gives no prompt, although the slot has been taken by then.
    if (it == notes.file.notes.end()) return std::nullopt;
    // Counts everything but the chosen note. With sessions {a, b} and seed {c}, b is chosen and 3
    // - 1 gives "and 2 more"; a single id leaves 0 and the title stands alone.
    const std::size_t more = session_ids.size() + seed_ids.size() - 1;
    std::string body = it->title;
    if (more == 1) body += " · and 1 more in Story sources";
    if (more >= 2) body += " · and " + std::to_string(more) + " more in Story sources";
    return Prompt{std::string(session_ids.empty() ? kSeedTitle : kSessionTitle), std::move(body),
                  chosen};
}

}  // namespace

Answer save_seed(StorySources& shared, std::string_view title, std::string_view what_happened,
                 std::string_view why_it_mattered, std::int64_t now, const For& who) {
    {
        // Ids that were sent are checked before the lock and must then match the signed-in member;
        // with none sent, the seed goes to whoever is signed in.
        auto owner = bound_owner(who);
        if (!owner) return std::unexpected(owner.error());
        auto state = lock_recover(shared);
        auto sources = *owner ? signed_in_as(*state, **owner) : signed_in(*state);
        if (!sources) return std::unexpected(sources.error());
        auto saved = (*sources)->save_seed(title, what_happened, why_it_mattered, now);
        if (!saved) return std::unexpected(saved.error());
    }
    // The first lock ended with the block above, so this snapshot also shows whatever changed
    // between the two.
    auto state = lock_recover(shared);
    return story_snapshot(*state);
}

// The read and probe callbacks share ownership of the git runner, so it lives as long as either
// does. `app` is held by reference and must outlive the returned environment.
RefreshEnv RefreshEnv::of(platform::App& app) {
    // One git runner for the call: a folder that hung is not asked again.
    auto git = std::make_shared<work_notes::keys::Git>();
    RefreshEnv env;
    env.clock = [] { return store::now_secs(); };
    env.session_files = [](std::int64_t now) { return store::session_files(now); };
    env.gh = [] { return work_notes::pr::gh_path(); };
    env.read = [git](const SessionFiles& files, std::int64_t now, bool gh_found,
                     const store::KnownSnapshot& known) {
        return store::read_scanned(files, now, gh_found, known, *git);
    };
    env.probe = [git](const work_notes::pr::PrProbe& probe, const fs::path& gh) {
        return work_notes::pr::probe_pr(probe, gh, *git);
    };
    env.notify = [&app](std::string title, std::string body, std::string note_id) {
        notify_native(app, std::move(title), std::move(body),
                      native_action::StorySources{std::move(note_id)});
    };
    return env;
}

// Works in three short stretches of the lock, with session reading and pull request probes between
// them. Sign-in can change in each gap, so every stretch looks at the sources again and answers
// with a plain snapshot if no one is signed in. One `now` serves the whole call.
Answer refresh(StorySources& shared, bool prompts, const RefreshEnv& env) {
    const std::int64_t now = env.clock();
    const SessionFiles files = env.session_files(now);
    const std::optional<fs::path> gh = env.gh();

    std::optional<story_seeds::QueueOwner> read_for;
    std::optional<store::KnownSnapshot> known;
    {
        auto state = lock_recover(shared);
        if (!state->sources) return story_snapshot(*state);
        read_for = state->sources->owner;
        // Left empty without a word list. That skips only the session reading: expiry, the seed
        // queue and the probes below still run.
        if (state->sources->terms) known = state->sources->store.known_snapshot();
    }

    // Without the word list nothing may be added, so nothing is read.
    std::vector<store::ScannedSession> scanned;
    if (known) scanned = env.read(files, now, gh.has_value(), *known);

    std::vector<std::string> session_ids, seed_ids;
    std::optional<story_seeds::QueueOwner> probed_for;
    std::vector<work_notes::pr::PrProbe> probes;
    {
        auto state = lock_recover(shared);
        if (!state->sources) return story_snapshot(*state);
        store::Sources& s = *state->sources;
        const fs::path queue = s.owner.queue_dir(s.data_dir);
        if (auto r = s.store.expire(now, queue); !r) return std::unexpected(r.error());
        auto seeds = s.import_queue(now);
        if (!seeds) return std::unexpected(seeds.error());
        seed_ids = std::move(*seeds);
        // Sessions read for one member never land in another's store.
        if (s.owner == *read_for) {
            auto added = store::apply_scanned(s, std::move(scanned), now, gh.has_value());
            if (!added) return std::unexpected(added.error());
            session_ids = std::move(*added);
        }
        // Taken anew, since this member may differ from `read_for`. The probes come from this
        // member's store, so their answers go back under this owner.
        probed_for = s.owner;
        auto due = s.store.due_probes(now);
        if (!due) return std::unexpected(due.error());
        probes = std::move(*due);
    }

    std::vector<std::pair<std::string, work_notes::pr::PrLookup>> lookups;
    // Each probe gets an entry, with `NoAnswer` standing in when gh was not found, so the apply
    // step hears about every key.
    for (const auto& probe : probes)
        lookups.emplace_back(probe.key, gh ? env.probe(probe, *gh)
                                           : work_notes::pr::PrLookup(work_notes::pr::NoAnswer{}));

    platform::Json snapshot;
    std::optional<Prompt> prompt;
    {
        auto state = lock_recover(shared);
        if (!state->sources) return story_snapshot(*state);
        auto from_prs =
            store::apply_probes_for(&*state->sources, *probed_for, std::move(lookups), now);
        if (!from_prs) return std::unexpected(from_prs.error());
        // Appended after the scanned sessions, so a note from a pull request is the one the prompt
        // names when there are both.
        session_ids.insert(session_ids.end(), from_prs->begin(), from_prs->end());

        // The slot is asked for only when prompts are on and something was added, so a quiet run
        // does not use up the one for this local date.
        if (prompts && (!session_ids.empty() || !seed_ids.empty())) {
            store::NoteStore& notes = state->sources->store;
            // A refused or failed grant only means no notification.
            auto slot = notes.take_prompt_slot(store::local_date(now));
            if (slot && *slot) prompt = prompt_for(notes, session_ids, seed_ids);
        }
        snapshot = story_snapshot(*state);
    }
    // Sent after the lock is released, from text copied while it was held, so a slow notification
    // does not hold up other commands.
    if (prompt) env.notify(prompt->title, prompt->body, prompt->note_id);
    return snapshot;
}

}  // namespace tolm::story_sources
