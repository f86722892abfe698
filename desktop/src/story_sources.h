#pragma once
// The story-sources state every story-sources command works on, behind one
// lock, and the chat-export pick: the native dialog, the record of the
// picked file and the quick look at it. The path of a picked export stays
// here; the page only ever gets its name and the quick look's findings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat_export/scan.h"
#include "lock_recover.h"
#include "platform/app.h"
#include "work_notes/store.h"

namespace tolm {

namespace fs = std::filesystem;

inline constexpr std::string_view kSignInFirst = "Sign in to tolm first.";
inline constexpr std::string_view kAccountChanged =
    "Your account changed while you were choosing. Choose the export again.";

// The chat export the member picked last, kept for the import that follows.
struct PickedExport {
    story_seeds::QueueOwner owner;
    fs::path path;
    std::uint64_t pick = 0;  // the value of `picks` when it was picked
};

struct StorySourcesState {
    std::optional<work_notes::store::Sources> sources;  // absent: signed out
    std::optional<PickedExport> picked;
    std::uint64_t picks = 0;  // exports picked since start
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

// 200 minus the notes in the store, never below 0.
std::size_t note_room(const work_notes::store::Sources& sources);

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
