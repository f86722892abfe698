#pragma once
// The live half of a recording, as plain state driven on the session thread:
//
//   SpeechSegmenter  cuts the 24 kHz mix into speech segments (commit/clear),
//                    with pre-roll, a noise floor and a side per segment.
//   SendQueue        what waits for the transcription socket, bounded to 300 s.
//   SegmentLedger    what the service has been sent and has not yet answered.
//   Pipeline         one take: two resamplers, the mix clock, the segmenter,
//                    the queue, the ledger and the tally. `advance` runs a tick.
//   handle_event / drop_socket
//                    the socket's bookkeeping: events received, a connection
//                    lost (requeue and back-off).
//   StopWarnings, MicRecovery
//                    end-of-take warnings and the microphone watchdog.
//
// Nothing here owns a thread, a device or a socket, and nothing reads a clock:
// every operation that depends on time takes `now` (and the take's start) as
// arguments, so a test or the offline harness drives it with a virtual clock.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_stream.h"

namespace tolm::capture_live {

using capture::CaptureEventSink;
using capture::Instant;

inline constexpr std::uint64_t kBacklogLimit = 7'200'000;  // 300 s at 24 kHz
inline constexpr std::size_t kLedgerLimit = 512;
inline constexpr std::size_t kMaxAudioItem = 48'000;  // 2 s per audio item

// ---------------------------------------------------------------------------
// Segments

// What is recorded for each committed segment.
struct SegmentMeta {
    double energy = 0;  // sum of ms × level² of its speech frames
    std::uint32_t speech_ms = 0;
    double at = 0;              // start on the take clock, seconds
    std::uint64_t samples = 0;  // samples sent for it (24 kHz)
    bool side = false;          // true: the call side ("them")
    bool short_ = false;        // committed with less speech than the minimum

    // Root-mean-square level of its speech; none without speech.
    std::optional<double> level() const;
    // "[capture] empty segment side=... streamed_chars=N"
    std::string empty_log_line(std::uint64_t streamed_chars) const;
};

// One tick of mixed audio.
struct MixFrame {
    std::vector<float> samples;
    float mic_level = 0;
    float call_level = 0;
    bool brk = false;  // the clock skipped ahead; the frame is empty
};

enum class CloseReason { None, Commit, Forced, Clear };

struct SegmentStep {
    std::vector<float> samples;  // to send now, in order
    bool side = false;           // true: "them"
    bool began = false;          // the segment's start is at this step
    bool short_ = false;
    std::optional<bool> turn_side;  // cut at a change of speaker: side of what went before
    CloseReason reason = CloseReason::None;
};

struct SegmenterConfig {
    std::uint32_t pause_ms = 600;
    std::uint32_t min_voiced_ms = 500;
    std::uint32_t max_span_ms = 15000;
    std::uint32_t gate_silence_ms = 1500;
    std::uint32_t preroll_ms = 400;
    float floor_factor = 3.0f;
    float floor_min = 0.006f;
    std::uint32_t min_audio_ms = 200;
    std::uint32_t merge_voiced_ms = 0;  // 1500 with merge_short_segments
    std::uint32_t sample_rate = 24000;
    std::size_t preroll_capacity = 9600;

    static SegmenterConfig for_session(bool merge_short_segments);
};

class SpeechSegmenter {
  public:
    explicit SpeechSegmenter(SegmenterConfig config = {});

    // Feeds one frame; call once per frame, in order.
    SegmentStep step(MixFrame&& frame);
    SegmentStep step(const MixFrame& frame) { return step(MixFrame(frame)); }
    // Closes whatever is open at the end of the take.
    SegmentStep finish();
    // The current segment's side: true for "them".
    bool segment_speaker() const;
    // A reopened microphone: forget the floor and the microphone's calibration.
    void reset_mic_calibration();

    const capture::SilenceStats& stats() const { return stats_; }
    double last_speech_energy() const { return last_speech_energy_; }
    std::uint32_t last_voiced_ms() const { return last_voiced_ms_; }
    float noise_floor() const { return noise_floor_; }
    bool gated() const { return gated_; }
    const SegmenterConfig& config() const { return cfg_; }

  private:
    struct Heard {
        std::uint32_t ms;
        float level;
        bool voiced;
        bool them;
    };
    struct HeldFrame {
        std::uint32_t ms;
        float mic_level;
        float call_level;
    };
    SegmentStep advance(MixFrame& f, const Heard& h);
    void close(CloseReason reason);
    // Closes the open segment as the take's end or a clock break finds it:
    // committed with speech and enough audio, else cleared; None when empty.
    CloseReason close_open_segment();
    void reset_segment();
    void hold(const MixFrame& f, std::uint32_t ms);
    void gate_held_frame(const HeldFrame& h);
    void flush_held_to_gated();
    bool plain_energy_rule() const;
    std::uint32_t ms_of(std::size_t samples) const;

    SegmenterConfig cfg_;
    // current segment
    bool gated_ = false;
    bool began_ = false;
    std::uint32_t voiced_ms_ = 0, silence_ms_ = 0, span_ms_ = 0, audio_ms_ = 0;
    std::uint32_t me_ms_ = 0, them_ms_ = 0;
    double speech_energy_ = 0, mic_energy_ = 0, call_energy_ = 0;
    std::uint64_t mic_active_ms_ = 0, call_active_ms_ = 0;
    float mic_peak_ = 0, call_peak_ = 0;
    std::vector<float> mic_levels_, call_levels_;
    // pre-roll
    std::deque<float> ring_;
    std::deque<HeldFrame> held_;
    std::uint32_t held_ms_ = 0;
    // long-lived
    float noise_floor_ = 0;
    double solo_mic_energy_ = 0, solo_call_energy_ = 0;
    std::uint32_t solo_mic_ms_ = 0, solo_call_ms_ = 0;
    double last_speech_energy_ = 0;
    std::uint32_t last_voiced_ms_ = 0;
    // counters, handed over as they are
    capture::SilenceStats stats_;
};

// ---------------------------------------------------------------------------
// Send queue and segment ledger

struct AudioItem {
    std::vector<float> samples;
};
struct CommitItem {
    SegmentMeta meta;
};
struct ClearItem {};
using Outgoing = std::variant<AudioItem, CommitItem, ClearItem>;

// Sent audio kept for a replay: the sent items themselves, moved in rather
// than copied into one growing buffer (an hour of takes would otherwise copy
// every sample several times).
class AudioChunks {
  public:
    AudioChunks() = default;
    AudioChunks(std::vector<float> samples) { append(std::move(samples)); }  // NOLINT: implicit
    AudioChunks(AudioChunks&& o) noexcept
        : parts_(std::move(o.parts_)), samples_(std::exchange(o.samples_, 0)) {
        o.parts_.clear();
    }
    AudioChunks& operator=(AudioChunks&& o) noexcept {
        if (this == &o) return *this;
        parts_ = std::move(o.parts_);
        o.parts_.clear();
        samples_ = std::exchange(o.samples_, 0);
        return *this;
    }
    AudioChunks(const AudioChunks&) = default;
    AudioChunks& operator=(const AudioChunks&) = default;

    std::size_t size() const { return samples_; }
    bool empty() const { return samples_ == 0; }
    void append(std::vector<float>&& s);
    void clear() {
        parts_.clear();
        samples_ = 0;
    }
    // Takes the kept buffers out, leaving this empty.
    std::vector<std::vector<float>> release_parts();
    // Every sample, in order, as audio items of at most `max` samples.
    void cut_into(std::deque<Outgoing>& out, std::size_t max) const;
    std::vector<float> flatten() const;

  private:
    std::vector<std::vector<float>> parts_;
    std::size_t samples_ = 0;
};

// A segment the service has not answered: its commit's metadata and the
// audio kept for a replay.
struct HeldSegment {
    SegmentMeta meta;
    AudioChunks audio;
};

// What `SendQueue::retire_front` took off the front of the queue.
struct SentItem {
    enum class Kind { Nothing, Audio, Commit, Clear };
    Kind kind = Kind::Nothing;
    std::uint64_t samples = 0;  // Audio: its samples
    SegmentMeta meta;           // Commit: its metadata, `samples` set to the audio it closes
    AudioChunks audio;          // Commit: the audio sent since the last commit or clear
};

// What `SendQueue::requeue_front` put back.
struct Requeued {
    std::uint64_t samples = 0;            // audio requeued
    std::uint64_t commits = 0;            // commits requeued
    std::uint64_t committed_samples = 0;  // the audio those commits had closed
};

// What waits for the transcription socket. The replay queue (what a lost
// connection left unanswered) is served before the live queue; the whole
// backlog is bounded to 300 s by dropping the oldest audio.
class SendQueue {
  public:
    // The next item that may go out within `budget` samples, left at the front
    // of its queue; commits and clears with nothing sent before are discarded.
    const Outgoing* next_to_send(std::uint64_t budget);
    // Queues at the back of the live queue and enforces the 300 s bound.
    void enqueue(Outgoing item);
    // Takes off the item just sent from the front: sent audio is kept until a
    // commit closes it (handed out with the commit) or a clear drops it.
    SentItem retire_front();
    // A lost connection: `segments` (each cut into audio items and followed by
    // its commit), then the audio sent since the last commit, go back in front
    // of everything queued; `audio_trimmed` says some answered-for audio was
    // no longer kept. Opens an outage.
    Requeued requeue_front(std::vector<HeldSegment> segments, bool audio_trimmed);
    // The connection caught up after an outage.
    void end_outage() { outage_ = false; }

    bool empty() const { return live_.empty() && replay_.empty(); }
    // Some audio, sent or queued, is not followed by its commit.
    bool has_unclosed_segment() const;
    const std::deque<Outgoing>& live() const { return live_; }
    const std::deque<Outgoing>& replay() const { return replay_; }
    bool uncommitted() const { return uncommitted_; }  // audio sent since the last commit or clear
    const AudioChunks& uncommitted_audio() const { return uncommitted_audio_; }
    std::uint64_t backlog_samples() const { return backlog_samples_; }
    std::uint64_t lost_samples() const { return lost_samples_; }
    bool lost_audio() const { return lost_audio_; }
    bool outage() const { return outage_; }

  private:
    // The replay queue when it holds items, else the live queue.
    std::deque<Outgoing>& front_queue() { return replay_.empty() ? live_ : replay_; }

    std::deque<Outgoing> live_;
    std::deque<Outgoing> replay_;
    bool uncommitted_ = false;
    AudioChunks uncommitted_audio_;
    std::uint64_t backlog_samples_ = 0;
    std::uint64_t lost_samples_ = 0;
    bool lost_audio_ = false;
    bool outage_ = false;
};

// What the service has been sent and has not yet answered: commits awaiting
// their acknowledgement (with their audio), acknowledged segments awaiting
// their transcript (in flight), and the metadata the transcripts are matched
// against. It also times the oldest unanswered commit and counts transcripts.
class SegmentLedger {
  public:
    // What the ledger knew of a segment whose transcript arrived.
    struct Answer {
        std::optional<SegmentMeta> meta;
        std::optional<std::uint64_t> streamed;  // characters streamed as deltas
    };

    // A commit went out closing `audio`.
    void commit_sent(SegmentMeta meta, AudioChunks audio, Instant now);
    // "input_audio_buffer.committed": the oldest awaiting commit is `item_id`.
    void acknowledge(const std::string& item_id, Instant now);
    // The service refused the oldest awaiting commit.
    void reject_oldest(Instant now);
    void note_delta(const std::optional<std::string>& item_id, std::string_view delta);
    // The transcript `text` (already trimmed) of `item_id` arrived: the segment
    // is released and the transcript counted in the tally.
    Answer transcribed(const std::optional<std::string>& item_id, std::string_view text);
    void on_transcribed(const std::string& item_id);
    void on_failed(const std::string& item_id);
    // A lost connection: every segment not yet answered, in flight first, then
    // awaiting, in the order they were sent. The ledger keeps only the
    // metadata, for late events.
    std::vector<HeldSegment> take_unanswered();
    // Keeps at most `cap` samples of audio for replays, the oldest going first.
    void limit_retained(std::uint64_t cap);
    // Buffers of released audio, handed back to the mix clock for new frames:
    // a take's audio then cycles through the same memory instead of growing
    // and trimming the heap each time a batch of segments is answered.
    std::vector<float> take_spare();  // empty, with whatever capacity it had

    std::optional<SegmentMeta> meta_of(const std::optional<std::string>& item_id) const;
    // Segments waiting for their acknowledgement or their transcript.
    bool outstanding() const { return !awaiting_.empty() || !pending_.empty(); }
    // Commits sent, not acknowledged, oldest first.
    const std::deque<SegmentMeta>& awaiting() const { return awaiting_; }
    // When the oldest commit still unanswered was sent or last moved on.
    std::optional<Instant> oldest_unanswered_commit() const { return oldest_unanswered_; }
    // Acknowledged segments holding audio for a replay, in order.
    const std::deque<std::string>& in_flight_ids() const { return in_flight_order_; }
    // Audio held for a replay of the acknowledged segment `item_id`.
    std::size_t held_samples(const std::string& item_id) const;
    std::size_t pending_count() const { return pending_.size(); }
    std::size_t remembered_count() const { return meta_.size(); }
    std::optional<std::uint64_t> streamed_of(const std::string& item_id) const;
    std::uint64_t streamed_total() const { return streamed_total_; }
    std::uint64_t retained_samples() const { return retained_samples_; }
    std::uint64_t failed() const { return failed_; }
    bool trimmed() const { return trimmed_; }
    std::size_t spare_count() const { return spare_.size(); }
    const capture::TranscriptTally& tally() const { return tally_; }

    static constexpr std::size_t kSpareBuffers = 256;
    static constexpr std::size_t kSpareCapacity = 16384;  // floats

  private:
    void release_in_flight(const std::string& item_id);
    void drop_oldest_awaiting();
    // The oldest awaiting commit moved on at `now`.
    void commit_answered(Instant now);
    void trim_retained();
    void recycle(AudioChunks& audio);

    std::deque<SegmentMeta> awaiting_;
    std::deque<AudioChunks> retained_;  // beside `awaiting_`
    std::optional<Instant> oldest_unanswered_;
    std::unordered_map<std::string, HeldSegment> in_flight_;
    std::deque<std::string> in_flight_order_;
    std::unordered_set<std::string> pending_;
    std::unordered_map<std::string, SegmentMeta> meta_;
    std::deque<std::string> meta_order_;
    std::unordered_map<std::string, std::uint64_t> streamed_;
    std::uint64_t streamed_total_ = 0;
    std::uint64_t retained_samples_ = 0;
    std::uint64_t retained_cap_ = kBacklogLimit;
    std::uint64_t failed_ = 0;
    bool trimmed_ = false;
    capture::TranscriptTally tally_;
    std::vector<std::vector<float>> spare_;
};

// ---------------------------------------------------------------------------
// Pipeline

// A source's sample buffer, appended by the device callback and swapped out
// by the tick.
struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples;
};

// A NaN or an infinity from a device counts as silence wherever samples enter
// the pipeline: one would otherwise stick in the resampler's filter and the
// segmenter's noise floor and deafen the rest of the take.
inline float audible(float x) { return std::isfinite(x) ? x : 0.0f; }

// Everything the callback appended since the last drain.
std::vector<float> drain(SampleBuffer& buffer);
// The same into `out` (its contents replaced); the buffer gets `out`'s
// memory back, emptied, so neither side allocates once both have grown.
void drain_into(SampleBuffer& buffer, std::vector<float>& out);

// A first-in first-out run of samples, appended at the back and taken from
// the front in bulk.
class SampleQueue {
  public:
    std::size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    const float* data() const { return data_.data() + head_; }
    void append(std::span<const float> s) { data_.insert(data_.end(), s.begin(), s.end()); }
    void drop_front(std::size_t n);
    void clear() {
        data_.clear();
        head_ = 0;
    }

  private:
    std::vector<float> data_;
    std::size_t head_ = 0;
};

class MixClock {
  public:
    SampleQueue mic;
    SampleQueue call;
    std::uint64_t emitted = 0;
    std::uint64_t queue_limit = 144'000;
    std::uint64_t gap_limit = 120'000;
    std::uint64_t mic_dropped = 0;
    std::uint64_t call_dropped = 0;
    std::uint32_t rate = 24'000;

    void push(std::span<const float> mic_samples, std::span<const float> call_samples);
    // Mixes up to `target` samples (none when target ≤ emitted), into
    // `buffer`'s memory when a frame is made.
    std::optional<MixFrame> step(std::uint64_t target, std::vector<float>&& buffer = {});
};

struct TickReport {
    bool mic_arrived = false;
    bool mic_nonzero = false;
    bool call_arrived = false;
    bool call_nonzero = false;
    bool call_recovered = false;
};

// The call-silence watch, set by the input watching and settled by `advance`.
struct CallSilenceWatch {
    std::uint64_t mark_ms = 0;
    std::uint32_t warnings = 0;
    std::uint32_t recovered_total = 0;
    bool silent_warned = false;
    bool digital_warned = false;
};

struct Retired {
    bool retired = false;
    std::uint64_t samples = 0;
};

class Pipeline {
  public:
    Pipeline(std::uint32_t mic_rate, std::uint32_t call_rate);

    MixClock clock;
    capture_stream::Resampler mic_resampler;
    capture_stream::Resampler call_resampler;
    capture::CaptureTally tally;
    SpeechSegmenter segmenter;
    CallSilenceWatch call_watch;
    double speech_start = 0;
    // What a tick drains and resamples into, kept from tick to tick so that
    // a tick allocates nothing once they have grown.
    struct Scratch {
        std::vector<float> mic, call, mic24, call24;
        // The samples of a delivery that held a NaN or an infinity, made
        // audible; untouched by a clean tick.
        std::vector<float> mic_audible, call_audible;
    } scratch;

    const SendQueue& queue() const { return queue_; }
    const SegmentLedger& ledger() const { return ledger_; }
    // The transcription service's events are applied to the ledger.
    SegmentLedger& ledger() { return ledger_; }

    // Queues an item for the socket, dropping the oldest past 300 s.
    void enqueue(Outgoing item) { queue_.enqueue(std::move(item)); }
    // Queues `samples` as audio items of at most 2 s.
    void enqueue_audio(std::span<const float> samples);
    void enqueue_audio(std::vector<float>&& samples);
    // The next item for the socket within `budget` samples (see SendQueue).
    const Outgoing* next_to_send(std::uint64_t budget) { return queue_.next_to_send(budget); }
    // Records the frame just sent from the head of the queue.
    Retired retire_sent(Instant now);
    // The connection was lost: what it left unanswered goes back in front of
    // the queue, and the tally no longer counts it as sent.
    void requeue_unanswered();
    // Nothing is queued or unanswered any more; an outage, if one was open,
    // is over.
    bool caught_up();
    // At the stop: flushes what the segmenter still holds into the queue.
    void close_trailing();
    // At the stop: some speech will not get its transcript.
    bool tail_stranded() const;
    capture::SilenceStats silence_and_bleed() const { return segmenter.stats(); }
    // The microphone was reopened at `new_rate`.
    void adopt_mic_rate(std::uint32_t old_rate, std::uint32_t new_rate);
    // The call audio was reopened at another rate.
    void rebuild_call_resampler(std::uint32_t rate);

    // Queues a commit of the segmenter's last closed segment, stamped with
    // the current speech start.
    void queue_commit(bool side, bool short_);

  private:
    SegmentLedger ledger_;
    SendQueue queue_;
};

// One tick: drain both buffers, resample, mix on the clock, emit the level,
// segment and queue. `started` is the take's start, `now` the tick's instant.
TickReport advance(CaptureEventSink& sink, SampleBuffer& mic, SampleBuffer& call,
                   Pipeline& pipeline, std::atomic<bool>& call_louder, Instant started,
                   Instant now);
// The same with samples already drained (used by the offline harness).
TickReport advance_with(CaptureEventSink& sink, std::span<const float> mic,
                        std::span<const float> call, Pipeline& pipeline,
                        std::atomic<bool>& call_louder, Instant started, Instant now);

// "me" or "them" for a transcript line.
std::string resolve_speaker(const SegmentLedger& ledger, const std::optional<std::string>& item_id,
                            const std::atomic<bool>& call_louder);

// The take: sorted, guarded, relabelled and serialised.
capture::CaptureResult finish_capture(std::vector<capture::Utterance> lines,
                                      capture::DiagnosticsSlot& diagnostics,
                                      std::uint32_t duration_seconds);

// ---------------------------------------------------------------------------
// Transcription events and socket loss

enum class EventOutcome { None, Refusal, Completed };

// "-" when absent or not a text; key like "/error/type".
std::string error_summary(const nlohmann::json& event, const char* key);
// The capture-provider-refusal payload when the error carries a refusal marker.
std::optional<nlohmann::ordered_json> account_refusal(const nlohmann::json& event);

// Applies one incoming text frame of the transcription service.
EventOutcome handle_event(std::string_view text, CaptureEventSink& sink,
                          capture::TranscriptList& transcript, const std::atomic<bool>& call_louder,
                          Instant started, Instant now, SegmentLedger& ledger);

struct ReconnectState {
    std::uint32_t attempts = 0;  // consecutive failures, saturating
    bool refused = false;
    bool unavailable = false;

    // What a service event did to the account's standing: a refusal marks
    // transcription unavailable; the first completed transcript after one
    // lifts it and restarts the back-off. The live loop and the drain at
    // the stop both read events through this one rule.
    enum class Change { None, Refused, Restored };
    Change apply(EventOutcome outcome);
};

// Delay before the next attempt after `failures` consecutive failures.
std::chrono::milliseconds backoff(std::uint32_t failures, bool refused);

// The bookkeeping of a lost connection once its halves are released:
// requeue, back-off, state broadcast and capture-session-needed.
void after_socket_dropped(CaptureEventSink& sink, Pipeline& pipeline, ReconnectState& reconnect,
                          Instant& next_attempt, bool long_lived, std::string_view reason,
                          Instant now);

// Releases the socket (any optional-like holder of both halves) and books the
// loss; a second call on an already dropped socket does nothing.
template <class Socket>
void drop_socket(CaptureEventSink& sink, Socket& socket, Pipeline& pipeline,
                 ReconnectState& reconnect, Instant& next_attempt, bool long_lived,
                 std::string_view reason, Instant now) {
    if (!socket) return;
    socket.reset();
    after_socket_dropped(sink, pipeline, reconnect, next_attempt, long_lived, reason, now);
}

// ---------------------------------------------------------------------------
// Stop warnings and the microphone watchdog

struct StopWarnings {
    std::uint64_t failed = 0;
    bool audio_lost = false;
    bool tail_stranded = false;
    bool connected_at_stop = false;
    bool outage_open = false;
    bool gap_warned = false;
    bool failed_warned = false;
    bool unavailable = false;

    // (kind, message) pairs to send at the stop, in order.
    std::vector<std::pair<std::string, std::string>> owed() const;
};

struct MicStep {
    enum class Kind { Keep, Reopen, GiveUp, Retry };
    Kind kind = Kind::Keep;
    bool stalled = false;      // Reopen: stopped delivering (true) or reported an error
    std::string text() const;  // "Keep", "Reopen { stalled: true }", ...
    bool operator==(const MicStep&) const = default;
};

struct MicRecovery {
    Instant last_progress;
    Instant next_retry;
    std::uint64_t last_samples = 0;
    std::uint32_t reopens = 0;
    std::uint32_t reopens_total = 0;
    bool restarted = false;
    bool warned = false;
    bool warned_reported = false;  // set with `warned`; reported in the diagnostics

    explicit MicRecovery(Instant start)
        : last_progress(start), next_retry(start + std::chrono::seconds(5)) {}
    MicStep tick(Instant now, bool mic_open, std::uint64_t mic_samples, bool stream_error,
                 bool paused);
};

}  // namespace tolm::capture_live
