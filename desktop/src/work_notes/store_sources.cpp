// Binding the signed-in member to their note store, and withdrawing it.
#include <unordered_set>

#include "work_notes/store.h"

namespace tolm::work_notes::store {

namespace {

// The last two entries leave the tag name open, so "<command-name>" and "<command-args>" both
// match. The others include the closing bracket and match just that exact tag.
constexpr std::string_view kSetupPrefixes[] = {
    "<system_instruction>", "<system-reminder>", "<environment_context>",
    "<user_instructions>",  "<command-",         "<local-command",
};

}  // namespace

// Looks at the start of the trimmed title, so a title that mentions one of these tags further on
// is not setup text.
bool is_setup_text(std::string_view title) {
    const std::string_view t = trim_ws(title);
    for (auto prefix : kSetupPrefixes)
        if (t.starts_with(prefix)) return true;
    return false;
}

std::expected<void, std::string> clear_flag(const fs::path& data_dir) {
    if (auto r = story_seeds::clear_owner(data_dir); !r) return std::unexpected(r.error().text);
    return {};
}

// Records the owner if ready, or clears the record if not, then opens the store, expires old notes
// and sweeps out setup text. The first failure returns at once, and the steps done before it stay
// done.
std::expected<Sources, std::string> Sources::sign_in(const fs::path& data_dir,
                                                     const QueueOwner& owner, bool ready,
                                                     std::int64_t now, StoreEnv env) {
    if (ready) {
        if (auto r = story_seeds::write_owner(data_dir, owner); !r)
            return std::unexpected(r.error().text);
    } else {
        if (auto r = clear_flag(data_dir); !r) return std::unexpected(r.error());
    }

    auto opened = NoteStore::open(data_dir, owner, env);
    if (!opened) return std::unexpected(opened.error());
    NoteStore store = std::move(*opened);
    const fs::path queue = owner.queue_dir(data_dir);

    if (auto r = store.expire(now, queue); !r) return std::unexpected(r.error());

    if (!store.file.setup_text_swept) {
        // The ids are gathered first because skip() moves notes between lists, which must not
        // happen while the loop walks store.file.notes.
        std::vector<std::string> ids;
        for (const auto& n : store.file.notes)
            if (is_setup_text(n.title)) ids.push_back(n.id);
        // Set before the save below, so the mark that the sweep is done goes with the shelved
        // notes.
        store.file.setup_text_swept = true;
        if (!ids.empty()) {
            auto moved = store.skip(ids, now, queue);
            if (!moved) return std::unexpected(moved.error());
            // skip() reports the ids it moved. Matching against them leaves the reasons of notes
            // skipped earlier as they were.
            const std::unordered_set<std::string> shelved(moved->begin(), moved->end());
            for (auto& n : store.file.skipped)
                if (shelved.contains(n.id)) n.skip_reason = "setup_text";
            log_counts(env, "setup_text_shelved",
                       {{"notes", static_cast<std::uint32_t>(moved->size())}});
            if (auto r = store.save(); !r) return std::unexpected(r.error());
        }
    }

    // env is moved from here, after its last use in log_counts; the store was opened with env
    // before that.
    return Sources{std::move(store), data_dir, owner, nullptr, std::move(env)};
}

// Both tenant and member must match, so the same member under another tenant is refused with
// kOtherAccount.
std::expected<void, std::string> Sources::ensure_owner(const QueueOwner& other) const {
    if (other.tenant() == owner.tenant() && other.member() == owner.member()) return {};
    return std::unexpected(std::string(kOtherAccount));
}

// Deletes the signed-in member's seeds, then their notes, and starts again with a freshly opened
// store. The owner check comes first so that a request for another account deletes nothing. If the
// seeds can't be deleted, the notes are left in place.
std::expected<void, std::string> Sources::withdraw_for(const QueueOwner& other) {
    if (auto r = ensure_owner(other); !r) return r;
    if (auto r = story_seeds::withdraw_owner(data_dir, owner); !r)
        return std::unexpected("Couldn't delete the seeds on this computer: " + r.error().text);
    if (auto r = story_seeds::remove_dir_if_present(owner.work_notes_dir(data_dir)); !r)
        return std::unexpected("Couldn't delete the notes on this computer: " + r.error().text);
    // The store in memory still holds the deleted notes, and a later save would write them back,
    // so it is replaced by one opened after the deletion.
    auto reopened = NoteStore::open(data_dir, owner, env);
    if (!reopened) return std::unexpected(reopened.error());
    store = std::move(*reopened);
    terms.reset();
    return {};
}

}  // namespace tolm::work_notes::store
