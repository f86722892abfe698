/*
 * Delays, spaces out and deduplicates desktop notices about capture problems.
 * notify_capture_problem cleans the texts, admits the key to the waiting list and starts a timer;
 * check_notice then shows the notice, drops it or sets another timer. The waiting list, reached
 * under the capture_problems lock, decides whether a notice is still wanted: clearing a key
 * removes its entry, and a timer that no longer finds its key and id does nothing.
 */
#include "recorder/capture_problems.h"

#include <algorithm>

#include "app_state.h"
#include "main_window.h"
#include "notify_native.h"
#include "recorder/pill.h"
#include "recorder/recorder_state.h"
#include "base/text.h"

namespace tolm::recorder {

namespace {

// One code point of valid UTF-8 at `i`, and its length.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For E2 80 99 it is 3, and the payload bits 2, 0 and 0x19
    // join to U+2019.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off at the end from being read past the text.
    if (i + len > s.size()) len = s.size() - i;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

// One step of a notice: checks, then shows, waits or rechecks later.
void check_notice(platform::App& app, const std::string& key, std::uint64_t id, std::string title,
                  std::string body, Timers::Clock::time_point start) {
    auto later = [&](Timers::Clock::duration wait) {
        // Rounded up, so that a remainder under a millisecond does not become a zero delay and
        // wake the check too early.
        auto delay = std::chrono::ceil<std::chrono::milliseconds>(wait);
        bool started = start_timer(app, delay, "a capture-problem notice",
                                   [&app, key, id, title, body, start] {
                                       check_notice(app, key, id, title, body, start);
                                   });
        // With no timer left to finish it, the entry would hold its place and block its key.
        if (!started) lock_recover(state(app).capture_problems)->remove(key, id);
    };
    auto timers = env(app).timers;
    const auto now = timers->now();
    {
        // The lock ends with this block, because take_due and a failed restart below take it
        // again.
        auto problems = lock_recover(state(app).capture_problems);
        if (!problems->is_waiting(key, id)) return;
        // The start time is passed on unchanged through rechecks, so the limit counts from the
        // first check, not from the latest.
        if (!engine_recording(app) || now - start > kNoticeGiveUp) {
            problems->remove(key, id);
            return;
        }
    }
    if (tolm_is_active_app(app)) return later(kNoticeInFrontRecheck);
    // The entry may have been cleared since the lock was released, so take_due looks for it again.
    auto due = lock_recover(state(app).capture_problems)->take_due(key, id, now);
    switch (due.kind) {
        case CaptureProblems::Due::Kind::ShowNow:
            notify_native(app, title, body, native_action::CaptureProblem{});
            return;
        case CaptureProblems::Due::Kind::Gone:
            return;
        case CaptureProblems::Due::Kind::Wait:
            return later(due.wait);
    }
}

}  // namespace

// Runs of control characters and white space become one space, and none is kept at either end: "
// a \n b " gives "a b". Clipping comes last, so dropped characters do not use up the limit.
std::string capture_problem_copy(std::string_view text, std::size_t chars) {
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, len] = decode(text, i);
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control || story_text::is_white_space(c)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return story_text::clip_chars(out, chars);
}

// Refuses an empty key, a full list, and a key already waiting or recently shown. A notice dropped
// before it was shown is not in the recent list, so its key can be admitted again.
std::optional<std::uint64_t> CaptureProblems::admit(const std::string& key) {
    if (key.empty() || waiting.size() >= kNoticesWaitingMax) return std::nullopt;
    if (std::find(recent.begin(), recent.end(), key) != recent.end()) return std::nullopt;
    for (const auto& w : waiting) {
        if (w.first == key) return std::nullopt;
    }
    // A fresh id separates a readmitted key from its cleared predecessor, whose timer may still
    // fire.
    const std::uint64_t id = next_id++;
    waiting.emplace_back(key, id);
    return id;
}

bool CaptureProblems::is_waiting(const std::string& key, std::uint64_t id) const {
    return std::find(waiting.begin(), waiting.end(), std::make_pair(key, id)) != waiting.end();
}

void CaptureProblems::remove(const std::string& key, std::uint64_t id) {
    std::erase(waiting, std::make_pair(key, id));
}

void CaptureProblems::clear(const std::string& key) {
    std::erase_if(waiting, [&](const auto& w) { return w.first == key; });
}

// Checks and claims in one call, so under the caller's lock two due notices cannot both pass the
// spacing test. A Wait answer leaves the entry in the list.
CaptureProblems::Due CaptureProblems::take_due(const std::string& key, std::uint64_t id,
                                               Clock::time_point now) {
    if (!is_waiting(key, id)) return {Due::Kind::Gone, {}};
    if (last_shown && now - *last_shown < kNoticeSpacing) {
        return {Due::Kind::Wait, kNoticeSpacing - (now - *last_shown)};
    }
    remove(key, id);
    last_shown = now;
    // The oldest key makes room, and may then be admitted again.
    if (recent.size() >= kNoticesRecentMax) recent.pop_front();
    recent.push_back(key);
    return {Due::Kind::ShowNow, {}};
}

void notify_capture_problem(platform::App& app, const std::string& key, std::string_view title,
                            std::string_view body, std::optional<std::uint32_t> delay_secs) {
    std::string t = capture_problem_copy(title, kNoticeTitleChars);
    // A title with nothing visible drops the notice; an empty body does not.
    if (t.empty()) return;
    std::string b = capture_problem_copy(body, kNoticeBodyChars);
    auto id = lock_recover(state(app).capture_problems)->admit(key);
    if (!id) return;
    // No delay given means zero, and a longer one is cut to the maximum.
    const std::chrono::seconds delay(std::min(delay_secs.value_or(0), kNoticeMaxDelaySecs));
    bool started = start_timer(app, delay, "a capture-problem notice", [&app, key, id = *id, t, b] {
        auto timers = env(app).timers;
        check_notice(app, key, id, t, b, timers->now());
    });
    if (!started) lock_recover(state(app).capture_problems)->remove(key, *id);
}

void clear_capture_problem(platform::App& app, const std::string& key) {
    lock_recover(state(app).capture_problems)->clear(key);
}

}  // namespace tolm::recorder
