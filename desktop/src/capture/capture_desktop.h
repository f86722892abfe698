#pragma once
// This platform's capture engine: the audio inputs of a recording (the
// default microphone and the monitor of the default output), the engine
// with its session thread, and the session loop that runs a recording.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "capture/capture.h"
#include "capture/capture_live.h"
#include "platform/audio.h"
#include "platform/websocket.h"

namespace tolm::capture_desktop {

// The start's refusal when neither the microphone nor the call audio opened.
inline constexpr const char* kNoAudio =
    "No audio was captured. Check that a microphone is connected and chosen in Settings \u203a "
    "Sound, then record again.";

using capture::CaptureEventSink;
using platform::audio::AudioInput;
using platform::audio::InputStream;

// Gives a fresh audio host for every open (the devices that are default at
// that moment). Tests plug fakes in.
using HostFactory = std::function<std::unique_ptr<AudioInput>()>;
HostFactory default_host_factory();

// What one input source shares with its device callbacks.
struct Source {
    capture_live::SampleBuffer buffer;
    std::atomic<std::uint64_t> samples{0};
    std::atomic<bool> error{false};
};

struct OpenStream {
    std::unique_ptr<InputStream> stream;
    std::uint32_t rate = 0;
};

// Converts one buffer of interleaved samples to mono floats and appends them
// under the buffer's lock; gives the number appended. A last short frame is
// averaged over its own length.
template <class T>
std::size_t append_downmix(std::span<const T> samples, std::uint16_t channels,
                           capture_live::SampleBuffer& buffer);

// The microphone: the host's default input, refused when it is the default
// output's own monitor. `automatic`: while the default input is a headset,
// the computer's own microphone is opened instead when there is one.
std::expected<OpenStream, std::string> open_mic(const HostFactory& hosts,
                                                std::shared_ptr<CaptureEventSink> sink,
                                                std::shared_ptr<Source> source,
                                                std::shared_ptr<std::atomic<bool>> paused,
                                                bool automatic = false);
// Whether a session asks for the automatic microphone: the workspace allows
// it and the member did not choose the system's input.
bool wants_automatic_mic(const capture::SessionConfig& config);
// The input to open in place of a headset that is the default input: a
// microphone that is neither a monitor nor a headset, the built-in one
// first. None: keep the default input.
std::optional<std::string> automatic_mic_choice(AudioInput& host);
// Same steps with a chosen device (none: the default input).
std::expected<OpenStream, std::string> build_mic_stream(const HostFactory& hosts,
                                                        const std::optional<std::string>& preferred,
                                                        std::shared_ptr<CaptureEventSink> sink,
                                                        std::shared_ptr<Source> source,
                                                        std::shared_ptr<std::atomic<bool>> paused);
// The call audio: the monitor of the default output (PulseAudio only).
std::expected<OpenStream, std::string> open_call_audio(const HostFactory& hosts,
                                                       std::shared_ptr<CaptureEventSink> sink,
                                                       std::shared_ptr<Source> source,
                                                       std::shared_ptr<std::atomic<bool>> paused);
// The default output's identifier, if there is one.
std::optional<std::string> current_output_id(const HostFactory& hosts);
// Whether the default host is the ALSA host (no sound server).
bool host_is_alsa(const HostFactory& hosts);
// Pauses, then closes each stream present, microphone first.
void teardown(std::optional<OpenStream>& mic, std::optional<OpenStream>& call);
// "[capture] mic: default input at N Hz", then capture-mic.
void announce_mic(CaptureEventSink& sink, std::uint32_t rate);
// A reopened microphone: new rate, segmenter calibration, capture-mic.
void adopt_mic(CaptureEventSink& sink, capture_live::Pipeline& pipeline,
               std::uint32_t& current_rate, std::uint32_t new_rate);

// ---------------------------------------------------------------------------
// The transcription socket

// The transcription service's prefix for a client secret passed in the
// subprotocol list, next to the subprotocol name.
inline constexpr std::string_view kSubprotocol = "realtime";
inline constexpr std::string_view kSecretPrefix = "openai-insecure-api-key.";

using Socket = std::unique_ptr<platform::websocket::Connection>;

struct ConnectFailure {
    bool timed_out = false;
    std::string text;  // "bad ws url: ...", "bad subprotocol: ..." or "connect: ..."
};

// Opens the socket for a session, giving up at `deadline`. The texts never
// hold the secret or a header value.
using Connector = std::function<std::expected<Socket, ConnectFailure>(
    boost::asio::io_context&, const capture::SessionConfig&, capture::Instant deadline)>;
std::expected<Socket, ConnectFailure> connect_ws(boost::asio::io_context& io,
                                                 const capture::SessionConfig& config,
                                                 capture::Instant deadline);

// One text frame per queue item.
std::string append_frame(std::span<const float> samples);
// The same into `out` (replaced), reusing its memory.
void append_frame_into(std::span<const float> samples, std::string& out);

// Sends queued items until none may go within `budget` samples; false when a
// frame could not be sent within 3 s.
bool flush(platform::websocket::Connection& socket, capture_live::Pipeline& pipeline,
           std::uint64_t budget);

// The orderly end of a connection at the stop, abandoned at `deadline`.
void drain_at_stop(Socket socket, capture_live::Pipeline& pipeline, CaptureEventSink& sink,
                   capture::TranscriptList& transcript, const std::atomic<bool>& call_louder,
                   capture::Instant started, capture_live::ReconnectState& reconnect,
                   capture::Instant deadline);

// ---------------------------------------------------------------------------
// The session loop

// The answer to a waiting start: success or an error text, sent once.
class StartReply {
  public:
    void send(std::expected<void, std::string> answer);
    // Marks the channel closed when the loop ends without answering.
    void close();
    // Waits until `deadline`; none when nothing arrived (closed: see `closed`).
    std::optional<std::expected<void, std::string>> wait_until(capture::Instant deadline);
    std::optional<std::expected<void, std::string>> wait();
    bool closed();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::expected<void, std::string>> answer_;
    bool closed_ = false;
};

struct ParkedSession {
    std::mutex mutex;
    std::optional<capture::SessionConfig> value;
};

enum Handshake : std::uint8_t { kPending = 0, kReported = 1, kAbandoned = 2 };

// Everything a recording's loop shares with the engine.
struct SessionLink {
    std::shared_ptr<CaptureEventSink> sink;
    capture::SessionConfig config;
    std::shared_ptr<ParkedSession> parked;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<capture::TranscriptList> transcript;
    std::shared_ptr<std::atomic<bool>> input_opened;
    std::shared_ptr<StartReply> reply;
    capture::Instant started;
    std::shared_ptr<std::atomic<std::uint8_t>> handshake;
    std::shared_ptr<capture::DiagnosticsSlot> diagnostics;
};

// What the loop uses of the outside world.
struct Environment {
    HostFactory hosts = default_host_factory();
    Connector connect = connect_ws;
};

// One recording, run to its end on the calling thread's io_context.
void run_stream(boost::asio::io_context& io, SessionLink link, const Environment& env);

// ---------------------------------------------------------------------------
// The engine

class DesktopCaptureEngine final : public capture::CaptureEngine {
  public:
    explicit DesktopCaptureEngine(Environment env = {});
    ~DesktopCaptureEngine() override;

    std::expected<void, std::string> start(std::shared_ptr<CaptureEventSink> app,
                                           capture::SessionConfig config) const override;
    std::expected<capture::CaptureResult, std::string> stop() const override;
    bool is_recording() const override { return recording_->load(); }
    std::expected<void, std::string> pause() const override;
    std::expected<void, std::string> resume() const override;
    std::expected<void, std::string> refresh_session(capture::SessionConfig config) const override;

    // How long `start` waits for the loop (12 s in the product).
    void set_start_wait(std::chrono::milliseconds wait) { start_wait_ = wait; }

  private:
    struct StreamSession;
    Environment env_;
    std::shared_ptr<std::atomic<bool>> paused_;
    std::shared_ptr<ParkedSession> parked_;
    mutable std::mutex session_mutex_;
    mutable std::unique_ptr<StreamSession> session_;
    std::shared_ptr<std::atomic<bool>> recording_;
    std::chrono::milliseconds start_wait_{12'000};
};

}  // namespace tolm::capture_desktop
