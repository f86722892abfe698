// The story-sources commands.
#include "base/clock.h"
#include "commands/router.h"
#include "story_sources/commands.h"
#include "story_sources/state.h"

namespace tolm::commands {

namespace ss = story_sources;

namespace {

// The one StorySources object held by the app. It comes back by reference, so the commands here
// work on the same shared state and not on copies.
StorySources& state_of(Context& ctx) { return ctx.app.state<StorySources>(); }

// For the commands that cannot run without an owner: confirm, upload_payload and mark_uploaded.
// The values fill ss::Owned by position, so tenantId and memberId must stay in this order; both
// are strings, and a swap would still compile.
ss::Owned owned(Context& ctx) {
    return {ctx.arg<std::vector<std::string>>("ids"), ctx.arg<std::string>("tenantId"),
            ctx.arg<std::string>("memberId")};
}

// The looser counterpart of owned: tenant and member may be left out. A missing one is passed on
// as an empty optional, not as an error, so the ss function called decides what to do without it.
ss::For for_of(Context& ctx) {
    return {ctx.opt<std::string>("tenantId"), ctx.opt<std::string>("memberId")};
}

}  // namespace

// Binds each command name to a lambda that captures nothing: it takes its arguments and the shared
// state from the Context and hands both to a story_sources function. The names and the camelCase
// argument keys are what callers send, so renaming either one here breaks them.
void register_story_sources(Router& router) {
    // Blocking: the body waits on the native dialog and reads the archive,
    // so it runs on the blocking pool and holds no worker meanwhile.
    router.add({"story_sources_export_pick", Runs::Blocking, [](Context& ctx) -> Result {
                    auto& state = ctx.app.state<StorySources>();
                    platform::App& app = ctx.app;
                    // The dialog goes in as a callback, so export_pick settles when it opens. The
                    // lambda holds a reference to the app and not to ctx, which belongs to this
                    // one call.
                    return export_pick(state, [&app] { return pick_export_zip(app); });
                }});

    router.add({"story_sources_sign_in", Runs::Sync, [](Context& ctx) -> Result {
                    // Filled by position: the order must match the fields of ss::SignIn. hook
                    // stays an optional, so a caller that leaves it out can still be told apart
                    // from one that sends false.
                    ss::SignIn args{ctx.arg<std::string>("tenantId"),
                                    ctx.arg<std::string>("memberId"), ctx.arg<bool>("ready"),
                                    ctx.arg<std::uint64_t>("generation"), ctx.opt<bool>("hook")};
                    // State and side effects travel as separate arguments: what has to reach the
                    // rest of the app goes through Effects. sign_out and withdraw are built the
                    // same way.
                    return ss::sign_in(state_of(ctx), args, ss::Effects::of(ctx.app));
                }});
    router.add({"story_sources_sign_out", Runs::Sync, [](Context& ctx) -> Result {
                    // Signing out names no tenant or member; the generation is all the caller
                    // passes to say which sign-in it means.
                    auto generation = ctx.arg<std::uint64_t>("generation");
                    return ss::sign_out(state_of(ctx), generation, ss::Effects::of(ctx.app));
                }});
    router.add({"story_sources_set_terms", Runs::Sync, [](Context& ctx) -> Result {
                    // Handed on as raw Json: this command does not look into the terms, so reading
                    // them is left to set_terms.
                    auto terms = ctx.arg<Json>("terms");
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    return ss::set_terms(state_of(ctx), terms, tenant, member);
                }});
    router.add({"story_sources_withdraw", Runs::Sync, [](Context& ctx) -> Result {
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    return ss::withdraw(state_of(ctx), tenant, member, ss::Effects::of(ctx.app));
                }});

    // Takes no arguments, so unlike the commands below it cannot be narrowed to a tenant or member
    // by its caller.
    router.add({"story_sources_list", Runs::Sync,
                [](Context& ctx) -> Result { return ss::list(state_of(ctx)); }});
    router.add({"story_sources_edit", Runs::Sync, [](Context& ctx) -> Result {
                    // title and text are both required, so a caller that changes one must send the
                    // other along with it.
                    auto id = ctx.arg<std::string>("id");
                    auto title = ctx.arg<std::string>("title");
                    auto text = ctx.arg<std::string>("text");
                    return ss::edit(state_of(ctx), id, title, text, for_of(ctx));
                }});
    router.add({"story_sources_skip", Runs::Sync, [](Context& ctx) -> Result {
                    // The clock is read here, in seconds, and passed in. One call therefore uses a
                    // single time for its whole batch of ids.
                    return ss::skip(state_of(ctx), ctx.arg<std::vector<std::string>>("ids"),
                                    clock::now_secs(), for_of(ctx));
                }});
    router.add({"story_sources_unskip", Runs::Sync, [](Context& ctx) -> Result {
                    return ss::unskip(state_of(ctx), ctx.arg<std::vector<std::string>>("ids"),
                                      clock::now_secs(), for_of(ctx));
                }});
    router.add({"story_sources_delete_now", Runs::Sync, [](Context& ctx) -> Result {
                    // Takes a single id, where skip, unskip and mark_seen take a list.
                    return ss::delete_now(state_of(ctx), ctx.arg<std::string>("id"),
                                          clock::now_secs(), for_of(ctx));
                }});
    router.add({"story_sources_mark_seen", Runs::Sync, [](Context& ctx) -> Result {
                    return ss::mark_seen(state_of(ctx), ctx.arg<std::vector<std::string>>("ids"),
                                         clock::now_secs(), for_of(ctx));
                }});
    router.add({"story_sources_mark_read", Runs::Sync, [](Context& ctx) -> Result {
                    // Takes a StoryReadItem for each story where mark_seen takes bare ids, so the
                    // two commands do not accept the same payload.
                    auto items = ctx.arg<std::vector<work_notes::store::StoryReadItem>>("items");
                    return ss::mark_read(state_of(ctx), items, clock::now_secs(), for_of(ctx));
                }});
    router.add({"story_sources_ack_restored", Runs::Sync,
                [](Context& ctx) -> Result { return ss::ack_restored(state_of(ctx)); }});
    router.add({"story_text_hash", Runs::Sync, [](Context& ctx) -> Result {
                    // Works on its two arguments alone and touches no state. The second key is
                    // "body" here, while story_sources_edit calls its own "text".
                    return Json(
                        ss::text_hash(ctx.arg<std::string>("title"), ctx.arg<std::string>("body")));
                }});

    router.add({"story_sources_tick", Runs::Sync, [](Context& ctx) -> Result {
                    return ss::tick(state_of(ctx), ctx.arg<std::string>("id"), clock::now_secs(),
                                    for_of(ctx));
                }});
    router.add({"story_sources_untick", Runs::Sync, [](Context& ctx) -> Result {
                    // Needs no time, unlike tick above.
                    return ss::untick(state_of(ctx), ctx.arg<std::string>("id"), for_of(ctx));
                }});
    router.add({"story_sources_confirm", Runs::Sync, [](Context& ctx) -> Result {
                    // From here to mark_uploaded the owner is required, through owned instead of
                    // for_of.
                    return ss::confirm(state_of(ctx), owned(ctx), clock::now_secs());
                }});
    router.add({"story_sources_upload_payload", Runs::Sync, [](Context& ctx) -> Result {
                    // Only returns what upload_payload gives; nothing is sent from this command.
                    // mark_uploaded is a separate call with the same three arguments, so a caller
                    // can hold it back until its upload has gone through.
                    return ss::upload_payload(state_of(ctx), owned(ctx));
                }});
    router.add({"story_sources_mark_uploaded", Runs::Sync, [](Context& ctx) -> Result {
                    return ss::mark_uploaded(state_of(ctx), owned(ctx));
                }});

    router.add({"story_sources_save_seed", Runs::Sync, [](Context& ctx) -> Result {
                    auto title = ctx.arg<std::string>("title");
                    auto what = ctx.arg<std::string>("whatHappened");
                    // The only text of a seed that may be left out. save_seed takes a plain
                    // string, so absence turns into empty text and the two can no longer be told
                    // apart there.
                    auto why = ctx.opt<std::string>("whyItMattered").value_or("");
                    return ss::save_seed(state_of(ctx), title, what, why, clock::now_secs(),
                                         for_of(ctx));
                }});
    // Slow: it reads transcripts and waits on gh, with the state's lock
    // released meanwhile, so it runs off the main thread.
    router.add({"story_sources_refresh", Runs::Blocking, [](Context& ctx) -> Result {
                    auto prompts = ctx.arg<bool>("prompts");
                    // Uses the same state object as the Sync commands, which may run while this
                    // one waits. Anything that must stay true across the wait has to be checked
                    // again under the lock.
                    return ss::refresh(state_of(ctx), prompts, ss::RefreshEnv::of(ctx.app));
                }});

    router.add({"set_tray_story_sources", Runs::Sync, [](Context& ctx) -> Result {
                    // Skips the shared state and goes straight to the app. A missing label is
                    // passed on as an empty optional.
                    ss::set_tray_story_sources(ctx.app, ctx.opt<std::string>("label"));
                    return Json();
                }});
}

}  // namespace tolm::commands
