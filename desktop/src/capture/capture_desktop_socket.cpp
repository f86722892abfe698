// The transcription socket of a recording: opening it with the session's
// secret, sending the queue, and the orderly end at the stop.
#include <openssl/evp.h>

#include "capture/capture_desktop.h"
#include "capture/capture_stream.h"

namespace tolm::capture_desktop {

namespace ws = platform::websocket;
using capture::Clock;
using capture::Instant;
using namespace std::chrono_literals;

// Every failure comes back as a ConnectFailure; its first field is true only when the connect ran
// past `deadline`, and that case carries no text.
std::expected<Socket, ConnectFailure> connect_ws(boost::asio::io_context& io,
                                                 const capture::SessionConfig& config,
                                                 Instant deadline) {
    auto url = ws::parse_url(config.ws_url);
    if (!url) return std::unexpected(ConnectFailure{false, "bad ws url: " + url.error()});
    // The secret travels as the second entry of the subprotocol list, so the joined text has to
    // pass the header check before it goes into the handshake.
    std::string list = std::string(kSubprotocol) + ", " + std::string(kSecretPrefix) + config.value;
    if (auto ok = ws::check_header_value(list); !ok) {
        return std::unexpected(ConnectFailure{false, "bad subprotocol: " + ok.error()});
    }
    auto conn = ws::connect(io, *url, list, deadline);
    if (!conn) {
        if (conn.error().timed_out) return std::unexpected(ConnectFailure{true, {}});
        return std::unexpected(ConnectFailure{false, "connect: " + conn.error().cause});
    }
    return std::move(*conn);
}

void append_frame_into(std::span<const float> samples, std::string& out) {
    // The 16-bit samples on their way to base64; per thread, so a frame
    // reuses the last one's memory.
    thread_local std::vector<std::uint8_t> pcm;
    // Two bytes per sample, sized before the conversion because pcm16_into writes through a bare
    // pointer.
    pcm.resize(samples.size() * 2);
    capture_stream::pcm16_into(samples, pcm.data());
    constexpr std::string_view head = R"({"audio":")";
    out.assign(head);
    // Base64 turns each started group of 3 bytes into 4 characters, and the extra 1 is for the NUL
    // that EVP_EncodeBlock appends. 480 samples give 960 bytes, so 1280 characters and 1281 bytes
    // of room.
    out.resize(head.size() + 4 * ((pcm.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head.size()), pcm.data(),
                            static_cast<int>(pcm.size()));
    // The returned count leaves out the NUL, so this cuts it off before the JSON is closed.
    out.resize(head.size() + static_cast<std::size_t>(n));
    out += R"(","type":"input_audio_buffer.append"})";
}

std::string append_frame(std::span<const float> samples) {
    std::string out;
    append_frame_into(samples, out);
    return out;
}

namespace {

// The frame for an item; an audio frame is built in `buffer`.
std::string_view frame_of(const capture_live::Outgoing& item, std::string& buffer) {
    // For audio the returned view points into `buffer` and lasts only until the next frame is
    // built there; the other two point at literals.
    if (auto* a = std::get_if<capture_live::AudioItem>(&item)) {
        append_frame_into(a->samples, buffer);
        return buffer;
    }
    if (std::holds_alternative<capture_live::CommitItem>(item))
        return R"({"type":"input_audio_buffer.commit"})";
    return R"({"type":"input_audio_buffer.clear"})";
}

// Sends from the front of the queue until nothing more fits the budget (true), or until a send
// fails or the deadline passes (false). An item leaves the queue only after its send succeeded, so
// a failed one is still at the front for the next connection.
bool flush_until(ws::Connection& socket, capture_live::Pipeline& p, std::uint64_t budget,
                 std::optional<Instant> deadline) {
    std::uint64_t remaining = budget;
    for (;;) {
        const capture_live::Outgoing* item = p.next_to_send(remaining);
        if (!item) return true;
        auto bound = std::chrono::milliseconds(3000);
        if (deadline) {
            // Truncated to whole milliseconds, so less than 1 ms left counts as expired. With 1200
            // ms left the send below may take 1200 ms rather than 3000.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left <= 0ms) return false;
            bound = std::min(bound, left);
        }
        thread_local std::string buffer;
        if (!socket.send_text(frame_of(*item, buffer), bound)) return false;
        auto retired = p.retire_sent(Clock::now());
        if (!retired.retired) return true;
        // Commits and clears report 0 samples and cost no budget. A 48,000-sample item leaves
        // 12,000 of a budget of 60,000, and the subtraction stops at zero instead of wrapping.
        remaining = remaining > retired.samples ? remaining - retired.samples : 0;
    }
}

}  // namespace

// Without a deadline each send still has its own 3 s bound, but the flush as a whole has none.
bool flush(ws::Connection& socket, capture_live::Pipeline& pipeline, std::uint64_t budget) {
    return flush_until(socket, pipeline, budget, std::nullopt);
}

void drain_at_stop(Socket socket, capture_live::Pipeline& p, CaptureEventSink& sink,
                   capture::TranscriptList& transcript, const std::atomic<bool>& call_louder,
                   Instant started, capture_live::ReconnectState& reconnect, Instant deadline) {
    // A failed flush is only logged: commits sent earlier may still be answered, so the reading
    // below goes ahead.
    if (!flush_until(*socket, p, UINT64_MAX, deadline)) {
        sink.log("[capture] stop: the final flush failed \u2014 the tail may be lost");
    }
    // The 8 s count from the end of the flush and are cut short by the caller's deadline.
    const Instant wait_end = std::min(Clock::now() + 8s, deadline);
    // handle_event books each answer in the ledger, which is what ends this loop early; a missing
    // or non-text message, or a refusal, ends it too.
    while (p.ledger().outstanding()) {
        auto m = socket->next(wait_end);
        if (!m || m->kind != ws::Message::Kind::Text) break;
        auto outcome = capture_live::handle_event(m->text, sink, transcript, call_louder, started,
                                                  Clock::now(), p.ledger());
        if (reconnect.apply(outcome) == capture_live::ReconnectState::Change::Refused) break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The clamp turns a deadline already passed into a zero wait and keeps the close to 1 s at
    // most.
    socket->close(std::clamp(left, 0ms, 1000ms));
}

// ---------------------------------------------------------------------------

void StartReply::send(std::expected<void, std::string> answer) {
    {
        std::lock_guard lock(mutex_);
        // The first answer stands; later ones, and those sent after close, are dropped.
        if (answer_ || closed_) return;
        answer_ = std::move(answer);
    }
    cv_.notify_all();
}

void StartReply::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::optional<std::expected<void, std::string>> StartReply::wait_until(Instant deadline) {
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wake-ups and an answer that came before the wait began.
    cv_.wait_until(lock, deadline, [&] { return answer_.has_value() || closed_; });
    // Empty after a timeout or a close without an answer; an answer sent before the close is still
    // returned. It is copied, so a second wait sees it as well.
    return answer_;
}

std::optional<std::expected<void, std::string>> StartReply::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return answer_.has_value() || closed_; });
    return answer_;
}

bool StartReply::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tolm::capture_desktop
