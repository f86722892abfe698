// The story sources' two lines in the tray menu.
#include "base/text.h"
#include "base/clock.h"
#include "story_sources/commands.h"

namespace tolm::story_sources {

namespace {

// Counted in characters, not bytes, so a label can take up to 240 bytes of UTF-8.
constexpr std::size_t kLabelChars = 60;

// The first `limit` Unicode scalar values of a UTF-8 text, never cutting
// inside a character.
std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < limit) {
        // Steps over the first byte, then over continuation bytes (10xxxxxx). For the bytes C3 A9
        // 21 and a limit of 1, `i` stops at 2 and the two-byte character stays whole.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

// Changes the tray state under its lock, then installs the menu after the lock is released. An
// empty result from `apply` means nothing changed, and the menu is left alone.
template <class Apply>
void on_tray(platform::App& app, Apply apply) {
    std::optional<tray_menu::TrayView> view;
    {
        auto tray = lock_recover(app.state<tray_menu::SharedTrayState>());
        view = apply(*tray, clock::now_ms());
    }
    if (view) tray_menu::install_tray_menu_on_main(app, std::move(*view));
}

}  // namespace

std::optional<std::string> tray_label(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    // Trimmed before it is cut, so leading blanks don't use up the limit.
    std::string kept = first_chars(story_text::trim(story_text::lossy_utf8(*label)), kLabelChars);
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<tray_menu::TrayView> apply_story_sources_label(tray_menu::TrayState& tray,
                                                             std::optional<std::string> label,
                                                             std::int64_t now_ms) {
    // Shortened before comparing, so labels that differ only beyond the limit count as equal and
    // cause no rebuild. A blank label equals no label and removes the stored one.
    label = tray_label(label);
    if (label == tray.story_sources_label) return std::nullopt;
    tray.story_sources_label = std::move(label);
    return tray.view_at(now_ms);
}

std::optional<tray_menu::TrayView> apply_story_seeds(tray_menu::TrayState& tray, bool on,
                                                     std::int64_t now_ms) {
    // Repeating the current value returns nothing, which spares a menu rebuild.
    if (tray.story_seeds_on == on) return std::nullopt;
    tray.story_seeds_on = on;
    return tray.view_at(now_ms);
}

void set_tray_story_sources(platform::App& app, const std::optional<std::string>& label) {
    on_tray(app, [&](tray_menu::TrayState& tray, std::int64_t now) {
        return apply_story_sources_label(tray, label, now);
    });
}

void set_tray_story_seeds(platform::App& app, bool on) {
    on_tray(app, [&](tray_menu::TrayState& tray, std::int64_t now) {
        return apply_story_seeds(tray, on, now);
    });
}

}  // namespace tolm::story_sources
