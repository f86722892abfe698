#pragma once
// Desktop notifications about capture problems the member would otherwise
// miss: each waits out its delay, shows only while the program is not in
// front and the capture still runs, at most one every 30 s, and a key that
// was shown is never shown again while it is among the last 200.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/lock_recover.h"
#include "platform/app.h"
#include "recorder/window_layer.h"

namespace tolm::recorder {

inline constexpr std::size_t kNoticeTitleChars = 80;
inline constexpr std::size_t kNoticeBodyChars = 240;
inline constexpr std::uint32_t kNoticeMaxDelaySecs = 300;
inline constexpr std::chrono::seconds kNoticeSpacing{30};
inline constexpr std::chrono::seconds kNoticeInFrontRecheck{5};
inline constexpr std::chrono::seconds kNoticeGiveUp{7200};
inline constexpr std::size_t kNoticesWaitingMax = 8;
inline constexpr std::size_t kNoticesRecentMax = 200;

// Control characters become spaces, white space runs collapse to one space,
// the ends are trimmed, and the text is cut to `chars` characters.
std::string capture_problem_copy(std::string_view text, std::size_t chars);

struct CaptureProblems {
    using Clock = Timers::Clock;

    struct Due {
        enum class Kind { ShowNow, Wait, Gone };
        Kind kind = Kind::Gone;
        Clock::duration wait{};
    };

    // Asked for and neither shown nor dropped, oldest first.
    std::vector<std::pair<std::string, std::uint64_t>> waiting;
    // Keys already shown, oldest first.
    std::deque<std::string> recent;
    std::optional<Clock::time_point> last_shown;
    std::uint64_t next_id = 0;

    // A new notice of `key`: its id, or none when it is not taken (empty key,
    // the waiting list full, the key shown already or waiting already).
    std::optional<std::uint64_t> admit(const std::string& key);
    // Whether (key, id) still waits.
    bool is_waiting(const std::string& key, std::uint64_t id) const;
    void remove(const std::string& key, std::uint64_t id);
    // Withdraws every waiting notice of `key`; the recent keys stay.
    void clear(const std::string& key);
    // Show now (and count it shown), wait that long, or gone.
    Due take_due(const std::string& key, std::uint64_t id, Clock::time_point now);
};

// The command bodies.
void notify_capture_problem(platform::App& app, const std::string& key, std::string_view title,
                            std::string_view body, std::optional<std::uint32_t> delay_secs);
void clear_capture_problem(platform::App& app, const std::string& key);

}  // namespace tolm::recorder
