// The slow story-sources commands: their arguments and registration. The
// bodies live in story_sources/imports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/router.h"
#include "story_sources/imports.h"

namespace tolm::commands {

namespace {

using story_imports::Seams;

// Shared by the estimate and the import, so both read the same four arguments in the same way. All
// are required. `days` must be a whole number that fits 32 unsigned bits: 30 and 30.0 are taken,
// -1 and 1.5 are refused.
story_imports::ImportRequest import_request(Context& ctx) {
    story_imports::ImportRequest r;
    r.days = ctx.arg<std::uint32_t>("days");
    r.sessions = ctx.arg<bool>("sessions");
    r.prs = ctx.arg<bool>("prs");
    r.other_repos = ctx.arg<bool>("otherRepos");
    return r;
}

// A list of extra cards, each an object or a two-text array; a bad one
// refuses the call before the body runs.
std::vector<StoryExtraCard> extra_cards(Context& ctx) {
    std::vector<StoryExtraCard> out;
    auto list = ctx.opt<std::vector<Json>>("extras");
    // Absent or null extras mean no cards; a value that is not a list has already thrown in `opt`.
    if (!list) return out;
    for (const auto& value : *list) {
        auto card = extra_card_from(value);
        // The first bad card ends the call, so no partly read list reaches the draft. The message
        // is put together here, in the wording of the Context's own argument errors, because that
        // helper is private.
        if (!card)
            throw ArgError("invalid args `extras` for command `" + std::string(ctx.command) +
                           "`: " + card.error());
        out.push_back(std::move(*card));
    }
    return out;
}

}  // namespace

// Each handler reads all its arguments before it asks for the story sources, so a refused call has
// started no work. The state is passed on without being locked here; a lock taken in the handler
// would be held through the whole slow run.
void register_story_imports(Router& router) {
    // Each body is one blocking call: it holds its thread through gh runs,
    // archive reading and agent runs (up to 180 s), so it runs on the
    // blocking pool and never on the main thread or a worker.
    router.add({"story_sources_import_estimate", Runs::Blocking, [](Context& ctx) -> Result {
                    auto request = import_request(ctx);
                    return story_imports::import_estimate(ctx.app.state<StorySources>(), request,
                                                          Seams::of(&ctx.app));
                }});
    router.add({"story_sources_import", Runs::Blocking, [](Context& ctx) -> Result {
                    auto request = import_request(ctx);
                    // `tenant` and `member` are both plain strings, so the compiler will not
                    // notice if they are swapped in the call below.
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    return story_imports::import_earlier(ctx.app.state<StorySources>(), request,
                                                         tenant, member, Seams::of(&ctx.app));
                }});
    router.add({"story_sources_export_import", Runs::Blocking, [](Context& ctx) -> Result {
                    story_imports::ExportRequest r;
                    r.from = ctx.arg<std::int64_t>("from");
                    r.to = ctx.arg<std::int64_t>("to");
                    // Left as an optional, so a call without `projects` stays distinct from one
                    // that sends an empty list.
                    r.projects = ctx.opt<std::vector<std::string>>("projects");
                    r.include_unfiled = ctx.arg<bool>("includeUnfiled");
                    r.tenant_id = ctx.arg<std::string>("tenantId");
                    r.member_id = ctx.arg<std::string>("memberId");
                    return story_imports::export_import(ctx.app.state<StorySources>(), r,
                                                        Seams::of(&ctx.app));
                }});
    router.add({"story_sources_write_up", Runs::Blocking, [](Context& ctx) -> Result {
                    auto id = ctx.arg<std::string>("id");
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    // No default is chosen here: an absent agent is passed on as absent, and
                    // `write_up` decides what that means.
                    auto agent = ctx.opt<std::string>("agent");
                    return story_imports::write_up(ctx.app.state<StorySources>(), id, tenant,
                                                   member, agent, Seams::of(&ctx.app));
                }});
    router.add({"story_sources_group_themes", Runs::Blocking, [](Context& ctx) -> Result {
                    // The list must be present, but an empty one passes this check and reaches
                    // `group_themes`.
                    auto ids = ctx.arg<std::vector<std::string>>("ids");
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    auto agent = ctx.opt<std::string>("agent");
                    return story_imports::group_themes(ctx.app.state<StorySources>(), ids, tenant,
                                                       member, agent, Seams::of(&ctx.app));
                }});
    router.add({"story_sources_draft_story", Runs::Blocking, [](Context& ctx) -> Result {
                    auto ids = ctx.arg<std::vector<std::string>>("ids");
                    auto extras = extra_cards(ctx);
                    // Unlike `agent`, an absent theme is given its default here, so `draft_story`
                    // receives a plain string.
                    auto theme = ctx.opt<std::string>("theme").value_or("");
                    auto tenant = ctx.arg<std::string>("tenantId");
                    auto member = ctx.arg<std::string>("memberId");
                    auto agent = ctx.opt<std::string>("agent");
                    return story_imports::draft_story(ctx.app.state<StorySources>(), ids, extras,
                                                      theme, tenant, member, agent,
                                                      Seams::of(&ctx.app));
                }});

    // Whole-program tests pick an export without the native dialog: only
    // when the harness starts the program with TOLM_E2E_HOOKS=1.
    const char* hooks = std::getenv("TOLM_E2E_HOOKS");
    // This return leaves the whole function, so a command meant for normal runs has to be added
    // above it. The value must be exactly "1"; without it the command below is not registered, and
    // the router answers its name as not found.
    if (!hooks || std::strcmp(hooks, "1") != 0) return;
    router.add(
        {"e2e_story_sources_pick_path", Runs::Sync, [](Context& ctx) -> Result {
             auto path = ctx.arg<std::string>("path");
             // The lock is held until the handler returns, so the check for `sources` and the
             // write of `picked` happen as one step.
             auto state = lock_recover(ctx.app.state<StorySources>());
             // `sources` is read through just below, so this test must stay in front of it.
             if (!state->sources) return std::unexpected(std::string(kSignInFirst));
             // The pick records the owner of the current sources beside the path. The counter goes
             // up before it is stored, so with `picks` at 4 the new pick carries 5, and choosing
             // the same path again still gives a different number.
             state->picked = PickedExport{state->sources->owner, fs::path(path), ++state->picks};
             return Json();
         }});
}

}  // namespace tolm::commands
