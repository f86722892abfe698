/*
 * Keeps at most one record question in the recorder state and brings it to the pill if it is still
 * current shortly after. ask_record_meeting stores the question, then arms one timer for its
 * expiry and one for its showing. The showing rereads the slot through live_record_ask, so a
 * question that was cleared, has expired or gave way to a different one is not shown.
 */
#include "recorder/record_ask.h"

#include "app_state.h"
#include "main_window.h"
#include "recorder/pill.h"
#include "recorder/recorder_state.h"
#include "base/text.h"

namespace tolm::recorder {

namespace {

std::string trimmed(std::string_view text, std::size_t chars) {
    // Trimmed before it is cut, so leading white space uses up none of the allowance.
    return story_text::clip_chars(story_text::trim(text), chars);
}

Timers::Clock::time_point now_of(platform::App& app) {
    auto timers = env(app).timers;
    return timers ? timers->now() : Timers::Clock::now();
}

// The showing of question `ask`, 1.5 s after it was asked.
void show_question(platform::App& app, const RecordAsk& ask) {
    if (engine_recording(app)) return;
    auto live = live_record_ask(app, now_of(app));
    if (!live || !(*live == ask)) return;
    auto layer = env(app).layer;
    const bool pill_exists = layer && layer->pill(kRecorderLabel);
    auto main = app.window(main_window::kMainLabel);
    const bool hidden = !main || out_of_sight(*main);
    if (pill_exists || hidden || !tolm_is_active_app(app)) (void)show_recorder_window(app, ask);
}

}  // namespace

platform::Json to_json(const RecordAsk& ask) {
    platform::Json out = platform::Json::object();
    out["question"] = ask.question;
    out["sub"] = ask.sub;
    out["take"] = ask.take;
    out["key"] = ask.key;
    return out;
}

std::optional<RecordAsk> live_record_ask(platform::App& app, Timers::Clock::time_point now) {
    auto held = state(app).record_ask.lock();
    if (!held) return std::nullopt;
    auto& slot = **held;
    if (!slot) return std::nullopt;
    // Reading the slot also empties it once the question has run out, and the moment of expiry
    // itself counts as run out.
    if (now >= slot->expires) {
        slot.reset();
        return std::nullopt;
    }
    return slot->ask;
}

void ask_record_meeting(platform::App& app, const AskArgs& args) {
    RecordAsk ask{trimmed(args.question, 160), trimmed(args.sub, 120), trimmed(args.take, 40),
                  trimmed(args.key.value_or(""), 80)};
    // A rejected question leaves the one already held untouched.
    if (ask.question.empty() || ask.take.empty()) return;
    std::chrono::seconds ttl = kRecordAskMaxTtl;
    // Compared unsigned before the cast, so a huge ttl_secs falls back to the maximum instead of
    // overflowing; 0 is accepted and expires at once.
    if (args.ttl_secs && *args.ttl_secs < static_cast<std::uint64_t>(kRecordAskMaxTtl.count())) {
        ttl = std::chrono::seconds(static_cast<long long>(*args.ttl_secs));
    }
    if (auto held = state(app).record_ask.lock()) **held = HeldAsk{ask, now_of(app) + ttl};
    const std::uint64_t g = ++state(app).record_ask_gen;

    start_timer(app, ttl, "the record question's expiry", [&app, g] {
        if (state(app).record_ask_gen.load() != g) return;
        if (engine_recording(app)) return;
        close_recorder(app);
    });
    start_timer(app, kRecordAskShowDelay, "the record question's showing",
                [&app, ask] { show_question(app, ask); });
}

void clear_record_ask(platform::App& app) {
    auto& recorder = state(app);
    // The emptied slot stops a pending showing, and the counter stops a pending expiry; the pill
    // is not closed here.
    if (auto held = recorder.record_ask.lock()) (*held)->reset();
    ++recorder.record_ask_gen;
}

}  // namespace tolm::recorder
