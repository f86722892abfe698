// The body of one recording: open the inputs, connect, then tick every
// 120 ms, handle the service's messages, send, keep alive, reconnect, watch
// the inputs, and at the stop drain, count and close.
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
constexpr std::uint64_t kFlushBudget = 96'000;

std::int64_t whole_seconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

const char* tf(bool b) { return b ? "true" : "false"; }

class Loop {
  public:
    Loop(boost::asio::io_context& io, SessionLink link, const Environment& env)
        : io_(io), link_(std::move(link)), env_(env), sink_(*link_.sink) {}

    void run();

  private:
    void log(const std::string& line) { sink_.log(line); }
    void warn(std::string_view kind) { capture::emit_warning(sink_, kind); }
    bool paused() const { return link_.paused->load(); }

    void tick(Instant now);
    void on_message(const ws::Message& m, Instant now);
    void connection_watch(Instant now);
    void reconnect(Instant now);
    void watch_inputs(Instant now);
    void stop_sequence();
    void drop(std::string_view reason, Instant now) {
        bool long_lived = whole_seconds(now - connected_at_) > 29;
        capture_live::drop_socket(sink_, socket_, *pipeline_, reconnect_, next_reconnect_,
                                  long_lived, reason, now);
    }
    void mic_warn() {
        if (recovery_->warned) return;
        recovery_->warned = true;
        recovery_->warned_reported = true;
        warn("mic-unavailable");
    }
    void call_silent_warn() {
        call_warning_sent_ = true;
        pipeline_->call_watch.silent_warned = true;
        pipeline_->call_watch.warnings += 1;
        warn("system-audio-silent");
    }

    boost::asio::io_context& io_;
    SessionLink link_;
    const Environment& env_;
    CaptureEventSink& sink_;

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

void Loop::run() {
    const auto& cfg = link_.config;
    // Open the inputs.
    if (auto m = open_mic(env_.hosts, link_.sink, mic_src_, link_.paused)) {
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
        link_.reply->send(
            std::unexpected(std::string("No audio was captured. Check that a microphone is "
                                        "connected and chosen in Settings \u203a Sound, "
                                        "then record again.")));
        return;
    }

    // Connect.
    auto conn = env_.connect(io_, cfg, Clock::now() + 10s);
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
        return;
    }
    log("[capture] OpenAI transcription WS connected (model: " + cfg.model + ")");
    std::uint8_t expected = kPending;
    if (!link_.handshake->compare_exchange_strong(expected, kReported)) {
        log("[capture] connected after the start timed out \u2014 closing");
        conn->reset();
        teardown(mic_, call_);
        return;
    }
    link_.reply->send({});
    capture::emit_state(sink_, "live", "");

    meeting_ = cfg.meeting_link;
    socket_ = std::move(*conn);
    pipeline_ = std::make_unique<capture_live::Pipeline>(mic_rate_, call_rate_);
    pipeline_->segmenter = capture_live::SpeechSegmenter(
        capture_live::SegmenterConfig::for_session(cfg.merge_short_segments));
    Instant now = Clock::now();
    next_tick_ = now;
    next_reconnect_ = now;
    connected_at_ = now;
    last_keepalive_ = now;
    system_audio_checked_ = !call_wanted_;
    recovery_.emplace(now);
    if (!mic_) {
        recovery_->warned = true;
        recovery_->warned_reported = true;
    }
    last_output_check_ = now;
    next_call_retry_ = now + 15s;
    if (!mic_) warn("mic-unavailable");

    bool first = true;
    for (;;) {
        if (!first) {
            // 1-2: the next tick or the next message.
            now = Clock::now();
            std::optional<ws::Message> msg;
            if (socket_ && now < next_tick_) msg = socket_->next(next_tick_);
            if (msg) {
                on_message(*msg, Clock::now());
            } else {
                if (!socket_) std::this_thread::sleep_until(next_tick_);
                now = Clock::now();
                next_tick_ = now > next_tick_ + kTick ? now + kTick : next_tick_ + kTick;
                tick(now);
            }
            now = Clock::now();
            // 3. Gap warning.
            if (pipeline_->queue.lost_audio && !gap_warned_) {
                gap_warned_ = true;
                warn(reconnect_.refused || reconnect_.unavailable ? "transcription-unavailable"
                                                                  : "transcription-gap");
            }
            // 4-6.
            if (socket_) connection_watch(now);
            if (socket_ && !flush(*socket_, *pipeline_, kFlushBudget))
                drop("send failed", Clock::now());
            if (socket_ && pipeline_->queue.empty() && !pipeline_->ledger.outstanding()) {
                pipeline_->queue.outage = false;
                if (!reconnect_.refused) reconnect_.unavailable = false;
            }
        }
        first = false;
        // 7. Stop.
        if (link_.stop->load()) {
            stop_sequence();
            return;
        }
        now = Clock::now();
        // 8. Reconnect.
        if (!socket_ && now >= next_reconnect_) reconnect(now);
        // 9. Housekeeping.
        watch_inputs(Clock::now());
    }
}

void Loop::tick(Instant now) {
    auto& p = *pipeline_;
    const bool is_paused = paused();
    if (is_paused) {
        p.tally.paused_ms += 120;
        p.tally.call_zero_since.reset();
    }
    auto since = now - link_.started;
    std::uint64_t ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    pauses_.note(is_paused, ms);
    auto report = capture_live::advance(sink_, mic_src_->buffer, call_src_->buffer, p, call_louder_,
                                        link_.started, now);
    if (report.call_recovered) warn("system-audio-recovered");
    if (!is_paused && mic_) {
        p.tally.mic_open_ms += 120;
        if (mic_rate_ >= 1 && mic_rate_ <= 24'000) p.tally.mic_low_rate_ms += 120;
    }
}

void Loop::on_message(const ws::Message& m, Instant now) {
    auto& p = *pipeline_;
    switch (m.kind) {
        case ws::Message::Kind::Text: {
            const std::size_t awaiting_before = p.ledger.awaiting.size();
            const std::uint64_t failed_before = p.ledger.failed;
            auto outcome = capture_live::handle_event(m.text, sink_, *link_.transcript,
                                                      call_louder_, link_.started, now, p.ledger);
            if (outcome == capture_live::EventOutcome::Refusal) {
                reconnect_.refused = true;
                reconnect_.unavailable = true;
                drop("account refused", now);
            } else if (outcome == capture_live::EventOutcome::Completed && reconnect_.refused) {
                reconnect_.refused = false;
                reconnect_.attempts = 0;
                log("[capture] transcription is available again");
                capture::emit_state(sink_, "live", "");
            }
            if (p.ledger.awaiting.size() < awaiting_before) p.queue.oldest_unanswered_commit = now;
            if (p.ledger.awaiting.empty()) p.queue.oldest_unanswered_commit.reset();
            if (p.ledger.failed > failed_before && !failed_warned_) {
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

void Loop::connection_watch(Instant now) {
    auto& q = pipeline_->queue;
    const bool stuck =
        q.oldest_unanswered_commit && whole_seconds(now - *q.oldest_unanswered_commit) >= 15;
    const bool due = whole_seconds(now - last_keepalive_) >= 15;
    bool keepalive_failed = false;
    if (due && !stuck) {
        last_keepalive_ = now;
        keepalive_failed = !socket_->ping(3s);
    }
    if (stuck) {
        drop("no reply to a commit", Clock::now());
    } else if (keepalive_failed) {
        drop("keepalive failed", Clock::now());
    }
}

void Loop::reconnect(Instant now) {
    if (reconnect_.attempts >= 8 && !offline_shown_ && !reconnect_.refused) {
        offline_shown_ = true;
        capture::emit_state(sink_, "offline", capture::kOfflineMessage);
    }
    {
        std::optional<capture::SessionConfig> fresh;
        {
            std::lock_guard lock(link_.parked->mutex);
            fresh = std::move(link_.parked->value);
            link_.parked->value.reset();
        }
        if (fresh) link_.config = std::move(link_.config).refreshed_with(std::move(*fresh));
    }
    auto conn = env_.connect(io_, link_.config, Clock::now() + 4s);
    now = Clock::now();
    if (conn) {
        log("[capture] transcription WS reconnected after " + std::to_string(reconnect_.attempts) +
            " attempt(s)");
        socket_ = std::move(*conn);
        pipeline_->tally.reconnects += 1;
        connected_at_ = now;
        last_keepalive_ = now;
        pipeline_->queue.oldest_unanswered_commit.reset();
        offline_shown_ = false;
        if (!reconnect_.refused) capture::emit_state(sink_, "live", "");
        return;
    }
    if (conn.error().timed_out) {
        log("[capture] reconnect timed out");
    } else {
        log("[capture] reconnect failed: " + conn.error().text);
    }
    if (reconnect_.attempts != UINT32_MAX) reconnect_.attempts += 1;
    next_reconnect_ = now + capture_live::backoff(reconnect_.attempts, reconnect_.refused);
    sink_.emit("capture-session-needed", nullptr);
}

void Loop::watch_inputs(Instant now) {
    auto& p = *pipeline_;
    auto& rec = *recovery_;
    const bool is_paused = paused();
    // 1. The sixty-second call check.
    if (!system_audio_checked_ && whole_seconds(now - link_.started) >= 60) {
        system_audio_checked_ = true;
        if (meeting_ &&
            (!call_ || (mic_src_->samples.load() > 0 && call_src_->samples.load() == 0))) {
            call_silent_warn();
        }
    }
    // 2. Microphone silence.
    if (!rec.warned && !is_paused && p.tally.mic_zero_since &&
        whole_seconds(now - *p.tally.mic_zero_since) >= 5) {
        mic_warn();
    }
    // 3. Call silence.
    if (!is_paused && p.tally.call_zero_since &&
        whole_seconds(now - *p.tally.call_zero_since) >= 120) {
        const std::uint64_t heard = p.tally.system_heard_ms > p.call_watch.mark_ms
                                        ? p.tally.system_heard_ms - p.call_watch.mark_ms
                                        : 0;
        if (meeting_ && heard <= 2999 && !p.call_watch.silent_warned &&
            !p.call_watch.digital_warned) {
            p.call_watch.digital_warned = true;
            p.call_watch.warnings += 1;
            call_warning_sent_ = true;
            warn("system-audio-digital-silence");
        }
    }
    // 4. Microphone recovery.
    const bool mic_error = mic_src_->error.exchange(false);
    MicStep step = rec.tick(now, mic_.has_value(), mic_src_->samples.load(), mic_error, is_paused);
    if (step.kind != MicStep::Kind::Keep) {
        if (mic_) {
            if (mic_->stream) (void)mic_->stream->pause();
            mic_.reset();
        }
        if (step.kind == MicStep::Kind::Reopen || step.kind == MicStep::Kind::Retry) {
            if (auto m = open_mic(env_.hosts, link_.sink, mic_src_, link_.paused)) {
                log("[capture] mic reopened on the current input (" + step.text() + ", rate " +
                    std::to_string(m->rate) + ")");
                std::uint32_t rate = m->rate;
                mic_ = std::move(*m);
                adopt_mic(sink_, p, mic_rate_, rate);
            } else if (step.kind == MicStep::Kind::Reopen) {
                log("[capture] mic couldn't be reopened: " + m.error());
            }
        }
        if (mic_) {
            rec.restarted = true;
            rec.last_samples = mic_src_->samples.load();
            rec.last_progress = now;
            if (step.kind == MicStep::Kind::Reopen && step.stalled && rec.reopens > 1) mic_warn();
        } else {
            rec.next_retry = now + 5s;
            if (step.kind == MicStep::Kind::Reopen || step.kind == MicStep::Kind::GiveUp)
                mic_warn();
        }
    }
    // 5. Output watch.
    if (call_wanted_ && whole_seconds(now - last_output_check_) >= 3) {
        last_output_check_ = now;
        const bool call_error = call_src_->error.exchange(false);
        auto current = current_output_id(env_.hosts);
        const bool changed = current != output_id_;
        if (!(call_error || changed || (!call_ && now >= next_call_retry_))) return;
        if (call_) {
            if (call_->stream) (void)call_->stream->pause();
            call_.reset();
        }
        output_id_ = current;
        if (auto c = open_call_audio(env_.hosts, link_.sink, call_src_, link_.paused)) {
            log("[capture] call audio moved to the current output (rate " +
                std::to_string(c->rate) + ")");
            if (c->rate != call_rate_) {
                call_rate_ = c->rate;
                p.rebuild_call_resampler(call_rate_);
            }
            p.tally.call_zero_since.reset();
            call_ = std::move(*c);
            p.call_watch.mark_ms = p.tally.system_heard_ms;
            p.call_watch.silent_warned = false;
            p.call_watch.digital_warned = false;
        } else {
            next_call_retry_ = now + 15s;
            if (call_error || changed)
                log("[capture] call audio lost with the output change: " + c.error());
            p.call_watch.mark_ms = p.tally.system_heard_ms;
            if (meeting_ && !p.call_watch.silent_warned && !p.call_watch.digital_warned)
                call_silent_warn();
        }
    }
}

void Loop::stop_sequence() {
    auto& p = *pipeline_;
    p.close_trailing();
    const bool socket_at_stop = socket_ != nullptr;
    if (socket_) {
        drain_at_stop(std::move(socket_), p, sink_, *link_.transcript, call_louder_, link_.started,
                      reconnect_, Clock::now() + 10s);
    }
    const bool stranded = p.tail_stranded();
    capture_live::StopWarnings owed;
    owed.failed = p.ledger.failed;
    owed.audio_lost = p.queue.lost_audio;
    owed.tail_stranded = stranded;
    owed.connected_at_stop = socket_at_stop;
    owed.outage_open = p.queue.outage;
    owed.gap_warned = gap_warned_;
    owed.failed_warned = failed_warned_;
    owed.unavailable = reconnect_.refused || reconnect_.unavailable;
    for (const auto& [kind, message] : owed.owed()) capture::emit_warning(sink_, kind, message);

    capture::DiagnosticsInputs in(link_.config);
    in.silence = p.silence_and_bleed();
    in.transcripts = p.ledger.tally;
    in.delta_chars = p.ledger.streamed_total;
    in.failed_segments = p.ledger.failed;
    in.system_device_samples = call_src_->samples.load();
    in.mic_dropped_samples = p.clock.mic_dropped;
    in.system_dropped_samples = p.clock.call_dropped;
    in.backlog_dropped_samples = p.queue.lost_samples;
    in.stranded_tail = stranded;
    in.in_person = !meeting_ && call_wanted_ && p.tally.system_heard_ms < 3000;
    capture::CaptureDiagnostics d = p.tally.diagnostics(in);
    d.split_on_speakers = 0;
    d.mic_rebuilds = recovery_->reopens_total;
    d.mic_warned = recovery_->warned_reported ? 1 : 0;
    d.system_warned = call_warning_sent_ ? 1 : 0;
    d.call_side_warnings = p.call_watch.warnings + p.call_watch.recovered_total;
    d.call_side_warned_then_heard = p.call_watch.recovered_total;
    {
        std::lock_guard lock(link_.transcript->mutex);
        d.paused_in_speech_seconds = pauses_.paused_in_speech_seconds(link_.transcript->lines);
    }
    {
        std::lock_guard lock(link_.diagnostics->mutex);
        link_.diagnostics->value = std::move(d);
    }
    sink_.emit("capture-level", capture::f32_json(0.0f));
    log("[capture] session ended \u2014 mic_samples=" + std::to_string(mic_src_->samples.load()) +
        ", sys_samples=" + std::to_string(call_src_->samples.load()) +
        ", sys_armed=" + tf(call_.has_value()) +
        ", clock_dropped=" + std::to_string(p.clock.mic_dropped + p.clock.call_dropped) +
        ", backlog_dropped=" + tf(p.queue.lost_audio) +
        ", socket_down_at_stop=" + tf(!socket_at_stop) + ", outage_backlog=" + tf(p.queue.outage) +
        ", tail_stranded=" + tf(stranded) + ", failed_segments=" + std::to_string(p.ledger.failed) +
        ", account_refused=" + tf(reconnect_.refused || reconnect_.unavailable));
    teardown(mic_, call_);
}

}  // namespace

void run_stream(boost::asio::io_context& io, SessionLink link, const Environment& env) {
    Loop loop(io, std::move(link), env);
    loop.run();
}

}  // namespace tolm::capture_desktop
