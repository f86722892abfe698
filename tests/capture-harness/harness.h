#pragma once
// Offline harness of the capture pipeline: two WAV files (microphone and call
// audio, each at its device rate) are fed tick by tick on a virtual clock
// through resampling, the mix, the segmenter and the send queue; a perfect
// socket sends whatever may go. What it returns is the timeline of commits
// and clears as the transcription service would see them.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_live.h"

namespace tolm::harness {

struct Wav {
    std::uint32_t rate = 0;
    std::vector<float> mono;  // downmixed as the device callback does
};

// PCM 16-bit or 32-bit float, any channel count; none on anything else.
inline std::optional<Wav> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto u16 = [&](std::size_t o) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[o]) |
                                          static_cast<std::uint8_t>(bytes[o + 1]) << 8);
    };
    auto u32 = [&](std::size_t o) { return static_cast<std::uint32_t>(u16(o) | u16(o + 2) << 16); };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    std::uint16_t format = 0, channels = 0, bits = 0;
    Wav w;
    for (std::size_t o = 12; o + 8 <= bytes.size();) {
        const std::string id = bytes.substr(o, 4);
        const std::uint32_t size = u32(o + 4);
        const std::size_t body = o + 8;
        if (body + size > bytes.size() && id != "data") return std::nullopt;
        if (id == "fmt ") {
            format = u16(body);
            channels = u16(body + 2);
            w.rate = u32(body + 4);
            bits = u16(body + 14);
            if (format == 0xFFFE && size >= 26) format = u16(body + 24);  // extensible
        } else if (id == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const std::size_t width = bits / 8;
            if (channels == 0 || width == 0) return std::nullopt;
            const std::size_t frames = (end - body) / (width * channels);
            w.mono.reserve(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                double sum = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    const std::size_t at = body + (f * channels + c) * width;
                    if (format == 1 && bits == 16) {
                        sum += static_cast<std::int16_t>(u16(at)) / 32767.0f;
                    } else if (format == 3 && bits == 32) {
                        float x;
                        std::memcpy(&x, bytes.data() + at, 4);
                        sum += x;
                    } else {
                        return std::nullopt;
                    }
                }
                w.mono.push_back(static_cast<float>(sum / channels));
            }
            return w;
        }
        o = body + size + (size & 1);
    }
    return std::nullopt;
}

struct Sent {
    double sent_at = 0;  // virtual clock, seconds
    enum Kind { Audio, Commit, Clear } kind = Audio;
    std::size_t samples = 0;
    capture_live::SegmentMeta meta;  // for a commit (samples filled in)
};

struct Timeline {
    std::vector<Sent> sent;
    std::size_t ticks = 0;
    std::size_t levels = 0;
};

struct NullSink : capture::CaptureEventSink {
    std::size_t levels = 0;
    void emit(std::string_view event, const nlohmann::ordered_json&) override {
        if (event == "capture-level") ++levels;
    }
    void log(std::string_view) override {}
};

// Runs both inputs through the pipeline with 120 ms ticks, plus `tail_s` of
// silence after the longer one, then the stop's flush.
inline Timeline run(const Wav& mic, const Wav& call, double tail_s = 2.0) {
    using namespace std::chrono;
    NullSink sink;
    capture_live::Pipeline p(mic.rate, call.rate);
    std::atomic<bool> louder{false};
    const capture::Instant t0{};
    Timeline tl;
    auto chunk = [](const Wav& w, std::size_t k) {
        auto at = [&](std::size_t n) {
            return std::min<std::size_t>(
                w.mono.size(),
                static_cast<std::size_t>(static_cast<std::uint64_t>(w.rate) * n * 120 / 1000));
        };
        return std::vector<float>(w.mono.begin() + static_cast<std::ptrdiff_t>(at(k - 1)),
                                  w.mono.begin() + static_cast<std::ptrdiff_t>(at(k)));
    };
    auto flush = [&](double now_s, std::uint64_t budget) {
        while (const auto* item = p.next_to_send(budget)) {
            Sent s;
            s.sent_at = now_s;
            if (const auto* a = std::get_if<capture_live::AudioItem>(item)) {
                s.kind = Sent::Audio;
                s.samples = a->samples.size();
            } else if (const auto* c = std::get_if<capture_live::CommitItem>(item)) {
                s.kind = Sent::Commit;
                s.meta = c->meta;
                s.samples = p.queue().uncommitted_audio().size();
                s.meta.samples = s.samples;
            } else {
                s.kind = Sent::Clear;
            }
            auto r = p.retire_sent(t0 + duration_cast<nanoseconds>(duration<double>(now_s)));
            budget = budget > r.samples ? budget - r.samples : 0;
            tl.sent.push_back(s);
        }
    };
    const double longest = std::max(mic.rate ? double(mic.mono.size()) / mic.rate : 0.0,
                                    call.rate ? double(call.mono.size()) / call.rate : 0.0) +
                           tail_s;
    const std::size_t ticks = static_cast<std::size_t>(longest / 0.12) + 1;
    for (std::size_t k = 1; k <= ticks; ++k) {
        const auto now = t0 + milliseconds(120 * k);
        capture_live::advance_with(sink, chunk(mic, k), chunk(call, k), p, louder, t0, now);
        flush(0.12 * k, 96000);
    }
    p.close_trailing();
    flush(0.12 * ticks, UINT64_MAX);
    tl.ticks = ticks;
    tl.levels = sink.levels;
    return tl;
}

}  // namespace tolm::harness
