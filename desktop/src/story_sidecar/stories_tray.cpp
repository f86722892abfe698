/*
 * Keeps the tray's stories flag and its menu in step, judges whether an agenda is too old, and
 * checks a reminder's text.
 */
#include "story_sidecar/stories_tray.h"

#include <limits>

#include "base/text.h"

namespace tolm::story_sidecar {

namespace {
constexpr std::int64_t kStaleAfterMs = 900'000;
}

bool agenda_stale(std::int64_t pushed_ms, std::int64_t now_ms) {
    if (pushed_ms == 0) return true;
    if (now_ms < 0) now_ms = 0;
    // The difference saturates instead of overflowing.
    std::int64_t diff;
    // now_ms is at least 0 here, so overflow needs a negative pushed_ms.
    if (__builtin_sub_overflow(now_ms, pushed_ms, &diff))
        diff = pushed_ms < 0 ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
    // An age of exactly 900,000 ms is still fresh.
    return diff > kStaleAfterMs;
}

std::expected<void, std::string> set_tray_stories(Guarded<tray_menu::TrayState>& tray, bool enabled,
                                                  std::int64_t now_ms, const InstallMenu& install) {
    // Filled under the lock but used after it is released, so install runs without holding the
    // tray's state.
    tray_menu::TrayView view;
    {
        auto state = tray.lock_recover();
        bool was = state->stories_on;
        state->stories_on = enabled;
        if (was == enabled) return {};
        view = state->view(agenda_stale(state->agenda_pushed_at_ms, now_ms));
    }
    return install(view);
}

std::optional<std::string> reminder_body(std::string_view body) {
    if (!story_text::is_valid_utf8(body)) return std::nullopt;
    std::string_view trimmed = story_text::trim(body);
    // The limit counts characters after trimming, not bytes.
    if (trimmed.empty() || story_text::char_count(trimmed) > 160) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tolm::story_sidecar
