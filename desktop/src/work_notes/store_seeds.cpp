// What the story seeds and the write-up writer change in the note store.
#include "work_notes/scan.h"
#include "work_notes/store.h"
#include "work_notes/writeup.h"

namespace tolm::work_notes::store {

// Keeps a field of the seed only if its trimmed wording occurs unchanged in note_text; a blank or
// unmatched field becomes nullopt. The caller passes text that is clipped but not yet redacted,
// because the raw field is searched for in it. A field that the clip cut short therefore drops out
// as well.
NoteSections seed_sections(const story_seeds::Seed& seed, std::string_view note_text,
                           const redact::RedactionConfig& config) {
    auto section = [&](std::string_view field, std::size_t limit) -> std::optional<std::string> {
        std::string_view t = trim_ws(field);
        if (t.empty() || note_text.find(t) == std::string_view::npos) return std::nullopt;
        auto r = redact::run(t, config, nullptr, false, true);
        fit(r.text, r.spans, limit);
        return r.text;
    };
    NoteSections s;
    s.what = section(seed.what_happened, 2000);
    s.why = section(seed.why_it_mattered, 1000);
    s.decision = section(seed.decision, 1000);
    s.reuse = section(seed.reuse, 400);
    return s;
}

// Replaces a card's wording with the agent's write-up. The hash stands for the title and text the
// write-up was based on; if the card is gone or has been edited since, kCardChanged is returned
// before anything is touched.
std::expected<WorkNote, std::string> NoteStore::rewrite_by_agent(
    const std::string& id, std::string_view hash, const writeup::WriteUp& w,
    const redact::RedactionConfig& config, std::int64_t now) {
    auto find = [&]() -> WorkNote* {
        for (auto& n : file.notes)
            if (n.id == id) return &n;
        return nullptr;
    };
    WorkNote* note = find();
    if (!note || text_hash(note->title, note->text) != hash)
        return std::unexpected(std::string(writeup::kCardChanged));
    const std::size_t limit = text_limit(*note);
    story_seeds::Seed seed = w.seed(now);
    auto [title, text] = scan::seed_note(seed);
    text = scan::clip_keep_lines(text, limit);
    auto rt = redact::run(title, config, nullptr, false, true);
    auto rx = redact::run(text, config, nullptr, false, true);
    // Redaction can lengthen the text by putting in marks, so the limit applied before it is
    // applied again here.
    fit(rx.text, rx.spans, limit);
    NoteSections sections = seed_sections(seed, text, config);
    // Starts from the title's counts and adds the text's: one hit in the title and two of the same
    // kind in the text give 3.
    Counts counts = rt.counts;
    for (const auto& [k, v] : rx.counts) counts[k] += v;
    log_counts(env_, "note_written_up", counts);

    note = find();
    for (const auto& [k, v] : counts) note->summary[k] += v;
    note->title = scan::clip(rt.text, kTitleLimit);
    note->text = std::move(rx.text);
    note->eye = std::move(rx.spans);
    // The tick and the previewed hash belonged to the old wording, so they must not carry over to
    // text the member hasn't seen.
    note->ticked = false;
    note->ticked_at.reset();
    note->previewed_hash.reset();
    note->written_by = WrittenBy::Agent;
    note->written_by_agent =
        w.agent == agent::CodingAgent::Codex ? SeedAgent::Codex : SeedAgent::ClaudeCode;
    note->sections = std::move(sections);
    WorkNote copy = *note;
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return copy;
}

}  // namespace tolm::work_notes::store
