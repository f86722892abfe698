// The capture pipeline: drain, resample, mix on the real-time clock, level,
// segment and queue, once per tick; and the take's result at the stop.
#include "capture/capture_live.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolm::capture_live {
namespace {

// Subtraction that stops at zero, for counters that would otherwise wrap.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool any_nonzero(std::span<const float> s) {
    return std::any_of(s.begin(), s.end(), [](float x) { return x != 0.0f; });
}

// The delivery itself when every sample is finite, else a copy with each NaN
// and infinity made silence.
std::span<const float> audible_delivery(std::span<const float> s, std::vector<float>& copy) {
    // The result borrows either the input or `copy`, so both must outlive its use and stay
    // unchanged meanwhile.
    if (std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x); })) return s;
    copy.resize(s.size());
    std::transform(s.begin(), s.end(), copy.begin(), audible);
    return copy;
}

// The total number of samples due since the take began, not since the last tick, so rounding does
// not add up over ticks: 0.02 s gives 480.
std::uint64_t sample_target(double elapsed) {
    const double t = std::round(24000.0 * elapsed);
    // Written as a negation so that NaN also gives 0.
    if (!(t > 0)) return 0;
    // Converting a double too large for the integer type is undefined, hence the cap first.
    if (t >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

// Drops the oldest samples beyond the limit and counts them: 150,000 queued against a limit of
// 144,000 loses 6,000.
void trim_front(SampleQueue& q, std::uint64_t limit, std::uint64_t& dropped) {
    if (q.size() <= limit) return;
    const std::size_t extra = q.size() - static_cast<std::size_t>(limit);
    q.drop_front(extra);
    dropped += extra;
}

// Leaves levels up to 0.7 as they are and bends louder ones towards 1.0, keeping the sign. Two
// samples adding up to 1.0 come out as 0.7 + 0.3 × tanh(1), about 0.93.
inline float soft_limit(float x) {
    const float a = std::fabs(x);
    if (a <= 0.7f) return x;
    const float y = 0.7f + 0.3f * std::tanh((a - 0.7f) / 0.3f);
    return x < 0 ? -y : y;
}

// A stable merge sort by time that tolerates NaN (compares equal to all).
void sort_by_time(std::vector<capture::Utterance>& v) {
    // NaN equal to everything breaks the strict weak ordering std::stable_sort requires, so the
    // merge is done by hand, bottom-up, over runs of 1, 2, 4 and so on.
    if (v.size() < 2) return;
    std::vector<capture::Utterance> tmp(v.size());
    for (std::size_t width = 1; width < v.size(); width *= 2) {
        for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
            // The bounds are clipped to the size, so a last run without a partner is simply moved
            // across.
            const std::size_t mid = std::min(lo + width, v.size());
            const std::size_t hi = std::min(lo + 2 * width, v.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Take from the right only when it is strictly earlier.
                if (v[j].at < v[i].at)
                    tmp[k++] = std::move(v[j++]);
                else
                    tmp[k++] = std::move(v[i++]);
            }
            while (i < mid) tmp[k++] = std::move(v[i++]);
            while (j < hi) tmp[k++] = std::move(v[j++]);
        }
        v.swap(tmp);
    }
}

}  // namespace

std::vector<float> drain(SampleBuffer& buffer) {
    std::vector<float> fresh;
    // The swap hands this reserved memory to the buffer, where the next appends use it.
    fresh.reserve(11520);
    drain_into(buffer, fresh);
    return fresh;
}

void drain_into(SampleBuffer& buffer, std::vector<float>& out) {
    // Cleared before the lock is taken, so whoever appends to the buffer waits for no more than a
    // swap.
    out.clear();
    std::lock_guard lock(buffer.mutex);
    buffer.samples.swap(out);
}

// ---------------------------------------------------------------------------

void SampleQueue::drop_front(std::size_t n) {
    // Dropping only moves the head. The memory is compacted once the head is at least 65,536 and
    // half the vector, so a compaction never moves more samples than were dropped: a head of
    // 70,000 in 120,000 moves 50,000.
    head_ += std::min(n, size());
    if (head_ == data_.size()) {
        clear();
    } else if (head_ >= 65536 && head_ * 2 >= data_.size()) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void MixClock::push(std::span<const float> mic_samples, std::span<const float> call_samples) {
    mic.append(mic_samples);
    call.append(call_samples);
    // Each side is trimmed by itself after the append, so a source delivering faster than the
    // clock loses its oldest samples without touching the other.
    trim_front(mic, queue_limit, mic_dropped);
    trim_front(call, queue_limit, call_dropped);
}

std::optional<MixFrame> MixClock::step(std::uint64_t target, std::vector<float>&& buffer) {
    if (target <= emitted) return std::nullopt;
    const std::uint64_t due = target - emitted;
    MixFrame f;
    // More than 120,000 samples due, 5 s at 24 kHz, is treated as a break: the queued audio is
    // counted as dropped, and `emitted` jumps to the target so that the next frame starts at the
    // present time rather than filling the gap.
    if (due > gap_limit) {
        mic_dropped += mic.size();
        call_dropped += call.size();
        mic.clear();
        call.clear();
        emitted = target;
        f.brk = true;
        return f;
    }
    // The frame is as long as the clock says, whatever was delivered. With 480 due, 480 from the
    // microphone and 300 from the call, 300 samples are mixed and 180 are microphone alone;
    // samples beyond the 480 stay queued.
    const std::size_t n = static_cast<std::size_t>(due);
    f.samples = std::move(buffer);
    f.samples.assign(n, 0.0f);
    float* out = f.samples.data();
    const std::size_t from_mic = std::min(n, mic.size());
    const std::size_t from_call = std::min(n, call.size());
    const float* mp = mic.data();
    const float* cp = call.data();
    double mic_sum = 0, call_sum = 0;
    // Where both sides have samples, then either side alone; the rest of
    // the frame is silence (already zero).
    const std::size_t both = std::min(from_mic, from_call);
    for (std::size_t k = 0; k < both; ++k) {
        const float m = mp[k], c = cp[k];
        mic_sum += static_cast<double>(m) * m;
        call_sum += static_cast<double>(c) * c;
        out[k] = soft_limit(m + c);
    }
    // At most one of this loop and the next does any work, since `both` is the smaller count.
    for (std::size_t k = both; k < from_mic; ++k) {
        const float m = mp[k];
        mic_sum += static_cast<double>(m) * m;
        out[k] = soft_limit(m + 0.0f);
    }
    for (std::size_t k = both; k < from_call; ++k) {
        const float c = cp[k];
        call_sum += static_cast<double>(c) * c;
        out[k] = soft_limit(0.0f + c);
    }
    mic.drop_front(from_mic);
    call.drop_front(from_call);
    // Root mean square of each source before limiting, over the whole frame: 240 samples at 0.5 in
    // a frame of 480 give about 0.35, not 0.5. `n` is above zero because `target` exceeds
    // `emitted`.
    f.mic_level = static_cast<float>(std::sqrt(mic_sum / static_cast<double>(n)));
    f.call_level = static_cast<float>(std::sqrt(call_sum / static_cast<double>(n)));
    emitted = target;
    return f;
}

// ---------------------------------------------------------------------------

Pipeline::Pipeline(std::uint32_t mic_rate, std::uint32_t call_rate)
    : mic_resampler(mic_rate), call_resampler(call_rate) {}

void Pipeline::enqueue_audio(std::span<const float> samples) {
    // 100,000 samples become items of 48,000, 48,000 and 4,000; an empty span queues nothing.
    for (std::size_t off = 0; off < samples.size(); off += kMaxAudioItem) {
        const std::size_t n = std::min(kMaxAudioItem, samples.size() - off);
        enqueue(
            AudioItem{std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(off),
                                         samples.begin() + static_cast<std::ptrdiff_t>(off + n))});
    }
}

// Audio that fits one item is moved in without a copy; only longer audio is cut up and copied.
void Pipeline::enqueue_audio(std::vector<float>&& samples) {
    if (samples.empty()) return;
    if (samples.size() <= kMaxAudioItem)
        enqueue(AudioItem{std::move(samples)});
    else
        enqueue_audio(std::span<const float>(samples));
}

// Reads the segmenter's figures for the segment it closed last, so it must run after the step that
// closed it and before `speech_start` changes. `samples` stays 0 here; it is set when the commit
// is retired after sending.
void Pipeline::queue_commit(bool side, bool short_) {
    SegmentMeta m;
    m.energy = segmenter.last_speech_energy();
    m.speech_ms = segmenter.last_voiced_ms();
    m.at = speech_start;
    m.side = side;
    m.short_ = short_;
    enqueue(CommitItem{m});
}

void Pipeline::close_trailing() {
    SegmentStep s = segmenter.finish();
    // The audio goes in before the commit or clear, because either applies to the audio sent ahead
    // of it.
    enqueue_audio(s.samples);
    if (s.reason == CloseReason::Commit || s.reason == CloseReason::Forced)
        queue_commit(s.side, false);
    else if (s.reason == CloseReason::Clear)
        enqueue(ClearItem{});
}

bool Pipeline::tail_stranded() const {
    return ledger_.outstanding() || queue_.has_unclosed_segment();
}

// To be called once per successful send. A commit hands its audio to the ledger, which keeps it
// for a replay until the service answers; an empty queue gives `retired` false, which stops the
// flush loop.
Retired Pipeline::retire_sent(Instant now) {
    SentItem sent = queue_.retire_front();
    switch (sent.kind) {
        case SentItem::Kind::Nothing:
            return {};
        case SentItem::Kind::Audio:
            tally.sent_samples += sent.samples;
            return {true, sent.samples};
        case SentItem::Kind::Commit:
            tally.committed_samples += sent.meta.samples;
            tally.segments_committed += 1;
            ledger_.commit_sent(sent.meta, std::move(sent.audio), now);
            return {true, 0};
        case SentItem::Kind::Clear:
            break;
    }
    return {true, 0};
}

void Pipeline::requeue_unanswered() {
    // Read in a statement of its own because take_unanswered changes the ledger, and the order in
    // which call arguments are evaluated is unspecified.
    const bool trimmed = ledger_.trimmed();
    const Requeued r = queue_.requeue_front(ledger_.take_unanswered(), trimmed);
    // The requeued items will be counted again when they are sent again, so they come off the
    // totals here.
    tally.segments_committed = sub_floor(tally.segments_committed, r.commits);
    tally.committed_samples = sub_floor(tally.committed_samples, r.committed_samples);
    tally.replayed_samples += r.samples;
    tally.sent_samples = sub_floor(tally.sent_samples, r.samples);
}

// An empty queue is not enough: a commit still unanswered could yet have to be replayed, so the
// outage stays open until the ledger is clear too.
bool Pipeline::caught_up() {
    if (!queue_.empty() || ledger_.outstanding()) return false;
    queue_.end_outage();
    return true;
}

void Pipeline::adopt_mic_rate(std::uint32_t old_rate, std::uint32_t new_rate) {
    // At an unchanged rate the resampler keeps its state, while the calibration and the run of
    // zeros start afresh for the reopened microphone either way.
    if (new_rate != old_rate) mic_resampler = capture_stream::Resampler(new_rate);
    segmenter.reset_mic_calibration();
    tally.mic_zero_since.reset();
}

void Pipeline::rebuild_call_resampler(std::uint32_t rate) {
    call_resampler = capture_stream::Resampler(rate);
}

// ---------------------------------------------------------------------------

TickReport advance(CaptureEventSink& sink, SampleBuffer& mic, SampleBuffer& call, Pipeline& p,
                   std::atomic<bool>& call_louder, Instant started, Instant now) {
    drain_into(mic, p.scratch.mic);
    drain_into(call, p.scratch.call);
    return advance_with(sink, p.scratch.mic, p.scratch.call, p, call_louder, started, now);
}

TickReport advance_with(CaptureEventSink& sink, std::span<const float> mic,
                        std::span<const float> call, Pipeline& p, std::atomic<bool>& call_louder,
                        Instant started, Instant now) {
    // Cleaned copies go to scratch vectors of their own, since the incoming spans may already
    // point at `scratch.mic` and `scratch.call`.
    mic = audible_delivery(mic, p.scratch.mic_audible);
    call = audible_delivery(call, p.scratch.call_audible);
    TickReport report;
    report.mic_arrived = !mic.empty();
    report.mic_nonzero = any_nonzero(mic);
    report.call_arrived = !call.empty();
    report.call_nonzero = any_nonzero(call);

    auto& t = p.tally;
    // `mic_zero_since` marks the start of a run of all-zero deliveries. A tick with no delivery
    // neither starts nor ends a run; the call side works the same way.
    if (report.mic_arrived) {
        if (report.mic_nonzero)
            t.mic_zero_since.reset();
        else if (!t.mic_zero_since)
            t.mic_zero_since = now;
    }
    if (report.call_arrived) {
        if (report.call_nonzero)
            t.call_zero_since.reset();
        else if (!t.call_zero_since)
            t.call_zero_since = now;
    }

    std::vector<float>& mic24 = p.scratch.mic24;
    std::vector<float>& call24 = p.scratch.call24;
    mic24.clear();
    call24.clear();
    capture_stream::Resampler::process_pair(p.mic_resampler, mic, mic24, p.call_resampler, call,
                                            call24);
    t.mic_samples += mic24.size();
    t.system_samples += call24.size();
    // A batch counts as zero only as a whole; one nonzero sample after resampling keeps all of it
    // out.
    if (!mic24.empty() && !any_nonzero(mic24)) t.mic_zero_samples += mic24.size();
    if (!call24.empty() && !any_nonzero(call24)) t.system_zero_samples += call24.size();
    p.clock.push(mic24, call24);

    const double elapsed = std::chrono::duration<double>(now - started).count();
    const std::uint64_t target = sample_target(elapsed);
    // A spare buffer is taken only when a frame is due, as otherwise its memory would be freed
    // unused.
    std::optional<MixFrame> frame = p.clock.step(
        target, target > p.clock.emitted ? p.ledger().take_spare() : std::vector<float>{});
    if (!frame) return report;

    if (!frame->samples.empty()) {
        // Whole milliseconds, rounded down: 480 samples are 20 ms, and so are 500.
        const std::uint64_t ms = frame->samples.size() * 1000 / 24000;
        if (frame->mic_level > 0.006f) t.mic_heard_ms += ms;
        if (frame->call_level > 0.006f) t.system_heard_ms += ms;
    }

    auto& w = p.call_watch;
    // The call counts as recovered after 3 s more of audible sound than at the mark: with a mark
    // of 10,000, at 13,000. The first comparison keeps the unsigned subtraction from wrapping. The
    // condition stays true on later ticks, but `warnings` is then 0, so the recovery is reported
    // once.
    if (t.system_heard_ms >= w.mark_ms && t.system_heard_ms - w.mark_ms >= 3000) {
        w.silent_warned = false;
        w.digital_warned = false;
        w.recovered_total += w.warnings;
        report.call_recovered = w.warnings != 0;
        w.warnings = 0;
    }

    // A tie, including the two zero levels of a break, counts as the microphone side.
    call_louder.store(frame->call_level > frame->mic_level);

    float level = 0;
    // The louder source times 8, so a level of 0.125 already fills the meter; a break shows 0.
    if (!frame->samples.empty())
        level = std::clamp(std::fmax(frame->mic_level, frame->call_level) * 8.0f, 0.0f, 1.0f);
    sink.emit("capture-level", capture::f32_json(level));

    SegmentStep s = p.segmenter.step(std::move(*frame));
    // At a change of speaker the commit for the earlier side goes in before this step's audio, or
    // it would close over the new speaker's samples.
    if (s.turn_side) p.queue_commit(*s.turn_side, false);
    p.enqueue_audio(std::move(s.samples));
    // This commit or clear must follow the audio of the same step, which belongs to the segment
    // being closed.
    if (s.reason == CloseReason::Commit || s.reason == CloseReason::Forced)
        p.queue_commit(s.side, s.short_);
    else if (s.reason == CloseReason::Clear)
        p.enqueue(ClearItem{});
    // Set last, because the commits queued above are stamped with the start of the segment they
    // close, not of the one beginning now.
    if (s.began) p.speech_start = elapsed;
    return report;
}

std::string resolve_speaker(const SegmentLedger& ledger, const std::optional<std::string>& item_id,
                            const std::atomic<bool>& call_louder) {
    // The side recorded with the segment wins; the live flag, which may have changed since the
    // words were spoken, only serves when the ledger has no entry.
    if (auto m = ledger.meta_of(item_id)) return m->side ? "them" : "me";
    return call_louder.load() ? "them" : "me";
}

capture::CaptureResult finish_capture(std::vector<capture::Utterance> lines,
                                      capture::DiagnosticsSlot& slot,
                                      std::uint32_t duration_seconds) {
    // Sorted before the guard so that it sees the lines in time order.
    sort_by_time(lines);
    const std::size_t before = lines.size();
    lines = capture::guard_utterances(std::move(lines));
    capture::CaptureResult r;
    {
        std::lock_guard lock(slot.mutex);
        // Taken and emptied under one lock, so the diagnostics are handed out once.
        r.diagnostics = std::move(slot.value);
        slot.value.reset();
    }
    if (r.diagnostics) {
        // Counts what the guard removed, not lines skipped further down for bad text.
        r.diagnostics->lines_dropped = before > lines.size() ? before - lines.size() : 0;
        if (r.diagnostics->in_person == 1)
            for (auto& u : lines)
                if (u.speaker == "me") u.speaker = "Room";
    }
    // Speakers are listed in order of first appearance, after the relabelling, so "Room" replaces
    // "me" here too.
    for (const auto& u : lines)
        if (std::find(r.speakers.begin(), r.speakers.end(), u.speaker) == r.speakers.end())
            r.speakers.push_back(u.speaker);
    for (const auto& u : lines) {
        std::string line;
        try {
            line = capture::to_json(u).dump();
        } catch (const nlohmann::json::exception&) {
            continue;  // text that is not UTF-8 cannot be written as JSON
        }
        // The separator goes before each line but the first one written, so a skipped line leaves
        // no blank line and the text does not end in a newline.
        if (!r.transcript_jsonl.empty()) r.transcript_jsonl.push_back('\n');
        r.transcript_jsonl += line;
    }
    r.duration_seconds = duration_seconds;
    return r;
}

}  // namespace tolm::capture_live
