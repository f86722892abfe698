// This platform's capture engine: one recording at a time, each on a
// session thread of its own running the session loop on its own io_context.
#include <pthread.h>

#include <thread>

#include "capture/capture_desktop.h"

namespace tolm::capture_desktop {

using capture::CaptureResult;
using capture::Clock;
using capture::Instant;
using capture::SessionConfig;

// What the engine keeps of one recording. The flags, transcript and diagnostics are shared
// pointers because the thread holds its own copies through SessionLink, so a thread detached by a
// timed-out start can outlive this struct. The thread must be joined or detached before the struct
// goes, since destroying a joinable std::thread terminates the process.
struct DesktopCaptureEngine::StreamSession {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> input_opened = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<capture::DiagnosticsSlot> diagnostics =
        std::make_shared<capture::DiagnosticsSlot>();
    std::shared_ptr<capture::TranscriptList> transcript =
        std::make_shared<capture::TranscriptList>();
    // Set when the thread ended with a failure it could not handle.
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CaptureEventSink> sink;
    Instant started;
};

namespace {

// The session thread's body. Every failure is caught here: a recording that
// goes wrong ends its own thread, never the process.
void session_thread(SessionLink link, Environment env, std::shared_ptr<std::atomic<bool>> failed) {
    // Named, so a profile or `top -H` can tell the recording's own work
    // from the rest of the process.
    pthread_setname_np(pthread_self(), "capture");
    // Copied before `link` is moved into run_stream, so the reply can still be answered and closed
    // afterwards.
    auto reply = link.reply;
    auto sink = link.sink;
    try {
        std::optional<boost::asio::io_context> io;
        try {
            io.emplace(1);
        } catch (const std::exception& e) {
            sink->log(std::string("[capture] the async runtime could not be built: ") + e.what());
            reply->send(std::unexpected(std::string("Couldn't start the transcription runtime.")));
            reply->close();
            return;
        }
        run_stream(*io, std::move(link), env);
    } catch (...) {
        // stop() reads this after joining and then returns the transcript held so far, ahead of
        // its check for opened inputs.
        failed->store(true);
        reply->send(std::unexpected(std::string("Couldn't start transcription.")));
    }
    // Reached after a normal end too: a loop that ended without answering shows up in start() as
    // closed rather than still connecting.
    reply->close();
}

}  // namespace

DesktopCaptureEngine::DesktopCaptureEngine(Environment env)
    : env_(std::move(env)),
      paused_(std::make_shared<std::atomic<bool>>(false)),
      parked_(std::make_shared<ParkedSession>()),
      recording_(std::make_shared<std::atomic<bool>>(false)) {}

// Ends a running recording and waits for its stop sequence; the transcript is not handed to
// anyone. The lock is held through the join.
DesktopCaptureEngine::~DesktopCaptureEngine() {
    std::lock_guard lock(session_mutex_);
    if (session_) {
        session_->stop->store(true);
        if (session_->thread.joinable()) session_->thread.join();
    }
}

std::expected<void, std::string> DesktopCaptureEngine::start(std::shared_ptr<CaptureEventSink> app,
                                                             SessionConfig config) const {
    if (recording_->load()) return std::unexpected(std::string("already recording"));
    if (config.lacks_session()) {
        return std::unexpected(
            std::string("no transcription session \u2014 could not start recording"));
    }
    // The pause flag and the parked session belong to the engine, not to one recording, so
    // leftovers from the last one are cleared before the new thread can read them.
    paused_->store(false);
    {
        std::lock_guard lock(parked_->mutex);
        parked_->value.reset();
    }
    auto session = std::make_unique<StreamSession>();
    session->sink = app;
    auto reply = std::make_shared<StartReply>();
    // Settles the race between the timeout below and the loop's connection: whichever first moves
    // it off kPending wins.
    auto handshake = std::make_shared<std::atomic<std::uint8_t>>(kPending);
    session->started = Clock::now();

    // Filled by position, so the order must follow SessionLink. `stop`, `paused` and
    // `input_opened` have the same type, and swapping them would still compile.
    SessionLink link{app,
                     std::move(config),
                     parked_,
                     session->stop,
                     paused_,
                     session->transcript,
                     session->input_opened,
                     reply,
                     session->started,
                     handshake,
                     session->diagnostics};
    try {
        session->thread = std::thread(session_thread, std::move(link), env_, session->failed);
    } catch (const std::system_error&) {
        app->log("[capture] the session thread could not be created");
        return std::unexpected(std::string("Couldn't start transcription."));
    }

    // Finishes a start whose loop has answered or ended. Only success moves the session into the
    // slot; otherwise the thread is joined before `session` is destroyed.
    auto handle = [&](std::optional<std::expected<void, std::string>> answer)
        -> std::expected<void, std::string> {
        if (answer && *answer) {
            std::lock_guard lock(session_mutex_);
            if (session_ && session_->thread.joinable()) {
                // A stale recording still in the slot: end it before taking its place.
                session_->stop->store(true);
                session_->thread.join();
            }
            session_ = std::move(session);
            recording_->store(true);
            return {};
        }
        session->thread.join();
        if (answer) return std::unexpected(answer->error());
        return std::unexpected(std::string("Couldn't start transcription."));
    };

    // The loop's own 10 s connection bound begins after the inputs are open, so the default 12 s
    // leaves about 2 s for opening them.
    auto answer = reply->wait_until(Clock::now() + start_wait_);
    if (answer) return handle(std::move(answer));
    if (reply->closed()) return handle(std::nullopt);
    std::uint8_t expected = kPending;
    // Winning here makes the loop's own exchange fail, and it then closes its socket and streams
    // by itself, which is why the thread can be detached.
    if (handshake->compare_exchange_strong(expected, kAbandoned)) {
        session->stop->store(true);
        session->thread.detach();
        return std::unexpected(
            std::string("Couldn't start transcription \u2014 connection timed out."));
    }
    // The loop took the handshake first, so its answer is already on the way.
    return handle(reply->wait());
}

std::expected<CaptureResult, std::string> DesktopCaptureEngine::stop() const {
    std::unique_ptr<StreamSession> session;
    {
        std::lock_guard lock(session_mutex_);
        if (!session_) return std::unexpected(std::string("not recording"));
        // Taken out under the lock but joined outside it; a second stop() finds the slot empty.
        session = std::move(session_);
    }
    recording_->store(false);
    // Measured before the join, so the drain is not counted. Pauses are included and fractions are
    // cut: 59.9 s gives 59.
    const auto elapsed = Clock::now() - session->started;
    const auto duration = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    session->stop->store(true);
    if (session->thread.joinable()) session->thread.join();

    std::vector<capture::Utterance> lines;
    {
        std::lock_guard lock(session->transcript->mutex);
        lines = session->transcript->lines;
    }
    if (session->failed->load()) {
        // The loop failed mid-take: hand back what the transcript holds so
        // the page keeps it; it stays unsaved until the page saves it.
        session->sink->log(
            "[capture] the capture thread failed \u2014 returning the transcript it holds");
        return capture_live::finish_capture(std::move(lines), *session->diagnostics, duration);
    }
    if (!session->input_opened->load()) return std::unexpected(std::string(kNoAudio));
    return capture_live::finish_capture(std::move(lines), *session->diagnostics, duration);
}

// Only sets the flag that the loop and the input streams share; the session thread keeps running.
std::expected<void, std::string> DesktopCaptureEngine::pause() const {
    paused_->store(true);
    return {};
}

std::expected<void, std::string> DesktopCaptureEngine::resume() const {
    paused_->store(false);
    return {};
}

std::expected<void, std::string> DesktopCaptureEngine::refresh_session(SessionConfig config) const {
    if (config.lacks_session()) return std::unexpected(std::string("empty transcription session"));
    std::lock_guard lock(parked_->mutex);
    // Replaces a session not yet claimed. The loop takes it at its next reconnection; a live
    // connection is left alone.
    parked_->value = std::move(config);
    return {};
}

}  // namespace tolm::capture_desktop
