#pragma once
// The story-sources state every story-sources command works on, behind one
// lock, and the chat-export pick: the native dialog, the record of the
// picked file and the quick look at it. The path of a picked export stays
// here; the page only ever gets its name and the quick look's findings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock_recover.h"
#include "chat_export/scan.h"
#include "platform/app.h"
#include "work_notes/store.h"

namespace tolm {

namespace fs = std::filesystem;

// The refusals every story-sources command shares.
inline constexpr std::string_view kSignInFirst = "Sign in to tolm first.";
inline constexpr std::string_view kNotThisAccount =
    "That account can't use Story sources on this computer.";
inline constexpr std::string_view kOtherAccount = work_notes::store::kOtherAccount;
inline constexpr std::string_view kTermsLoading =
    "Still loading your workspace's word list. Try again in a moment.";
inline constexpr std::string_view kAccountChanged =
    "Your account changed while you were choosing. Choose the export again.";

// The chat export the member picked last, kept for the import that follows.
struct PickedExport {
    story_seeds::QueueOwner owner;
    fs::path path;
    std::uint64_t pick = 0;  // the value of `picks` when it was picked
};

struct StorySourcesState {
    StorySourcesState() = default;
    explicit StorySourcesState(std::optional<fs::path> data) : data_dir(std::move(data)) {}

    std::optional<work_notes::store::Sources> sources;  // absent: signed out
    std::optional<fs::path> data_dir;                   // resolved once at start-up
    std::optional<PickedExport> picked;
    std::uint64_t generation = 0;  // highest sign-in or sign-out accepted
    std::uint64_t picks = 0;       // exports picked since start
    bool importing = false;        // an import of earlier work or chats runs
};

using StorySources = Guarded<StorySourcesState>;

// Runs `op` on the signed-in member's sources under the lock; "Sign in to
// tolm first." when nobody is signed in.
template <class Op>
auto with_sources(StorySources& state, Op op)
    -> std::expected<decltype(op(std::declval<work_notes::store::Sources&>())), std::string> {
    auto guard = lock_recover(state);
    if (!guard->sources) return std::unexpected(std::string(kSignInFirst));
    return op(*guard->sources);
}

// ---- The checks every command applies, in the order it applies them ----

// The owner named by the page's ids; refused unless both are accepted ULIDs.
// Runs before the lock is taken.
std::expected<story_seeds::QueueOwner, std::string> owner_from(std::string_view tenant_id,
                                                               std::string_view member_id);
// The signed-in member's sources, under the caller's lock.
std::expected<work_notes::store::Sources*, std::string> signed_in(StorySourcesState& state);
// The same, only when they belong to `owner` (ids compared as exact texts).
std::expected<work_notes::store::Sources*, std::string> signed_in_as(
    StorySourcesState& state, const story_seeds::QueueOwner& owner);
// The workspace's word list; refused while it is still loading.
std::expected<std::shared_ptr<const work_notes::redact::RedactionConfig>, std::string> terms_of(
    const work_notes::store::Sources& sources);

// ---- What the page repaints from ----

// One note as the page sees it: every field of the note in the store's own
// order and omissions, then `needs_eye` and `text_hash`, as JSON text.
std::string story_note_view(const work_notes::store::WorkNote& note);
// The snapshot as JSON text; the caller holds the lock.
std::string story_snapshot_text(const StorySourcesState& state);
// The same as the bridge's JSON value (keys keep their order).
platform::Json story_snapshot(const StorySourcesState& state);

// 200 minus the notes in the store, never below 0.
std::size_t note_room(const work_notes::store::Sources& sources);

// ---- Argument types the slow commands share ----

// An extra card handed to the story draft.
struct StoryExtraCard {
    std::string title;
    std::string text;
};

// Both types are taken as an object with exactly their two keys (others are
// ignored) or as an array of two texts in key order; anything else is
// refused with the reason, before the command's body runs.
std::expected<StoryExtraCard, std::string> extra_card_from(const platform::Json& value);
std::expected<work_notes::store::StoryReadItem, std::string> read_item_from(
    const platform::Json& value);
void from_json(const platform::Json& value, StoryExtraCard& card);

// The native open-file dialog, blocking until the member chose: the chosen
// local file, none when cancelled, or the text of a dialog that failed.
using PickDialog = std::function<std::expected<std::optional<fs::path>, std::string>()>;
using QuickLook = std::function<std::expected<chat_export::ExportInfo, chat_export::ExportError>(
    const fs::path&)>;

// The title and filter of the chat-export dialog.
inline constexpr std::string_view kPickTitle = "Choose your Claude or ChatGPT export";
inline constexpr std::string_view kPickFilter = "Export (.zip)";

// The body of `story_sources_export_pick`: null when nothing was picked or
// a newer pick overtook this one; else {name, info, error, keep, room}.
// Runs on the blocking pool; the lock is never held while the dialog is
// open or the file is read.
std::expected<platform::Json, std::string> export_pick(
    StorySources& state, const PickDialog& dialog, const QuickLook& look = chat_export::inspect);

// The real dialog: runs on the main loop, parented to the main window.
std::expected<std::optional<fs::path>, std::string> pick_export_zip(platform::App& app);

}  // namespace tolm

namespace tolm::work_notes::store {
// Lets the bridge read a list of read items by its usual conversion.
void from_json(const platform::Json& value, StoryReadItem& item);
}  // namespace tolm::work_notes::store
