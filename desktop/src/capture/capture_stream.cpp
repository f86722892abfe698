/*
 * Brings float audio to another sample rate chunk by chunk and packs float samples into 16-bit
 * bytes. A chunk is appended to the pending samples, low-passed in place there where a filter
 * exists, then read off at fractional positions by linear interpolation. Filter memory, pending
 * samples and read position carry over between calls, so one object must see the chunks of one
 * stream in order. The paired path interleaves only the two filters; staging and interpolation
 * still run one stream after the other.
 */
#include "capture/capture_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tolm::capture_stream {

// Dividing by n makes the leading feedback coefficient 1, so the filter step needs no division. A
// constant signal passes at gain 1: b0 + b1 + b2 and 1 + a1 + a2 both come to 2(1 - c)/n.
Resampler::Biquad Resampler::lowpass_for(std::uint32_t r) {
    const float w0 = (10800.0f / static_cast<float>(r)) * 6.2831855f;
    const float s = std::sin(w0);
    const float c = std::cos(w0);
    const float alpha = s / 1.4142135f;
    const float n = 1.0f + alpha;
    Biquad f{};
    f.b0 = 0.5f * (1.0f - c) / n;
    f.b1 = (1.0f - c) / n;
    f.b2 = 0.5f * (1.0f - c) / n;
    f.a1 = -2.0f * c / n;
    f.a2 = (1.0f - alpha) / n;
    return f;
}

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(input_rate), output_rate_(output_rate) {
    // The choice rests on the input rate alone: 48000 gets a filter, 24000 and 16000 get none,
    // whatever the output rate.
    if (input_rate > 24000) filter_ = lowpass_for(input_rate);
}

std::vector<float> Resampler::process(std::span<const float> input) {
    std::vector<float> out;
    process_into(input, out);
    return out;
}

namespace {

inline float biquad(Resampler::Biquad& f, float x) {
    // The feedback terms are subtracted, so a1 and a2 must keep the signs lowpass_for gives them.
    const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    // The older slot is filled before the newer one is overwritten; the other order would lose a
    // sample of history.
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    return y;
}

}  // namespace

bool Resampler::stage(std::span<const float> input, std::vector<float>& out) {
    if (input.empty() || input_rate_ == 0 || output_rate_ == 0) return false;
    // Equal rates copy the input straight out, unfiltered even when a filter exists, and leave the
    // pending samples and position untouched.
    if (input_rate_ == output_rate_) {
        out.insert(out.end(), input.begin(), input.end());
        return false;
    }
    // The raw input goes in first and is filtered in place.
    pending_.insert(pending_.end(), input.begin(), input.end());
    return true;
}

void Resampler::process_into(std::span<const float> input, std::vector<float>& out) {
    if (!stage(input, out)) return;
    // Taken only after stage has appended, since growing the vector may move it. The samples
    // before p were filtered by an earlier call and must not be filtered twice.
    float* p = pending_.data() + pending_.size() - input.size();
    if (filter_) {
        Biquad f = *filter_;
        for (std::size_t k = 0; k < input.size(); ++k) p[k] = biquad(f, p[k]);
        *filter_ = f;
    }
    interpolate(out);
}

void Resampler::process_pair(Resampler& a, std::span<const float> in_a, std::vector<float>& out_a,
                             Resampler& b, std::span<const float> in_b, std::vector<float>& out_b) {
    if (!a.filter_ || !b.filter_) {
        a.process_into(in_a, out_a);
        b.process_into(in_b, out_b);
        return;
    }
    // Both chunks are staged before either pointer is taken. The two resamplers must be different
    // objects, or the second append could move the first one's samples.
    const bool run_a = a.stage(in_a, out_a);
    const bool run_b = b.stage(in_b, out_b);
    float* pa = run_a ? a.pending_.data() + a.pending_.size() - in_a.size() : nullptr;
    float* pb = run_b ? b.pending_.data() + b.pending_.size() - in_b.size() : nullptr;
    // A stream with nothing to run counts as zero samples, so its null pointer is never read.
    const std::size_t na = run_a ? in_a.size() : 0, nb = run_b ? in_b.size() : 0;
    Biquad fa = *a.filter_, fb = *b.filter_;
    // Each filter is a chain of dependent operations; two chains side by
    // side keep the core busy while either waits on its last output.
    const std::size_t both = std::min(na, nb);
    std::size_t k = 0;
    for (; k < both; ++k) {
        pa[k] = biquad(fa, pa[k]);
        pb[k] = biquad(fb, pb[k]);
    }
    // At most one of these two loops has work: the longer chunk's tail, continuing from the filter
    // state the shared loop left.
    for (std::size_t j = k; j < na; ++j) pa[j] = biquad(fa, pa[j]);
    for (std::size_t j = k; j < nb; ++j) pb[j] = biquad(fb, pb[j]);
    if (run_a) {
        *a.filter_ = fa;
        a.interpolate(out_a);
    }
    if (run_b) {
        *b.filter_ = fb;
        b.interpolate(out_b);
    }
}

void Resampler::interpolate(std::vector<float>& out) {
    const double step = static_cast<double>(input_rate_) / static_cast<double>(output_rate_);
    const std::size_t count = pending_.size();
    const std::size_t first = out.size();
    // An upper bound, trimmed once the count is known: 5 pending samples at step 2 from position 0
    // make room for ceil(2.5) + 1 = 4 and write 2.
    out.resize(first + static_cast<std::size_t>(std::ceil(count / step)) + 1);
    float* w = out.data() + first;
    std::size_t made = 0;
    const float* s = pending_.data();
    double pos = position_;
    // The position never goes below zero (nor near 2^63), so a signed
    // truncation is its floor, and a cheap one.
    const auto last = static_cast<std::int64_t>(count) - 1;
    if (step == std::floor(step) && pos == std::floor(pos)) {
        // A whole step from a whole position (48 kHz: every second sample):
        // the weight is always exactly 0, so the same arithmetic runs without
        // converting the position back and forth.
        const auto di = static_cast<std::int64_t>(step);
        auto i = static_cast<std::int64_t>(pos);
        for (; i < last; i += di) w[made++] = s[i] + (s[i + 1] - s[i]) * 0.0f;
        pos = static_cast<double>(i);
    } else {
        for (;;) {
            const auto i = static_cast<std::int64_t>(pos);
            // The last sample has no right-hand neighbour yet, so it stays pending for the next
            // call.
            if (i >= last) break;
            const float f = static_cast<float>(pos - static_cast<double>(i));
            w[made++] = s[i] + (s[i + 1] - s[i]) * f;
            pos += step;
        }
    }
    out.resize(first + made);
    const auto k = static_cast<std::size_t>(static_cast<std::int64_t>(pos));
    // A large step can carry the position past the pending samples. With 2 samples at step 4 it
    // ends at 4: both are dropped and position 2 is kept, to be skipped in the next chunk.
    const std::size_t consumed = std::min(k, count);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    position_ = pos - static_cast<double>(consumed);
}

namespace {
inline std::int16_t to_i16(float x) {
    // Clamping lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // first.
    if (std::isnan(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f);
    // Both ends scale alike: 1 gives 32767, -1 gives -32767, and 0.5 gives 16383.
    return static_cast<std::int16_t>(c * 32767.0f);  // truncates toward zero
}
}  // namespace

void pcm16_into(std::span<const float> samples, std::uint8_t* out) {
    for (float x : samples) {
        const auto v = static_cast<std::uint16_t>(to_i16(x));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &v, 2);
            out += 2;
        } else {
            *out++ = static_cast<std::uint8_t>(v & 0xff);
            *out++ = static_cast<std::uint8_t>(v >> 8);
        }
    }
}

std::string pcm16_bytes(std::span<const float> samples) {
    std::string out;
    // Allocates without zero-filling first; the callback writes all n bytes and returns n as the
    // final length.
    out.resize_and_overwrite(samples.size() * 2, [&](char* p, std::size_t n) {
        pcm16_into(samples, reinterpret_cast<std::uint8_t*>(p));
        return n;
    });
    return out;
}

}  // namespace tolm::capture_stream
