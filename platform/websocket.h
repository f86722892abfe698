#pragma once
// The transcription socket's WebSocket client: Boost.Beast over an Asio
// io_context that the caller owns and runs on its own thread. Every
// operation runs that io_context until it completes or its time bound
// passes, so a single thread drives the socket, its timers and the caller's
// loop without locks.
//
// Error texts never carry a header value or anything the peer sent: the
// causes are fixed texts of this file or the system's own error names.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::platform::websocket {

using Clock = std::chrono::steady_clock;

struct Url {
    bool secure = true;
    std::string host;    // without brackets for IPv6 literals
    std::string port;    // given or the scheme's default
    std::string target;  // path and query, at least "/"
    std::string host_header;
};

// Parses an absolute ws/wss URL. The meeting audio and the session secret
// never travel in the clear: `ws` is accepted for a loopback host only.
// The error is the cause text (the caller adds its own prefix).
std::expected<Url, std::string> parse_url(std::string_view url);

// True when a loopback name or address: "localhost", 127.0.0.0/8, ::1.
bool is_loopback_host(std::string_view host);

// A header value must hold no control byte but the tab. The cause text
// never repeats the value.
std::expected<void, std::string> check_header_value(std::string_view value);

struct Message {
    enum class Kind { Text, Binary, Closed, Error };
    Kind kind = Kind::Text;
    std::string text;  // the payload of a text message, or the cause of an error
};

class Connection {
  public:
    virtual ~Connection() = default;

    // Sends one text frame; false when it fails or is not flushed within
    // `bound`. After a failure the connection is unusable.
    virtual bool send_text(std::string_view payload, std::chrono::milliseconds bound) = 0;

    // Sends a ping with an empty payload, bounded like `send_text`.
    virtual bool ping(std::chrono::milliseconds bound) = 0;

    // Sends a close frame without a status code and waits at most `bound`
    // for the peer's answer. Errors are ignored.
    virtual void close(std::chrono::milliseconds bound) = 0;

    // The next message, waiting at most until `deadline`; nothing when the
    // deadline came first. After a Closed or Error message, every further
    // call gives the same message at once.
    virtual std::optional<Message> next(Clock::time_point deadline) = 0;
};

struct ConnectError {
    bool timed_out = false;
    std::string cause;  // empty when timed out
};

// Opens a connection: resolve, TCP, TLS for wss (system roots, the host as
// server name and checked name), then the WebSocket handshake with the
// header `sec-websocket-protocol: <subprotocols>` and nothing beyond the
// standard client headers. Gives up at `deadline`, closing what it opened.
std::expected<std::unique_ptr<Connection>, ConnectError> connect(boost::asio::io_context& io,
                                                                 const Url& url,
                                                                 std::string_view subprotocols,
                                                                 Clock::time_point deadline);

}  // namespace tolm::platform::websocket
