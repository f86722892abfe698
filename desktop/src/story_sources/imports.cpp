// The bodies of the slow story-sources commands.
#include "story_sources/imports.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "base/text.h"
#include "work_notes/pr.h"
#include "work_notes/storydraft.h"
#include "work_notes/themes.h"
#include "work_notes/writeup.h"

namespace tolm::story_imports {

namespace {

using work_notes::agent::CodingAgent;
using work_notes::store::Sources;
namespace import = work_notes::import;

// Clears `importing` once, on every way out after it was set. Cleared
// exactly once: a later import may have set it again by then.
class ImportingFlag {
  public:
    // Sets nothing itself: it takes over a flag its caller has already set, so it is built only
    // after start_import succeeded or after export_import set the flag in its own block.
    explicit ImportingFlag(StorySources& state) : state_(state) {}
    ~ImportingFlag() { release(); }
    ImportingFlag(const ImportingFlag&) = delete;
    ImportingFlag& operator=(const ImportingFlag&) = delete;
    // Takes the lock itself, so no guard may be alive in the caller. On an early return from an
    // inner block that block's guard is destroyed before this object, so the lock is free again
    // when the destructor runs.
    void release() {
        if (!held_) return;
        held_ = false;
        lock_recover(state_)->importing = false;
    }

  private:
    StorySources& state_;
    bool held_ = true;
};

// Sets `importing` unless an import already runs; tested and set under one
// hold of the lock.
std::expected<void, std::string> start_import(StorySources& state) {
    auto guard = lock_recover(state);
    if (guard->importing) return std::unexpected(std::string(kAlreadyImporting));
    guard->importing = true;
    return {};
}

// The home folder as text for gh's working folder, "/" without one.
std::string home_text(const Seams& seams) {
    auto home = seams.home();
    return home ? story_text::lossy_utf8(home->native()) : std::string("/");
}

// What one gathering used and brought back. It stays together because import_fetch later works
// with the same gh runner and working folder; the runner is null when no gh was found.
struct Outside {
    std::optional<fs::path> gh_path;
    std::unique_ptr<import::GhRunner> gh;
    std::string cwd;
    import::Gathered gathered;
};

// Finds gh and gathers, with the lock released.
Outside gather_outside(const import::ImportWindow& window, const Seams& seams) {
    Outside o;
    o.gh_path = seams.gh_path();
    if (o.gh_path) o.gh = seams.gh(*o.gh_path);
    o.cwd = home_text(seams);
    o.gathered = import::import_gather(window, seams.roots(), o.gh.get(), o.cwd);
    return o;
}

// A clock set before 1970 gives negative seconds, which count as 0 here: -5 becomes 0.
std::int64_t clock_of(const Seams& seams) { return std::max<std::int64_t>(seams.clock(), 0); }

// No agent named means Claude Code. The match is exact, so "Codex" with a capital is refused just
// like an unknown name.
std::expected<CodingAgent, std::string> agent_of(const std::optional<std::string>& agent) {
    if (!agent || *agent == "claude") return CodingAgent::ClaudeCode;
    if (*agent == "codex") return CodingAgent::Codex;
    return std::unexpected(std::string(kOnlyTwoAgents));
}

// The opening every writer command shares: agent, owner, tool, then the
// member under the lock. The tool may be probed here, before any lock.
struct Opening {
    CodingAgent agent;
    work_notes::agent::AgentCli tool;
    story_seeds::QueueOwner owner;
};

std::expected<Opening, std::string> open_writer(const std::optional<std::string>& agent_name,
                                                std::string_view tenant_id,
                                                std::string_view member_id, const Seams& seams) {
    auto agent = agent_of(agent_name);
    if (!agent) return std::unexpected(agent.error());
    auto owner = owner_from(tenant_id, member_id);
    if (!owner) return std::unexpected(owner.error());
    // The tool is asked for last, so an unknown agent name or a refused id ends the command before
    // any probing.
    auto tool = seams.ready(*agent);
    if (!tool) return std::unexpected(tool.error());
    return Opening{*agent, std::move(*tool), std::move(*owner)};
}

// The notes whose ids are among `ids`, in the store's order, each once.
std::vector<const work_notes::store::WorkNote*> chosen(const Sources& sources,
                                                       const std::vector<std::string>& ids,
                                                       std::size_t most) {
    // The set holds views into `ids` rather than copies, and an id sent twice still matches its
    // note once.
    std::set<std::string_view> wanted(ids.begin(), ids.end());
    // These pointers lead into the store's own notes, so a caller may use them only during the
    // hold of the lock it called under; copy out whatever is needed later.
    std::vector<const work_notes::store::WorkNote*> out;
    for (const auto& n : sources.store.file.notes) {
        // The cap cuts in the store's order, not the order of `ids`: with notes a, b, c stored,
        // ids c, a, b and a cap of 2, the result is a and b.
        if (out.size() >= most) break;
        if (wanted.contains(n.id)) out.push_back(&n);
    }
    return out;
}

}  // namespace

Seams Seams::of(platform::App* app) {
    Seams s;
    s.clock = work_notes::store::now_secs;
    s.gh_path = [] { return work_notes::pr::gh_path(); };
    s.gh = [](const fs::path& gh) -> std::unique_ptr<import::GhRunner> {
        return std::make_unique<import::SystemGh>(gh);
    };
    s.roots = import::session_roots;
    s.home = story_seeds::home_dir;
    s.scan = chat_export::scan;
    // The pointer is captured as it is, so a non-null app must outlive the seams. A null app is
    // allowed, and progress is then dropped.
    s.progress = [app](std::uint64_t read, std::uint64_t total) {
        if (!app) return;
        platform::Json payload;
        payload["read"] = read;
        payload["total"] = total;
        app->emit("story-export-progress", payload);
    };
    s.ready = work_notes::agent::ready_cli;
    return s;
}

// ---- Earlier work

Answer import_estimate(StorySources& state, const ImportRequest& request, const Seams& seams) {
    import::ImportWindow window;
    {
        auto guard = lock_recover(state);
        auto sources = signed_in(*guard);
        if (!sources) return std::unexpected(sources.error());
        if (auto terms = terms_of(**sources); !terms) return std::unexpected(terms.error());
        window =
            import::import_window((*sources)->store.file.import, request.days, request.sessions,
                                  request.prs, request.other_repos, clock_of(seams));
    }
    Outside outside = gather_outside(window, seams);
    auto guard = lock_recover(state);
    // The sources found in the first hold can't be reused: the member may have signed out while gh
    // and the sessions were read, so they are looked up afresh.
    auto sources = signed_in(*guard);
    if (!sources) return std::unexpected(sources.error());
    return platform::Json(
        import::to_json((*sources)->store.import_estimate(window, outside.gathered)));
}

Answer import_earlier(StorySources& state, const ImportRequest& request, std::string_view tenant_id,
                      std::string_view member_id, const Seams& seams) {
    // The ids are checked before the flag is set, so a refusal here has nothing to clear. After
    // start_import, each way out relies on the ImportingFlag below.
    auto owner = owner_from(tenant_id, member_id);
    if (!owner) return std::unexpected(owner.error());
    if (auto started = start_import(state); !started) return std::unexpected(started.error());
    ImportingFlag flag(state);

    const std::int64_t now = clock_of(seams);
    // The member, still signed in and the same, with the word list loaded.
    auto checked = [&](StorySourcesState& s,
                       bool need_terms) -> std::expected<Sources*, std::string> {
        auto sources = signed_in_as(s, *owner);
        if (!sources) return std::unexpected(sources.error());
        if (need_terms)
            if (auto terms = terms_of(**sources); !terms) return std::unexpected(terms.error());
        return *sources;
    };

    import::ImportWindow window;
    {
        auto guard = lock_recover(state);
        auto sources = checked(*guard, true);
        if (!sources) return std::unexpected(sources.error());
        // The window is worked out once and then serves gathering, selecting and applying, so all
        // three steps speak of the same stretch of work even if the request takes long.
        window = import::import_window((*sources)->store.file.import, request.days,
                                       request.sessions, request.prs, request.other_repos, now);
    }
    Outside outside = gather_outside(window, seams);
    import::ImportTodo todo;
    {
        auto guard = lock_recover(state);
        // Selecting takes no word list, so only the member is checked here. The list is required
        // before anything is gathered and again before anything is applied.
        auto sources = checked(*guard, false);
        if (!sources) return std::unexpected(sources.error());
        todo = (*sources)->store.import_select(window, outside.gathered);
    }
    import::Fetched fetched =
        import::import_fetch(todo, outside.gathered, outside.cwd, outside.gh.get());
    import::ImportOutcome outcome;
    {
        auto guard = lock_recover(state);
        // The fetch ran with the lock released. If the member has changed or the word list is gone
        // by now, the import is refused here and what was fetched never reaches the store.
        auto sources = checked(*guard, true);
        if (!sources) return std::unexpected(sources.error());
        // Looked up again in this hold, so the list applied is the current one and not one from
        // before the fetch. It is used without a test because `checked` has just refused a missing
        // list under the same lock.
        auto terms = terms_of(**sources);
        auto applied = (*sources)->store.import_apply(window, outside.gathered, fetched, **terms);
        if (!applied) return std::unexpected(applied.error());
        outcome = std::move(*applied);
    }
    // Released before the answer is built, so the page can start another import as soon as it has
    // this one's result. It stands outside the block above because it takes the lock itself.
    flag.release();
    platform::Json out;
    out["outcome"] = import::to_json(outcome);
    // The temporary guard lives until the end of this statement, so the lock covers the whole
    // building of the snapshot.
    out["snapshot"] = story_snapshot(*lock_recover(state));
    return out;
}

// ---- Chat exports

Answer export_import(StorySources& state, const ExportRequest& request, const Seams& seams) {
    auto owner = owner_from(request.tenant_id, request.member_id);
    if (!owner) return std::unexpected(owner.error());
    fs::path archive;
    {
        // The flag is tested and set here rather than through start_import, so that the pick is
        // read in the same hold and a missing pick is refused before the flag is set.
        auto guard = lock_recover(state);
        if (guard->importing) return std::unexpected(std::string(kAlreadyImporting));
        // The pick remembers who made it, so a file chosen by one member can't be imported by the
        // next one to sign in.
        if (!guard->picked || !(guard->picked->owner == *owner))
            return std::unexpected(std::string(kChooseAgain));
        // Copied, because a newer pick may replace the stored one while this archive is being
        // read.
        archive = guard->picked->path;
        guard->importing = true;
    }
    ImportingFlag flag(state);

    const std::int64_t now = clock_of(seams);
    chat_export::ScanFilter filter;
    filter.from = request.from;
    // The end of the range never lies in the future: with now at 1000, a requested end of 5000
    // becomes 1000, while 800 stays 800.
    filter.to = std::min(request.to, now);
    if (request.projects)
        filter.projects = std::set<std::string>(request.projects->begin(), request.projects->end());
    filter.include_unfiled = request.include_unfiled;

    auto checked = [&](StorySourcesState& s) -> std::expected<Sources*, std::string> {
        auto sources = signed_in_as(s, *owner);
        if (!sources) return std::unexpected(sources.error());
        if (auto terms = terms_of(**sources); !terms) return std::unexpected(terms.error());
        return *sources;
    };

    // A copy taken under the lock, so the scan can ask which ids are known without holding the
    // lock while it reads the archive.
    work_notes::store::KnownSnapshot known;
    std::size_t room = 0;
    {
        auto guard = lock_recover(state);
        auto sources = checked(*guard);
        if (!sources) return std::unexpected(sources.error());
        known = (*sources)->store.known_snapshot();
        // With 190 notes stored this is 10, and the scan is asked to keep at most 10, or kMaxKeep
        // if that is smaller.
        room = note_room(**sources);
    }

    platform::Json outcome(nullptr);
    // Every answer that reaches the end fills exactly one of these two: the outcome for a full
    // store or an applied scan, the error for an archive that could not be scanned.
    platform::Json export_error(nullptr);
    if (room == 0) {  // the archive is not opened at all
        import::ChatImportOutcome full;
        full.full = true;
        full.more = true;
        outcome = import::to_json(full);
    } else {
        auto progress = [&seams](chat_export::Progress p) {
            // Calling an empty std::function throws, so seams without a progress function are
            // tested for here.
            if (seams.progress) seams.progress(p.read, p.total);
        };
        auto is_known = [&known](const std::string& id) { return known.known(id); };
        auto scanned =
            seams.scan(archive, filter, std::min<std::size_t>(room, chat_export::kMaxKeep),
                       is_known, progress);
        if (!scanned) {
            // A failed scan is part of a normal answer, which still carries the snapshot. A lost
            // sign-in or a missing word list is a refusal instead.
            export_error = scanned.error().message();
        } else {
            auto guard = lock_recover(state);
            auto sources = checked(*guard);
            if (!sources) return std::unexpected(sources.error());
            auto terms = terms_of(**sources);
            // `now` is the time read before the scan, the same one that capped the filter's range.
            auto applied = (*sources)->store.chat_import_apply(*scanned, **terms, now);
            if (!applied) return std::unexpected(applied.error());
            outcome = import::to_json(*applied);
        }
    }
    flag.release();
    platform::Json out;
    out["outcome"] = std::move(outcome);
    out["export_error"] = std::move(export_error);
    out["snapshot"] = story_snapshot(*lock_recover(state));
    return out;
}

// ---- The coding agent as a writer

Answer write_up(StorySources& state, const std::string& id, std::string_view tenant_id,
                std::string_view member_id, const std::optional<std::string>& agent,
                const Seams& seams) {
    auto opening = open_writer(agent, tenant_id, member_id, seams);
    if (!opening) return std::unexpected(opening.error());
    const CodingAgent who = opening->agent;

    std::string prompt;
    std::string hash;
    {
        auto guard = lock_recover(state);
        auto sources = signed_in_as(*guard, opening->owner);
        if (!sources) return std::unexpected(sources.error());
        // The pointer holds only under this lock, so both the prompt and the hash are made from
        // the note before the block ends.
        const work_notes::store::WorkNote* note = (*sources)->store.find_note(id);
        // The Skipped shelf is never searched.
        if (!note)
            return std::unexpected(work_notes::agent::says(who, work_notes::writeup::kCardChanged));
        auto built = work_notes::writeup::writeup_prompt_for(note->title, note->text,
                                                             (*sources)->terms.get());
        if (!built) return std::unexpected(built.error());
        prompt = std::move(*built);
        // Taken in the same hold as the prompt, so it stands for exactly the title and text the
        // agent is shown. It goes to rewrite_by_agent with the result, since the note may be
        // edited while the agent runs.
        hash = work_notes::store::text_hash(note->title, note->text);
    }

    auto written = work_notes::writeup::run_writeup_by(who, opening->tool, prompt);
    if (!written) return std::unexpected(written.error());

    auto guard = lock_recover(state);
    auto sources = signed_in_as(*guard, opening->owner);
    if (!sources) return std::unexpected(sources.error());
    // The current word list, fetched anew because the terms may have been replaced or removed
    // while the agent was writing.
    auto terms = (*sources)->terms;
    if (!terms)
        return std::unexpected(work_notes::agent::says(who, work_notes::writeup::kCouldNotWriteUp));
    auto rewritten =
        (*sources)->store.rewrite_by_agent(id, hash, *written, *terms, clock_of(seams));
    if (!rewritten) return std::unexpected(work_notes::agent::says(who, rewritten.error()));
    // The guard taken for the rewrite is still held, so no other change can slip in between the
    // rewrite and this snapshot.
    return story_snapshot(*guard);
}

// Reads the store in one hold and changes nothing in it, so unlike write_up it does not take the
// lock again once the agent has answered.
Answer group_themes(StorySources& state, const std::vector<std::string>& ids,
                    std::string_view tenant_id, std::string_view member_id,
                    const std::optional<std::string>& agent, const Seams& seams) {
    auto opening = open_writer(agent, tenant_id, member_id, seams);
    if (!opening) return std::unexpected(opening.error());

    std::string prompt;
    // The ids that really went into the prompt, handed on for the agent's answer. Ids the store
    // lacks or that fell past the cap are left out: for a, x, b with x not stored it holds a and
    // b.
    std::set<std::string> offered;
    std::shared_ptr<const work_notes::redact::RedactionConfig> terms;
    {
        auto guard = lock_recover(state);
        auto sources = signed_in_as(*guard, opening->owner);
        if (!sources) return std::unexpected(sources.error());
        std::vector<work_notes::themes::ThemeItem> items;
        for (const auto* n : chosen(**sources, ids, work_notes::themes::kMaxItems)) {
            std::optional<std::string_view> project;
            // The view points into the note itself, so `items` must not leave this block; only the
            // finished prompt does.
            if (n->project) project = *n->project;
            items.push_back({n->id, n->title, n->text, n->occurred_at, project});
            offered.insert(n->id);
        }
        terms = (*sources)->terms;
        auto built = work_notes::themes::themes_prompt_for(items, terms.get());
        if (!built) return std::unexpected(built.error());
        prompt = std::move(*built);
    }

    auto themes =
        work_notes::themes::run_themes_by(opening->agent, opening->tool, prompt, offered, *terms);
    if (!themes) return std::unexpected(themes.error());
    return platform::Json(work_notes::themes::to_json(*themes));
}

Answer draft_story(StorySources& state, const std::vector<std::string>& ids,
                   const std::vector<StoryExtraCard>& extras, std::string_view theme,
                   std::string_view tenant_id, std::string_view member_id,
                   const std::optional<std::string>& agent, const Seams& seams) {
    auto opening = open_writer(agent, tenant_id, member_id, seams);
    if (!opening) return std::unexpected(opening.error());

    // Copies, so the prompt is built and the agent runs with the lock released.
    std::vector<std::pair<std::string, std::string>> cards;
    std::shared_ptr<const work_notes::redact::RedactionConfig> terms;
    {
        auto guard = lock_recover(state);
        auto sources = signed_in_as(*guard, opening->owner);
        if (!sources) return std::unexpected(sources.error());
        // No cap applies here: every stored note that was asked for becomes a card.
        for (const auto* n : chosen(**sources, ids, SIZE_MAX))
            cards.emplace_back(n->title, n->text);
        // Sharing ownership keeps this word list alive after the lock is released, even if the
        // member signs out while the agent runs.
        terms = (*sources)->terms;
    }
    // Extra cards follow the stored notes in the order they were sent, and they count towards the
    // minimum of two.
    for (const auto& extra : extras) cards.emplace_back(extra.title, extra.text);
    if (!terms) return std::unexpected(std::string(work_notes::writeup::kNoWordList));
    // Counted after the lookup, not from the ids sent: two ids of which one is not stored give one
    // card and are refused, while one stored note and one extra card are enough.
    if (cards.size() < 2) return std::unexpected(std::string(kTwoCards));

    std::vector<work_notes::storydraft::StoryCard> story_cards;
    for (const auto& [title, text] : cards) story_cards.push_back({title, text});
    const std::string prompt = work_notes::storydraft::story_prompt_for(story_cards, theme, *terms);
    auto draft =
        work_notes::storydraft::draft_story_by(opening->agent, opening->tool, prompt, *terms);
    if (!draft) return std::unexpected(draft.error());
    return platform::Json(work_notes::storydraft::to_json(*draft));
}

}  // namespace tolm::story_imports
