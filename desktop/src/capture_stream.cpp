/*
 * Resamples a mono float stream in chunks and packs float samples as little-endian 16-bit PCM.
 * Each chunk is filtered, or simply copied, onto the end of the pending samples, and the output is
 * interpolated from there. What is not yet used up stays pending together with the fractional
 * position and the filter memory, so chunks must come in stream order.
 */
#include "capture_stream.h"

#include <algorithm>
#include <cmath>

namespace tolm::capture_stream {

Resampler::Biquad Resampler::lowpass_for(std::uint32_t r) {
    const float w0 = (10800.0f / static_cast<float>(r)) * 6.2831855f;
    const float s = std::sin(w0);
    const float c = std::cos(w0);
    const float alpha = s / 1.4142135f;
    // Dividing the coefficients by n normalises the leading feedback coefficient to 1, so the
    // recurrence below needs no division per sample.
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
    // Inputs at or below 24000 skip the filter; their chunks are only copied before interpolation.
    if (input_rate > 24000) filter_ = lowpass_for(input_rate);
}

std::vector<float> Resampler::process(std::span<const float> input) {
    std::vector<float> out;
    process_into(input, out);
    return out;
}

void Resampler::process_into(std::span<const float> input, std::vector<float>& out) {
    // A zero rate would make the step zero or divide by zero, so such a resampler gives no output.
    if (input.empty() || input_rate_ == 0 || output_rate_ == 0) return;
    if (input_rate_ == output_rate_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    const std::size_t old = pending_.size();
    pending_.resize(old + input.size());
    // Taken after the resize, which may move the buffer; earlier samples in front of p are already
    // filtered.
    float* p = pending_.data() + old;
    if (filter_) {
        // The filter runs on a local copy and its state is stored back after the chunk, ready for
        // the next call.
        Biquad f = *filter_;
        for (std::size_t k = 0; k < input.size(); ++k) {
            const float x = input[k];
            const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
            f.x2 = f.x1;
            f.x1 = x;
            f.y2 = f.y1;
            f.y1 = y;
            p[k] = y;
        }
        *filter_ = f;
    } else {
        std::copy(input.begin(), input.end(), p);
    }

    const double step = static_cast<double>(input_rate_) / static_cast<double>(output_rate_);
    const std::size_t count = pending_.size();
    out.reserve(out.size() + static_cast<std::size_t>(std::ceil(count / step)) + 1);
    const float* s = pending_.data();
    double pos = position_;
    for (;;) {
        const double fl = std::floor(pos);
        const std::size_t i = static_cast<std::size_t>(fl);
        // Written as an addition so that it cannot wrap below zero; the newest sample waits for
        // its neighbour.
        if (i + 1 >= count) break;
        const float f = static_cast<float>(pos - fl);
        // At 36000 to 24000 the step is 1.5, so outputs fall on sample 0, then halfway between
        // samples 1 and 2, then on sample 3.
        out.push_back(s[i] + (s[i + 1] - s[i]) * f);
        pos += step;
    }
    const double kf = std::floor(pos);
    const std::size_t k = kf > 0 ? static_cast<std::size_t>(kf) : 0;
    // The position may have run past the last sample; what remains after dropping them all is
    // skipped in the next chunk.
    const std::size_t consumed = std::min(k, count);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    position_ = pos - static_cast<double>(consumed);
}

namespace {
inline std::int16_t to_i16(float x) {
    // NaN survives the clamp and has no defined integer value, so it becomes silence here.
    if (std::isnan(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f);
    return static_cast<std::int16_t>(c * 32767.0f);  // truncates toward zero
}
}  // namespace

void pcm16_into(std::span<const float> samples, std::uint8_t* out) {
    for (float x : samples) {
        // Unsigned, so the shifts work on the two's complement bits: -1.0 becomes 0x8001 and is
        // written as 01 80.
        const auto v = static_cast<std::uint16_t>(to_i16(x));
        *out++ = static_cast<std::uint8_t>(v & 0xff);
        *out++ = static_cast<std::uint8_t>(v >> 8);
    }
}

std::string pcm16_bytes(std::span<const float> samples) {
    std::string out(samples.size() * 2, '\0');
    pcm16_into(samples, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

}  // namespace tolm::capture_stream
