/*
 * Captures sound through PulseAudio or ALSA behind the same two interfaces: a host answers
 * questions about devices and builds streams, and a stream delivers samples to its callbacks.
 * PulseAudio hosts and streams share one PulseCore, whose event thread runs the callbacks, while
 * callers lock its loop and wait with a time bound. An ALSA stream owns its device and a thread
 * that reads from it. Both kinds of stream start out silent and deliver nothing until play(). Data
 * and error callbacks therefore run on those threads, not on the caller's.
 */
#include "platform/audio.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pulse_lib.h"

namespace tolm::platform::audio {

std::string_view format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8:
            return "i8";
        case SampleFormat::I16:
            return "i16";
        case SampleFormat::I24:
            return "i24";
        case SampleFormat::I32:
            return "i32";
        case SampleFormat::I64:
            return "i64";
        case SampleFormat::U8:
            return "u8";
        case SampleFormat::U16:
            return "u16";
        case SampleFormat::U24:
            return "u24";
        case SampleFormat::U32:
            return "u32";
        case SampleFormat::U64:
            return "u64";
        case SampleFormat::F32:
            return "f32";
        case SampleFormat::F64:
            return "f64";
    }
    // Reached by a value that matches none of the enumerators above.
    return "unknown";
}

namespace {

// ---------------------------------------------------------------------------
// PulseAudio

// The client library's functions. Only reached once a connection exists
// (`PulseCore::connect` opens the library first), so it is loaded by then.
const pulse::Api& pa() { return *pulse::api(); }

// One connection to the server with its own event thread. Streams keep it
// alive as long as they exist.
class PulseCore {
  public:
    // Also cleans up a core that connect() gave up on, hence the null checks. The thread is
    // stopped first, so the context can be taken down without the lock, and the loop goes last
    // because the context uses it. Must not run on the event thread or with the lock held, since
    // stopping waits for that thread to end.
    ~PulseCore() {
        if (!loop_) return;
        pa().threaded_mainloop_stop(loop_);
        if (ctx_) {
            pa().context_disconnect(ctx_);
            pa().context_unref(ctx_);
        }
        pa().threaded_mainloop_free(loop_);
    }

    // Nothing when no server could be reached; `unresponsive` then says
    // whether one was there but did not answer within the bound.
    static std::shared_ptr<PulseCore> connect(bool* unresponsive = nullptr) {
        // Without the client library there is no server to reach, as when
        // none runs.
        if (!pulse::api()) return nullptr;
        // The constructor is private, which rules out make_shared. From here on every early return
        // destroys the core and with it whatever has been created so far.
        auto core = std::shared_ptr<PulseCore>(new PulseCore());
        core->loop_ = pa().threaded_mainloop_new();
        if (!core->loop_) return nullptr;
        pa_mainloop_api* api = pa().threaded_mainloop_get_api(core->loop_);
        pa_proplist* props = pa().proplist_new();
        pa().proplist_sets(props, PA_PROP_APPLICATION_NAME, TOLM_PRODUCT_NAME);
        pa().proplist_sets(props, PA_PROP_APPLICATION_ID, TOLM_APP_ID);
        core->ctx_ = pa().context_new_with_proplist(api, TOLM_PRODUCT_NAME, props);
        pa().proplist_free(props);
        if (!core->ctx_) return nullptr;
        // Only wakes whoever waits on the loop; the waiter reads the new state itself. This also
        // ends a wait for an operation when the connection breaks.
        pa().context_set_state_callback(
            core->ctx_,
            [](pa_context*, void* l) {
                pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
            },
            core->loop_);
        // Without autospawn, a missing server makes the connection fail instead of being started
        // by this call.
        if (pa().context_connect(core->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return nullptr;
        if (pa().threaded_mainloop_start(core->loop_) < 0) return nullptr;
        // The event thread is running now, so the context may be touched only under the lock.
        // Declared after the core, the lock is released before a failed return destroys the core,
        // whose destructor needs it free.
        Lock lock(*core);
        pa_context* ctx = core->ctx_;
        bool settled = core->wait_bounded(
            [ctx] {
                pa_context_state_t st = pa().context_get_state(ctx);
                return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
            },
            std::chrono::seconds(3));
        // Only running into the bound sets the flag. A refused connection settles as failed and
        // leaves it untouched, so the caller has to start it at false; default_host() tells the
        // two cases apart by it.
        if (!settled && unresponsive) *unresponsive = true;
        if (!settled || pa().context_get_state(ctx) != PA_CONTEXT_READY) return nullptr;
        return core;
    }

    // Holds the loop lock for a scope. Never take it on the event thread: callbacks already run
    // with the lock held, and libpulse forbids locking there. Data and error callbacks of a stream
    // must therefore not call play() or pause(), nor destroy the stream.
    struct Lock {
        explicit Lock(PulseCore& c) : c(c) { pa().threaded_mainloop_lock(c.loop_); }
        ~Lock() { pa().threaded_mainloop_unlock(c.loop_); }
        PulseCore& c;
    };

    // Waits (lock held) until `done` says so or `bound` has passed; false at
    // the bound. A frozen sound server answers nothing, and libpulse's own
    // request timeout is 30 s: no wait on the server may last that long.
    template <class Done>
    bool wait_bounded(Done done, std::chrono::milliseconds bound) {
        // Lives on this stack frame, so the timer event has to be freed before the function
        // returns; otherwise it could fire into a frame that is gone.
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{loop_};
        // The deadline is in microseconds on libpulse's own clock: a bound of 1000 ms adds
        // 1,000,000 to the current time.
        pa_time_event* event = pa().context_rttime_new(
            ctx_, pa().rtclock_now() + static_cast<pa_usec_t>(bound.count()) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
                auto* t = static_cast<Timer*>(u);
                t->expired = true;
                pa().threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        // With no timer there would be no bound, so the condition is tested once and nothing is
        // waited for.
        if (!event) return done();
        bool ok = true;
        // The condition is tested before the expiry, so an answer that arrives together with the
        // deadline still counts. A loop is needed because any signal on this mainloop wakes the
        // wait, including one meant for another waiter.
        while (!done()) {
            if (timer.expired) {
                ok = false;
                break;
            }
            // Gives up the lock while sleeping, which is what lets the event thread run the
            // callbacks being waited for.
            pa().threaded_mainloop_wait(loop_);
        }
        pa().threaded_mainloop_get_api(loop_)->time_free(event);
        return ok;
    }

    // Runs an operation to its end or its bound; call with the lock held.
    // An operation past its bound is cancelled, so its callback never runs.
    bool wait(pa_operation* op, std::chrono::milliseconds bound = kRequestBound) {
        // No operation means the request could not be made at all.
        if (!op) return false;
        // Any state but running ends the wait, including a cancelled operation, as after a lost
        // connection. True therefore means finished, not answered, and callers must cope with a
        // result nobody filled in.
        bool done = wait_bounded(
            [op] { return pa().operation_get_state(op) != PA_OPERATION_RUNNING; }, bound);
        // The callbacks write into structures on the caller's stack, so a late answer must not
        // reach them once this returns.
        if (!done) pa().operation_cancel(op);
        pa().operation_unref(op);
        return done;
    }

    // How long one question to the server may take before the device
    // counts as unavailable.
    static constexpr std::chrono::milliseconds kRequestBound{1000};

    // A field stays empty when the server names no such default or names it with an empty string.
    struct ServerInfo {
        std::optional<std::string> sink, source;
    };
    ServerInfo server_info() {
        ServerInfo out;
        struct Ctx {
            ServerInfo* out;
            pa_threaded_mainloop* loop;
        } c{&out, loop_};
        Lock lock(*this);
        if (!wait(pa().context_get_server_info(
                ctx_,
                [](pa_context*, const pa_server_info* i, void* u) {
                    auto* c = static_cast<Ctx*>(u);
                    // The names belong to libpulse and last only for the callback, so they are
                    // copied into the result here.
                    if (i && i->default_sink_name && *i->default_sink_name)
                        c->out->sink = i->default_sink_name;
                    if (i && i->default_source_name && *i->default_source_name)
                        c->out->source = i->default_source_name;
                    pa().threaded_mainloop_signal(c->loop, 0);
                },
                &c)))
            return {};
        return out;
    }

    // Nothing for an unknown name, a refused request or one that ran into its bound; the caller
    // cannot tell these apart. Takes the lock itself, so it must be called without it.
    std::optional<pa_sample_spec> source_spec(const std::string& name) {
        struct Ctx {
            std::optional<pa_sample_spec> spec;
            pa_threaded_mainloop* loop;
        } c{std::nullopt, loop_};
        Lock lock(*this);
        if (!wait(pa().context_get_source_info_by_name(
                ctx_, name.c_str(),
                [](pa_context*, const pa_source_info* i, int eol, void* u) {
                    auto* c = static_cast<Ctx*>(u);
                    // Even a lookup by name answers like a list: one call with the entry and eol
                    // 0, then a closing call with eol above 0, or a single call with a negative
                    // eol on error. The closing call is the one that wakes the waiter.
                    if (i && eol == 0) c->spec = i->sample_spec;
                    if (eol != 0 || !i) pa().threaded_mainloop_signal(c->loop, 0);
                },
                &c)))
            return std::nullopt;
        return c.spec;
    }

    // Collects one entry per callback and returns the list once the closing call has arrived. At
    // the bound the entries gathered so far are thrown away, so a partial list is never returned.
    std::vector<InputDevice> sources() {
        struct Ctx {
            std::vector<InputDevice> out;
            pa_threaded_mainloop* loop;
        } c{{}, loop_};
        Lock lock(*this);
        if (!wait(pa().context_get_source_info_list(
                ctx_,
                [](pa_context*, const pa_source_info* i, int eol, void* u) {
                    auto* c = static_cast<Ctx*>(u);
                    if (i && eol == 0 && i->name) {
                        // A property the device does not have comes back as null and is read as an
                        // empty string, which matches none of the comparisons below.
                        auto prop = [i](const char* key) {
                            const char* v = pa().proplist_gets(i->proplist, key);
                            return std::string(v ? v : "");
                        };
                        const std::string bus = prop(PA_PROP_DEVICE_BUS);
                        const std::string form = prop(PA_PROP_DEVICE_FORM_FACTOR);
                        InputDevice d;
                        d.id = i->name;
                        // A source with a valid sink index here records what that sink plays, not
                        // a microphone.
                        d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                        // Either property is enough: any device on the bluetooth bus counts,
                        // whatever its form factor says.
                        d.headset = bus == "bluetooth" || form == "headset" ||
                                    form == "hands-free" || form == "handset";
                        d.internal = form == "internal";
                        c->out.push_back(std::move(d));
                    }
                    if (eol != 0 || !i) pa().threaded_mainloop_signal(c->loop, 0);
                },
                &c)))
            return {};
        return std::move(c.out);
    }

    // Takes no lock of its own; call it with the lock held and right after the failing call, since
    // the context keeps just its latest error.
    std::string last_error() { return pa().strerror(pa().context_errno(ctx_)); }

    // Still connected: false once the server went away or restarted.
    bool ready() {
        Lock lock(*this);
        return pa().context_get_state(ctx_) == PA_CONTEXT_READY;
    }

    // Public because PulseStream works on both directly. They are set in connect() and stay the
    // same until the destructor.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;

  private:
    PulseCore() = default;
};

// One recording stream on a shared connection. Its callbacks run on the event thread with the loop
// lock held, and the other methods take that lock, so the flags need no mutex of their own.
class PulseStream final : public InputStream {
    static constexpr pa_usec_t kFragmentUsec = 120'000;
    static constexpr std::chrono::milliseconds kOpenBound{2000};
    static constexpr std::chrono::milliseconds kCorkBound{500};

  public:
    PulseStream(std::shared_ptr<PulseCore> core, DataCallback data, ErrorCallback error)
        : core_(std::move(core)), data_(std::move(data)), error_(std::move(error)) {}

    // The callbacks are removed before disconnecting, so the stream's own end is not reported as a
    // lost device and nothing calls into a dying object. The lock ends with this body, before
    // core_ is released, which may be the last reference and stop the thread.
    ~PulseStream() override {
        PulseCore::Lock lock(*core_);
        if (stream_) {
            pa().stream_set_read_callback(stream_, nullptr, nullptr);
            pa().stream_set_state_callback(stream_, nullptr, nullptr);
            pa().stream_disconnect(stream_);
            pa().stream_unref(stream_);
        }
    }

    // Connects the stream and waits until the server accepts it. To be called once, before play().
    // On failure the object may hold a half-open stream, which the destructor clears away.
    std::expected<void, std::string> open(const std::string& id, const StreamConfig& cfg) {
        pa_sample_spec spec{};
        switch (cfg.format) {
            case SampleFormat::F32:
                spec.format = PA_SAMPLE_FLOAT32LE;
                break;
            case SampleFormat::I32:
                spec.format = PA_SAMPLE_S32LE;
                break;
            case SampleFormat::I16:
                spec.format = PA_SAMPLE_S16LE;
                break;
            default:
                return std::unexpected("the sample format is not supported by the server");
        }
        spec.rate = cfg.rate;
        spec.channels = static_cast<std::uint8_t>(cfg.channels);
        // Lets libpulse reject a rate or channel count outside its limits before anything is
        // created.
        if (!pa().sample_spec_valid(&spec)) return std::unexpected("invalid stream configuration");
        PulseCore::Lock lock(*core_);
        stream_ = pa().stream_new(core_->ctx_, "capture", &spec, nullptr);
        if (!stream_) return std::unexpected(core_->last_error());
        // Both callbacks keep a plain pointer to this object, so it must stay at one address until
        // the destructor removes them.
        pa().stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa().stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_buffer_attr attr;
        // All bits set asks the server for its own choice. Only maxlength and fragsize matter for
        // recording; the three fields after this one concern playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // The pipeline drains both inputs once per 120 ms tick, so fragments
        // of the same length are all the latency it needs; shorter ones only
        // wake the server, the client's event thread and the source for nothing.
        attr.fragsize = static_cast<std::uint32_t>(pa().usec_to_bytes(kFragmentUsec, &spec));
        // Corked means that no samples flow before play(). The stream also stays with the chosen
        // source, so the server does not quietly continue it on another device.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (pa().stream_connect_record(stream_, id.c_str(), &attr, flags) < 0) {
            return std::unexpected(core_->last_error());
        }
        // on_state() signals each change of state and so wakes this wait; a failed or terminated
        // stream ends it early, and the state test below turns that into an error.
        bool settled = core_->wait_bounded(
            [this] {
                pa_stream_state_t st = pa().stream_get_state(stream_);
                return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
            },
            kOpenBound);
        if (!settled) return std::unexpected("the sound server did not answer");
        if (pa().stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(core_->last_error());
        // From now on on_state() reports failures through the error callback. Earlier ones are
        // left to this function's return value, so the caller does not hear of them twice.
        ready_ = true;
        return {};
    }

    std::expected<void, std::string> play() override { return cork(0); }
    std::expected<void, std::string> pause() override { return cork(1); }

  private:
    // Pauses with 1 and resumes with 0, then waits for the request to end. Checking the state
    // first means a lost stream fails at once instead of using up the bound.
    std::expected<void, std::string> cork(int on) {
        PulseCore::Lock lock(*core_);
        if (!stream_ || pa().stream_get_state(stream_) != PA_STREAM_READY) {
            return std::unexpected("the stream is not running");
        }
        // Pausing is also the stop's last word to the device: it never
        // waits long on a server that does not answer.
        if (!core_->wait(pa().stream_cork(stream_, on, &PulseStream::on_done, core_->loop_),
                         kCorkBound)) {
            return std::unexpected(core_->last_error());
        }
        return {};
    }

    static void on_done(pa_stream*, int, void* loop) {
        pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void on_state(pa_stream* s, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        pa_stream_state_t st = pa().stream_get_state(s);
        // failed_ keeps the report to a single call, even if the stream passes through both end
        // states.
        if (self->ready_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) &&
            !self->failed_) {
            self->failed_ = true;
            if (self->error_) {
                self->error_(st == PA_STREAM_FAILED
                                 ? std::string("stream failed: ") +
                                       pa().strerror(pa().context_errno(pa().stream_get_context(s)))
                                 : std::string("the device went away"));
            }
        }
        // Signalled for every change, not just for failures, because open() waits for the ready
        // state through it.
        pa().threaded_mainloop_signal(self->core_->loop_, 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        const pa_sample_spec* spec = pa().stream_get_sample_spec(s);
        const std::size_t sample_bytes = pa().sample_size(spec);
        // Works through all queued fragments. Each successful peek that returned bytes needs a
        // matching drop, or the next peek would return the same fragment again.
        while (pa().stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa().stream_peek(s, &data, &bytes) < 0) return;
            // Zero bytes means the queue is empty, and then there is nothing to drop.
            if (bytes == 0) return;
            // Null data with a length is a gap in the recording: it is skipped but still dropped
            // below. The count passed on is in samples over all channels, so 46080 bytes of stereo
            // floats are 11520 samples, or 5760 frames.
            if (data && self->data_) self->data_(data, bytes / sample_bytes);
            pa().stream_drop(s);
        }
    }

    // Keeps the connection and its event thread alive for the stream even after the host that
    // built it is gone.
    std::shared_ptr<PulseCore> core_;
    DataCallback data_;
    ErrorCallback error_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool failed_ = false;
};

// Holds nothing but the connection. Each question about a device is a fresh round trip that can
// block for up to kRequestBound, and a server that does not answer in time looks the same as a
// missing device.
class PulseHost final : public AudioInput {
  public:
    explicit PulseHost(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}
    bool is_alsa() const override { return false; }
    std::string name() const override { return "PulseAudio"; }
    std::optional<std::string> default_input_id() override { return core_->server_info().source; }
    std::optional<std::string> default_output_id() override { return core_->server_info().sink; }
    bool has_input(const std::string& id) override { return core_->source_spec(id).has_value(); }
    std::vector<InputDevice> input_devices() override { return core_->sources(); }

    // Takes over the source's own rate and channel count. The format is narrowed to the three that
    // PulseStream::open() accepts, so a 24-bit source, for example, is recorded as floats.
    std::expected<StreamConfig, std::string> default_input_config(const std::string& id) override {
        auto spec = core_->source_spec(id);
        if (!spec) return std::unexpected("no such device");
        StreamConfig cfg;
        cfg.rate = spec->rate;
        cfg.channels = spec->channels;
        switch (spec->format) {
            case PA_SAMPLE_S16LE:
                cfg.format = SampleFormat::I16;
                break;
            case PA_SAMPLE_S32LE:
                cfg.format = SampleFormat::I32;
                break;
            // The server converts everything else; take floats.
            default:
                cfg.format = SampleFormat::F32;
                break;
        }
        return cfg;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const std::string& id, const StreamConfig& config, DataCallback data,
        ErrorCallback error) override {
        auto stream = std::make_unique<PulseStream>(core_, std::move(data), std::move(error));
        // On failure the unique_ptr destroys the half-open stream on return, after open() has
        // released the lock its destructor takes.
        if (auto r = stream->open(id, config); !r) return std::unexpected(r.error());
        return stream;
    }

  private:
    std::shared_ptr<PulseCore> core_;
};

// ---------------------------------------------------------------------------
// ALSA

snd_pcm_format_t alsa_format(SampleFormat f) {
    // Formats without a counterpart here become unknown, which build_input_stream() refuses before
    // it opens the device.
    switch (f) {
        case SampleFormat::I16:
            return SND_PCM_FORMAT_S16_LE;
        case SampleFormat::I32:
            return SND_PCM_FORMAT_S32_LE;
        case SampleFormat::F32:
            return SND_PCM_FORMAT_FLOAT_LE;
        case SampleFormat::U16:
            return SND_PCM_FORMAT_U16_LE;
        default:
            return SND_PCM_FORMAT_UNKNOWN;
    }
}

std::string alsa_error(int err) { return snd_strerror(err); }

// Owns the open device and a thread that reads from it. The mutex guards only the two flags; the
// device itself is used by the thread alone until the destructor has joined it.
class AlsaStream final : public InputStream {
  public:
    AlsaStream(snd_pcm_t* pcm, StreamConfig cfg, snd_pcm_uframes_t period, DataCallback data,
               ErrorCallback error)
        : pcm_(pcm), cfg_(cfg), period_(period), data_(std::move(data)), error_(std::move(error)) {
        // The thread starts at once but sleeps until play() or the destructor wakes it, and leaves
        // the device alone until then.
        thread_ = std::thread([this] { run(); });
    }
    ~AlsaStream() override {
        {
            // Changed under the mutex, so the thread cannot miss the wake-up between testing the
            // flags and going to sleep.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        // The device may be closed only after the thread is done with it. The join can last as
        // long as one device wait or pacing sleep. Callbacks run on that very thread, so they must
        // not destroy the stream.
        thread_.join();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    std::expected<void, std::string> play() override {
        {
            std::lock_guard lock(mutex_);
            playing_ = true;
        }
        cv_.notify_all();
        return {};
    }
    std::expected<void, std::string> pause() override {
        // No wake-up is needed, as the thread looks at the flag on its next round. A data callback
        // already under way may still finish after this returns.
        std::lock_guard lock(mutex_);
        playing_ = false;
        return {};
    }

  private:
    void run() {
        const std::size_t sample_bytes =
            static_cast<std::size_t>(snd_pcm_format_physical_width(alsa_format(cfg_.format)) / 8);
        // Room for one period: 960 frames of 16-bit stereo take 960 * 2 * 2 = 3840 bytes.
        std::vector<unsigned char> buf(period_ * cfg_.channels * sample_bytes);
        bool was_playing = false;
        std::chrono::steady_clock::time_point paced_from;
        std::uint64_t paced_frames = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return quit_ || playing_; });
                if (quit_) return;
            }
            // The device is prepared and started on the first play() only. A pause leaves it
            // running unread, so its buffer can overrun, and the recovery below then picks it up
            // on resuming.
            if (!was_playing) {
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                was_playing = true;
                paced_from = std::chrono::steady_clock::now();
                paced_frames = 0;
            }
            // The 100 ms limit lets the loop get back to the flags even when the device delivers
            // nothing. Zero is that timeout, not an error.
            int ready = snd_pcm_wait(pcm_, 100);
            if (ready == 0) continue;
            // A failed wait takes the place of a failed read, so both go through the same error
            // handling.
            snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_, buf.data(), period_);
            // The device is opened non-blocking, so a read may find nothing yet; that is no error.
            if (n == -EAGAIN) continue;
            if (n == -EPIPE || n == -ESTRPIPE) {
                // Handles an overrun and a suspended system. Recovery only brings the device back
                // to a prepared state after an overrun, and recording has to be started again
                // explicitly. If recovery fails, the original error falls through to the report
                // below.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) {
                    snd_pcm_start(pcm_);
                    continue;
                }
            }
            if (n < 0) {
                // Reported at most once, because the thread ends here.
                if (error_) error_(alsa_error(static_cast<int>(n)));
                return;
            }
            bool playing;
            {
                // Read again because pause() may have been called during the wait. Samples that
                // arrive then are discarded, though they still count for the pacing. The lock is
                // not held during the callback, so the callback may itself call pause().
                std::lock_guard lock(mutex_);
                playing = playing_;
            }
            if (playing && data_ && n > 0)
                data_(buf.data(), static_cast<std::size_t>(n) * cfg_.channels);
            // A device without a clock of its own (the null plugin, a file)
            // hands out samples as fast as they are read; keep it to real
            // time so it cannot flood the buffer and starve the session.
            if (n > 0 && cfg_.rate > 0) {
                // Time is reckoned from the start and not per read, so small delays do not add up.
                // At 48000 Hz, 9600 frames are due 200 ms after the start; if they were read
                // within 10 ms, the thread sleeps until then. The 50 ms of slack keeps a real
                // device with a slightly fast clock from being held up.
                paced_frames += static_cast<std::uint64_t>(n);
                auto due =
                    paced_from + std::chrono::microseconds(paced_frames * 1'000'000 / cfg_.rate);
                auto now = std::chrono::steady_clock::now();
                if (due > now + std::chrono::milliseconds(50)) std::this_thread::sleep_until(due);
            }
        }
    }

    snd_pcm_t* pcm_;
    StreamConfig cfg_;
    snd_pcm_uframes_t period_;
    DataCallback data_;
    ErrorCallback error_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    bool playing_ = false;
    std::thread thread_;
};

// Keeps no device open between calls: every question opens the device, looks and closes it again.
// Opening is non-blocking, so a device in use by someone else fails at once and counts as
// unavailable.
class AlsaHost final : public AudioInput {
  public:
    bool is_alsa() const override { return true; }
    std::string name() const override { return "ALSA"; }

    std::optional<std::string> default_input_id() override {
        return probe("default", SND_PCM_STREAM_CAPTURE);
    }
    std::optional<std::string> default_output_id() override {
        return probe("default", SND_PCM_STREAM_PLAYBACK);
    }
    bool has_input(const std::string& id) override {
        return probe(id, SND_PCM_STREAM_CAPTURE).has_value();
    }

    std::expected<StreamConfig, std::string> default_input_config(const std::string& id) override {
        snd_pcm_t* pcm = nullptr;
        int err = snd_pcm_open(&pcm, id.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0) return std::unexpected(alsa_error(err));
        // The parameter block lies on this function's stack, so the early returns have only the
        // device to close.
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        StreamConfig cfg;
        err = snd_pcm_hw_params_any(pcm, hw);
        if (err < 0) {
            snd_pcm_close(pcm);
            return std::unexpected(alsa_error(err));
        }
        // Stays 16-bit when none of the tested formats is reported as supported. Otherwise the
        // first match wins, so 16-bit is preferred to 32-bit and that to floats.
        cfg.format = SampleFormat::I16;
        for (SampleFormat f : {SampleFormat::I16, SampleFormat::I32, SampleFormat::F32}) {
            if (snd_pcm_hw_params_test_format(pcm, hw, alsa_format(f)) == 0) {
                cfg.format = f;
                break;
            }
        }
        // Asks for 48000 Hz stereo and falls back to the highest rate and the lowest channel
        // count: a device limited to 44100 Hz mono gives 44100 and 1. Each value is tested on its
        // own; whether they work together shows only in build_input_stream().
        unsigned rate = 48000;
        unsigned channels = 2;
        if (snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) != 0) {
            snd_pcm_hw_params_get_rate_max(hw, &rate, nullptr);
        }
        if (snd_pcm_hw_params_test_channels(pcm, hw, channels) != 0) {
            snd_pcm_hw_params_get_channels_min(hw, &channels);
        }
        snd_pcm_close(pcm);
        cfg.rate = rate;
        cfg.channels = static_cast<std::uint16_t>(channels);
        return cfg;
    }

    // Closes the device itself on every failure after opening it; on success the new AlsaStream
    // takes it over and closes it.
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const std::string& id, const StreamConfig& cfg, DataCallback data,
        ErrorCallback error) override {
        snd_pcm_format_t fmt = alsa_format(cfg.format);
        if (fmt == SND_PCM_FORMAT_UNKNOWN) return std::unexpected("unsupported sample format");
        snd_pcm_t* pcm = nullptr;
        int err = snd_pcm_open(&pcm, id.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0) return std::unexpected(alsa_error(err));
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = cfg.rate;
        snd_pcm_uframes_t period = cfg.rate / 50;  // 20 ms
        // Eight periods are 160 ms, the time the reading thread may fall behind before the device
        // overruns. At 48000 Hz that is 960 frames per period and 7680 in all.
        snd_pcm_uframes_t buffer = period * 8;
        // The chain stops at the first failure and leaves its code in err. The first call allows
        // everything the device can do, each setter narrows that, and the last one applies it. The
        // rate must match exactly, since the stream paces itself by it; period and buffer may move
        // to the nearest possible size, which is written back into the variables.
        if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
            (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (err = snd_pcm_hw_params_set_format(pcm, hw, fmt)) < 0 ||
            (err = snd_pcm_hw_params_set_channels(pcm, hw, cfg.channels)) < 0 ||
            (err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0 ||
            (err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
            (err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
            (err = snd_pcm_hw_params(pcm, hw)) < 0) {
            snd_pcm_close(pcm);
            return std::unexpected(alsa_error(err));
        }
        // Passes the period as the device accepted it, not the one asked for, because the read
        // buffer is sized by it.
        return std::make_unique<AlsaStream>(pcm, cfg, period, std::move(data), std::move(error));
    }

  private:
    // Finds out whether a device exists by opening it, and gives back the same id on success. A
    // device that is busy at that moment is reported as missing.
    static std::optional<std::string> probe(const std::string& id, snd_pcm_stream_t dir) {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, id.c_str(), dir, SND_PCM_NONBLOCK) < 0) return std::nullopt;
        snd_pcm_close(pcm);
        return id;
    }
};

}  // namespace

namespace {

// The connection every host shares while any of them (or a stream) lives: a
// recording's two inputs, and the device questions asked during it, then
// cost one client on the server and one event thread instead of one each.
// One that is no longer connected (the server restarted) is replaced.
std::mutex shared_mutex;
// Weak, so the connection closes with its last host or stream and is not kept open by this
// variable.
std::weak_ptr<PulseCore> shared_core;

// Gives the shared connection, or makes a new one when there is none or it is no longer ready. Can
// block for as long as connecting takes. Must not be called from a stream callback, because
// ready() takes the loop lock.
std::shared_ptr<PulseCore> live_core(bool* unresponsive = nullptr) {
    {
        std::lock_guard lock(shared_mutex);
        if (auto core = shared_core.lock(); core && core->ready()) return core;
    }
    // Connecting waits up to its bound: not under the lock, so a frozen
    // server holds each caller only for its own attempt.
    auto fresh = PulseCore::connect(unresponsive);
    if (!fresh) return nullptr;
    std::lock_guard lock(shared_mutex);
    // Another caller may have connected in the meantime. Its connection is used then, and the one
    // made here closes on return, after the mutex has been released.
    if (auto core = shared_core.lock(); core && core->ready()) return core;
    // Streams on a replaced connection keep it alive until they are destroyed themselves; only new
    // hosts get this one.
    shared_core = fresh;
    return fresh;
}

}  // namespace

// Null when no server can be reached in time; unlike default_host() it does not turn to ALSA.
std::unique_ptr<AudioInput> pulse_host() {
    auto core = live_core();
    if (!core) return nullptr;
    return std::make_unique<PulseHost>(std::move(core));
}

// Never null, and opens no device yet, so a system without sound shows itself only in the first
// question.
std::unique_ptr<AudioInput> alsa_host() { return std::make_unique<AlsaHost>(); }

// Prefers PulseAudio. A missing client library or a refused connection leads to ALSA, while a
// server that stays silent for the whole connection bound gives null, so callers have to check the
// result.
std::unique_ptr<AudioInput> default_host() {
    bool unresponsive = false;
    if (auto core = live_core(&unresponsive))
        return std::make_unique<PulseHost>(std::move(core));
    // A server that is there but answers nothing: ALSA's default device is
    // most often that same server through its plugin, which would wait on it
    // with no bound of ours. No device is available until it answers again.
    if (unresponsive) return nullptr;
    return alsa_host();
}

}  // namespace tolm::platform::audio
