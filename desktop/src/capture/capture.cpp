/*
 * Handles the data side of a recording session: it checks the JSON settings, reports states and
 * warnings, keeps a support log, sums counters into diagnostics and turns results into JSON.
 * Settings pass through small typed readers that leave a field at its default when an optional key
 * is absent. States and warnings go as JSON events to a sink, whose default log writes to stderr
 * and the capture log. The tallies hold raw samples and milliseconds, turned into whole seconds
 * only when read out.
 */
#include "capture/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>

#include "segments.h"
#include "base/clock.h"
#include "base/folders.h"
#include "base/fsutil.h"
#include "story/story_seeds.h"
#include "base/text.h"

namespace tolm::capture {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Integers, unsigned and floating numbers all fall to the default and are called number.
std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::binary:
            return "binary";
        default:
            return "number";
    }
}

std::string invalid_type(const json& v, std::string_view expected, std::string_view key) {
    return "invalid type: " + type_name(v) + ", expected " + std::string(expected) + " for `" +
           std::string(key) + "`";
}

using Result = std::expected<void, std::string>;

// An absent optional key leaves out untouched, so the caller's default stands. A key that is
// present with null counts as a wrong type, not as absent.
Result read_text(const json& j, std::string_view key, bool required, std::string& out) {
    auto it = j.find(key);
    if (it == j.end()) {
        if (required) return std::unexpected("missing field `" + std::string(key) + "`");
        return {};
    }
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string", key));
    out = it->get<std::string>();
    return {};
}

Result read_bool(const json& j, std::string_view key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean", key));
    out = it->get<bool>();
    return {};
}

// Matches the text exactly, case included. The expected names pile up as the loop passes each
// miss, so the error after the loop lists them all: stereo for channel_mode is answered with mixed
// or split.
template <class E>
Result read_variant(const json& j, std::string_view key,
                    std::initializer_list<std::pair<std::string_view, E>> variants, E& out) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string", key));
    const auto& s = it->get_ref<const std::string&>();
    std::string expected;
    for (const auto& [name, value] : variants) {
        if (s == name) {
            out = value;
            return {};
        }
        expected += (expected.empty() ? "`" : " or `") + std::string(name) + "`";
    }
    return std::unexpected("unknown variant `" + s + "`, expected " + expected + " for `" +
                           std::string(key) + "`");
}

// Whole seconds, rounded down: 47999 samples at 48000 give 0. A rate of 0 is taken as 1 so that
// the division is defined.
std::uint64_t div_rate(std::uint64_t samples, std::uint32_t rate) {
    return samples / (rate == 0 ? 1 : rate);
}

std::uint32_t flag(bool b) { return b ? 1 : 0; }

template <class T>
void put_key(ordered_json& j, const char* key, const T& v) {
    j[key] = v;
}
// Overload resolution prefers this non-template form for an optional int32, so an empty value
// writes no key.
void put_key(ordered_json& j, const char* key, const std::optional<std::int32_t>& v) {
    if (v) j[key] = *v;
}

// U8_NEXT yields a negative code point for ill-formed bytes, which must not count as space.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

// ---------------------------------------------------------------------------

std::expected<SessionConfig, std::string> SessionConfig::from_json(const json& j) {
    if (!j.is_object()) return std::unexpected(invalid_type(j, "an object", "session"));
    SessionConfig c;
    Result r;
    // Keeps the first error only. Each reader still runs after a failure, so the error reported is
    // the one for the earliest failing call in this order.
    auto check = [&](Result x) {
        if (r && !x) r = std::move(x);
    };
    // value, model and ws_url are the only fields whose absence is an error.
    check(read_text(j, "value", true, c.value));
    check(read_text(j, "model", true, c.model));
    check(read_text(j, "ws_url", true, c.ws_url));
    check(read_variant<CaptureSources>(
        j, "sources",
        {{"mic_and_system", CaptureSources::MicAndSystem}, {"mic_only", CaptureSources::MicOnly}},
        c.sources));
    check(read_variant<ChannelMode>(j, "channel_mode",
                                    {{"mixed", ChannelMode::Mixed}, {"split", ChannelMode::Split}},
                                    c.channel_mode));
    check(read_bool(j, "split_on_speakers", c.split_on_speakers));
    check(read_bool(j, "speaker_names", c.speaker_names));
    check(read_bool(j, "speaker_names_teams", c.speaker_names_teams));
    check(read_bool(j, "speaker_names_on", c.speaker_names_on));
    check(read_bool(j, "speaker_separation", c.speaker_separation));
    check(read_bool(j, "separate_speakers_on", c.separate_speakers_on));
    check(read_bool(j, "shared_screens", c.shared_screens));
    check(read_bool(j, "shared_screens_on", c.shared_screens_on));
    check(read_bool(j, "shared_screens_zoom_call", c.shared_screens_zoom_call));
    check(read_text(j, "language", false, c.language));
    check(read_text(j, "noise_reduction", false, c.noise_reduction));
    check(read_bool(j, "merge_short_segments", c.merge_short_segments));
    check(read_bool(j, "speaker_turn_cuts", c.speaker_turn_cuts));
    check(read_bool(j, "outage_spool", c.outage_spool));
    check(read_bool(j, "meeting_link", c.meeting_link));
    check(read_bool(j, "tap_recovery", c.tap_recovery));
    check(read_bool(j, "mic_recovery", c.mic_recovery));
    check(read_bool(j, "mic_auto_select", c.mic_auto_select));
    // Unlike the other fields this one never fails: a value other than the string system, of
    // whatever type, gives false.
    if (auto it = j.find("mic_preference"); it != j.end())
        c.mic_preference = it->is_string() && it->get_ref<const std::string&>() == "system";
    if (!r) return std::unexpected(r.error());
    return c;
}

// Consumes this object and takes just value, model and ws_url from fresh; the other settings keep
// their present values.
SessionConfig SessionConfig::refreshed_with(SessionConfig fresh) && {
    SessionConfig out = std::move(*this);
    out.value = std::move(fresh.value);
    out.model = std::move(fresh.model);
    out.ws_url = std::move(fresh.ws_url);
    return out;
}

// ---------------------------------------------------------------------------

void log_line(std::string_view line) {
    std::cerr << line << '\n';
    write_capture_log(line);
}

void CaptureEventSink::log(std::string_view line) { log_line(line); }

// The views point at static storage and outlive the call. A kind missing from the table gives an
// empty view, not an error.
std::string_view warning_message(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"mic-unavailable",
         "Tolm can\u2019t hear your microphone, so your side of the conversation isn\u2019t being "
         "transcribed. Check that your input device is chosen and not muted in Settings \u203a "
         "Sound."},
        {"system-audio-silent",
         "Can\u2019t hear the other side of the call \u2014 only your microphone is being "
         "recorded. Tolm listens to your default output through PulseAudio or PipeWire; if the "
         "call plays through another device, choose it as the output in Settings \u203a Sound, "
         "then record again."},
        {"system-audio-digital-silence",
         "tolm hasn\u2019t heard any sound from the call for two minutes, so the other side "
         "isn\u2019t being transcribed. If people are talking, the call is probably playing on "
         "another device. Your recording keeps running."},
        {"system-audio-recovered", "tolm can hear the call again."},
        {"transcription-gap",
         "Tolm was offline for a while during this recording, so part of the conversation "
         "isn\u2019t in the transcript. Everything either side of the gap is there."},
        {"transcription-unavailable",
         "Tolm\u2019s transcription service was unavailable for part of this recording, so part "
         "of the conversation isn\u2019t in the transcript. This was on Tolm\u2019s side, not "
         "your connection."},
        {"transcription-failed",
         "A few moments of this recording couldn\u2019t be transcribed, so they\u2019re missing "
         "from the transcript. Everything around them is there."},
        {"transcription-tail",
         "The last few seconds of this recording didn\u2019t finish transcribing before it "
         "stopped, so they may be missing from the transcript."},
    };
    for (const auto& [k, m] : kTable)
        if (k == kind) return m;
    return {};
}

// An empty message keeps the state out of the log, but the event is sent either way.
void emit_state(CaptureEventSink& sink, std::string_view state, std::string_view message) {
    if (!message.empty())
        sink.log("[capture] state=" + std::string(state) + ": " + std::string(message));
    ordered_json payload;
    payload["state"] = state;
    payload["message"] = message;
    sink.emit("capture-state", payload);
}

void emit_warning(CaptureEventSink& sink, std::string_view kind, std::string_view message) {
    sink.log("[capture] warning (" + std::string(kind) + "): " + std::string(message));
    ordered_json payload;
    payload["kind"] = kind;
    payload["message"] = message;
    sink.emit("capture-warning", payload);
}

void emit_warning(CaptureEventSink& sink, std::string_view kind) {
    emit_warning(sink, kind, warning_message(kind));
}

// Writes the float in its shortest decimal form and reads that back as a double, so 0.1f goes out
// as 0.1 and not as 0.10000000149011612. NaN and infinities, which JSON cannot express, become
// null.
ordered_json f32_json(float x) {
    if (!std::isfinite(x)) return nullptr;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    double d = 0;
    std::from_chars(buf, end, d);
    return d;
}

// ---------------------------------------------------------------------------

namespace {
// Past this size the support log starts again from empty.
constexpr off_t kCaptureLogLimit = 512 * 1024;
}  // namespace

std::optional<std::string> capture_log_path() {
    auto home = story_seeds::home_dir();
    if (!home) return std::nullopt;
    return (folders::base_in(folders::Kind::State, *home) / "tolm" / "capture.log").string();
}

void write_capture_log(std::string_view message) {
    auto path = capture_log_path();
    if (!path) return;
    const std::filesystem::path file(*path);
    if (!fsutil::ensure_private_dir(file.parent_path())) return;
    // One descriptor for the size check, the trim and the write: the log
    // never follows a link, and only ever trims the member's own file.
    auto opened = fsutil::open_private_file(file, O_WRONLY | O_APPEND);
    if (!opened) return;
    const int fd = *opened;
    struct stat st {};
    // The size is tested before the line is added, so a call can leave the file above the limit
    // and a later one empties it. Exactly 524288 bytes do not trigger it yet.
    if (::fstat(fd, &st) == 0 && st.st_size > kCaptureLogLimit) {
        if (::ftruncate(fd, 0) != 0) {
            // Emptying failed: the line is still appended.
        }
    }
    std::string line = "[" + std::to_string(clock::now_secs()) + "] ";
    line.append(message);
    line.push_back('\n');
    // One write per line, so that simultaneous writers each append whole lines.
    if (::write(fd, line.data(), line.size()) < 0) {
        // Nothing to report to: the support log is best effort.
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------

ordered_json to_json(const Utterance& u) {
    ordered_json j;
    j["speaker"] = u.speaker;
    j["text"] = u.text;
    j["at"] = u.at;
    return j;
}

ordered_json to_json(const SpeakerHint& h) {
    ordered_json j;
    j["at"] = h.at;
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type. A missing name is written as null, whereas a missing app leaves its key out.
    j["name"] = h.name ? ordered_json(*h.name) : ordered_json(nullptr);
    // Any app other than Zoom goes out as teams, so a new MeetingApp value would need its own
    // branch here.
    if (h.app) j["app"] = *h.app == MeetingApp::Zoom ? "zoom" : "teams";
    return j;
}

ordered_json to_json(const ScreenFrame& f) {
    ordered_json j;
    j["at"] = f.at;
    j["jpeg"] = f.jpeg;
    return j;
}

ordered_json to_json(const CaptureDiagnostics& d) {
    ordered_json j = ordered_json::object();
    // aec_erle_db is written only when known; every other key always.
#define TOLM_DIAG_DISPATCH(type, name) put_key(j, #name, d.name);
    // The list macro applies the dispatch to its fields, and #name makes each key from the field's
    // name, so renaming a field changes the JSON.
    TOLM_CAPTURE_DIAGNOSTICS(TOLM_DIAG_DISPATCH)
#undef TOLM_DIAG_DISPATCH
    return j;
}

// Scales a level to ten-thousandths: 0.0123 gives 123, and anything above 1 is capped at 10000.
std::uint32_t level_e4(float x) {
    if (!(x > 0.0f)) return 0;  // NaN and non-positive levels
    float c = std::min(x, 1.0f);
    return static_cast<std::uint32_t>(std::lround(c * 10000.0f));
}

// The exponential of the mean logarithm is a geometric mean, which a single loud value sways less
// than a plain average: natural logs of 0.01 and 0.04 average to the log of 0.02, which gives 200.
// The early 0 avoids dividing by a zero count.
std::uint32_t SideRecord::typical_level_e4() const {
    if (log_level_count == 0) return 0;
    double mean = log_level_sum / static_cast<double>(log_level_count);
    return level_e4(static_cast<float>(std::exp(mean)));
}

// Builds a snapshot and changes nothing in the tally. Sample counts are divided by the output rate
// and milliseconds by 1000, both rounding down, so 1999 ms heard shows as 1 second.
CaptureDiagnostics CaptureTally::diagnostics(const DiagnosticsInputs& in) const {
    const SessionConfig& c = in.config;
    const std::uint32_t rate = in.output_rate;
    CaptureDiagnostics d;
    // The mode that in.split reports, which can differ from the one the config asked for;
    // split_refused below marks a split that was asked for but not used.
    d.channel_mode = in.split ? "split" : "mixed";
    d.model = c.model;
    d.language = c.language;
    d.noise_reduction = c.noise_reduction;
    d.mic_seconds = div_rate(mic_samples, rate);
    d.system_seconds = div_rate(system_samples, rate);
    d.mic_active_seconds = mic_heard_ms / 1000;
    d.system_active_seconds = system_heard_ms / 1000;
    d.system_audio_samples = in.system_device_samples;
    d.speech_seconds = in.silence.speech_ms / 1000;
    d.sent_seconds = div_rate(sent_samples, rate);
    d.replayed_seconds = div_rate(replayed_samples, rate);
    d.committed_seconds = div_rate(committed_samples, rate);
    d.mic_gated_seconds = in.silence.gated_mic_ms / 1000;
    d.system_gated_seconds = in.silence.gated_call_ms / 1000;
    d.mic_gated_peak_e4 = level_e4(in.silence.gated_mic_peak);
    d.system_gated_peak_e4 = level_e4(in.silence.gated_call_peak);
    d.threshold_peak_e4 = level_e4(in.silence.threshold_peak);
    d.segments_committed = segments_committed;
    d.segments_forced = in.silence.forced;
    d.clears = in.silence.clears;
    const TranscriptTally& t = in.transcripts;
    d.lines = t.lines;
    d.chars = t.chars;
    d.words = t.words;
    d.delta_chars = in.delta_chars;
    d.empty_transcripts = t.empty_transcripts;
    d.failed_segments = in.failed_segments;
    d.rejected_commits = t.rejected_commits;
    d.bleed_dropped = in.silence.bleed;
    d.reconnects = reconnects;
    d.paused_seconds = paused_ms / 1000;
    d.mic_dropped_seconds = div_rate(in.mic_dropped_samples, rate);
    d.system_dropped_seconds = div_rate(in.system_dropped_samples, rate);
    d.backlog_dropped_seconds = div_rate(in.backlog_dropped_samples, rate);
    d.stranded_tail = flag(in.stranded_tail);
    d.in_person = flag(in.in_person);
    d.merge_short_segments = flag(c.merge_short_segments);
    d.speaker_turn_cuts = flag(c.speaker_turn_cuts);
    d.speaker_cuts = in.silence.speaker_cuts;
    d.split_refused = flag(c.channel_mode == ChannelMode::Split && !in.split);
    d.split_on_speakers = 0;
    d.short_commits = in.silence.short_commits;
    d.short_empty_transcripts = t.short_empty_transcripts;
    d.empty_audio_seconds = div_rate(t.empty_audio_samples, rate);
    d.empty_streamed_segments = t.empty_streamed_segments;
    d.empty_streamed_chars = t.empty_streamed_chars;
    // In both the empty and the heard arrays, index 0 is the microphone and index 1 the system
    // side.
    d.empty_mic_segments = t.empty[0].segments;
    d.empty_mic_speech_seconds = t.empty[0].speech_ms / 1000;
    d.empty_mic_level_e4 = t.empty[0].typical_level_e4();
    d.empty_system_segments = t.empty[1].segments;
    d.empty_system_speech_seconds = t.empty[1].speech_ms / 1000;
    d.empty_system_level_e4 = t.empty[1].typical_level_e4();
    d.heard_mic_segments = t.heard[0].segments;
    d.heard_mic_speech_seconds = t.heard[0].speech_ms / 1000;
    d.heard_mic_level_e4 = t.heard[0].typical_level_e4();
    d.heard_system_segments = t.heard[1].segments;
    d.heard_system_speech_seconds = t.heard[1].speech_ms / 1000;
    d.heard_system_level_e4 = t.heard[1].typical_level_e4();
    d.gain_relabelled = in.silence.relabelled;
    d.mic_zero_seconds = div_rate(mic_zero_samples, rate);
    d.system_zero_seconds = div_rate(system_zero_samples, rate);
    d.tap_recovery = flag(c.tap_recovery);
    d.mic_recovery = flag(c.mic_recovery);
    d.mic_auto_select = flag(c.mic_auto_select);
    d.mic_pref_system = flag(c.mic_preference);
    d.mic_other_seconds = mic_open_ms / 1000;
    d.mic_low_rate_seconds = mic_low_rate_ms / 1000;
    return d;
}

// True only when both sources are recorded, there is no meeting link and the system side was heard
// for under three seconds: 2999 ms still counts, 3000 does not. A mic_only session gives false.
bool in_person(const SessionConfig& c, std::uint64_t system_heard_ms) {
    return c.sources == CaptureSources::MicAndSystem && !c.meeting_link && system_heard_ms < 3000;
}

// Repeated calls with the same state change nothing, so a second pause notice keeps the first
// start time. An interval moves to closed only on resume; until then it lives in open_since.
void PauseBook::note(bool paused, std::uint64_t now_ms) {
    if (paused && !open_since) {
        open_since = now_ms;
    } else if (!paused && open_since) {
        closed.emplace_back(*open_since, now_ms);
        open_since.reset();
    }
}

// Counts just the paused time between the earliest and the latest line. With lines at 10 s and 60
// s and pauses of 5 to 20 s and 50 to 70 s, the overlaps are 10 s each and the result is 20.
std::uint64_t PauseBook::paused_in_speech_seconds(const std::vector<Utterance>& lines) const {
    std::optional<double> first, last;
    for (const auto& u : lines) {
        // NaN compares false with everything, so as the first value it would block each later one.
        if (std::isnan(u.at)) continue;
        if (!first || u.at < *first) first = u.at;
        if (!last || u.at > *last) last = u.at;
    }
    if (!first || *last < *first) return 0;
    auto to_ms = [](double s) -> std::uint64_t {
        double ms = std::max(s, 0.0) * 1000.0;
        // Converting a double that does not fit the integer type is undefined, so values from 2^64
        // up are clamped; negative ones became 0 above.
        if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(ms);
    };
    std::uint64_t a = to_ms(*first), b = to_ms(*last);
    std::uint64_t paused = 0;
    for (auto [s, e] : closed) {
        // The pause is cut to the span; one wholly outside has hi at or below lo and must be
        // skipped, or the unsigned difference would wrap.
        std::uint64_t lo = std::max(s, a), hi = std::min(e, b);
        if (hi > lo) paused += hi - lo;
    }
    // A pause still open has no end yet, so it counts up to the last line.
    if (open_since) {
        std::uint64_t lo = std::max(*open_since, a);
        if (b > lo) paused += b - lo;
    }
    // Dividing after the sum keeps the fractions: two pauses of 600 ms make 1 second, not 0.
    return paused / 1000;
}

ordered_json to_json(const CaptureResult& r) {
    ordered_json j;
    j["transcript_jsonl"] = r.transcript_jsonl;
    j["duration_seconds"] = r.duration_seconds;
    j["speakers"] = r.speakers;
    if (!r.speaker_hints.empty()) {
        ordered_json hints = ordered_json::array();
        for (const auto& h : r.speaker_hints) hints.push_back(to_json(h));
        j["speaker_hints"] = std::move(hints);
    }
    if (r.diagnostics) j["diagnostics"] = to_json(*r.diagnostics);
    if (r.catch_up_id) j["catch_up_id"] = *r.catch_up_id;
    if (r.separation_id) j["separation_id"] = *r.separation_id;
    if (r.screen_frames_id) j["screen_frames_id"] = *r.screen_frames_id;
    return j;
}

// ---------------------------------------------------------------------------

std::uint64_t count_chars(std::string_view s) {
    // U8_NEXT moves i past the sequence it reads, so the loop header has no step. Ill-formed bytes
    // still advance it and are counted.
    std::uint64_t count = 0;
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        ++count;
    }
    return count;
}

// A word begins at a non-space that follows a space or the start, so runs of spaces add nothing.
// Ill-formed bytes count as part of a word.
std::uint64_t count_words(std::string_view s) {
    std::uint64_t count = 0;
    bool in_word = false;
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        bool space = is_space(c);
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

// Removes blank lines, noise markers and repetition. A run is the same speaker with the same
// trimmed text: two copies both stay, but from the third on only the first is left, so 5 copies
// give 1 line.
std::vector<Utterance> guard_utterances(std::vector<Utterance> lines) {
    std::vector<Utterance> kept;
    kept.reserve(lines.size());
    std::string run_speaker, run_text;
    std::size_t run_length = 0;
    for (auto& u : lines) {
        std::string_view trimmed = story_text::trim(u.text);
        // Skipped lines leave the run as it is, so the same text on both sides of a noise marker
        // still forms a run of two.
        if (trimmed.empty() || rozizur_areri::segments::is_noise_marker(trimmed)) continue;
        if (run_length > 0 && u.speaker == run_speaker && trimmed == run_text) {
            ++run_length;
            if (run_length == 2) {
                kept.push_back(std::move(u));
            } else if (run_length == 3) {
                kept.pop_back();  // the second copy of the run
            }
            continue;
        }
        run_speaker = u.speaker;
        // Copied before the move below, since trimmed is a view into u.text.
        run_text = std::string(trimmed);
        run_length = 1;
        kept.push_back(std::move(u));
    }
    return kept;
}

json retired_payload(const std::optional<std::string>& item_id) {
    json j;
    // A missing id goes out as an empty string, so the key is always there.
    j["item_id"] = item_id.value_or("");
    return j;
}

json live_final_payload(const Utterance& u, const std::optional<std::string>& item_id) {
    json j;  // std::map underneath: keys come out alphabetical
    j["speaker"] = u.speaker;
    j["text"] = u.text;
    j["at"] = u.at;
    j["item_id"] = item_id.value_or("");
    return j;
}

}  // namespace tolm::capture
