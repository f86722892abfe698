#pragma once
// The capture engine's contract and its records: the session configuration a
// page sends, the engine interface, the take handed back at the stop with its
// diagnostics, the support log, the transcript guard, and the small event
// surface through which the engine talks to the windows.
//
// Nothing here touches a device, a thread or a socket; the live pieces are in
// capture_live (pipeline, segmenter, send queue, ledger, transcription events)
// and capture_stream (resampler, PCM16).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolm::capture {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Rate of every sample after resampling.
inline constexpr std::uint32_t kOutputRate = 24000;

// ---------------------------------------------------------------------------
// Session configuration

enum class CaptureSources { MicAndSystem, MicOnly };
enum class ChannelMode { Mixed, Split };

struct SessionConfig {
    std::string value;  // the session's short-lived secret: never log it
    std::string model;
    std::string ws_url;
    CaptureSources sources = CaptureSources::MicAndSystem;
    ChannelMode channel_mode = ChannelMode::Mixed;
    bool split_on_speakers = false;
    bool speaker_names = false;
    bool speaker_names_teams = false;
    bool speaker_names_on = false;
    bool speaker_separation = false;
    bool separate_speakers_on = false;
    bool shared_screens = false;
    bool shared_screens_on = false;
    bool shared_screens_zoom_call = false;
    std::string language;
    std::string noise_reduction;
    bool merge_short_segments = false;
    bool speaker_turn_cuts = false;
    bool outage_spool = false;
    bool meeting_link = false;
    bool tap_recovery = false;
    bool mic_recovery = false;
    bool mic_auto_select = false;
    bool mic_preference = false;  // true exactly when the page sent "system"

    // Decodes the `session` argument of a capture command. Unknown keys are
    // ignored; the error names the offending key.
    static std::expected<SessionConfig, std::string> from_json(const nlohmann::json& j);

    // The configuration a reconnect uses: secret, model and URL from `fresh`,
    // every other option from this (running) configuration.
    SessionConfig refreshed_with(SessionConfig fresh) &&;

    // True when `value` or `ws_url` is empty (length only: blanks count).
    bool lacks_session() const { return value.empty() || ws_url.empty(); }
};

// ---------------------------------------------------------------------------
// Events to the windows and the support log

// What the engine holds of the application: a broadcaster to every window and
// the support log. The shell plugs the real broadcaster in; tests record.
// `emit` must swallow its own failures: a failed emit never interrupts a take.
struct CaptureEventSink {
    virtual ~CaptureEventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // One "[capture] ..." line to standard error and to capture.log.
    virtual void log(std::string_view line);
};

// Writes `line` to standard error and to the support log.
void log_line(std::string_view line);

// The member-facing texts of `capture-state` and `capture-warning`.
inline constexpr std::string_view kReconnectingMessage =
    "Reconnecting to transcription \u2014 still recording.";
inline constexpr std::string_view kUnavailableMessage =
    "Transcription is unavailable right now. It\u2019s on Tolm\u2019s side, not your connection. "
    "Tolm is still recording and will keep trying.";
inline constexpr std::string_view kOfflineMessage =
    "You\u2019re offline \u2014 Tolm is still recording and will catch the transcript up when "
    "the connection is back.";

// The message of a warning kind; empty for a kind this engine never sends.
std::string_view warning_message(std::string_view kind);

// Logs "[capture] state=S: M" when M is not empty, then broadcasts capture-state.
void emit_state(CaptureEventSink& sink, std::string_view state, std::string_view message);
// Logs "[capture] warning (K): M", then broadcasts capture-warning.
void emit_warning(CaptureEventSink& sink, std::string_view kind, std::string_view message);
// emit_warning with the kind's own message.
void emit_warning(CaptureEventSink& sink, std::string_view kind);

// A 32-bit float as the JSON number its shortest decimal form gives, so that
// 0.1f crosses as 0.1 and not as 0.10000000149011612.
nlohmann::ordered_json f32_json(float x);

// ---------------------------------------------------------------------------
// Support log

// Appends "[<unix seconds>] <message>\n" to capture.log in the state folder.
// Never fails visibly; callable from any thread.
void write_capture_log(std::string_view message);
// The log's path, or none when there is no home folder.
std::optional<std::string> capture_log_path();

// ---------------------------------------------------------------------------
// Records of a take

struct Utterance {
    std::string speaker;  // "me", "them" or "Room"
    std::string text;
    double at = 0.0;  // seconds from the start of the recording
};
nlohmann::ordered_json to_json(const Utterance& u);

enum class MeetingApp { Zoom, Teams };

struct SpeakerHint {
    double at = 0.0;
    std::optional<std::string> name;
    std::optional<MeetingApp> app;
};
nlohmann::ordered_json to_json(const SpeakerHint& h);

struct ScreenFrame {
    double at = 0.0;
    std::string jpeg;
};
nlohmann::ordered_json to_json(const ScreenFrame& f);

// Every diagnostic key in its wire order: X(type, name).
#define TOLM_CAPTURE_DIAGNOSTICS(X)               \
    X(std::string, channel_mode)                  \
    X(std::string, model)                         \
    X(std::string, language)                      \
    X(std::string, noise_reduction)               \
    X(std::uint64_t, mic_seconds)                 \
    X(std::uint64_t, system_seconds)              \
    X(std::uint64_t, mic_active_seconds)          \
    X(std::uint64_t, system_active_seconds)       \
    X(std::uint64_t, system_audio_samples)        \
    X(std::uint64_t, speech_seconds)              \
    X(std::uint64_t, sent_seconds)                \
    X(std::uint64_t, replayed_seconds)            \
    X(std::uint64_t, committed_seconds)           \
    X(std::uint64_t, mic_gated_seconds)           \
    X(std::uint64_t, system_gated_seconds)        \
    X(std::uint32_t, mic_gated_peak_e4)           \
    X(std::uint32_t, system_gated_peak_e4)        \
    X(std::uint32_t, threshold_peak_e4)           \
    X(std::uint64_t, segments_committed)          \
    X(std::uint64_t, segments_forced)             \
    X(std::uint64_t, clears)                      \
    X(std::uint64_t, lines)                       \
    X(std::uint64_t, chars)                       \
    X(std::uint64_t, words)                       \
    X(std::uint64_t, delta_chars)                 \
    X(std::uint64_t, empty_transcripts)           \
    X(std::uint64_t, failed_segments)             \
    X(std::uint64_t, rejected_commits)            \
    X(std::uint64_t, lines_dropped)               \
    X(std::uint64_t, bleed_dropped)               \
    X(std::uint64_t, reconnects)                  \
    X(std::uint64_t, paused_seconds)              \
    X(std::uint64_t, paused_in_speech_seconds)    \
    X(std::uint64_t, mic_dropped_seconds)         \
    X(std::uint64_t, system_dropped_seconds)      \
    X(std::uint64_t, backlog_dropped_seconds)     \
    X(std::uint64_t, spilled_seconds)             \
    X(std::uint32_t, catch_up)                    \
    X(std::uint32_t, stranded_tail)               \
    X(std::uint32_t, in_person)                   \
    X(std::uint32_t, merge_short_segments)        \
    X(std::uint32_t, speaker_turn_cuts)           \
    X(std::uint64_t, speaker_cuts)                \
    X(std::uint32_t, split_refused)               \
    X(std::uint32_t, split_on_speakers)           \
    X(std::uint32_t, aec_engaged)                 \
    X(std::uint32_t, aec_fell_back)               \
    X(std::optional<std::int32_t>, aec_erle_db)   \
    X(std::uint64_t, aec_delay_changes)           \
    X(std::uint64_t, short_commits)               \
    X(std::uint64_t, short_empty_transcripts)     \
    X(std::uint64_t, empty_audio_seconds)         \
    X(std::uint64_t, empty_streamed_segments)     \
    X(std::uint64_t, empty_streamed_chars)        \
    X(std::uint64_t, empty_mic_segments)          \
    X(std::uint64_t, empty_mic_speech_seconds)    \
    X(std::uint32_t, empty_mic_level_e4)          \
    X(std::uint64_t, empty_system_segments)       \
    X(std::uint64_t, empty_system_speech_seconds) \
    X(std::uint32_t, empty_system_level_e4)       \
    X(std::uint64_t, heard_mic_segments)          \
    X(std::uint64_t, heard_mic_speech_seconds)    \
    X(std::uint32_t, heard_mic_level_e4)          \
    X(std::uint64_t, heard_system_segments)       \
    X(std::uint64_t, heard_system_speech_seconds) \
    X(std::uint32_t, heard_system_level_e4)       \
    X(std::uint64_t, gain_relabelled)             \
    X(std::uint64_t, mic_zero_seconds)            \
    X(std::uint64_t, system_zero_seconds)         \
    X(std::uint32_t, mic_rebuilds)                \
    X(std::uint32_t, mic_warned)                  \
    X(std::uint32_t, system_warned)               \
    X(std::uint32_t, call_side_warnings)          \
    X(std::uint32_t, call_side_warned_then_heard) \
    X(std::uint32_t, tap_recovery)                \
    X(std::uint32_t, mic_recovery)                \
    X(std::uint32_t, mic_auto_select)             \
    X(std::uint32_t, mic_pref_system)             \
    X(std::uint32_t, tap_autostart_off)           \
    X(std::uint32_t, clamshell)                   \
    X(std::uint32_t, process_input_muted)         \
    X(std::uint32_t, mic_device_muted)            \
    X(std::uint64_t, mic_builtin_seconds)         \
    X(std::uint64_t, mic_bluetooth_seconds)       \
    X(std::uint64_t, mic_other_seconds)           \
    X(std::uint64_t, mic_low_rate_seconds)        \
    X(std::uint64_t, output_bluetooth_seconds)    \
    X(std::uint64_t, call_rendering_seconds)      \
    X(std::uint64_t, mic_switches_builtin)        \
    X(std::uint64_t, mic_switch_reverted)         \
    X(std::uint64_t, mic_zero_rebuilds)           \
    X(std::uint64_t, mic_error_rebuilds)          \
    X(std::uint64_t, mic_route_rebuilds)          \
    X(std::uint64_t, tap_rebuilds_route)          \
    X(std::uint64_t, tap_rebuilds_zero)           \
    X(std::uint64_t, tap_rebuilds_stall)          \
    X(std::uint64_t, tap_rebuild_failed)          \
    X(std::uint64_t, tap_standard_fallbacks)      \
    X(std::uint64_t, tap_first_callback_ms)       \
    X(std::uint32_t, call_end_measured)           \
    X(std::uint32_t, call_end_holders)            \
    X(std::uint32_t, call_end_call_apps)          \
    X(std::uint32_t, call_end_tie_broken)         \
    X(std::uint32_t, call_end_tied)               \
    X(std::uint32_t, call_end_ended)              \
    X(std::uint32_t, call_end_resumed)            \
    X(std::uint32_t, call_end_joined)             \
    X(std::uint32_t, call_end_handovers)          \
    X(std::uint32_t, update_staged)               \
    X(std::uint32_t, bundle_replaced)

struct CaptureDiagnostics {
#define TOLM_DIAG_FIELD(type, name) type name{};
    TOLM_CAPTURE_DIAGNOSTICS(TOLM_DIAG_FIELD)
#undef TOLM_DIAG_FIELD
};
// Keys in wire order; `aec_erle_db` only when known.
nlohmann::ordered_json to_json(const CaptureDiagnostics& d);

// A level in 0..1 as an integer 0..10000 (single precision, halves away from 0).
std::uint32_t level_e4(float x);

// The segmenter's silence and bleed statistics, in the order they are handed over.
struct SilenceStats {
    std::uint64_t gated_mic_ms = 0;
    std::uint64_t gated_call_ms = 0;
    std::uint64_t clears = 0;
    std::uint64_t forced = 0;
    std::uint64_t speech_ms = 0;
    std::uint64_t short_commits = 0;
    std::uint64_t relabelled = 0;
    std::uint64_t speaker_cuts = 0;  // no cut raises it on this platform
    float gated_mic_peak = 0;
    float gated_call_peak = 0;
    float threshold_peak = 0;
    std::uint32_t reserved = 0;
    std::uint64_t bleed = 0;  // the mixed pipeline never counts bleed
};

// Per side (0 microphone, 1 call audio): segments, their speech time and the
// sum of the natural logarithms of their levels (for a geometric mean).
struct SideRecord {
    std::uint64_t segments = 0;
    std::uint64_t speech_ms = 0;
    double log_level_sum = 0;
    std::uint64_t log_level_count = 0;
    std::uint32_t typical_level_e4() const;
};

// What the segment ledger counts of the service's answers.
struct TranscriptTally {
    std::uint64_t lines = 0;
    std::uint64_t chars = 0;
    std::uint64_t words = 0;
    std::uint64_t empty_transcripts = 0;
    std::uint64_t short_empty_transcripts = 0;
    std::uint64_t rejected_commits = 0;
    std::uint64_t empty_audio_samples = 0;
    std::uint64_t empty_streamed_segments = 0;
    std::uint64_t empty_streamed_chars = 0;
    SideRecord heard[2];
    SideRecord empty[2];
};

struct DiagnosticsInputs;

// Sample, millisecond and event counters of one take, kept by the pipeline and
// the session loop.
struct CaptureTally {
    std::uint64_t mic_samples = 0;     // resampled, 24 kHz
    std::uint64_t system_samples = 0;  // resampled, 24 kHz
    std::uint64_t mic_heard_ms = 0;
    std::uint64_t system_heard_ms = 0;
    std::uint64_t mic_zero_samples = 0;
    std::uint64_t system_zero_samples = 0;
    std::uint64_t sent_samples = 0;
    std::uint64_t replayed_samples = 0;
    std::uint64_t committed_samples = 0;
    std::uint64_t segments_committed = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t paused_ms = 0;
    std::uint64_t mic_open_ms = 0;      // microphone open and not paused
    std::uint64_t mic_low_rate_ms = 0;  // of those, microphone rate 1..24000 Hz
    // Since when each side has delivered only exact zeros (none: it has not).
    std::optional<Instant> mic_zero_since;
    std::optional<Instant> call_zero_since;

    // Every diagnostic key from the take's figures; the keys the session loop,
    // the pipeline and stop_capture own are left 0.
    CaptureDiagnostics diagnostics(const DiagnosticsInputs& in) const;
};

struct SessionConfig;
struct DiagnosticsInputs {
    explicit DiagnosticsInputs(const SessionConfig& c) : config(c) {}
    const SessionConfig& config;
    bool split = false;  // the take was cut per channel (never on this platform)
    SilenceStats silence;
    TranscriptTally transcripts;
    std::uint64_t delta_chars = 0;
    std::uint64_t failed_segments = 0;
    std::uint32_t output_rate = kOutputRate;
    std::uint64_t system_device_samples = 0;
    std::uint64_t mic_dropped_samples = 0;
    std::uint64_t system_dropped_samples = 0;
    std::uint64_t backlog_dropped_samples = 0;
    bool stranded_tail = false;
    bool in_person = false;
};

// The take counts as in person: it asked for call audio, belongs to no meeting
// with a conference link, and heard under 3 s of call audio in all.
bool in_person(const SessionConfig& config, std::uint64_t system_heard_ms);

// The pause intervals of a take (milliseconds since its start) and the
// paused time that lies between the earliest and the latest utterance.
struct PauseBook {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> closed;
    std::optional<std::uint64_t> open_since;
    // Opens or closes a pause at `now_ms` as `paused` says.
    void note(bool paused, std::uint64_t now_ms);
    std::uint64_t paused_in_speech_seconds(const std::vector<Utterance>& lines) const;
};

struct CaptureResult {
    std::string transcript_jsonl;
    std::uint32_t duration_seconds = 0;
    std::vector<std::string> speakers;
    std::vector<SpeakerHint> speaker_hints;
    std::optional<CaptureDiagnostics> diagnostics;
    std::optional<std::string> catch_up_id;
    std::optional<std::string> separation_id;
    std::optional<std::string> screen_frames_id;
};
nlohmann::ordered_json to_json(const CaptureResult& r);

// The shared transcript of a running take, appended by the event handler and
// copied by the engine's stop.
struct TranscriptList {
    std::mutex mutex;
    std::vector<Utterance> lines;
};

// Where the session loop publishes the take's diagnostics for the stop.
struct DiagnosticsSlot {
    std::mutex mutex;
    std::optional<CaptureDiagnostics> value;
};

// ---------------------------------------------------------------------------
// Transcript guard and live payloads

// Drops empty lines, noise markers and runs of three or more identical lines
// (same speaker, same trimmed text); a run of two keeps both.
std::vector<Utterance> guard_utterances(std::vector<Utterance> lines);
// {"item_id": id or ""}
nlohmann::json retired_payload(const std::optional<std::string>& item_id);
// {"at", "item_id", "speaker", "text"}, keys alphabetical.
nlohmann::json live_final_payload(const Utterance& u, const std::optional<std::string>& item_id);

// Unicode helpers shared by the transcript code (the trim is story_text's).
std::uint64_t count_chars(std::string_view s);  // Unicode scalar values
std::uint64_t count_words(std::string_view s);  // white-space separated

// ---------------------------------------------------------------------------
// The engine interface

class CaptureEngine {
  public:
    virtual ~CaptureEngine() = default;
    virtual std::expected<void, std::string> start(std::shared_ptr<CaptureEventSink> app,
                                                   SessionConfig config) const = 0;
    virtual std::expected<CaptureResult, std::string> stop() const = 0;
    virtual bool is_recording() const = 0;
    virtual std::expected<void, std::string> pause() const = 0;
    virtual std::expected<void, std::string> resume() const = 0;
    virtual std::expected<void, std::string> enable_system_audio_fallback() const { return {}; }
    virtual std::expected<bool, std::string> set_speaker_names(bool /*on*/) const { return false; }
    virtual std::expected<bool, std::string> set_shared_screens(bool /*on*/) const { return false; }
    virtual std::expected<void, std::string> refresh_session(SessionConfig config) const = 0;
    virtual std::expected<void, std::string> refresh_catchup_session(
        std::string_view /*id*/, SessionConfig /*config*/) const {
        return std::unexpected(std::string("no catch-up running"));
    }
    virtual std::expected<void, std::string> cancel_catchup(std::string_view /*id*/) const {
        return std::unexpected(std::string("no catch-up running"));
    }
};

}  // namespace tolm::capture
