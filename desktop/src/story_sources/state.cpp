/*
 * Answers the page's questions about the signed-in member's work notes and handles the picking of
 * a chat export. Commands pass through small checks that return either a value or the refusal
 * text: ids become an owner, the owner is matched to the signed-in sources, and the word list must
 * be loaded. Snapshots are assembled as JSON text by hand, so key order is fixed by the order of
 * the appends, and only then parsed into a JSON value. The export pick takes the shared state's
 * lock in short stretches around the slow dialog and file look, and re-checks the state after
 * each.
 */
#include "story_sources/state.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/dialog.h"
#include "base/text.h"
#include "work_notes/agent.h"

namespace tolm {

namespace {

// The signed-out snapshot spells this number out inside its literal JSON, so both places have to
// change together.
constexpr std::size_t kCapacity = 200;
// Upper bound for `keep` in the export answer, however much room the store has.
constexpr std::size_t kImportCap = 150;

namespace store = work_notes::store;

// The key goes in unescaped, so pass only literals without quotes or backslashes. Commas between
// pairs are the caller's job, here and in the two helpers below.
void put_bool(std::string& out, std::string_view key, bool value) {
    out += '"';
    out += key;
    out += "\":";
    out += value ? "true" : "false";
}

void put_number(std::string& out, std::string_view key, std::size_t value) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

void put_views(std::string& out, std::string_view key, const std::vector<store::WorkNote>& notes) {
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += ',';
        out += story_note_view(notes[i]);
    }
    out += ']';
}

// A copy with every text repaired; only for a note whose texts came in
// broken, so the page still sees it instead of losing the whole snapshot.
store::WorkNote repaired(store::WorkNote note) {
    // Repairs in place; an absent optional stays absent, so the repaired copy omits the same
    // fields as the original.
    auto fix = [](std::string& s) { s = story_text::lossy_utf8(s); };
    auto fix_opt = [&](std::optional<std::string>& s) {
        if (s) fix(*s);
    };
    auto fix_all = [&](std::vector<std::string>& v) {
        for (auto& s : v) fix(s);
    };
    fix(note.id);
    fix(note.title);
    fix(note.text);
    fix(note.occurred_at);
    for (const auto& f :
         {&note.ticked_at, &note.seed_file, &note.previewed_at, &note.previewed_hash, &note.project,
          &note.source_label, &note.reference, &note.skip_reason, &note.tool})
        fix_opt(*f);
    fix_all(note.keys);
    fix_all(note.work_keys);
    fix_all(note.session_keys);
    if (note.merged) {
        fix(note.merged->into);
        fix(note.merged->at);
    }
    if (note.sections)
        for (auto* f : {&note.sections->what, &note.sections->why, &note.sections->decision,
                        &note.sections->reuse})
            fix_opt(*f);
    // Rebuilt rather than edited, because keys can't be changed inside the map. Two broken keys
    // may repair to the same text, and `+=` then adds their counts, so 2 and 3 become 5 instead of
    // one replacing the other.
    store::Counts summary;
    for (auto& [k, v] : note.summary) summary[story_text::lossy_utf8(k)] += v;
    note.summary = std::move(summary);
    return note;
}

// Notes newest first by the text of `occurred_at` (bytes compared), then by
// `created_at`; the shelf by `skipped_at`, notes without one last.
std::vector<store::WorkNote> inbox_order(std::vector<store::WorkNote> notes) {
    // Takes its own copy, so the store keeps its order. The sort is stable: notes equal in both
    // fields stay as the store had them.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const store::WorkNote& a, const store::WorkNote& b) {
                         if (int c = a.occurred_at.compare(b.occurred_at); c != 0) return c > 0;
                         return a.created_at > b.created_at;
                     });
    return notes;
}

std::vector<store::WorkNote> shelf_order(std::vector<store::WorkNote> notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const store::WorkNote& a, const store::WorkNote& b) {
                         // When either time is missing, only "a has one, b has none" counts as
                         // before. Two notes without a time compare as equal, which keeps the
                         // ordering valid for the sort and also makes the dereferences below
                         // legal.
                         if (!a.skipped_at || !b.skipped_at) return a.skipped_at && !b.skipped_at;
                         return *a.skipped_at > *b.skipped_at;
                     });
    return notes;
}

}  // namespace

// The reason `make` gave is dropped; the page gets one fixed refusal whichever id was at fault.
std::expected<story_seeds::QueueOwner, std::string> owner_from(std::string_view tenant_id,
                                                               std::string_view member_id) {
    auto owner = story_seeds::QueueOwner::make(tenant_id, member_id);
    if (!owner) return std::unexpected(std::string(kNotThisAccount));
    return *owner;
}

// The pointer leads into `state.sources` itself, so it holds only while the caller keeps the lock
// and the sources aren't replaced or reset.
std::expected<store::Sources*, std::string> signed_in(StorySourcesState& state) {
    if (!state.sources) return std::unexpected(std::string(kSignInFirst));
    return &*state.sources;
}

std::expected<store::Sources*, std::string> signed_in_as(StorySourcesState& state,
                                                         const story_seeds::QueueOwner& owner) {
    auto sources = signed_in(state);
    if (!sources) return sources;
    if (auto same = (*sources)->ensure_owner(owner); !same) return std::unexpected(same.error());
    return sources;
}

// Hands out shared ownership, so a slow command can go on using this word list after it has
// released the lock, even if the sources get another one meanwhile.
std::expected<std::shared_ptr<const work_notes::redact::RedactionConfig>, std::string> terms_of(
    const store::Sources& sources) {
    if (!sources.terms) return std::unexpected(std::string(kTermsLoading));
    return sources.terms;
}

std::string story_note_view(const store::WorkNote& note) {
    std::string out = "{";
    if (!store::write_note_pairs(out, note)) {
        // A failed write may have left some pairs behind, so start again from the brace before
        // writing the repaired copy.
        out = "{";
        (void)store::write_note_pairs(out, repaired(note));
    }
    // Both this check and the hash below read the original note, not the repaired copy.
    const bool needs_eye = note.text.find(store::kBlockMarker) != std::string::npos ||
                           note.title.find(store::kBlockMarker) != std::string::npos;
    // This comma relies on the store having written at least one pair before it.
    out += ',';
    put_bool(out, "needs_eye", needs_eye);
    out += ",\"text_hash\":\"";
    out += store::text_hash(note.title, note.text);
    out += "\"}";
    return out;
}

std::string story_snapshot_text(const StorySourcesState& state) {
    std::string out = "{";
    // Carries the same keys in the same order as the signed-in form below, so the page can read
    // either without testing for missing fields. A new key has to be added to both.
    if (!state.sources) {
        out +=
            "\"signed_in\":false,\"terms_loaded\":false,\"badge\":0,\"notes\":[],\"skipped\":[],"
            "\"room\":0,\"capacity\":200,\"restored\":false,\"claude_available\":false,"
            "\"codex_available\":false}";
        return out;
    }
    const store::Sources& s = *state.sources;
    put_bool(out, "signed_in", true);
    out += ',';
    put_bool(out, "terms_loaded", s.terms != nullptr);
    out += ',';
    // Counts the inbox only; skipped notes don't add to the badge.
    put_number(out, "badge", s.store.file.notes.size());
    out += ',';
    put_views(out, "notes", inbox_order(s.store.file.notes));
    out += ',';
    put_views(out, "skipped", shelf_order(s.store.file.skipped));
    out += ',';
    put_number(out, "room", note_room(s));
    out += ',';
    put_number(out, "capacity", kCapacity);
    out += ',';
    put_bool(out, "restored", s.store.restored);
    out += ',';
    // Both only peek: a snapshot never starts or waits for a tool probe.
    put_bool(out, "claude_available", work_notes::agent::CLAUDE_CLI.peek().has_value());
    out += ',';
    put_bool(out, "codex_available",
             work_notes::agent::available(work_notes::agent::CodingAgent::Codex));
    out += '}';
    return out;
}

platform::Json story_snapshot(const StorySourcesState& state) {
    // Parsing throws on malformed text, so a misplaced comma in the hand-built text surfaces here
    // as an exception, not as an error value.
    return platform::Json::parse(story_snapshot_text(state));
}

namespace {

// The two texts of an argument given as an object with `first` and `second`
// keys or as an array of two texts.
std::expected<std::pair<std::string, std::string>, std::string> text_pair(
    const platform::Json& value, const char* first, const char* second) {
    // The array form has no names to check, so the length has to be exactly two; the object form
    // below tolerates extra keys.
    if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected("expected an array of 2 texts, got " +
                                   std::to_string(value.size()) + " elements");
        if (!value[0].is_string() || !value[1].is_string())
            return std::unexpected(std::string("expected an array of 2 texts"));
        return std::pair{value[0].get<std::string>(), value[1].get<std::string>()};
    }
    if (!value.is_object()) return std::unexpected("expected an object, got " + value.dump());
    std::pair<std::string, std::string> out;
    // Keys are checked in the order given and the first problem ends the loop: an empty object
    // read as a card reports `title` as missing, never `text`.
    for (auto [key, into] : {std::pair{first, &out.first}, std::pair{second, &out.second}}) {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
        if (!it->is_string())
            return std::unexpected("field `" + std::string(key) + "` is not a text");
        *into = it->get<std::string>();
    }
    return out;
}

// The library's `from_json` hooks return nothing, so a refusal can only leave them as an
// exception. 302 is the library's own number for a value of the wrong type, and the null pointer
// means no JSON value is attached to it.
[[noreturn]] void refuse(const std::string& why) {
    throw nlohmann::json::type_error::create(302, why, static_cast<const platform::Json*>(nullptr));
}

}  // namespace

std::expected<StoryExtraCard, std::string> extra_card_from(const platform::Json& value) {
    auto pair = text_pair(value, "title", "text");
    if (!pair) return std::unexpected(pair.error());
    return StoryExtraCard{std::move(pair->first), std::move(pair->second)};
}

std::expected<store::StoryReadItem, std::string> read_item_from(const platform::Json& value) {
    auto pair = text_pair(value, "id", "hash");
    if (!pair) return std::unexpected(pair.error());
    return store::StoryReadItem{std::move(pair->first), std::move(pair->second)};
}

void from_json(const platform::Json& value, StoryExtraCard& card) {
    auto got = extra_card_from(value);
    if (!got) refuse(got.error());
    // Reached only on success, so a refused value leaves `card` as it was.
    card = std::move(*got);
}

std::size_t note_room(const work_notes::store::Sources& sources) {
    const std::size_t notes = sources.store.file.notes.size();
    // The test comes first because the sizes are unsigned: 185 notes leave 15, while 230 would
    // wrap round to a huge number instead of giving 0.
    return notes >= kCapacity ? 0 : kCapacity - notes;
}

std::expected<platform::Json, std::string> export_pick(StorySources& state,
                                                       const PickDialog& dialog,
                                                       const QuickLook& look) {
    // Copies the owner out and lets go of the lock before the dialog opens; the copy is what the
    // account is compared with afterwards.
    auto owner = with_sources(state, [](work_notes::store::Sources& s) { return s.owner; });
    if (!owner) return std::unexpected(owner.error());

    auto chosen = dialog();
    if (!chosen) return std::unexpected(chosen.error());
    // Cancelling is a normal outcome, and an earlier recorded pick stays in place.
    if (!*chosen) return platform::Json(nullptr);
    const fs::path path = **chosen;

    std::uint64_t pick = 0;
    {
        // The member may have signed out or switched accounts while the dialog was open, so the
        // owner is checked again under the same lock that records the pick.
        auto guard = lock_recover(state);
        if (!guard->sources || !(guard->sources->owner == *owner))
            return std::unexpected(std::string(kAccountChanged));
        // Numbered from 1 within this lock, so no two picks share a number and the latest record
        // always holds the highest.
        pick = ++guard->picks;
        guard->picked = PickedExport{*owner, path, pick};
    }

    // Only the last part of the path goes to the page, repaired because a file name need not be
    // valid UTF-8.
    const std::string name = story_text::lossy_utf8(path.filename().native());

    // Starts empty only so that the result can be filled inside the `try` and used after it.
    std::optional<std::expected<chat_export::ExportInfo, chat_export::ExportError>> looked;
    try {
        looked = look(path);
    } catch (const std::exception& e) {  // the pick stays recorded
        return std::unexpected("The quick look at the export failed: " + std::string(e.what()));
    }
    const auto& found = *looked;

    {
        auto guard = lock_recover(state);
        // If pick 5 was recorded while pick 4 was still being looked at, the record says 5 and the
        // call for 4 answers null, so its late findings don't replace those of the newer file.
        if (!guard->picked || guard->picked->pick != pick) return platform::Json(nullptr);
    }

    // Read after the look, since notes may have come or gone in the meantime; a sign-out in
    // between ends in the sign-in refusal.
    auto room = with_sources(state, [](work_notes::store::Sources& s) { return note_room(s); });
    if (!room) return std::unexpected(room.error());

    platform::Json out;
    out["name"] = name;
    // An export that couldn't be read is still a successful answer: `info` is null and `error`
    // holds the message.
    out["info"] = found ? found->to_json() : platform::Json(nullptr);
    out["error"] = found ? platform::Json(nullptr) : platform::Json(found.error().message());
    // With 20 notes the room is 180 and `keep` is 150; with 120 notes both are 80.
    out["keep"] = std::min(*room, kImportCap);
    out["room"] = *room;
    return out;
}

// Returns the type `PickDialog` asks for, so a lambda that holds `app` can be passed to
// `export_pick`.
std::expected<std::optional<fs::path>, std::string> pick_export_zip(platform::App& app) {
    platform::dialog::OpenFile spec;
    spec.title = std::string(kPickTitle);
    spec.filter_name = std::string(kPickFilter);
    spec.extension = "zip";
    spec.parent_label = "main";
    return platform::dialog::pick_file(app, spec);
}

}  // namespace tolm

namespace tolm::work_notes::store {

// Has to sit in the namespace of `StoryReadItem`, because the JSON library finds the hook through
// the type's own namespace.
void from_json(const platform::Json& value, StoryReadItem& item) {
    auto got = read_item_from(value);
    if (!got) refuse(got.error());
    item = std::move(*got);
}

}  // namespace tolm::work_notes::store
