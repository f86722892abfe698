#pragma once
// Audio input: the default input device, the default output's monitor, their
// default configurations, and input streams whose data callback receives the
// device's interleaved samples as they come. Two hosts: PulseAudio (served by
// PulseAudio or PipeWire) when a sound server answers, ALSA otherwise.
//
// Callbacks run on the host's own threads; they must not block and must not
// call back into the host.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::platform::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// The short name of a format ("f32", "i16", ...).
std::string_view format_name(SampleFormat format);

struct StreamConfig {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// `samples` counts interleaved samples (frames × channels) at `data`, in the
// stream's format.
using DataCallback = std::function<void(const void* data, std::size_t samples)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class InputStream {
  public:
    // Dropping the stream stops and closes it.
    virtual ~InputStream() = default;
    virtual std::expected<void, std::string> play() = 0;
    virtual std::expected<void, std::string> pause() = 0;
};

// An input device as the sound server lists it.
struct InputDevice {
    std::string id;
    // The speakers' own sound (the monitor of an output), not a microphone.
    bool monitor = false;
    // A headset's microphone (Bluetooth, or a device that says it is one).
    bool headset = false;
    // Built into the computer.
    bool internal = false;
};

// One audio host, obtained for every open. PulseAudio hosts share one live
// connection to the server while any host or stream holds it.
class AudioInput {
  public:
    virtual ~AudioInput() = default;
    virtual bool is_alsa() const = 0;
    virtual std::string name() const = 0;
    // Identifiers of the default devices; none when there is no such device.
    virtual std::optional<std::string> default_input_id() = 0;
    virtual std::optional<std::string> default_output_id() = 0;
    // Whether an input device (a source, monitors included) has this id.
    virtual bool has_input(const std::string& id) = 0;
    // Every input device; empty where the host cannot list them (ALSA).
    virtual std::vector<InputDevice> input_devices() { return {}; }
    virtual std::expected<StreamConfig, std::string> default_input_config(
        const std::string& id) = 0;
    // Builds a stream on the device; it starts delivering after `play`.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const std::string& id, const StreamConfig& config, DataCallback data,
        ErrorCallback error) = 0;
};

// PulseAudio when a server can be located from the environment and answers;
// none when a server is there but does not answer within its bound (frozen:
// ALSA's default would only reach it again, unbounded); else ALSA.
std::unique_ptr<AudioInput> default_host();
// Each host alone: the PulseAudio host is none when no server answers.
std::unique_ptr<AudioInput> pulse_host();
std::unique_ptr<AudioInput> alsa_host();

}  // namespace tolm::platform::audio
