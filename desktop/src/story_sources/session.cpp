// Whose notes the program keeps: sign-in, sign-out, the workspace's word
// list and the withdrawal of consent.
#include "capture/capture.h"
#include "story_sidecar/switches.h"
#include "story_sources/commands.h"
#include "tray/tray_menu.h"
#include "work_notes/agent.h"

namespace tolm::story_sources {

namespace store = work_notes::store;

Effects Effects::of(platform::App& app) {
    Effects fx;
    fx.seeds_item = [&app](bool on) { set_tray_story_seeds(app, on); };
    fx.warm = [&app] { work_notes::agent::warm_story_agents(app); };
    fx.hook_cleanup = [](const fs::path& home) { return story_sidecar::withdraw_cleanup(home); };
    fx.home = [] { return story_seeds::home_dir(); };
    fx.log = [](std::string_view line) { capture::write_capture_log(line); };
    fx.clock = [] { return store::now_secs(); };
    return fx;
}

namespace {

// Takes both owner markers away, each on its own, so a hook marker that
// cannot go does not keep a sources marker naming someone. Used where the
// markers may name a member the state does not hold.
void drop_markers(const fs::path& data_dir) {
    if (auto cleared = store::clear_flag(data_dir); cleared) return;
    auto lock = story_seeds::QueueLock::acquire(data_dir);
    (void)story_seeds::remove_file_if_present(story_seeds::sources_marker(data_dir));
    (void)story_seeds::remove_file_if_present(story_seeds::hook_marker(data_dir));
}

}  // namespace

Answer sign_in(StorySources& shared, const SignIn& args, const Effects& fx) {
    auto owner = owner_from(args.tenant_id, args.member_id);
    if (!owner) return std::unexpected(owner.error());
    const bool hook = args.hook.value_or(true);

    platform::Json snapshot;
    {
        auto state = lock_recover(shared);
        if (args.generation < state->generation) return std::unexpected(std::string(kNewerSignIn));
        if (!state->data_dir) return std::unexpected(std::string(kNoDataFolder));
        const fs::path data_dir = *state->data_dir;
        const bool same = state->sources && state->sources->owner == *owner;

        // The picked export belongs to whoever picked it, even when a later
        // step refuses this sign-in.
        if (state->picked && !(state->picked->owner == *owner)) state->picked.reset();

        // Another member's markers go before anything of the new one is
        // opened, so the helper never writes into the wrong queue.
        if (!same)
            if (auto cleared = store::clear_flag(data_dir); !cleared)
                return std::unexpected(cleared.error());

        // A refusal from here on has written markers for the new member,
        // who is not signed in: unless the state keeps that same member,
        // they go again, so the helper takes no seeds for them and the
        // member the state keeps is not refused their own.
        auto refused = [&](std::string why) -> Answer {
            if (!same) drop_markers(data_dir);
            return std::unexpected(std::move(why));
        };
        auto env = store::StoreEnv::system();
        env.log = fx.log;
        auto fresh = store::Sources::sign_in(data_dir, *owner, args.ready, fx.clock(), env);
        if (!fresh) return refused(fresh.error());

        const std::optional<story_seeds::QueueOwner> hook_owner =
            hook && args.ready ? std::optional(*owner) : std::nullopt;
        if (auto set = story_seeds::set_hook_owner(data_dir, hook_owner); !set)
            return refused(set.error().text);

        if (same && args.ready) fresh->terms = state->sources->terms;
        if (!args.ready) fresh->terms.reset();
        state->sources = std::move(*fresh);
        fx.seeds_item(args.ready);
        state->generation = args.generation;
        snapshot = story_snapshot(*state);
    }

    fx.warm();
    if (!hook) {
        if (auto home = fx.home())
            if (auto removed = fx.hook_cleanup(*home); !removed) fx.log(kHookRemovalFailed);
    }
    return snapshot;
}

Answer sign_out(StorySources& shared, std::uint64_t generation, const Effects& fx) {
    auto state = lock_recover(shared);
    if (generation < state->generation) return platform::Json(nullptr);
    std::expected<void, std::string> cleared;
    if (state->data_dir) {
        cleared = store::clear_flag(*state->data_dir);
        if (!cleared) drop_markers(*state->data_dir);
    }
    // Signed out natively whatever the markers did: the page shows no one
    // signed in either way, and a member kept here would go on collecting.
    state->sources.reset();
    state->picked.reset();
    fx.seeds_item(false);
    state->generation = generation;
    if (!cleared) return std::unexpected(cleared.error());
    return platform::Json(nullptr);
}

Answer set_terms(StorySources& shared, const platform::Json& terms, std::string_view tenant_id,
                 std::string_view member_id) {
    // Compiled before anything else, so a list this build cannot read is
    // refused the same whoever is signed in.
    auto response = work_notes::redact::terms_from_json(terms);
    if (!response) return std::unexpected(response.error());
    auto config = work_notes::redact::RedactionConfig::from_terms(std::move(*response),
                                                                  work_notes::redact::home_dir());
    if (!config) return std::unexpected(config.error());

    auto owner = owner_from(tenant_id, member_id);
    if (!owner) return std::unexpected(owner.error());
    auto state = lock_recover(shared);
    auto sources = signed_in_as(*state, *owner);
    if (!sources) return std::unexpected(sources.error());
    (*sources)->terms =
        std::make_shared<const work_notes::redact::RedactionConfig>(std::move(*config));
    return story_snapshot(*state);
}

Answer withdraw(StorySources& shared, std::string_view tenant_id, std::string_view member_id,
                const Effects& fx) {
    auto owner = owner_from(tenant_id, member_id);
    if (!owner) return std::unexpected(owner.error());
    auto state = lock_recover(shared);
    auto sources = signed_in(*state);
    if (!sources) return std::unexpected(sources.error());
    if (auto gone = (*sources)->withdraw_for(*owner); !gone) return std::unexpected(gone.error());
    // Consent has ended: the Stop hook goes too, and whether it could is
    // nobody's business but the settings file's.
    if (auto home = fx.home()) (void)fx.hook_cleanup(*home);
    fx.seeds_item(false);
    return story_snapshot(*state);
}

}  // namespace tolm::story_sources
