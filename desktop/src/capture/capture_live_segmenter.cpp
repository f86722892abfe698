// The speech segmenter of capture_live.
#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/capture_live.h"

namespace tolm::capture_live {
namespace {

// Cuts a stream of mixed audio frames into speech segments and decides whether the microphone or
// the call side was speaking. step measures a frame against a slowly adapting noise floor, learns
// how loud each side is, and passes the frame to advance, which returns the samples to send and
// the reason if a segment closes. After long silence the gate shuts: frames are then held as
// pre-roll and put in front of the next speech. The side is true for the call and must be read
// before a close, which resets the segment's sums. finish closes what is left at the end.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint32_t>::max() : r;
}

}  // namespace

// Divides the energy by the speech time and takes the root: 40 over 1000 ms gives 0.2. Without
// speech there is no level, which also avoids dividing by zero.
std::optional<double> SegmentMeta::level() const {
    if (speech_ms == 0) return std::nullopt;
    return std::sqrt(energy / static_cast<double>(speech_ms));
}

std::string SegmentMeta::empty_log_line(std::uint64_t streamed_chars) const {
    const double lvl = std::min(level().value_or(0.0), 1.0);
    // The level is logged as a whole number of ten-thousandths, so 0.0123 appears as 123 and the
    // cap above keeps it at 10000 or less.
    const auto e4 = static_cast<std::uint64_t>(std::llround(lvl * 10000.0));
    std::string s = "[capture] empty segment side=";
    s += side ? "them" : "me";
    s += " audio_ms=" + std::to_string(samples * 1000 / 24000);
    s += " speech_ms=" + std::to_string(speech_ms);
    s += " level_e4=" + std::to_string(e4);
    s += " short=" + std::string(short_ ? "1" : "0");
    s += " streamed_chars=" + std::to_string(streamed_chars);
    return s;
}

SegmenterConfig SegmenterConfig::for_session(bool merge_short_segments) {
    SegmenterConfig c;
    // Zero switches merging off: the turn check in advance is skipped and a pause can commit
    // without this extra minimum of speech.
    c.merge_voiced_ms = merge_short_segments ? 1500 : 0;
    return c;
}

SpeechSegmenter::SpeechSegmenter(SegmenterConfig config) : cfg_(config) {}

// Rounds down, so 480 samples at 24000 per second are 20 ms. The product is formed in 64 bits, and
// a zero rate is replaced by 1 to avoid a division by zero.
std::uint32_t SpeechSegmenter::ms_of(std::size_t samples) const {
    const std::uint64_t rate = cfg_.sample_rate == 0 ? 1 : cfg_.sample_rate;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(samples) * 1000 / rate);
}

// With the floor at zero, the next frame seeds it afresh, and the learned gain stays out of use
// until 3000 ms of microphone speech are gathered again. What was learned about the call side is
// kept.
void SpeechSegmenter::reset_mic_calibration() {
    noise_floor_ = 0;
    solo_mic_energy_ = 0;
    solo_mic_ms_ = 0;
}

// The rule without any learned gain: the call side wins unless the microphone has more than four
// times its energy, which is twice its level. close uses it to count how often segment_speaker
// decides otherwise.
bool SpeechSegmenter::plain_energy_rule() const {
    return call_energy_ > 0 && 4.0 * call_energy_ >= mic_energy_;
}

bool SpeechSegmenter::segment_speaker() const {
    const std::size_t n = std::min(mic_levels_.size(), call_levels_.size());
    bool correlated = true;
    // Fewer than three level pairs say too little about a correlation, so the two sides are then
    // taken as correlated.
    if (n >= 3) {
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < n; ++i) {
            mx += mic_levels_[i];
            my += call_levels_[i];
        }
        mx /= static_cast<double>(n);
        my /= static_cast<double>(n);
        double sxx = 0, syy = 0, sxy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = mic_levels_[i] - mx, dy = call_levels_[i] - my;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
        // A level that hardly varies would make the division below meaningless. Two flat series
        // count as correlated, one flat and one varying as not.
        const bool vx = sxx >= 1e-12, vy = syy >= 1e-12;
        if (vx && vy)
            correlated = sxy / std::sqrt(sxx * syy) >= 0.6;
        else
            correlated = !vx && !vy;
    }
    double g = 1.0;
    if (solo_mic_ms_ >= 3000 && solo_call_ms_ >= 3000) {
        // The ratio of call power to microphone power, each learned over at least 3000 ms, is held
        // between 1/16 and 16 so that an extreme measurement cannot decide alone.
        g = (solo_call_energy_ / solo_call_ms_) / (solo_mic_energy_ / solo_mic_ms_);
        g = std::clamp(g, 0.0625, 16.0);
    }
    if (call_energy_ > 0) {
        // When both levels move together, the microphone may not be boosted, only lowered. With
        // microphone energy 10 and call energy 2, a gain of 1 gives the microphone side (10 > 8),
        // while 0.5 gives the call side (5 <= 8).
        if (correlated && g >= 1.0) g = 1.0;
        return mic_energy_ * g <= 4.0 * call_energy_;
    }
    return false;
}

void SpeechSegmenter::reset_segment() {
    began_ = false;
    voiced_ms_ = silence_ms_ = span_ms_ = audio_ms_ = me_ms_ = them_ms_ = 0;
    speech_energy_ = mic_energy_ = call_energy_ = 0;
    mic_active_ms_ = call_active_ms_ = 0;
    mic_peak_ = call_peak_ = 0;
    mic_levels_.clear();
    call_levels_.clear();
}

void SpeechSegmenter::close(CloseReason reason) {
    // These two values outlive the reset below, so the closed segment's speech can still be read
    // afterwards.
    last_speech_energy_ = speech_energy_;
    last_voiced_ms_ = voiced_ms_;
    if (reason == CloseReason::Commit || reason == CloseReason::Forced) {
        // Both rules read sums that reset_segment clears, so the comparison has to come before it.
        if (segment_speaker() != plain_energy_rule()) ++stats_.relabelled;
        if (reason == CloseReason::Forced) ++stats_.forced;
    } else if (reason == CloseReason::Clear) {
        stats_.gated_mic_ms += mic_active_ms_;
        stats_.gated_call_ms += call_active_ms_;
        stats_.gated_mic_peak = std::max(stats_.gated_mic_peak, mic_peak_);
        stats_.gated_call_peak = std::max(stats_.gated_call_peak, call_peak_);
        ++stats_.clears;
    }
    reset_segment();
}

void SpeechSegmenter::gate_held_frame(const HeldFrame& h) {
    if (h.mic_level > 0) {
        stats_.gated_mic_ms += h.ms;
        stats_.gated_mic_peak = std::max(stats_.gated_mic_peak, h.mic_level);
    }
    if (h.call_level > 0) {
        stats_.gated_call_ms += h.ms;
        stats_.gated_call_peak = std::max(stats_.gated_call_peak, h.call_level);
    }
}

void SpeechSegmenter::flush_held_to_gated() {
    for (const auto& h : held_) gate_held_frame(h);
    held_.clear();
    held_ms_ = 0;
}

// Keeps two views of the pre-roll: held_ has the levels and durations for the statistics, ring_
// the samples themselves. Frames pushed out by age are counted as gated, since they will not be
// sent.
void SpeechSegmenter::hold(const MixFrame& f, std::uint32_t ms) {
    held_.push_back({ms, f.mic_level, f.call_level});
    held_ms_ += ms;
    while (held_ms_ > cfg_.preroll_ms && !held_.empty()) {
        const HeldFrame old = held_.front();
        held_.pop_front();
        held_ms_ -= old.ms;
        gate_held_frame(old);
    }
    const std::size_t cap = cfg_.preroll_capacity;
    const auto& s = f.samples;
    if (s.size() >= cap) {
        ring_.assign(s.end() - static_cast<std::ptrdiff_t>(cap), s.end());
        return;
    }
    // With a capacity of 100, 90 samples held and 20 arriving, the oldest 10 go. The frame is
    // shorter than the capacity here, so the overflow cannot exceed what the ring holds.
    const std::size_t overflow = ring_.size() + s.size() > cap ? ring_.size() + s.size() - cap : 0;
    ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(overflow));
    ring_.insert(ring_.end(), s.begin(), s.end());
}

SegmentStep SpeechSegmenter::step(MixFrame&& frame) {
    // A break ends the segment at once, and samples in the break frame itself are not read. The
    // ring is emptied so that audio from before the break cannot lead into the next segment.
    if (frame.brk) {
        SegmentStep out;
        out.side = segment_speaker();
        const CloseReason r = close_open_segment();
        // close_open_segment leaves the state alone when no audio was passed on, but silence or
        // energy may have been counted, so it is reset here.
        if (r == CloseReason::None) reset_segment();
        out.reason = r;
        ring_.clear();
        flush_held_to_gated();
        gated_ = false;
        out.began = true;
        return out;
    }
    const std::size_t n = frame.samples.size();
    if (n == 0) return {};

    Heard h{};
    h.ms = ms_of(n);
    double sum = 0;
    for (float x : frame.samples) sum += static_cast<double>(x) * x;
    h.level = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
    // The threshold uses the floor from before this frame, so a frame does not help to set its own
    // limit. floor_min keeps near silence from counting as voice.
    const float threshold = std::max(cfg_.floor_factor * noise_floor_, cfg_.floor_min);
    stats_.threshold_peak = std::max(stats_.threshold_peak, threshold);
    h.voiced = h.level > threshold;
    if (h.voiced) stats_.speech_ms += h.ms;

    const float mic = frame.mic_level, call = frame.call_level;
    if (call <= cfg_.floor_min && mic > std::max(threshold, cfg_.floor_min)) {
        solo_mic_energy_ += static_cast<double>(h.ms) * mic * mic;
        solo_mic_ms_ = sat_add(solo_mic_ms_, h.ms);
    } else if (call > cfg_.floor_min && call > threshold) {
        solo_call_energy_ += static_cast<double>(h.ms) * call * call;
        solo_call_ms_ = sat_add(solo_call_ms_, h.ms);
    }

    // The floor falls quickly and rises slowly, so speech hardly lifts it. From 0.01, a level of
    // 0.005 brings it to 0.0085, but a level of 0.1 only to about 0.01005.
    if (h.level < noise_floor_ || noise_floor_ == 0)
        noise_floor_ = 0.7f * noise_floor_ + 0.3f * h.level;
    else
        noise_floor_ = 0.9995f * noise_floor_ + 0.0005f * h.level;

    double g = 1.0;
    if (solo_mic_ms_ >= 3000 && solo_call_ms_ >= 3000) {
        g = (solo_call_energy_ / solo_call_ms_) / (solo_mic_energy_ / solo_mic_ms_);
        // For a single frame the gain can lower the microphone but not raise it. With levels 0.3
        // and 0.1, a gain of 1 gives the microphone side (0.09 > 0.04), and 0.25 the call side
        // (0.0225 <= 0.04).
        g = std::min(std::clamp(g, 0.0625, 16.0), 1.0);
    }
    const double m2 = static_cast<double>(mic) * mic, c2 = static_cast<double>(call) * call;
    h.them = c2 > 0 && m2 * g <= 4.0 * c2;
    return advance(frame, h);
}

SegmentStep SpeechSegmenter::advance(MixFrame& f, const Heard& h) {
    SegmentStep out;
    const std::size_t n = f.samples.size();
    const double mic2 = static_cast<double>(f.mic_level) * f.mic_level;
    const double call2 = static_cast<double>(f.call_level) * f.call_level;
    const double lvl2 = static_cast<double>(h.level) * h.level;

    if (gated_) {
        if (!h.voiced) {
            hold(f, h.ms);
            out.side = segment_speaker();
            return out;
        }
        // Speech after a gate: a new segment begins with the pre-roll.
        gated_ = false;
        reset_segment();
        span_ms_ = voiced_ms_ = h.ms;
        speech_energy_ = h.ms * lvl2;
        silence_ms_ = 0;
        (h.them ? them_ms_ : me_ms_) += h.ms;
        mic_energy_ += static_cast<double>(n) * mic2;
        call_energy_ += static_cast<double>(n) * call2;
        out.samples.reserve(ring_.size() + n);
        out.samples.assign(ring_.begin(), ring_.end());
        out.samples.insert(out.samples.end(), f.samples.begin(), f.samples.end());
        ring_.clear();
        // The held frames are now being sent, so they are dropped without passing through the
        // gated statistics.
        held_.clear();
        held_ms_ = 0;
    } else {
        if (!h.voiced) {
            silence_ms_ += h.ms;
            span_ms_ += h.ms;
        } else {
            const std::uint32_t merge = cfg_.merge_voiced_ms;
            // A short utterance stays open after a pause so that more speech can join it. If the
            // next voice is from the other side, it ends here: turn_side carries the old speaker,
            // and this frame starts the new segment.
            if (merge != 0 && voiced_ms_ > 0 && voiced_ms_ < merge &&
                silence_ms_ >= cfg_.pause_ms && audio_ms_ >= cfg_.min_audio_ms) {
                const bool old_side = segment_speaker();
                if (h.them != old_side) {
                    last_speech_energy_ = speech_energy_;
                    last_voiced_ms_ = voiced_ms_;
                    if (old_side != plain_energy_rule()) ++stats_.relabelled;
                    reset_segment();
                    out.turn_side = old_side;
                }
            }
            span_ms_ += h.ms;
            voiced_ms_ += h.ms;
            speech_energy_ += h.ms * lvl2;
            silence_ms_ = 0;
            (h.them ? them_ms_ : me_ms_) += h.ms;
        }
        mic_energy_ += static_cast<double>(n) * mic2;
        call_energy_ += static_cast<double>(n) * call2;

        // This frame is held back instead of sent, so it is missing from audio_ms_. Audio without
        // speech, or too little of it, is cleared; otherwise even speech below min_voiced_ms is
        // committed, marked as short.
        if (!h.voiced && silence_ms_ >= cfg_.gate_silence_ms) {
            gated_ = true;
            out.side = segment_speaker();
            CloseReason r;
            if (voiced_ms_ == 0 || audio_ms_ < cfg_.min_audio_ms) {
                r = audio_ms_ == 0 ? CloseReason::None : CloseReason::Clear;
            } else {
                r = CloseReason::Commit;
                if (voiced_ms_ < cfg_.min_voiced_ms) {
                    ++stats_.short_commits;
                    out.short_ = true;
                }
            }
            if (r != CloseReason::None)
                close(r);
            else
                reset_segment();
            out.reason = r;
            // Holding comes after the close, so the silent frame becomes pre-roll for the next
            // segment.
            hold(f, h.ms);
            return out;
        }
        out.samples = std::move(f.samples);
    }

    // Includes the pre-roll, unlike span_ms_, which starts with the first voiced frame after a
    // gate.
    audio_ms_ += ms_of(out.samples.size());
    if (f.mic_level > 0) {
        mic_active_ms_ += h.ms;
        mic_peak_ = std::max(mic_peak_, f.mic_level);
    }
    if (f.call_level > 0) {
        call_active_ms_ += h.ms;
        call_peak_ = std::max(call_peak_, f.call_level);
    }
    // Both lists grow together and skip frames where one side is quiet, so the correlation
    // compares moments when both were heard.
    if (f.mic_level > cfg_.floor_min && f.call_level > cfg_.floor_min) {
        mic_levels_.push_back(f.mic_level);
        call_levels_.push_back(f.call_level);
    }
    if (h.voiced && !began_) {
        began_ = true;
        out.began = true;
    }

    out.side = segment_speaker();
    // A span that reached its limit without any speech is cleared, not committed.
    if (span_ms_ >= cfg_.max_span_ms && voiced_ms_ == 0) {
        if (audio_ms_ > 0) {
            close(CloseReason::Clear);
            out.reason = CloseReason::Clear;
        }
    } else if (audio_ms_ < cfg_.min_audio_ms) {
        // too little audio to close anything yet
    } else if (voiced_ms_ >= cfg_.min_voiced_ms && voiced_ms_ >= cfg_.merge_voiced_ms &&
               silence_ms_ >= cfg_.pause_ms) {
        close(CloseReason::Commit);
        out.reason = CloseReason::Commit;
    } else if (span_ms_ >= cfg_.max_span_ms) {
        close(CloseReason::Forced);
        out.reason = CloseReason::Forced;
    }
    return out;
}

SegmentStep SpeechSegmenter::finish() {
    SegmentStep out;
    out.side = segment_speaker();
    out.reason = close_open_segment();
    flush_held_to_gated();
    return out;
}

// Does not ask for a pause or for min_voiced_ms, because the segment cannot go on: any speech with
// enough audio is committed. None means no audio was passed on and nothing was reset.
CloseReason SpeechSegmenter::close_open_segment() {
    if (audio_ms_ == 0) return CloseReason::None;
    const CloseReason r = (voiced_ms_ == 0 || audio_ms_ < cfg_.min_audio_ms) ? CloseReason::Clear
                                                                             : CloseReason::Commit;
    close(r);
    return r;
}

}  // namespace tolm::capture_live
