/*
 * Carries out a save_story_seed call: checks the arguments, fills in what the Stop hook recorded,
 * writes the seed to the owner's queue and words the reply. call_tool checks the request's outer
 * shape and hands it to save, which runs parse_arguments, ticket_for, validation and the write in
 * that order. The link to the hook is asked.json, where ticket_for looks for a matching ticket and
 * drop_tickets removes it after a successful save. A malformed request comes back as an error
 * string, while a failed save is an ordinary result marked `isError`.
 */
#include "base/text.h"
#include "hook.h"
#include "lib.h"
#include "story/story_keys.h"

namespace tolm::mcp {

namespace fs = std::filesystem;
using nlohmann::json;
using story_seeds::Seed;
using story_seeds::SeedError;
using story_seeds::SeedVia;
using story_seeds::WriteError;

namespace {

// `event` goes to the event line and `text` to the agent. An outcome counts as an error unless it
// says otherwise.
struct Outcome {
    std::string event;
    std::string text;
    bool is_error = true;
};

Outcome off() { return {"outcome=off", "Story sources are off in tolm", true}; }

Outcome invalid(std::string reason, std::string text) {
    return {"outcome=invalid reason=" + reason, std::move(text), true};
}

Outcome invalid_seed(const SeedError& e) {
    // Indexed by the numeric value of SeedError::Kind, so the order must follow that enum and a
    // new kind needs its word here.
    static constexpr const char* kReasons[] = {"missing", "too_long", "too_many_questions",
                                               "too_large", "invalid"};
    return invalid(kReasons[static_cast<int>(e.kind)], e.message());
}

std::string wrong_type(std::string_view key) {
    return "`" + std::string(key) + "` must be a string.";
}

// The arguments as the agent passed them, after the tool's own checks.
struct Arguments {
    std::string title, what_happened, why_it_mattered, decision, reuse;
    std::optional<std::string> story_key;
    bool story_key_given = false;  // even when blank: the agent chose the key itself
    std::optional<SeedVia> via;
    std::optional<std::uint64_t> pr_number;
    std::vector<std::string> open_questions;
};

// Null is treated like a missing argument. The pointer refers into `args` and is valid only while
// that object lives unchanged.
const json* present(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// Stops at the first problem, so the message names one argument even when several are wrong. A
// title of blanks passes here as an empty string and is left to the seed validation in save.
std::expected<Arguments, std::string> parse_arguments(const json& params) {
    static const json kEmpty = json::object();
    // A call without arguments takes the same path as an empty object and ends with the message
    // for the required title.
    const json* args = &kEmpty;
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
        if (!a->is_object())
            return std::unexpected("Arguments must be an object with `title` and `what_happened`.");
        args = &*a;
    }
    Arguments out;
    for (auto [key, dest] :
         {std::pair{"title", &out.title}, std::pair{"what_happened", &out.what_happened}}) {
        const json* v = present(*args, key);
        if (v == nullptr)
            return std::unexpected(SeedError{SeedError::Kind::Required, key, 0}.message());
        if (!v->is_string()) return std::unexpected(wrong_type(key));
        *dest = story_text::trim(v->get_ref<const std::string&>());
    }
    if (const json* v = present(*args, "why_it_mattered")) {
        if (!v->is_string()) return std::unexpected(wrong_type("why_it_mattered"));
        out.why_it_mattered = story_text::trim(v->get_ref<const std::string&>());
    }
    if (const json* v = present(*args, "via")) {
        if (!v->is_string()) return std::unexpected(wrong_type("via"));
        out.via = story_seeds::seed_via_from(story_text::trim(v->get_ref<const std::string&>()));
        if (!out.via) return std::unexpected("`via` must be \"hook\", \"ask\" or \"manual\".");
    }
    if (const json* v = present(*args, "pr_number")) {
        // 12 is accepted; -1, 2.5 and 2.0 are refused, the last because JSON with a decimal point
        // parses as a floating-point number.
        bool whole =
            v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0);
        if (!whole) return std::unexpected("`pr_number` must be a whole number.");
        out.pr_number = v->get<std::uint64_t>();
    }
    for (auto [key, dest] :
         {std::pair{"decision", &out.decision}, std::pair{"reuse", &out.reuse}}) {
        if (const json* v = present(*args, key)) {
            if (!v->is_string()) return std::unexpected(wrong_type(key));
            *dest = story_text::trim(v->get_ref<const std::string&>());
        }
    }
    if (const json* v = present(*args, "story_key")) {
        if (!v->is_string()) return std::unexpected(wrong_type("story_key"));
        // A blank key leaves `story_key` empty yet still counts as given, which keeps save from
        // looking for a ticket. A null key does not count as given.
        out.story_key_given = true;
        std::string key(story_text::trim(v->get_ref<const std::string&>()));
        if (!key.empty()) out.story_key = key;
    }
    if (const json* v = present(*args, "open_questions")) {
        if (!v->is_array()) return std::unexpected("`open_questions` must be a list of strings.");
        for (const auto& q : *v) {
            if (!q.is_string())
                return std::unexpected("`open_questions` must be a list of strings.");
            std::string t(story_text::trim(q.get_ref<const std::string&>()));
            // Blank questions are dropped without an error.
            if (!t.empty()) out.open_questions.push_back(std::move(t));
        }
    }
    return out;
}

// The freshest ticket the Stop hook left for this folder and branch.
std::optional<Ticket> ticket_for(const ServerContext& ctx, const fs::path& data_dir,
                                 const story_seeds::QueueOwner& owner) {
    // The caller must have checked that `working_dir` is set. Both keys are built with the same
    // salt and helpers as in stop_decision; a change on one side alone would leave no ticket
    // matching.
    std::int64_t now = ctx.clock();
    fs::path notes_dir = owner.work_notes_dir(data_dir);
    auto salt = story_keys::read_salt(notes_dir);
    if (!salt || ctx.probes == nullptr) return std::nullopt;
    std::string cwd_key = story_keys::keyed(*salt, cwd_raw(ctx.working_dir->native()));
    auto branch = ctx.probes->current_branch(*ctx.working_dir);
    if (!branch || !story_keys::is_work_branch(*branch)) return std::nullopt;
    auto origin_text = ctx.probes->origin_url(*ctx.working_dir);
    auto origin = origin_text ? story_keys::normalise_origin(*origin_text) : std::nullopt;
    if (!origin) return std::nullopt;
    std::string work_key = story_keys::keyed(*salt, story_keys::branch_work_raw(*origin, *branch));
    std::optional<Ticket> best;
    for (const auto& t : read_asked(notes_dir).tickets) {
        if (t.cwd != cwd_key || t.work != work_key || !story_keys::is_key(t.story_key)) continue;
        auto asked = age_of(t.asked_at, now);
        // A ticket is good for two hours: an age of 7200 seconds is accepted, 7201 is not. Stamps
        // that are damaged or ahead of the clock are refused.
        if (!asked || *asked < 0 || *asked > 7200) continue;
        // On equal stamps the later one in the list wins, which is the one added last.
        if (!best || t.asked_at >= best->asked_at) best = t;
    }
    return best;
}

// Matches by story key alone, because the hook may have left tickets for two folders. It waits for
// the lock, since reading, changing and writing the file must not overlap with the hook doing the
// same.
void drop_tickets(const fs::path& notes_dir, const std::string& story_key) {
    auto lock = AskedLock::wait_lock(notes_dir);
    if (!lock) return;
    Asked doc = read_asked(notes_dir);
    auto removed =
        std::erase_if(doc.tickets, [&](const Ticket& t) { return t.story_key == story_key; });
    // The seed is already queued by now, so a failed write here does not change the outcome.
    if (removed > 0) (void)write_asked(notes_dir, doc);
}

Outcome save(const json& params, ServerContext& ctx) {
    // Being off is settled before the arguments are read, so even a malformed call gets the off
    // reply.
    if (!ctx.data_dir) return off();
    const fs::path& data = *ctx.data_dir;
    auto owner = story_seeds::read_owner(data);
    if (!owner) return off();
    auto args = parse_arguments(params);
    if (!args) return invalid("arguments", args.error());

    std::optional<Ticket> ticket;
    // A ticket is sought when the agent named no key and `via` is absent or "hook". With "ask" or
    // "manual" the seed did not come from the hook's request and must not take its key.
    if (!args->story_key_given && (!args->via || *args->via == SeedVia::Hook) && ctx.working_dir)
        ticket = ticket_for(ctx, data, *owner);

    Seed seed;
    seed.version = 2;
    seed.title = args->title;
    seed.what_happened = args->what_happened;
    seed.why_it_mattered = args->why_it_mattered;
    seed.open_questions = args->open_questions;
    seed.created_at = iso_utc(ctx.clock());
    seed.agent = ctx.agent;
    seed.decision = args->decision;
    seed.reuse = args->reuse;
    seed.story_key = args->story_key;
    seed.pr_number = args->pr_number;
    seed.via = args->via;
    seed.written_by = story_seeds::WrittenBy::Agent;
    // The ticket sets the key and `via`, but a `pr_number` passed by the agent is kept.
    if (ticket) {
        seed.story_key = ticket->story_key;
        if (!seed.pr_number) seed.pr_number = ticket->pr_number;
        seed.via = SeedVia::Hook;
    }
    // Runs after the ticket is merged in, so the seed being checked is the one that gets written.
    if (auto err = story_seeds::validate(seed)) return invalid_seed(*err);

    auto written = story_seeds::write_seed(data, *owner, seed);
    if (!written) {
        const WriteError& e = written.error();
        switch (e.kind) {
            case WriteError::Kind::Invalid:
                return invalid_seed(e.seed_error);
            case WriteError::Kind::Off:
                return off();
            case WriteError::Kind::Full:
                return {"outcome=full",
                        "Your story-seed queue is full; review some in tolm \u2192 Story sources",
                        true};
            case WriteError::Kind::Io:
                // Code 0 means there is no system error to classify, so it is reported as "Other".
                return {"outcome=failed kind=" +
                            std::string(e.io.code == 0 ? "Other" : error_category(e.io.code)),
                        "tolm couldn't save this seed on this computer. Nothing was saved.", true};
        }
    }
    fs::path notes_dir = owner->work_notes_dir(data);
    // Done only after the write succeeded: a failed save keeps its ticket, so a retry can still
    // find it within the time limit.
    if (seed.story_key) drop_tickets(notes_dir, *seed.story_key);
    // A failed count shows as 0 in the event line; the save still counts as successful.
    std::size_t queued = story_seeds::count_seeds(owner->queue_dir(data)).value_or(0);
    return {"outcome=saved queued=" + std::to_string(queued),
            "Saved on this computer. Review it in tolm \u2192 Story sources.", false};
}

}  // namespace

std::expected<json, std::string> call_tool(const json& params, ServerContext& ctx,
                                           const Events& events) {
    if (!params.is_object()) return std::unexpected("params must be an object");
    auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return std::unexpected("params.name is required");
    if (name->get_ref<const std::string&>() != "save_story_seed") {
        events.emit("unknown_tool");
        // Clipped to 64 characters so that an overlong name does not swell the reply.
        return std::unexpected("Unknown tool: " +
                               story_text::clip_chars(name->get_ref<const std::string&>(), 64));
    }
    Outcome outcome = save(params, ctx);
    events.emit("save_story_seed " + outcome.event);
    // Failures of the tool itself are returned as a result, so the agent gets to read the text and
    // can correct its call.
    return json{{"content", json::array({{{"text", outcome.text}, {"type", "text"}}})},
                {"isError", outcome.is_error}};
}

}  // namespace tolm::mcp
