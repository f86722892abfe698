#pragma once
// The record question: "record on this computer too?", put beside a call by
// the pill while the main window is out of sight. One question is held at a
// time with its expiry; generations let a newer question, an answer or a
// clear stand down the timers an older one started.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/lock_recover.h"
#include "platform/app.h"
#include "recorder/window_layer.h"

namespace tolm::recorder {

struct RecordAsk {
    std::string question;
    std::string sub;
    std::string take;
    std::string key;
    bool operator==(const RecordAsk&) const = default;
};

// {"question", "sub", "take", "key"}, in that order.
platform::Json to_json(const RecordAsk& ask);

struct HeldAsk {
    RecordAsk ask;
    Timers::Clock::time_point expires;
};

inline constexpr std::chrono::seconds kRecordAskMaxTtl{900};
inline constexpr std::chrono::milliseconds kRecordAskShowDelay{1500};

struct AskArgs {
    std::string question;
    std::string sub;
    std::string take;
    std::optional<std::string> key;
    std::optional<std::uint64_t> ttl_secs;
};

// Holds the question and starts its expiry and, 1.5 s later, its showing.
void ask_record_meeting(platform::App& app, const AskArgs& args);

// Forgets the question; its timers stand down. Closing the pill is the page's.
void clear_record_ask(platform::App& app);

// The question now asked, unless it has expired (it is dropped then).
std::optional<RecordAsk> live_record_ask(platform::App& app, Timers::Clock::time_point now);

}  // namespace tolm::recorder
