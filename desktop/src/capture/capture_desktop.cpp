/*
 * Opens the microphone and the monitor source of the default output as input streams, and turns
 * what they deliver into mono float samples. Each opening function gets a host from the factory,
 * picks a device, reads its default configuration, and builds and starts the stream. From then on
 * the data callback downmixes each block into the Source's buffer, which is shared through a
 * shared_ptr, while the error callback raises the Source's error flag. Samples stay at the
 * device's own rate, which is returned with the stream so that the caller can tell the pipeline.
 */
#include "capture/capture_desktop.h"

#include <algorithm>
#include <string_view>

namespace tolm::capture_desktop {

using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

HostFactory default_host_factory() {
    return [] { return platform::audio::default_host(); };
}

namespace {

// Maps device samples to a nominal -1..1. The 32-bit case divides by 2^31, so its minimum gives
// exactly -1. The 16-bit signed case divides by 32767, so 32767 gives 1 but -32768 lands just
// below -1, at about -1.00003. Unsigned input is shifted as well: 0 gives -1 and 65535 gives 1.
template <class T>
float to_float(T s) {
    if constexpr (std::is_same_v<T, float>) {
        return s;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return static_cast<float>(s) * (1.0f / 2147483648.0f);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<float>(s) / 32767.0f;
    } else {
        static_assert(std::is_same_v<T, std::uint16_t>);
        return static_cast<float>(s) / 65535.0f * 2.0f - 1.0f;
    }
}

// T must match the format the stream was configured with, because the callback casts the raw block
// to it. The block length n counts single samples across all channels, not frames or bytes. The
// lambda holds its own shared_ptrs, so the buffer and the pause flag live as long as the callback
// does.
template <class T>
platform::audio::DataCallback data_callback(std::shared_ptr<Source> source,
                                            std::shared_ptr<std::atomic<bool>> paused,
                                            std::uint16_t channels) {
    return [source, paused, channels](const void* data, std::size_t n) {
        // A paused block is dropped before conversion, so neither the buffer nor the sample
        // counter moves. The flag is read for every block, so a change takes effect at the next
        // one without reopening the stream.
        if (paused->load()) return;
        std::size_t added = append_downmix(std::span<const T>(static_cast<const T*>(data), n),
                                           channels, source->buffer);
        // Counts mono samples after the downmix, at the device rate: 960 stereo samples add 480.
        source->samples.fetch_add(added);
    };
}

// Builds (does not start) a stream in one of the four formats we take.
std::expected<std::unique_ptr<InputStream>, std::string> build_any(
    AudioInput& host, const std::string& id, const StreamConfig& cfg,
    std::shared_ptr<Source> source, std::shared_ptr<std::atomic<bool>> paused,
    platform::audio::ErrorCallback on_error, const std::string& prefix) {
    platform::audio::DataCallback data;
    switch (cfg.format) {
        case SampleFormat::F32:
            data = data_callback<float>(source, paused, cfg.channels);
            break;
        case SampleFormat::I32:
            data = data_callback<std::int32_t>(source, paused, cfg.channels);
            break;
        case SampleFormat::I16:
            data = data_callback<std::int16_t>(source, paused, cfg.channels);
            break;
        case SampleFormat::U16:
            data = data_callback<std::uint16_t>(source, paused, cfg.channels);
            break;
        default:
            return std::unexpected(prefix + ": unsupported sample format: " +
                                   std::string(platform::audio::format_name(cfg.format)));
    }
    auto stream = host.build_input_stream(id, cfg, std::move(data), std::move(on_error));
    if (!stream) return std::unexpected(prefix + ": could not build the stream: " + stream.error());
    return std::move(*stream);
}

}  // namespace

// Returns how many mono samples were added. The lock is held for the whole conversion, so another
// holder of the mutex never sees slots that are sized but not yet filled.
template <class T>
std::size_t append_downmix(std::span<const T> samples, std::uint16_t channels,
                           capture_live::SampleBuffer& buffer) {
    std::lock_guard lock(buffer.mutex);
    const std::size_t before = buffer.samples.size();
    if (channels >= 2) {
        // Rounds up so that an incomplete last frame gets a slot too: 5 samples in 2 channels give
        // (5 + 1) / 2 = 3 frames. The loop then runs for i = 0, 2 and 4, and the last frame is
        // averaged over its single sample.
        const std::size_t frames = (samples.size() + channels - 1) / channels;
        buffer.samples.resize(before + frames);
        // Taken only after the resize, which may move the storage.
        float* out = buffer.samples.data() + before;
        for (std::size_t i = 0; i < samples.size(); i += channels) {
            const std::size_t len = std::min<std::size_t>(channels, samples.size() - i);
            // In double, so that loud float channels cannot add up to an
            // infinity.
            double sum = 0;
            for (std::size_t k = 0; k < len; ++k)
                sum += capture_live::audible(to_float(samples[i + k]));
            *out++ = static_cast<float>(sum / static_cast<double>(len));
        }
    } else {
        // Reached for one channel, and also for a channel count of 0, which would otherwise divide
        // by zero above.
        buffer.samples.resize(before + samples.size());
        float* out = buffer.samples.data() + before;
        for (T s : samples) *out++ = capture_live::audible(to_float(s));
    }
    return buffer.samples.size() - before;
}

// The template's body is in this source file, so callers elsewhere can link only to the four types
// instantiated here. A new sample format needs a line here, a case in build_any and a branch in
// to_float.
template std::size_t append_downmix<float>(std::span<const float>, std::uint16_t,
                                           capture_live::SampleBuffer&);
template std::size_t append_downmix<std::int32_t>(std::span<const std::int32_t>, std::uint16_t,
                                                  capture_live::SampleBuffer&);
template std::size_t append_downmix<std::int16_t>(std::span<const std::int16_t>, std::uint16_t,
                                                  capture_live::SampleBuffer&);
template std::size_t append_downmix<std::uint16_t>(std::span<const std::uint16_t>, std::uint16_t,
                                                   capture_live::SampleBuffer&);

// Opens `preferred`, or the host's default input when it is empty, and starts it. If starting
// fails, the local unique_ptr destroys the built stream on return.
std::expected<OpenStream, std::string> build_mic_stream(const HostFactory& hosts,
                                                        const std::optional<std::string>& preferred,
                                                        std::shared_ptr<CaptureEventSink> sink,
                                                        std::shared_ptr<Source> source,
                                                        std::shared_ptr<std::atomic<bool>> paused) {
    auto host = hosts();
    if (!host) return std::unexpected("no default input device");
    std::optional<std::string> id = preferred ? preferred : host->default_input_id();
    if (!id) return std::unexpected("no default input device");
    auto cfg = host->default_input_config(*id);
    if (!cfg) return std::unexpected("no default input config: " + cfg.error());
    auto on_error = [source, sink](const std::string& err) {
        source->error.store(true);
        sink->log("[capture] mic stream error: " + err);
    };
    auto stream = build_any(*host, *id, *cfg, source, paused, on_error, "mic");
    if (!stream) return std::unexpected(stream.error());
    if (auto r = (*stream)->play(); !r) return std::unexpected("could not start mic: " + r.error());
    return OpenStream{std::move(*stream), cfg->rate};
}

bool wants_automatic_mic(const capture::SessionConfig& config) {
    return config.mic_auto_select && !config.mic_preference;
}

// Returns nothing when the default input should be kept: it is not a headset, is not in the device
// list, or has no alternative.
std::optional<std::string> automatic_mic_choice(AudioInput& host) {
    auto in = host.default_input_id();
    if (!in) return std::nullopt;
    const auto devices = host.input_devices();
    auto current = std::find_if(devices.begin(), devices.end(),
                                [&](const platform::audio::InputDevice& d) { return d.id == *in; });
    if (current == devices.end() || !current->headset) return std::nullopt;
    const platform::audio::InputDevice* pick = nullptr;
    for (const auto& d : devices) {
        if (d.monitor || d.headset) continue;
        // The first usable device is taken, then replaced at most once, by the first internal one.
        // With a headset, a USB microphone and an internal one, the internal one wins; without it,
        // the USB one does.
        if (!pick || (d.internal && !pick->internal)) pick = &d;
    }
    if (!pick) return std::nullopt;
    return pick->id;
}

std::expected<OpenStream, std::string> open_mic(const HostFactory& hosts,
                                                std::shared_ptr<CaptureEventSink> sink,
                                                std::shared_ptr<Source> source,
                                                std::shared_ptr<std::atomic<bool>> paused,
                                                bool automatic) {
    std::optional<std::string> instead;
    {
        auto host = hosts();
        if (host) {
            auto in = host->default_input_id();
            auto out = host->default_output_id();
            // Recording the output's monitor as the microphone would put the call audio on both
            // sides, so this is refused before any stream is built.
            if (in && out && *in == *out + ".monitor") {
                return std::unexpected(
                    "the default input is the speakers' own monitor, not a microphone");
            }
            if (automatic) instead = automatic_mic_choice(*host);
        }
    }
    if (instead) {
        auto m = build_mic_stream(hosts, instead, sink, source, paused);
        if (m) {
            sink->log("[capture] mic: the default input is a headset \u2014 recording from " +
                      *instead + " instead");
            return m;
        }
        // Failure of the chosen device is not final: the code falls through to the default input,
        // the headset. That is why the shared pointers are copied in the first attempt and moved
        // only in the last.
        sink->log("[capture] mic: " + *instead + " couldn't be opened (" + m.error() +
                  ") \u2014 recording from the default input");
    }
    return build_mic_stream(hosts, std::nullopt, std::move(sink), std::move(source),
                            std::move(paused));
}

std::expected<OpenStream, std::string> open_call_audio(const HostFactory& hosts,
                                                       std::shared_ptr<CaptureEventSink> sink,
                                                       std::shared_ptr<Source> source,
                                                       std::shared_ptr<std::atomic<bool>> paused) {
    auto host = hosts();
    // A missing host gets the same error as ALSA; host_is_alsa treats the two alike as well.
    if (!host || host->is_alsa()) {
        return std::unexpected(
            "no PulseAudio/PipeWire server \u2014 ALSA has no monitor of the output");
    }
    auto out = host->default_output_id();
    if (!out) return std::unexpected("no default output device");
    // PulseAudio names the source that carries a sink's output after the sink, with ".monitor"
    // appended.
    const std::string monitor = *out + ".monitor";
    if (!host->has_input(monitor))
        return std::unexpected("the default output has no monitor source");
    auto cfg = host->default_input_config(monitor);
    if (!cfg) return std::unexpected("no monitor config: " + cfg.error());
    auto on_error = [source, sink](const std::string& err) {
        sink->log("[capture] call-audio stream error: " + err);
        source->error.store(true);
    };
    auto stream = build_any(*host, monitor, *cfg, source, paused, on_error, "call audio");
    if (!stream) return std::unexpected(stream.error());
    if (auto r = (*stream)->play(); !r)
        return std::unexpected("could not start the call-audio stream: " + r.error());
    return OpenStream{std::move(*stream), cfg->rate};
}

std::optional<std::string> current_output_id(const HostFactory& hosts) {
    auto host = hosts();
    if (!host) return std::nullopt;
    return host->default_output_id();
}

bool host_is_alsa(const HostFactory& hosts) {
    auto host = hosts();
    return !host || host->is_alsa();
}

// Leaves both optionals empty, so a second call does nothing. Each stream is paused before it is
// destroyed, and a failed pause is ignored because the stream goes away regardless.
void teardown(std::optional<OpenStream>& mic, std::optional<OpenStream>& call) {
    // Iterates over pointers because an OpenStream owns its stream through a unique_ptr and cannot
    // be copied.
    for (auto* s : {&mic, &call}) {
        if (!*s) continue;
        if ((*s)->stream) (void)(*s)->stream->pause();
        s->reset();
    }
}

void announce_mic(CaptureEventSink& sink, std::uint32_t rate) {
    sink.log("[capture] mic: default input at " + std::to_string(rate) + " Hz");
    nlohmann::ordered_json payload;
    payload["class"] = "other";
    sink.emit("capture-mic", payload);
}

void adopt_mic(CaptureEventSink& sink, capture_live::Pipeline& pipeline,
               std::uint32_t& current_rate, std::uint32_t new_rate) {
    // Must run before current_rate is overwritten, since the pipeline is given both the old and
    // the new rate.
    pipeline.adopt_mic_rate(current_rate, new_rate);
    current_rate = new_rate;
    announce_mic(sink, new_rate);
}

}  // namespace tolm::capture_desktop
