// The transcription socket's bookkeeping in capture_live: frames sent, events
// received, and a lost connection's requeue and back-off.
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>

#include "capture/capture_live.h"
#include "base/text.h"

namespace tolm::capture_live {
namespace {

using nlohmann::json;

// Matched as substrings of the error's type or code, so a longer value that contains one of these
// still counts as a refusal.
constexpr std::array<std::string_view, 6> kRefusalMarkers = {
    "insufficient_quota",  "credit_balance",  "billing_hard_limit",
    "account_deactivated", "invalid_api_key", "authentication_error",
};

// Returns a pointer into event, valid only while event lives and is unmodified. A missing path
// gives nullptr, and so does a pointer the JSON library throws on, such as a non-numeric token
// applied to an array. A JSON null that is present still comes back as a non-null pointer.
const json* member(const json& event, const char* pointer) {
    try {
        const json::json_pointer ptr(pointer);
        if (!event.contains(ptr)) return nullptr;
        return &event.at(ptr);
    } catch (const json::exception&) {
        return nullptr;
    }
}

std::optional<std::string> text_at(const json& event, const char* pointer) {
    const json* v = member(event, pointer);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Counts code points, not bytes: U8_FWD_1 steps over a whole UTF-8 sequence, so the cut never
// splits a valid character. With n = 2, "éab" keeps three bytes, "éa". Shorter strings come back
// whole.
std::string first_chars(const std::string& s, std::size_t n) {
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    for (std::size_t k = 0; k < n && i < len; ++k) U8_FWD_1(s.data(), i, len);
    return s.substr(0, static_cast<std::size_t>(i));
}

std::optional<std::string> item_id_of(const json& event) {
    auto it = event.find("item_id");
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Settles the segment in the ledger first, even for blank text, because the answer supplies the
// speaker and time used below.
void completed(const json& event, const std::optional<std::string>& item_id, CaptureEventSink& sink,
               capture::TranscriptList& transcript, const std::atomic<bool>& call_louder,
               Instant started, Instant now, SegmentLedger& ledger) {
    std::string text;
    if (auto it = event.find("transcript"); it != event.end() && it->is_string())
        text = std::string(story_text::trim(it->get_ref<const std::string&>()));
    const SegmentLedger::Answer answer = ledger.transcribed(item_id, text);
    const auto& meta = answer.meta;

    // Blank after trimming: the partial is retired instead of finalised, and no transcript line is
    // added.
    if (text.empty()) {
        if (meta) sink.log(meta->empty_log_line(answer.streamed.value_or(0)));
        sink.emit("capture-partial-retired", capture::retired_payload(item_id));
        return;
    }

    capture::Utterance u;
    // Metadata from the ledger is preferred. Without it, the speaker is resolved now and the time
    // becomes the seconds from started to the arrival of this event.
    if (meta) {
        u.speaker = meta->side ? "them" : "me";
        u.at = meta->at;
    } else {
        u.speaker = resolve_speaker(ledger, item_id, call_louder);
        u.at = std::chrono::duration<double>(now - started).count();
    }
    u.text = std::move(text);
    sink.emit("capture-partial", capture::live_final_payload(u, item_id));
    // Taken only after the emit, so the sink never runs under the transcript mutex. The payload
    // also has to be built before u is moved into the list.
    std::lock_guard lock(transcript.mutex);
    transcript.lines.push_back(std::move(u));
}

}  // namespace

// ---------------------------------------------------------------------------

std::string error_summary(const json& event, const char* key) {
    return text_at(event, key).value_or("-");
}

// Type and code are cut to 64 code points before the search, so a marker beyond that point is not
// seen. The same shortened values go into the payload. A missing or non-string field is treated as
// empty and matches nothing.
std::optional<nlohmann::ordered_json> account_refusal(const json& event) {
    const std::string type = first_chars(text_at(event, "/error/type").value_or(""), 64);
    const std::string code = first_chars(text_at(event, "/error/code").value_or(""), 64);
    const bool refused = std::any_of(kRefusalMarkers.begin(), kRefusalMarkers.end(), [&](auto m) {
        return type.find(m) != std::string::npos || code.find(m) != std::string::npos;
    });
    if (!refused) return std::nullopt;
    nlohmann::ordered_json j;
    j["provider"] = "openai";
    j["type"] = type;
    j["code"] = code;
    return j;
}

EventOutcome handle_event(std::string_view text, CaptureEventSink& sink,
                          capture::TranscriptList& transcript, const std::atomic<bool>& call_louder,
                          Instant started, Instant now, SegmentLedger& ledger) {
    // Parsing without exceptions turns malformed input into a discarded value, which is ignored
    // like any non-object message.
    json event = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) return EventOutcome::None;
    std::string type;
    if (auto it = event.find("type"); it != event.end() && it->is_string()) type = *it;
    const auto item_id = item_id_of(event);

    EventOutcome result = EventOutcome::None;
    // Refusals are detected before the per-type handling, since both branches for these types
    // below change what they do to the ledger when result is Refusal.
    if (type == "error" || type == "conversation.item.input_audio_transcription.failed") {
        if (auto refusal = account_refusal(event)) {
            sink.emit("capture-provider-refusal", *refusal);
            result = EventOutcome::Refusal;
        }
    }
    // Set even when the transcript turns out blank: an answered segment is enough for
    // ReconnectState to lift a refusal.
    if (type == "conversation.item.input_audio_transcription.completed")
        result = EventOutcome::Completed;

    if (type == "input_audio_buffer.committed") {
        if (item_id) ledger.acknowledge(*item_id, now);
    } else if (type == "conversation.item.input_audio_transcription.delta") {
        auto it = event.find("delta");
        if (it != event.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            const auto& delta = it->get_ref<const std::string&>();
            ledger.note_delta(item_id, delta);
            nlohmann::ordered_json payload;
            payload["item_id"] = item_id.value_or("");
            payload["speaker"] = resolve_speaker(ledger, item_id, call_louder);
            payload["delta"] = delta;
            sink.emit("capture-partial-delta", payload);
        }
    } else if (type == "conversation.item.input_audio_transcription.completed") {
        completed(event, item_id, sink, transcript, call_louder, started, now, ledger);
    } else if (type == "conversation.item.input_audio_transcription.failed") {
        sink.emit("capture-partial-retired", capture::retired_payload(item_id));
        // A refused segment skips on_failed, so the ledger is not told that it failed; only other
        // failures are reported there.
        if (result == EventOutcome::Refusal) {
            sink.log("[capture] one segment refused for tolm's account \u2014 held for replay");
        } else {
            if (item_id) ledger.on_failed(*item_id);
            std::string code = "unknown";
            // The type is consulted only when the code is absent. A code that is present but not a
            // string, including null, logs as "unknown".
            if (const json* c = member(event, "/error/code"))
                code = c->is_string() ? c->get<std::string>() : "unknown";
            else if (const json* t = member(event, "/error/type"))
                code = t->is_string() ? t->get<std::string>() : "unknown";
            sink.log("[capture] transcription failed for one segment (code=" + code + ")");
        }
    } else if (type == "error") {
        sink.log("[capture] realtime error event: type=" + error_summary(event, "/error/type") +
                 " code=" + error_summary(event, "/error/code") +
                 " param=" + error_summary(event, "/error/param"));
        if (result != EventOutcome::Refusal) {
            // A general error is tied to the audio buffer if any of these four fields mentions it.
            // No item id is used here, so the ledger is asked to reject its oldest entry. Refusals
            // skip this step.
            bool about_buffer = false;
            for (const char* key : {"/error/param", "/error/code", "/error/message", "/error/type"})
                if (auto s = text_at(event, key);
                    s && s->find("input_audio_buffer") != std::string::npos)
                    about_buffer = true;
            if (about_buffer) ledger.reject_oldest(now);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------

ReconnectState::Change ReconnectState::apply(EventOutcome outcome) {
    if (outcome == EventOutcome::Refusal) {
        refused = true;
        unavailable = true;
        return Change::Refused;
    }
    // Only a completed transcription ends the refused state; a Completed outcome at any other time
    // changes nothing. Clearing attempts makes the next back-off start short again.
    if (outcome == EventOutcome::Completed && refused) {
        refused = false;
        attempts = 0;
        return Change::Restored;
    }
    return Change::None;
}

// Delay before the next connection attempt. Counts 0 and 1 both give 500 ms, and 7 gives 3500 ms.
// From 8 on it doubles from 5 s: 8 gives 5 s, 9 gives 10 s, 10 gives 20 s, and 11 would give 40 s
// but is capped at 30 s. A refused account waits a flat 120 s whatever the count.
std::chrono::milliseconds backoff(std::uint32_t n, bool refused) {
    using std::chrono::milliseconds;
    if (refused) return milliseconds(120'000);
    if (n < 8) return milliseconds(500LL * std::max<std::uint32_t>(n, 1));
    // Bounding the shift at 8 keeps the product at 1,280,000 at most, so a huge n cannot overflow
    // before the 30 s cap applies.
    const std::uint32_t shift = std::min<std::uint32_t>(n - 8, 8);
    return milliseconds(std::min<long long>(5000LL << shift, 30'000));
}

void after_socket_dropped(CaptureEventSink& sink, Pipeline& p, ReconnectState& reconnect,
                          Instant& next_attempt, bool long_lived, std::string_view reason,
                          Instant now) {
    p.requeue_unanswered();

    // A connection that lasted resets the count, so its loss is retried after 500 ms. Short-lived
    // ones add up, and the count stops at its maximum because wrapping to 0 would bring back the
    // shortest delay.
    if (long_lived)
        reconnect.attempts = 0;
    else if (reconnect.attempts != std::numeric_limits<std::uint32_t>::max())
        reconnect.attempts += 1;

    const std::string why(reason);
    // The refused flag outlives the socket, so each drop keeps the long delay until a
    // transcription completes. The 120s in the log text repeats the value in backoff and must
    // change with it.
    if (reconnect.refused) {
        next_attempt = now + backoff(reconnect.attempts, true);
        sink.log("[capture] transcription socket lost (" + why +
                 ") \u2014 account refused, next try in 120s");
        capture::emit_state(sink, "unavailable", capture::kUnavailableMessage);
    } else {
        next_attempt = now + backoff(reconnect.attempts, false);
        sink.log("[capture] transcription socket lost (" + why + ") \u2014 reconnecting");
        capture::emit_state(sink, "reconnecting", capture::kReconnectingMessage);
    }
    // Sent in both cases, with a null payload, after next_attempt has been set.
    sink.emit("capture-session-needed", nullptr);
}

}  // namespace tolm::capture_live
