/*
 * Decides, when an agent stops, whether to hold it back with a request to save a story seed.
 * run_stop_hook reads the input under a size and time limit, stop_decision turns it into a block
 * or a silent reason word, and the result is logged and, for a block, printed as JSON. Local
 * checks come first, then the transcript, then git, and last the pull request lookup, made while
 * asked.json is locked. The keys recorded there prevent a repeated request, and the tickets let
 * the save tool tie a later seed to it.
 */
#include "hook.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "base/text.h"
#include "lib.h"
#include "story/story_keys.h"

namespace tolm::mcp {

namespace fs = std::filesystem;
using nlohmann::json;
using story_seeds::QueueOwner;

namespace {

// A variable that is set but not valid UTF-8 counts as unset.
std::optional<std::string> utf8_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !story_text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

struct HookInput {
    bool stop_hook_active = false;
    std::optional<std::string> transcript_path;
    std::optional<std::string> cwd;
};

// A field of the wrong type rejects the whole input, while an absent one keeps its default. Null
// counts as absent for the two paths but is rejected for `stop_hook_active`, which must be a
// boolean.
std::optional<HookInput> parse_input(std::string_view bytes) {
    auto parsed = story_text::parse_json_strict(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    HookInput in;
    if (auto a = parsed->find("stop_hook_active"); a != parsed->end()) {
        if (!a->is_boolean()) return std::nullopt;
        in.stop_hook_active = a->get<bool>();
    }
    for (auto [name, out] :
         {std::pair{"transcript_path", &in.transcript_path}, std::pair{"cwd", &in.cwd}}) {
        auto m = parsed->find(name);
        if (m == parsed->end() || m->is_null()) continue;
        if (!m->is_string()) return std::nullopt;
        *out = m->get<std::string>();
    }
    return in;
}

// Origin text X and number 12 give "pr:X#12"; stop_decision puts this through `keyed` with the
// salt before storing it.
std::string pr_raw(std::string_view origin, std::uint64_t number) {
    return "pr:" + std::string(origin) + "#" + std::to_string(number);
}

}  // namespace

HookContext HookContext::from_environment(std::optional<fs::path> data_dir, RepoProbes* probes) {
    HookContext ctx;
    ctx.data_dir = std::move(data_dir);
    ctx.entrypoint = utf8_env("CLAUDE_CODE_ENTRYPOINT");
    ctx.project_dir = utf8_env("CLAUDE_PROJECT_DIR");
    ctx.probes = probes;
    // Taken once, so the age checks and stamps of one decision share the same instant.
    ctx.now = now_secs();
    return ctx;
}

std::string block_message(std::uint64_t number, std::string_view pr_key) {
    std::string n = std::to_string(number);
    std::string out =
        "tolm: this branch has pull request #" + n +
        ", so this is a good moment to save the work as a story seed while you still "
        "know why it was done. If nothing here is worth telling colleagues about, just "
        "finish; tolm won't ask again for this work.";
    out += "\n\n";
    out += story_seeds::STORY_SEED_PROMPT;
    out += "\n\n";
    // These are argument names the save tool reads. A seed saved with this `story_key` is what
    // queued_with_key finds at a later stop.
    out += "Also pass `via`: \"hook\", `story_key`: \"";
    out += pr_key;
    out += "\" and `pr_number`: ";
    out += n;
    out += ".";
    return out;
}

std::optional<std::string> decision_json(const HookDecision& decision) {
    if (!decision.block) return std::nullopt;
    nlohmann::ordered_json j;
    j["decision"] = "block";
    j["reason"] = decision.text;
    // The replace handler substitutes invalid UTF-8 in the text; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The keys notes.json already knows (seen and skipped), read once per
// stop. Only a plain file within kMaxNotesFile is read: a pipe or device in
// its place, or a giant file, must not hold up the stop.
struct NotesKeys {
    // Empty when the file could not be read or is no JSON object; `knows` then answers false for
    // every key.
    std::optional<json> doc;
    bool knows(std::string_view key) const {
        if (!doc) return false;
        // The two lists differ in shape: "seen" is an array of key strings, "skipped_keys" an
        // object whose member names are the keys. A list of another shape is passed over.
        if (auto seen = doc->find("seen"); seen != doc->end() && seen->is_array())
            for (const auto& e : *seen)
                if (e.is_string() && e.get_ref<const std::string&>() == key) return true;
        if (auto skipped = doc->find("skipped_keys"); skipped != doc->end() && skipped->is_object())
            if (skipped->contains(std::string(key))) return true;
        return false;
    }
};

NotesKeys read_notes_keys(const fs::path& work_notes_dir) {
    auto bytes = fsutil::read_plain_file(work_notes_dir / "notes.json", kMaxNotesFile);
    if (!bytes) return {};
    json doc = json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    return NotesKeys{std::move(doc)};
}

bool known_to_notes(const fs::path& work_notes_dir, std::string_view key) {
    return read_notes_keys(work_notes_dir).knows(key);
}

bool queued_with_key(const fs::path& data_dir, const QueueOwner& owner, std::string_view key) {
    for (const auto& [id, seed] : story_seeds::read_queue(owner.queue_dir(data_dir)))
        if (seed.story_key && *seed.story_key == key) return true;
    return false;
}

// Project "/work/app" with cwd "/work/app/src" gives "/work/app". The comparison is by exact text,
// so "/work/app/" and "/work/app" count as different; cwd_raw later trims the slash, and the
// ticket loop then replaces the first ticket instead of keeping two.
std::optional<std::string> extra_ticket_dir(const std::optional<std::string>& project_dir,
                                            std::string_view cwd) {
    if (!project_dir || project_dir->empty() || (*project_dir)[0] != '/' || *project_dir == cwd)
        return std::nullopt;
    return *project_dir;
}

HookDecision stop_decision(std::string_view bytes, const HookContext& ctx) {
    using D = HookDecision;
    auto input = parse_input(bytes);
    if (!input) return D::silent("malformed");
    // Set when the agent is already continuing because of a stop hook; blocking again could keep
    // it from ever finishing.
    if (input->stop_hook_active) return D::silent("stop_hook_active");
    if (ctx.entrypoint && *ctx.entrypoint == "sdk-cli") return D::silent("headless");
    if (!ctx.data_dir) return D::silent("off");
    const fs::path& data = *ctx.data_dir;
    auto owner = story_seeds::read_owner(data);
    if (!owner) return D::silent("off");
    auto hook_owner = story_seeds::read_marker(story_seeds::hook_marker(data));
    // The marker must name the current owner, so one left by a different owner counts as the hook
    // being off.
    if (!hook_owner || !(*hook_owner == *owner)) return D::silent("hook_off");
    fs::path notes_dir = owner->work_notes_dir(data);
    auto salt = story_keys::read_salt(notes_dir);
    if (!salt) return D::silent("no_salt");
    if (!input->transcript_path) return D::silent("malformed");
    auto prompts = count_member_prompts(*input->transcript_path);
    if (!prompts) return D::silent("transcript");
    if (*prompts < 3) return D::silent("few_prompts");
    if (!input->cwd || input->cwd->empty() || (*input->cwd)[0] != '/')
        return D::silent("malformed");
    const std::string& cwd = *input->cwd;
    auto branch = ctx.probes->current_branch(cwd);
    if (!branch) return D::silent("not_repo");
    if (!story_keys::is_work_branch(*branch)) return D::silent("trunk");
    auto origin_text = ctx.probes->origin_url(cwd);
    std::optional<std::string> origin =
        origin_text ? story_keys::normalise_origin(*origin_text) : std::nullopt;
    if (!origin) return D::silent("no_origin");
    // Built from origin and branch together, so the same branch name in another repository has its
    // own record.
    std::string branch_key =
        story_keys::keyed(*salt, story_keys::branch_work_raw(*origin, *branch));

    // Held until return, across the lookup and the write, so two simultaneous stops cannot both
    // find the work unasked and both block.
    auto lock = AskedLock::try_lock(notes_dir);
    if (!lock) return D::silent("busy");
    Asked doc = read_asked(notes_dir);
    auto entry = doc.keys.find(branch_key);
    if (entry != doc.keys.end() && entry->second.asked_at) return D::silent("asked");
    const NotesKeys notes = read_notes_keys(notes_dir);
    if (notes.knows(branch_key)) return D::silent("seen");
    if (entry != doc.keys.end() && entry->second.last_pr_check_at) {
        auto since_check = age_of(*entry->second.last_pr_check_at, ctx.now);
        // A check 1799 seconds ago still throttles, one 1800 seconds ago does not. A damaged stamp
        // has no age and lets the lookup go ahead.
        if (since_check && *since_check < 1800) return D::silent("throttled");
    }

    PrAnswer pr = ctx.probes->find_pr(cwd, *branch);
    // Pruning can erase entries, so `entry` must not be used from here on; the code below looks
    // keys up again.
    prune_asked(doc, ctx.now);
    // Stamped before the answer is examined, so a failed lookup is throttled like a successful
    // one.
    doc.keys[branch_key].last_pr_check_at = ctx.now;
    auto record = [&](const char* reason) {
        (void)write_asked(notes_dir, doc);
        return D::silent(reason);
    };
    if (pr.kind == PrAnswer::Kind::NoPr) return record("no_pr");
    if (pr.kind == PrAnswer::Kind::Failed) return record("gh");
    if (pr.state != "OPEN" && pr.state != "MERGED") return record("pr_closed");
    auto ref = story_keys::pr_from_url(pr.url);
    // The number in the URL must agree with the reported one, as the key is built from the URL's
    // parts.
    if (!ref || ref->number != pr.number) return record("no_pr");
    std::string pr_key = story_keys::keyed(*salt, pr_raw(ref->origin, ref->number));

    auto pr_entry = doc.keys.find(pr_key);
    if ((pr_entry != doc.keys.end() && pr_entry->second.asked_at) || notes.knows(pr_key) ||
        queued_with_key(data, *owner, pr_key)) {
        // Marking the branch as asked lets later stops end at "asked" without another lookup.
        doc.keys[branch_key].asked_at = ctx.now;
        return record("seen");
    }
    doc.keys[branch_key].asked_at = ctx.now;
    doc.keys[pr_key].asked_at = ctx.now;
    std::vector<std::string> dirs{cwd};
    if (auto extra = extra_ticket_dir(ctx.project_dir, cwd)) dirs.push_back(*extra);
    // The save tool looks tickets up by its own working directory, which may be either folder. A
    // folder keeps one ticket, so a new one replaces that of an earlier branch.
    for (const auto& dir : dirs) {
        std::string ticket_key = story_keys::keyed(*salt, cwd_raw(dir));
        std::erase_if(doc.tickets, [&](const Ticket& t) { return t.cwd == ticket_key; });
        doc.tickets.push_back(Ticket{ticket_key, branch_key, pr_key, ref->number, ctx.now});
    }
    // The block is given only once the record is saved; without it the next stop would ask again.
    if (!write_asked(notes_dir, doc)) return D::silent("write");
    return HookDecision{true, block_message(ref->number, pr_key)};
}

// The hook's input, whole, within kMaxHookInput and kHookInputDeadlineMs;
// nothing when it is larger, later or unreadable.
std::optional<std::string> read_hook_input(int in_fd) {
    using std::chrono::steady_clock;
    // One deadline covers the whole input, so a slow trickle of bytes cannot extend it.
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(kHookInputDeadlineMs);
    std::string input;
    char buf[65536];
    while (input.size() <= kMaxHookInput) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
                .count();
        if (left <= 0) return std::nullopt;
        pollfd p{in_fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) return std::nullopt;
        // Asks for up to one byte beyond the limit. After exactly 1048576 bytes the next read
        // requests 1: end of input returns the text, while one more byte ends the loop with
        // nothing.
        ssize_t n = ::read(in_fd, buf, std::min(sizeof buf, kMaxHookInput + 1 - input.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return input;
        input.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

void run_stop_hook(int in_fd, int out_fd, const HookContext& ctx) {
    auto input = read_hook_input(in_fd);
    HookDecision decision = input ? stop_decision(*input, ctx) : HookDecision::silent("malformed");
    if (ctx.data_dir) {
        struct stat st {};
        // Logs only into a directory that already exists.
        if (::stat(ctx.data_dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            log_decision(*ctx.data_dir, decision, now_secs());
    }
    if (auto out = decision_json(decision)) {
        std::string line = *out + "\n";
        std::string_view rest = line;
        // A write may take just part of the line, so the loop goes on with the remainder and gives
        // up on any error but an interruption.
        while (!rest.empty()) {
            ssize_t n = ::write(out_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

}  // namespace tolm::mcp
