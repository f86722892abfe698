/*
 * Stands in for sound hardware and for the receiving side of a recording. The host factory hands
 * out hosts that all look at one shared world, so a test can change devices, defaults or the
 * backend between two opens. Opening an input copies its device into a stream, whose own thread
 * pushes a buffer to the callback every 10 ms while it plays. The world counts the streams opened
 * and those still open, which lets a test check that devices were released. The sink stores events
 * and log lines under a mutex and wakes whoever waits for them.
 */
#pragma once
// Fake audio hosts and a thread-safe recording sink for the live engine's
// suites.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "capture/capture_desktop.h"

namespace tolm::testing {

using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

// Records events and log lines from any thread.
struct SafeSink : capture::CaptureEventSink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> lines;

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(event), payload);
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once to
        // check its predicate.
        cv.notify_all();
    }
    void log(std::string_view line) override {
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
        cv.notify_all();
    }
    // Returns copies in order of arrival, which stay valid while other threads go on emitting.
    std::vector<nlohmann::ordered_json> named(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::ordered_json> out;
        for (auto& e : events)
            if (e.first == name) out.push_back(e.second);
        return out;
    }
    bool has_line(std::string_view prefix) {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l.starts_with(prefix)) return true;
        return false;
    }
    // Waits until `pred` holds (checked under the lock) or `bound` passes.
    bool wait_for(std::chrono::milliseconds bound, const std::function<bool()>& pred) {
        // The mutex is not recursive, so a predicate may read `events` and `lines` or call
        // count(), but would deadlock in named(), has_line() or everything().
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, bound, pred);
    }
    // Takes no lock, which is what makes it usable inside a wait_for() predicate, where the mutex
    // is already held.
    std::size_t count(std::string_view name) {
        std::size_t n = 0;
        for (auto& e : events)
            if (e.first == name) ++n;
        return n;
    }
    // Puts the log lines before the events, so the order between the two kinds is lost. Suited to
    // searching for a text and to failure messages.
    std::string everything() {
        std::lock_guard lock(mutex);
        std::string all;
        for (auto& l : lines) all += l + "\n";
        for (auto& e : events) all += e.first + " " + e.second.dump() + "\n";
        return all;
    }
};

// A device that plays a signal in real time, 10 ms per buffer, as floats.
struct FakeDevice {
    StreamConfig config{48000, 2, SampleFormat::F32};
    // `t` is in seconds and counts from the start of the stream's thread.
    std::function<float(double t)> signal = [](double) { return 0.0f; };
    // When set, played in a loop instead of `signal` (mono, at the device rate).
    std::shared_ptr<const std::vector<float>> loop = nullptr;
    bool headset = false;
    bool internal = false;
};

struct FakeWorld {
    // Guards the defaults and the input map, which hosts read on each query. The two counters are
    // atomics because streams and opens change them without this mutex.
    std::mutex mutex;
    bool alsa = false;
    std::optional<std::string> default_in = "mic";
    std::optional<std::string> default_out = "speakers";
    std::map<std::string, FakeDevice> inputs;
    // Goes down only after a stream's thread was joined, so zero means that no device thread is
    // left running.
    std::atomic<int> streams_open{0};
    std::atomic<int> opens{0};
};

class FakeStream final : public platform::audio::InputStream {
  public:
    FakeStream(std::shared_ptr<FakeWorld> world, FakeDevice dev, platform::audio::DataCallback data)
        : world_(std::move(world)), dev_(std::move(dev)), data_(std::move(data)) {
        world_->streams_open++;
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "fake-device");
            run();
        });
    }
    ~FakeStream() override {
        // The loop sees the flag after its current period, about 10 ms at most. Once the join
        // returns the callback can't run again, so its targets may be destroyed.
        quit_ = true;
        thread_.join();
        world_->streams_open--;
    }
    std::expected<void, std::string> play() override {
        // A new stream starts out not playing, so nothing is delivered before this call.
        playing_ = true;
        return {};
    }
    std::expected<void, std::string> pause() override {
        playing_ = false;
        return {};
    }

  private:
    void run() {
        // One buffer is a hundredth of a second: 480 frames at 48000, 441 at 44100. A stereo
        // device at 48000 thus delivers 960 floats.
        const std::size_t frames = dev_.config.rate / 100;
        std::vector<float> buf(frames * dev_.config.channels);
        auto next = std::chrono::steady_clock::now();
        std::uint64_t n = 0;
        while (!quit_) {
            // The deadline advances from the previous one and not from the current time, so a late
            // wake-up doesn't add up to drift.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            // `n` also advances while paused: the signal runs on, and what it played meanwhile is
            // lost, as with a real device.
            for (std::size_t i = 0; i < frames; ++i, ++n) {
                // The loop's size is the divisor, so a loop that is set must hold at least one
                // sample.
                float v = dev_.loop ? (*dev_.loop)[n % dev_.loop->size()]
                                    : dev_.signal(static_cast<double>(n) / dev_.config.rate);
                for (std::size_t c = 0; c < dev_.config.channels; ++c)
                    buf[i * dev_.config.channels + c] = v;
            }
            // The count passed is samples over all channels, not frames.
            if (playing_) data_(buf.data(), buf.size());
        }
    }
    std::shared_ptr<FakeWorld> world_;
    FakeDevice dev_;
    platform::audio::DataCallback data_;
    std::atomic<bool> quit_{false}, playing_{false};
    std::thread thread_;
};

class FakeHost final : public platform::audio::AudioInput {
  public:
    explicit FakeHost(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
    bool is_alsa() const override { return w_->alsa; }
    std::string name() const override { return w_->alsa ? "ALSA" : "PulseAudio"; }
    std::optional<std::string> default_input_id() override {
        std::lock_guard l(w_->mutex);
        return w_->default_in;
    }
    std::optional<std::string> default_output_id() override {
        std::lock_guard l(w_->mutex);
        return w_->default_out;
    }
    bool has_input(const std::string& id) override {
        std::lock_guard l(w_->mutex);
        return w_->inputs.count(id) != 0;
    }
    std::vector<platform::audio::InputDevice> input_devices() override {
        std::lock_guard l(w_->mutex);
        std::vector<platform::audio::InputDevice> out;
        // The map is ordered by id, so devices are listed alphabetically. An id counts as a
        // monitor by its ".monitor" ending alone.
        for (const auto& [id, dev] : w_->inputs)
            out.push_back({id, id.ends_with(".monitor"), dev.headset, dev.internal});
        return out;
    }
    std::expected<StreamConfig, std::string> default_input_config(const std::string& id) override {
        std::lock_guard l(w_->mutex);
        auto it = w_->inputs.find(id);
        if (it == w_->inputs.end()) return std::unexpected("no such device");
        return it->second.config;
    }
    // The requested config and the error callback are ignored: the stream runs at the device's own
    // rate and channels. It delivers floats whatever `format` says, so another format only serves
    // to test a refusal.
    std::expected<std::unique_ptr<platform::audio::InputStream>, std::string> build_input_stream(
        const std::string& id, const StreamConfig&, platform::audio::DataCallback data,
        platform::audio::ErrorCallback) override {
        FakeDevice dev;
        {
            std::lock_guard l(w_->mutex);
            auto it = w_->inputs.find(id);
            if (it == w_->inputs.end()) return std::unexpected("no such device");
            // Copied under the lock, so the stream's thread needs no lock and later changes to the
            // world don't reach an open stream.
            dev = it->second;
        }
        w_->opens++;
        return std::make_unique<FakeStream>(w_, dev, std::move(data));
    }

  private:
    std::shared_ptr<FakeWorld> w_;
};

inline capture_desktop::HostFactory fake_hosts(std::shared_ptr<FakeWorld> w) {
    // Each call makes a new host, but all of them share `w`, which the lambda keeps alive.
    return [w] { return std::make_unique<FakeHost>(w); };
}

// Bursts of a tone: on for `on` seconds, off for `off`, at `hz` and `level`.
inline std::function<float(double)> bursts(double hz, float level, double on, double off) {
    return [=](double t) {
        // With 1.2 s on and 1.0 s off, t = 2.5 falls at phase 0.3 and sounds, while t = 1.5 is
        // silent.
        double phase = std::fmod(t, on + off);
        return phase < on ? level * static_cast<float>(std::sin(2 * M_PI * hz * t)) : 0.0f;
    };
}

}  // namespace tolm::testing
