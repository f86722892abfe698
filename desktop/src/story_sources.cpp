/*
 * Turns a member's choice of a chat export into a stored pick and the JSON the page shows for it.
 * Short holds of the state's lock alternate with two slow steps outside it, the dialog and the
 * quick look, so the owner and the pick are checked again after them. The pick number ties the
 * stages together: a run whose number is no longer the stored one answers null.
 */
#include "story_sources.h"

#include <algorithm>

#include "platform/dialog.h"
#include "story/story_text.h"

namespace tolm {

namespace {

constexpr std::size_t kCapacity = 200;
constexpr std::size_t kImportCap = 150;

}  // namespace

std::size_t note_room(const work_notes::store::Sources& sources) {
    const std::size_t notes = sources.store.file.notes.size();
    // Both numbers are unsigned, so the test must come first: with 203 notes, 200 - 203 would wrap
    // to a huge number instead of giving 0.
    return notes >= kCapacity ? 0 : kCapacity - notes;
}

std::expected<platform::Json, std::string> export_pick(StorySources& state,
                                                       const PickDialog& dialog,
                                                       const QuickLook& look) {
    auto owner = with_sources(state, [](work_notes::store::Sources& s) { return s.owner; });
    if (!owner) return std::unexpected(owner.error());

    auto chosen = dialog();
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return platform::Json(nullptr);
    const fs::path path = **chosen;

    std::uint64_t pick = 0;
    {
        auto guard = lock_recover(state);
        // The member can sign out or switch while the dialog is open; without this test the file
        // would be recorded for an owner who is no longer signed in.
        if (!guard->sources || !(guard->sources->owner == *owner))
            return std::unexpected(std::string(kAccountChanged));
        pick = ++guard->picks;
        guard->picked = PickedExport{*owner, path, pick};
    }

    const std::string name = story_text::lossy_utf8(path.filename().native());

    std::optional<std::expected<chat_export::ExportInfo, chat_export::ExportError>> looked;
    try {
        looked = look(path);
    } catch (const std::exception& e) {  // the pick stays recorded
        return std::unexpected("The quick look at the export failed: " + std::string(e.what()));
    }
    const auto& found = *looked;

    {
        auto guard = lock_recover(state);
        if (!guard->picked || guard->picked->pick != pick) return platform::Json(nullptr);
    }

    auto room = with_sources(state, [](work_notes::store::Sources& s) { return note_room(s); });
    if (!room) return std::unexpected(room.error());

    platform::Json out;
    out["name"] = name;
    out["info"] = found ? found->to_json() : platform::Json(nullptr);
    out["error"] = found ? platform::Json(nullptr) : platform::Json(found.error().message());
    // With 30 notes stored, room is 170 and keep 150; with 120 stored, both are 80.
    out["keep"] = std::min(*room, kImportCap);
    out["room"] = *room;
    return out;
}

std::expected<std::optional<fs::path>, std::string> pick_export_zip(platform::App& app) {
    platform::dialog::OpenFile spec;
    spec.title = std::string(kPickTitle);
    spec.filter_name = std::string(kPickFilter);
    spec.extension = "zip";
    spec.parent_label = "main";
    return platform::dialog::pick_file(app, spec);
}

}  // namespace tolm
