// The body of one recording: open the inputs, connect, go live, then turn
// by turn (the next tick or service message, the gap warning, the
// connection, the stop, a reconnection, the input watch), and at the stop
// drain, count and close.
#include <thread>

#include "capture/capture_desktop.h"

namespace tolm::capture_desktop {

namespace ws = platform::websocket;
using capture::Clock;
using capture::Instant;
using capture_live::MicStep;
using namespace std::chrono_literals;

namespace {

constexpr auto kTick = 120ms;
// Must equal kTick: tick() adds this fixed amount to its tallies instead of measuring the time
// that passed.
constexpr std::uint64_t kTickMs = 120;
constexpr std::uint64_t kFlushBudget = 96'000;

// Connecting: the first connection, each reconnection, and the drain at the
// stop.
constexpr auto kConnectBound = 10s;
// Connecting runs on the loop's own thread, so ticks, the stop check and the input watch can all
// wait this long.
constexpr auto kReconnectBound = 4s;
constexpr auto kStopBound = 10s;
// A connection that lived this long resets the back-off when it drops.
constexpr auto kLongLived = 30s;
// Failed attempts in a row before the page shows the session offline.
constexpr std::uint32_t kOfflineAfterAttempts = 8;

// The connection watch: keepalive pings, and a commit the service never
// answers.
constexpr auto kKeepaliveEvery = 15s;
constexpr auto kPingBound = 3s;
constexpr auto kCommitAnswerBound = 15s;

// The input watch.
constexpr auto kCallCheckAfter = 60s;         // once, after the start
constexpr auto kMicSilentFor = 5s;            // then the mic warning
constexpr auto kCallSilentFor = 120s;         // then the digital-silence warning
constexpr std::uint64_t kCallHeardMs = 3000;  // call audio heard since the mark
constexpr auto kMicRetryEvery = 5s;
constexpr auto kOutputCheckEvery = 3s;
constexpr auto kCallRetryEvery = 15s;
// Microphones at this rate or below count as low-rate in the diagnostics.
constexpr std::uint32_t kLowRateMax = 24'000;

const char* tf(bool b) { return b ? "true" : "false"; }

// The methods run on the session thread; other threads reach it only through the shared parts of
// `link_` and the two Sources. `pipeline_` and `recovery_` are empty until go_live(), and the
// methods that run after it use them unchecked. An empty `mic_`, `call_` or `socket_` means that
// part is down, and the loop then tries to bring it back.
class Loop {
  public:
    Loop(boost::asio::io_context& io, SessionLink link, const Environment& env)
        : io_(io), link_(std::move(link)), env_(env), sink_(*link_.sink) {}

    void run();

  private:
    // The start, in order; false ends the recording before it is live.
    bool open_inputs();
    bool connect_service();
    void go_live();
    // One turn of the loop once live: the next tick or message, then the
    // gap warning and the connection.
    void next_event();
    void warn_gap();
    void watch_connection(Instant now);

    void log(const std::string& line) { sink_.log(line); }
    void warn(std::string_view kind) { capture::emit_warning(sink_, kind); }
    bool paused() const { return link_.paused->load(); }

    void tick(Instant now);
    void on_message(const ws::Message& m, Instant now);
    void connection_watch(Instant now);
    void reconnect(Instant now);
    // The input watch, once per turn.
    void watch_inputs(Instant now);
    void check_call_audio_once(Instant now);
    void watch_mic_silence(Instant now);
    void watch_call_silence(Instant now);
    void recover_mic(Instant now);
    void watch_output(Instant now);
    void stop_sequence();
    // Ends the current connection; run() reconnects once `socket_` is empty and `next_reconnect_`
    // has passed. A connection dropped 45 s after `connected_at_` counts as long-lived, one
    // dropped after 12 s does not.
    void drop(std::string_view reason, Instant now) {
        bool long_lived = now - connected_at_ >= kLongLived;
        capture_live::drop_socket(sink_, socket_, *pipeline_, reconnect_, next_reconnect_,
                                  long_lived, reason, now);
    }
    // `warned` holds back repeats, while `warned_reported` is what the final diagnostics read.
    void mic_warn() {
        if (recovery_->warned) return;
        recovery_->warned = true;
        recovery_->warned_reported = true;
        warn("mic-unavailable");
    }
    // Does not check for an earlier warning; callers do. `silent_warned` is cleared when the call
    // audio reopens, but `call_warning_sent_` stays set for the diagnostics.
    void call_silent_warn() {
        call_warning_sent_ = true;
        pipeline_->call_watch.silent_warned = true;
        pipeline_->call_watch.warnings += 1;
        warn("system-audio-silent");
    }

    boost::asio::io_context& io_;
    SessionLink link_;
    const Environment& env_;
    // Refers to the sink owned by `link_`, so `link_` must stay declared before it to be
    // initialised first.
    CaptureEventSink& sink_;

    // Each reopened stream gets the same Source as the one before it, so the sample counts carry
    // on over the whole recording.
    std::shared_ptr<Source> mic_src_ = std::make_shared<Source>();
    std::shared_ptr<Source> call_src_ = std::make_shared<Source>();
    std::atomic<bool> call_louder_{false};

    std::optional<OpenStream> mic_, call_;
    std::uint32_t mic_rate_ = 0, call_rate_ = 0;
    bool call_wanted_ = true;
    bool meeting_ = false;
    std::optional<std::string> output_id_;
    std::unique_ptr<capture_live::Pipeline> pipeline_;
    Socket socket_;
    Instant connected_at_, last_keepalive_, next_reconnect_, next_tick_;
    capture_live::ReconnectState reconnect_;
    bool offline_shown_ = false, gap_warned_ = false, failed_warned_ = false;
    bool system_audio_checked_ = false, call_warning_sent_ = false;
    Instant last_output_check_, next_call_retry_;
    capture::PauseBook pauses_;
    std::optional<capture_live::MicRecovery> recovery_;
};

// Both start steps answer a waiting start() themselves when they fail, so an early return here
// needs no further reply. Once live, a stop is noticed once per turn, normally within a tick, but
// later if a connection attempt or ping is blocking.
void Loop::run() {
    if (!open_inputs() || !connect_service()) return;
    go_live();
    bool first = true;
    for (;;) {
        // The first turn skips the wait, so a stop already requested is honoured before any tick.
        if (!first) next_event();
        first = false;
        if (link_.stop->load()) {
            stop_sequence();
            return;
        }
        if (!socket_ && Clock::now() >= next_reconnect_) reconnect(Clock::now());
        watch_inputs(Clock::now());
    }
}

// One working input is enough; the recording is refused only when both sides fail to open.
bool Loop::open_inputs() {
    const auto& cfg = link_.config;
    if (auto m = open_mic(env_.hosts, link_.sink, mic_src_, link_.paused,
                          wants_automatic_mic(link_.config))) {
        mic_rate_ = m->rate;
        mic_ = std::move(*m);
        announce_mic(sink_, mic_rate_);
    } else {
        log("[capture] mic unavailable: " + m.error());
    }
    call_wanted_ = cfg.sources != capture::CaptureSources::MicOnly;
    if (!call_wanted_) {
        log("[capture] mic-only capture (dictation) \u2014 no call audio");
    } else {
        // Kept even if the monitor then fails to open, so watch_output() can tell a later change
        // of output from the same one.
        output_id_ = current_output_id(env_.hosts);
        if (auto c = open_call_audio(env_.hosts, link_.sink, call_src_, link_.paused)) {
            call_rate_ = c->rate;
            call_ = std::move(*c);
            log("[capture] call audio via " +
                std::string(host_is_alsa(env_.hosts) ? "ALSA" : "PulseAudio") + " (rate " +
                std::to_string(call_rate_) + ")");
        } else {
            log("[capture] call audio unavailable (" + c.error() +
                ") \u2014 recording the mic only");
        }
    }
    link_.input_opened->store(mic_.has_value() || call_.has_value());
    if (!mic_ && !call_) {
        link_.reply->send(std::unexpected(std::string(kNoAudio)));
        return false;
    }
    return true;
}

bool Loop::connect_service() {
    const auto& cfg = link_.config;
    auto conn = env_.connect(io_, cfg, Clock::now() + kConnectBound);
    if (!conn) {
        if (conn.error().timed_out) {
            log("[capture] realtime transcription connect timed out");
            link_.reply->send(std::unexpected(
                std::string("Couldn't start transcription \u2014 connection timed out.")));
        } else {
            log("[capture] realtime transcription connect failed: " + conn.error().text);
            link_.reply->send(std::unexpected(
                std::string("Couldn't start transcription \u2014 check your connection.")));
        }
        teardown(mic_, call_);
        return false;
    }
    log("[capture] OpenAI transcription WS connected (model: " + cfg.model + ")");
    std::uint8_t expected = kPending;
    // Fails when start() has already given up. If the inputs took 3 s and the connection 9.5 s,
    // the 12 s wait is over, so nothing is answered and everything opened is closed here.
    if (!link_.handshake->compare_exchange_strong(expected, kReported)) {
        log("[capture] connected after the start timed out \u2014 closing");
        conn->reset();
        teardown(mic_, call_);
        return false;
    }
    socket_ = std::move(*conn);
    return true;
}

void Loop::go_live() {
    const auto& cfg = link_.config;
    // Sent only after the handshake was won, so start() is still waiting for it.
    link_.reply->send({});
    capture::emit_state(sink_, "live", "");

    meeting_ = cfg.meeting_link;
    // A side that did not open has rate 0 here; adopt_mic() or rebuild_call_resampler() supplies
    // the real rate if it opens later.
    pipeline_ = std::make_unique<capture_live::Pipeline>(mic_rate_, call_rate_);
    pipeline_->segmenter = capture_live::SpeechSegmenter(
        capture_live::SegmenterConfig::for_session(cfg.merge_short_segments));
    Instant now = Clock::now();
    next_tick_ = now;
    next_reconnect_ = now;
    connected_at_ = now;
    last_keepalive_ = now;
    // A mic-only recording counts as already checked, so it never gets the one-minute call audio
    // warning.
    system_audio_checked_ = !call_wanted_;
    recovery_.emplace(now);
    // Starting without a microphone is reported once, below. Setting both flags now keeps the
    // silence watch from repeating it and still records it in the diagnostics.
    if (!mic_) {
        recovery_->warned = true;
        recovery_->warned_reported = true;
    }
    last_output_check_ = now;
    next_call_retry_ = now + kCallRetryEvery;
    if (!mic_) warn("mic-unavailable");
}

void Loop::next_event() {
    Instant now = Clock::now();
    std::optional<ws::Message> msg;
    // Waits for a message no longer than the next tick. Once a tick is due, reading is skipped, so
    // a steady flow of messages cannot hold the ticks back.
    if (socket_ && now < next_tick_) msg = socket_->next(next_tick_);
    if (msg) {
        on_message(*msg, Clock::now());
    } else {
        // Without a connection nothing else paces the loop, and it would spin.
        if (!socket_) std::this_thread::sleep_until(next_tick_);
        now = Clock::now();
        // Keeps the ticks on a fixed grid unless more than one was missed. A tick due at 1000 ms
        // and run at 1030 puts the next at 1120; run at 1500, it puts the next at 1620 instead of
        // catching up in a burst.
        next_tick_ = now > next_tick_ + kTick ? now + kTick : next_tick_ + kTick;
        tick(now);
    }
    warn_gap();
    watch_connection(Clock::now());
}

// Warns once per recording. The kind depends on whether the service was refusing or unavailable
// when the loss was first noticed.
void Loop::warn_gap() {
    if (!pipeline_->queue().lost_audio() || gap_warned_) return;
    gap_warned_ = true;
    warn(reconnect_.refused || reconnect_.unavailable ? "transcription-unavailable"
                                                      : "transcription-gap");
}

// `socket_` is tested again before each step because the one before may have dropped the
// connection. `unavailable` clears only when the pipeline has caught up and the account is not
// refused.
void Loop::watch_connection(Instant now) {
    if (socket_) connection_watch(now);
    if (socket_ && !flush(*socket_, *pipeline_, kFlushBudget)) drop("send failed", Clock::now());
    if (socket_ && pipeline_->caught_up() && !reconnect_.refused) reconnect_.unavailable = false;
}

void Loop::tick(Instant now) {
    auto& p = *pipeline_;
    const bool is_paused = paused();
    if (is_paused) {
        p.tally.paused_ms += kTickMs;
        // A pause restarts the count of digital silence, so paused time cannot add up to the 120 s
        // that bring a warning.
        p.tally.call_zero_since.reset();
    }
    auto since = now - link_.started;
    std::uint64_t ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // Noted in milliseconds since the start; stop_sequence() later compares the pauses with the
    // transcript lines to find speech that was cut into.
    pauses_.note(is_paused, ms);
    auto report = capture_live::advance(sink_, mic_src_->buffer, call_src_->buffer, p, call_louder_,
                                        link_.started, now);
    if (report.call_recovered) warn("system-audio-recovered");
    if (!is_paused && mic_) {
        p.tally.mic_open_ms += kTickMs;
        // Rate 0 means no rate is known and is left out. A 16000 Hz microphone counts as low-rate,
        // and so does one at exactly 24000; one at 48000 does not.
        if (mic_rate_ >= 1 && mic_rate_ <= kLowRateMax) p.tally.mic_low_rate_ms += kTickMs;
    }
}

void Loop::on_message(const ws::Message& m, Instant now) {
    auto& p = *pipeline_;
    switch (m.kind) {
        case ws::Message::Kind::Text: {
            // Read before the event is handled, so a higher count afterwards shows that this
            // message reported a failure. The page is warned of the first one only.
            const std::uint64_t failed_before = p.ledger().failed();
            auto outcome = capture_live::handle_event(m.text, sink_, *link_.transcript,
                                                      call_louder_, link_.started, now, p.ledger());
            switch (reconnect_.apply(outcome)) {
                case capture_live::ReconnectState::Change::Refused:
                    drop("account refused", now);
                    break;
                case capture_live::ReconnectState::Change::Restored:
                    log("[capture] transcription is available again");
                    capture::emit_state(sink_, "live", "");
                    break;
                case capture_live::ReconnectState::Change::None:
                    break;
            }
            if (p.ledger().failed() > failed_before && !failed_warned_) {
                failed_warned_ = true;
                warn("transcription-failed");
            }
            break;
        }
        case ws::Message::Kind::Closed:
            drop("closed", now);
            break;
        case ws::Message::Kind::Error:
            log("[capture] ws error: " + m.text);
            drop("error", now);
            break;
        case ws::Message::Kind::Binary:
            break;
    }
}

// Drops a connection that looks open but no longer works. A commit left unanswered for 15 s is
// enough by itself, and the ping is then skipped, as it could block for another 3 s on a
// connection about to be dropped.
void Loop::connection_watch(Instant now) {
    const auto oldest = pipeline_->ledger().oldest_unanswered_commit();
    const bool stuck = oldest && now - *oldest >= kCommitAnswerBound;
    const bool due = now - last_keepalive_ >= kKeepaliveEvery;
    bool keepalive_failed = false;
    if (due && !stuck) {
        // Set before the ping, so the next one is due 15 s after this attempt began, however long
        // it took.
        last_keepalive_ = now;
        keepalive_failed = !socket_->ping(kPingBound);
    }
    if (stuck) {
        drop("no reply to a commit", Clock::now());
    } else if (keepalive_failed) {
        // Uses a fresh time because the ping may have blocked for up to 3 s.
        drop("keepalive failed", Clock::now());
    }
}

void Loop::reconnect(Instant now) {
    // Shown once per outage, when an attempt begins with at least 8 failures counted. A refused
    // account is not shown as offline.
    if (reconnect_.attempts >= kOfflineAfterAttempts && !offline_shown_ && !reconnect_.refused) {
        offline_shown_ = true;
        capture::emit_state(sink_, "offline", capture::kOfflineMessage);
    }
    {
        std::optional<capture::SessionConfig> fresh;
        {
            // Takes the parked session so that it is used only once. Moving out of an optional
            // leaves it holding a moved-from value, hence the reset. Merging happens after the
            // lock is released, so refresh_session() is not held up.
            std::lock_guard lock(link_.parked->mutex);
            fresh = std::move(link_.parked->value);
            link_.parked->value.reset();
        }
        if (fresh) link_.config = std::move(link_.config).refreshed_with(std::move(*fresh));
    }
    auto conn = env_.connect(io_, link_.config, Clock::now() + kReconnectBound);
    // Read again because connecting may have taken up to 4 s; the back-off below runs from the end
    // of the attempt.
    now = Clock::now();
    if (conn) {
        log("[capture] transcription WS reconnected after " + std::to_string(reconnect_.attempts) +
            " attempt(s)");
        socket_ = std::move(*conn);
        pipeline_->tally.reconnects += 1;
        connected_at_ = now;
        last_keepalive_ = now;
        offline_shown_ = false;
        // While the account is refused, an open socket does not yet mean transcription works;
        // on_message() announces "live" when the service is restored.
        if (!reconnect_.refused) capture::emit_state(sink_, "live", "");
        return;
    }
    if (conn.error().timed_out) {
        log("[capture] reconnect timed out");
    } else {
        log("[capture] reconnect failed: " + conn.error().text);
    }
    // Stops at the maximum, since wrapping to 0 would make a long outage look like a first
    // attempt.
    if (reconnect_.attempts != UINT32_MAX) reconnect_.attempts += 1;
    next_reconnect_ = now + capture_live::backoff(reconnect_.attempts, reconnect_.refused);
    // Asks for fresh session details; what refresh_session() parks in reply is picked up by the
    // next attempt.
    sink_.emit("capture-session-needed", nullptr);
}

void Loop::watch_inputs(Instant now) {
    check_call_audio_once(now);
    watch_mic_silence(now);
    watch_call_silence(now);
    recover_mic(now);
    watch_output(now);
}

// A meeting whose call side stayed silent for its first minute is most
// likely captured from the wrong output.
void Loop::check_call_audio_once(Instant now) {
    if (system_audio_checked_ || now - link_.started < kCallCheckAfter) return;
    // Set whatever the result, so the check runs once. The test below looks at whether samples
    // arrived, not how loud they were; a stream that delivers only zeros is left to
    // watch_call_silence().
    system_audio_checked_ = true;
    if (meeting_ && (!call_ || (mic_src_->samples.load() > 0 && call_src_->samples.load() == 0))) {
        call_silent_warn();
    }
}

void Loop::watch_mic_silence(Instant now) {
    auto& p = *pipeline_;
    // Shares `warned` with recover_mic(), so a microphone already reported as lost does not bring
    // a second warning for silence.
    if (!recovery_->warned && !paused() && p.tally.mic_zero_since &&
        now - *p.tally.mic_zero_since >= kMicSilentFor) {
        mic_warn();
    }
}

void Loop::watch_call_silence(Instant now) {
    auto& p = *pipeline_;
    if (paused() || !p.tally.call_zero_since || now - *p.tally.call_zero_since < kCallSilentFor)
        return;
    // Call audio heard since the mark, held at 0 because the unsigned subtraction would wrap. With
    // the mark at 20000 ms, a total of 22500 gives 2500, under the 3000 limit, and can warn; 23500
    // gives 3500 and does not.
    const std::uint64_t heard = p.tally.system_heard_ms > p.call_watch.mark_ms
                                    ? p.tally.system_heard_ms - p.call_watch.mark_ms
                                    : 0;
    // Either kind of call warning blocks this one until the call audio is reopened.
    if (meeting_ && heard < kCallHeardMs && !p.call_watch.silent_warned &&
        !p.call_watch.digital_warned) {
        p.call_watch.digital_warned = true;
        p.call_watch.warnings += 1;
        call_warning_sent_ = true;
        warn("system-audio-digital-silence");
    }
}

void Loop::recover_mic(Instant now) {
    auto& p = *pipeline_;
    auto& rec = *recovery_;
    // Read and cleared in one step, so one device error leads to one recovery and an error raised
    // meanwhile is not lost.
    const bool mic_error = mic_src_->error.exchange(false);
    MicStep step = rec.tick(now, mic_.has_value(), mic_src_->samples.load(), mic_error, paused());
    // Any step but Keep closes the present stream before another is opened. GiveUp stops there,
    // while Reopen and Retry go on to open the current input.
    if (step.kind != MicStep::Kind::Keep) {
        if (mic_) {
            if (mic_->stream) (void)mic_->stream->pause();
            mic_.reset();
        }
        if (step.kind == MicStep::Kind::Reopen || step.kind == MicStep::Kind::Retry) {
            if (auto m = open_mic(env_.hosts, link_.sink, mic_src_, link_.paused,
                                  wants_automatic_mic(link_.config))) {
                log("[capture] mic reopened on the current input (" + step.text() + ", rate " +
                    std::to_string(m->rate) + ")");
                std::uint32_t rate = m->rate;
                mic_ = std::move(*m);
                // Also updates `mic_rate_`, which is passed by reference and which tick() uses for
                // the low-rate tally.
                adopt_mic(sink_, p, mic_rate_, rate);
            } else if (step.kind == MicStep::Kind::Reopen) {
                log("[capture] mic couldn't be reopened: " + m.error());
            }
        }
        if (mic_) {
            rec.restarted = true;
            // The sample count runs on across streams, so progress is measured from its present
            // value; otherwise samples from the old stream could pass for life in the new one.
            rec.last_samples = mic_src_->samples.load();
            rec.last_progress = now;
            // A first stall cured by reopening stays quiet; a repeated one is reported even though
            // the microphone opened again.
            if (step.kind == MicStep::Kind::Reopen && step.stalled && rec.reopens > 1) mic_warn();
        } else {
            // Sets the next try 5 s ahead. A failed Retry neither logs nor warns, so a long
            // absence does not flood the page.
            rec.next_retry = now + kMicRetryEvery;
            if (step.kind == MicStep::Kind::Reopen || step.kind == MicStep::Kind::GiveUp)
                mic_warn();
        }
    }
}

// The call audio follows the default output, and comes back after a loss.
void Loop::watch_output(Instant now) {
    auto& p = *pipeline_;
    if (call_wanted_ && now - last_output_check_ >= kOutputCheckEvery) {
        last_output_check_ = now;
        const bool call_error = call_src_->error.exchange(false);
        auto current = current_output_id(env_.hosts);
        const bool changed = current != output_id_;
        // Reopens after a device error, on a changed default output, or when the side is down and
        // its retry is due. As this runs every 3 s at most, a retry due at 15 s happens at the
        // first check from then on.
        if (!(call_error || changed || (!call_ && now >= next_call_retry_))) return;
        if (call_) {
            if (call_->stream) (void)call_->stream->pause();
            call_.reset();
        }
        // Stored before opening, so an output that fails to open does not count as changed at each
        // check and is retried every 15 s instead.
        output_id_ = current;
        if (auto c = open_call_audio(env_.hosts, link_.sink, call_src_, link_.paused)) {
            log("[capture] call audio moved to the current output (rate " +
                std::to_string(c->rate) + ")");
            if (c->rate != call_rate_) {
                call_rate_ = c->rate;
                p.rebuild_call_resampler(call_rate_);
            }
            // The new device is judged afresh: earlier silence is forgotten, the heard mark moves
            // to the present total and both warnings may be given again.
            p.tally.call_zero_since.reset();
            call_ = std::move(*c);
            p.call_watch.mark_ms = p.tally.system_heard_ms;
            p.call_watch.silent_warned = false;
            p.call_watch.digital_warned = false;
        } else {
            next_call_retry_ = now + kCallRetryEvery;
            if (call_error || changed)
                log("[capture] call audio lost with the output change: " + c.error());
            p.call_watch.mark_ms = p.tally.system_heard_ms;
            // The flags are not cleared on a failure, so repeated failed retries give one warning.
            if (meeting_ && !p.call_watch.silent_warned && !p.call_watch.digital_warned)
                call_silent_warn();
        }
    }
}

void Loop::stop_sequence() {
    auto& p = *pipeline_;
    // Closes the segment still open before the drain, so the last words can go out with it.
    p.close_trailing();
    // Noted first, because moving the socket into the drain leaves `socket_` empty.
    const bool socket_at_stop = socket_ != nullptr;
    if (socket_) {
        drain_at_stop(std::move(socket_), p, sink_, *link_.transcript, call_louder_, link_.started,
                      reconnect_, Clock::now() + kStopBound);
    }
    // Asked after the drain, which may still have delivered the tail.
    const bool stranded = p.tail_stranded();
    capture_live::StopWarnings owed;
    owed.failed = p.ledger().failed();
    owed.audio_lost = p.queue().lost_audio();
    owed.tail_stranded = stranded;
    owed.connected_at_stop = socket_at_stop;
    owed.outage_open = p.queue().outage();
    // Tells the closing warnings what the page has already been told during the recording.
    owed.gap_warned = gap_warned_;
    owed.failed_warned = failed_warned_;
    owed.unavailable = reconnect_.refused || reconnect_.unavailable;
    for (const auto& [kind, message] : owed.owed()) capture::emit_warning(sink_, kind, message);

    capture::DiagnosticsInputs in(link_.config);
    in.silence = p.silence_and_bleed();
    in.transcripts = p.ledger().tally();
    in.delta_chars = p.ledger().streamed_total();
    in.failed_segments = p.ledger().failed();
    in.system_device_samples = call_src_->samples.load();
    in.mic_dropped_samples = p.clock.mic_dropped;
    in.system_dropped_samples = p.clock.call_dropped;
    in.backlog_dropped_samples = p.queue().lost_samples();
    in.stranded_tail = stranded;
    in.in_person = capture::in_person(link_.config, p.tally.system_heard_ms);
    capture::CaptureDiagnostics d = p.tally.diagnostics(in);
    d.split_on_speakers = 0;
    d.mic_rebuilds = recovery_->reopens_total;
    d.mic_warned = recovery_->warned_reported ? 1 : 0;
    d.system_warned = call_warning_sent_ ? 1 : 0;
    d.call_side_warnings = p.call_watch.warnings + p.call_watch.recovered_total;
    d.call_side_warned_then_heard = p.call_watch.recovered_total;
    {
        std::lock_guard lock(link_.transcript->mutex);
        // Needs the finished transcript, so it comes after the drain, and reads the lines under
        // their lock.
        d.paused_in_speech_seconds = pauses_.paused_in_speech_seconds(link_.transcript->lines);
    }
    {
        // Must be filled before the thread ends: stop() reads the slot right after the join.
        std::lock_guard lock(link_.diagnostics->mutex);
        link_.diagnostics->value = std::move(d);
    }
    // Brings the page's level display back to zero, since no tick will update it again.
    sink_.emit("capture-level", capture::f32_json(0.0f));
    log("[capture] session ended \u2014 mic_samples=" + std::to_string(mic_src_->samples.load()) +
        ", sys_samples=" + std::to_string(call_src_->samples.load()) +
        ", sys_armed=" + tf(call_.has_value()) +
        ", clock_dropped=" + std::to_string(p.clock.mic_dropped + p.clock.call_dropped) +
        ", backlog_dropped=" + tf(p.queue().lost_audio()) +
        ", socket_down_at_stop=" + tf(!socket_at_stop) +
        ", outage_backlog=" + tf(p.queue().outage()) + ", tail_stranded=" + tf(stranded) +
        ", failed_segments=" + std::to_string(p.ledger().failed()) +
        ", account_refused=" + tf(reconnect_.refused || reconnect_.unavailable));
    // Comes after the log line, which still reads `call_` to tell whether the call side was open
    // at the end.
    teardown(mic_, call_);
}

}  // namespace

void run_stream(boost::asio::io_context& io, SessionLink link, const Environment& env) {
    Loop loop(io, std::move(link), env);
    loop.run();
}

}  // namespace tolm::capture_desktop
