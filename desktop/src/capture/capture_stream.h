#pragma once
// Brings one mono stream from its device's rate to 24 kHz, call after call,
// and turns float samples into the 16-bit PCM the transcription socket sends.
//
// The resampler is linear interpolation behind a second-order Butterworth
// low-pass at 10.8 kHz (only for inputs above 24 kHz), all in single
// precision, so that its output is exact and identical on every machine.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolm::capture_stream {

class Resampler {
  public:
    // Output rate defaults to 24 kHz, the working rate of the capture engine.
    explicit Resampler(std::uint32_t input_rate, std::uint32_t output_rate = 24000);

    // Resamples one chunk; output is continuous with the previous call. The
    // last input sample waits for its right-hand neighbour in the next call.
    std::vector<float> process(std::span<const float> input);
    // As process, appending to `out` (saves an allocation on the hot path).
    void process_into(std::span<const float> input, std::vector<float>& out);

    // Two resamplers stepped together (the microphone and the call audio of
    // one tick): the same results as two process_into calls, but the two
    // filters run interleaved, which nearly halves their cost.
    static void process_pair(Resampler& a, std::span<const float> in_a, std::vector<float>& out_a,
                             Resampler& b, std::span<const float> in_b, std::vector<float>& out_b);

    std::uint32_t input_rate() const { return input_rate_; }
    std::uint32_t output_rate() const { return output_rate_; }
    bool filtered() const { return filter_.has_value(); }

    struct Biquad {
        float b0, b1, b2, a1, a2;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // The anti-alias low-pass coefficients for input rate `r`.
    static Biquad lowpass_for(std::uint32_t r);

  private:
    // Appends `input` to the pending samples, filtered where a filter exists;
    // false when the call is a pass-through or has nothing to do.
    bool stage(std::span<const float> input, std::vector<float>& out);
    void interpolate(std::vector<float>& out);

    std::vector<float> pending_;
    std::optional<Biquad> filter_;
    double position_ = 0.0;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
};

// Each sample clamped to [-1, 1], times 32767, truncated toward zero (NaN: 0),
// as little-endian signed 16-bit bytes.
std::string pcm16_bytes(std::span<const float> samples);
// The same into a caller's buffer of 2 × samples.size() bytes.
void pcm16_into(std::span<const float> samples, std::uint8_t* out);

}  // namespace tolm::capture_stream
