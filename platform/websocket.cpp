/*
 * Opens WebSocket client connections with Boost.Beast and turns its asynchronous calls into
 * blocking ones with a time limit. A URL is checked and split first; connect then resolves, dials
 * and, for a secure URL, does the TLS handshake, after which finish does the WebSocket handshake
 * and starts the read loop. Apart from reads, a started operation records its result in a shared
 * flag, and run_until runs the caller's io_context until that flag is set. Received messages queue
 * up whenever the context runs, even during a send, and next hands them out. Nothing is locked, so
 * one thread must do all of this.
 */
#include "platform/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <functional>

namespace tolm::platform::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char above 0x7f can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A short cause for a failed network step. Only system error names and
// fixed texts: a library message is never passed through, since some carry
// what the peer sent.
std::string describe(const error_code& ec, std::string_view step) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return std::string(step) + ": " + ec.message();
    }
    // Resolver errors have categories of their own, so the system branch above does not catch
    // them. Any resolver error other than these two ends in the last line as "resolve: failed".
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) {
        return std::string(step) + ": host not found";
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
        return std::string(step) + ": the connection was closed";
    }
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == asio::ssl::error::get_stream_category()) {
        return std::string(step) + ": TLS failure";
    }
    return std::string(step) + ": failed";
}

// Runs `io` until `done` holds or `deadline` passes; false on the deadline.
bool run_until(asio::io_context& io, const std::function<bool()>& done,
               Clock::time_point deadline) {
    // `done` is tested before the clock, so an operation that completes in the last handler still
    // counts as a success. With a deadline already past, no handler runs at all.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        // An io_context that ran out of work stays stopped and would return 0 at once from every
        // later run, so it has to be restarted first.
        if (io.stopped()) io.restart();
        // Zero means either that the deadline came or that no work is left; only the second leaves
        // the context stopped. After a plain timeout the loop goes round once more and returns at
        // the clock test.
        if (io.run_one_until(deadline) == 0 && !done() && io.stopped()) {
            // Nothing left that could make `done` true.
            return false;
        }
    }
    return true;
}

// One connection over a plain or a TLS stream. It must be owned by a shared_ptr, because the
// pending read holds a reference to it. That read also means the destructor cannot run on its own:
// shut has to close the socket, and the context has to drop the aborted handler, before the object
// goes.
template <class Stream>
class Impl final : public Connection, public std::enable_shared_from_this<Impl<Stream>> {
  public:
    // The io_context is passed twice by the callers: the first is kept for run_until, the second
    // goes with the remaining arguments to the stream's constructor.
    template <class... Args>
    Impl(asio::io_context& io, Args&&... args) : io_(io), ws_(std::forward<Args>(args)...) {}

    ~Impl() override { shut(); }

    ws::stream<Stream>& ws() { return ws_; }

    // At most one read is outstanding: finish starts the first and on_read starts the next. Beast
    // answers pings and close frames only while a read is in progress, so this loop must keep
    // going even when the caller expects no message.
    void start_reading() {
        auto self = this->shared_from_this();
        ws_.async_read(buffer_, [self](const error_code& ec, std::size_t) { self->on_read(ec); });
    }

    bool send_text(std::string_view payload, std::chrono::milliseconds bound) override {
        if (broken_) return false;
        // asio::buffer does not copy, so the bytes have to live in a member until the write
        // handler has run, which can be after this call has given up.
        out_.assign(payload);
        ws_.text(true);
        return wait_write(bound, [this](auto done) { ws_.async_write(asio::buffer(out_), done); });
    }

    bool ping(std::chrono::milliseconds bound) override {
        if (broken_) return false;
        // Completion means that the ping frame was written, not that a pong came back. As with a
        // send, a late or failed ping closes the connection.
        return wait_write(bound, [this](auto done) { ws_.async_ping({}, done); });
    }

    void close(std::chrono::milliseconds bound) override {
        // With the socket closed or the read side ended there is no peer left to wait for, so the
        // close handshake is skipped.
        if (broken_ || ended_) {
            shut();
            return;
        }
        // The flag is shared because the handler may run after this function has returned on its
        // time limit; a captured local would be gone by then.
        auto state = std::make_shared<bool>(false);
        ws_.async_close(ws::close_reason{}, [state](const error_code&) { *state = true; });
        run_until(
            io_, [&] { return *state; }, Clock::now() + bound);
        shut();
    }

    std::optional<Message> next(Clock::time_point deadline) override {
        // The context runs only when nothing is queued, so a waiting message is returned at once,
        // even with a deadline in the past.
        if (inbox_.empty() && !ended_)
            run_until(
                io_, [&] { return !inbox_.empty() || ended_; }, deadline);
        // Queued messages go before the end. If two texts and a close arrive together, the calls
        // give text, text, Closed, and then Closed again each time.
        if (!inbox_.empty()) {
            Message m = std::move(inbox_.front());
            inbox_.pop_front();
            return m;
        }
        if (ended_) return end_;
        return std::nullopt;
    }

    // Drops the TCP connection without a close frame or a TLS shutdown, and never waits. Closing
    // cancels the pending operations, whose handlers run the next time the context does. Repeated
    // calls are harmless, since the socket is touched only while open.
    void shut() {
        broken_ = true;
        error_code ignored;
        auto& sock = beast::get_lowest_layer(ws_).socket();
        if (sock.is_open()) {
            sock.shutdown(tcp::socket::shutdown_both, ignored);
            sock.close(ignored);
        }
    }

  private:
    void on_read(const error_code& ec) {
        if (ec) {
            ended_ = true;
            // operation_aborted is in this list because shut causes it: a connection closed from
            // this side ends as Closed and not as an Error.
            if (ec == ws::error::closed || ec == asio::error::eof ||
                ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
                ec == beast::http::error::end_of_stream) {
                end_ = Message{Message::Kind::Closed, {}};
            } else {
                end_ = Message{Message::Kind::Error, describe(ec, "read")};
            }
            return;
        }
        Message m;
        m.kind = ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary;
        // A binary message is queued with its kind only; its payload is discarded with the buffer.
        if (m.kind == Message::Kind::Text) m.text = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so without this the next message would begin with the
        // bytes of this one.
        buffer_.consume(buffer_.size());
        inbox_.push_back(std::move(m));
        start_reading();
    }

    // Starts one write through `start`, which receives the handler to pass on, and waits for it.
    // The handler takes any further arguments, since a write reports a byte count and a ping does
    // not. A late write and a failed one end alike: the socket is closed, because part of a frame
    // may already be on the wire.
    template <class Start>
    bool wait_write(std::chrono::milliseconds bound, Start start) {
        auto state = std::make_shared<std::pair<bool, error_code>>(false, error_code{});
        start([state](const error_code& ec, auto&&...) {
            state->first = true;
            state->second = ec;
        });
        bool finished = run_until(
            io_, [&] { return state->first; }, Clock::now() + bound);
        if (!finished || state->second) {
            shut();
            // Let the cancelled operation finish before `out_` can change.
            run_until(
                io_, [&] { return state->first; }, Clock::now() + std::chrono::milliseconds(500));
            return false;
        }
        return true;
    }

    // Belongs to the caller and must outlive this object, which runs it in each waiting call.
    asio::io_context& io_;
    ws::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    std::string out_;
    std::deque<Message> inbox_;
    // The read side is over and `end_` holds the final message. Set in on_read only.
    bool ended_ = false;
    // The socket was closed from this side, so sends fail at once. Set in shut only.
    bool broken_ = false;
    Message end_;
};

// Handles that keep a shared implementation alive while Asio still holds
// completion handlers for it.
class Handle final : public Connection {
  public:
    explicit Handle(std::shared_ptr<Connection> impl, std::function<void()> shut)
        : impl_(std::move(impl)), shut_(std::move(shut)) {}
    // Releasing `impl_` alone would not end the connection, since the pending read also owns it.
    // Closing the socket makes that read finish and give up its reference.
    ~Handle() override { shut_(); }
    bool send_text(std::string_view p, std::chrono::milliseconds b) override {
        return impl_->send_text(p, b);
    }
    bool ping(std::chrono::milliseconds b) override { return impl_->ping(b); }
    void close(std::chrono::milliseconds b) override { impl_->close(b); }
    std::optional<Message> next(Clock::time_point d) override { return impl_->next(d); }

  private:
    std::shared_ptr<Connection> impl_;
    std::function<void()> shut_;
};

// Has to run before the handshake, because the decorator set here edits the upgrade request. With
// automatic fragmenting off, a message goes out as a single frame.
void configure(auto& stream, std::string subprotocols) {
    stream.auto_fragment(false);
    // A client masks each frame through this buffer and writes it a buffer
    // at a time: room for a recording's 120 ms audio frame (about 7.7 KB)
    // sends it in one write instead of two.
    stream.write_buffer_bytes(16384);
    stream.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    // In the end none of Beast's own timers run: the time limits come from run_until, and pings
    // are sent only when the caller asks for one.
    ws::stream_base::timeout t{};
    t.handshake_timeout = ws::stream_base::none();
    t.idle_timeout = ws::stream_base::none();
    t.keep_alive_pings = false;
    stream.set_option(t);
    stream.set_option(ws::stream_base::decorator([subprotocols](ws::request_type& req) {
        req.erase(http::field::user_agent);
        req.set(http::field::sec_websocket_protocol, subprotocols);
    }));
}

// Last part of connect, shared by plain and TLS streams, which must already be connected. The
// response and the result flag are on the heap because the handshake handler may still be pending
// when the deadline ends the wait.
template <class Stream>
std::expected<std::unique_ptr<Connection>, ConnectError> finish(std::shared_ptr<Impl<Stream>> impl,
                                                                asio::io_context& io,
                                                                const Url& url,
                                                                std::string_view subprotocols,
                                                                Clock::time_point deadline) {
    auto& stream = impl->ws();
    configure(stream, std::string(subprotocols));
    auto res = std::make_shared<ws::response_type>();
    auto state = std::make_shared<std::pair<bool, error_code>>(false, error_code{});
    stream.async_handshake(*res, url.host_header, url.target, [state, res](const error_code& ec) {
        state->first = true;
        state->second = ec;
    });
    if (!run_until(
            io, [&] { return state->first; }, deadline)) {
        impl->shut();
        return std::unexpected(ConnectError{true, {}});
    }
    if (state->second) {
        impl->shut();
        if (res->result_int() != 0 && res->result() != http::status::switching_protocols) {
            return std::unexpected(
                ConnectError{false, "the server refused the WebSocket handshake (HTTP " +
                                        std::to_string(res->result_int()) + ")"});
        }
        return std::unexpected(ConnectError{false, describe(state->second, "handshake")});
    }
    // Only an accepted handshake gets here; before it there are no frames to read.
    impl->start_reading();
    std::shared_ptr<Connection> base = impl;
    return std::make_unique<Handle>(base, [impl] { impl->shut(); });
}

}  // namespace

// Goes by the text alone, with no name lookup: a name other than localhost is refused even if it
// would resolve to 127.0.0.1. An IPv6 address must come without its brackets, or it does not parse
// and counts as not loopback.
bool is_loopback_host(std::string_view host) {
    std::string h = lower(host);
    if (h == "localhost" || h == "localhost.") return true;
    error_code ec;
    auto addr = asio::ip::make_address(h, ec);
    return !ec && addr.is_loopback();
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    // The host and the target end up in the HTTP request, so a line break must not get through.
    // Bytes are read as unsigned, or those above 0x7f would be negative and count as blanks; as it
    // is, they pass.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return std::unexpected("the URL holds a blank or a control character");
    }
    Url url;
    std::size_t colon = text.find("://");
    if (colon == std::string_view::npos) return std::unexpected("not an absolute URL");
    std::string scheme = lower(text.substr(0, colon));
    if (scheme == "wss") {
        url.secure = true;
    } else if (scheme == "ws") {
        url.secure = false;
    } else {
        return std::unexpected("the scheme must be wss");
    }
    std::string_view rest = text.substr(colon + 3);
    // The authority ends at the first of these characters, so a '#' anywhere after it lies in
    // `tail`, and an '@' in the path is not taken for credentials.
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (tail.find('#') != std::string_view::npos)
        return std::unexpected("a WebSocket URL has no fragment");
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected("the URL carries credentials");

    std::string_view host, port;
    // For "[::1]:8080" the bracket closes at index 4, so the host is "::1", `after` is ":8080" and
    // the port is "8080". Only a colon may follow the bracket.
    if (authority.starts_with("[")) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(":")) return std::unexpected("invalid port");
            port = after.substr(1);
        }
    } else {
        std::size_t c = authority.rfind(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (host.empty()) return std::unexpected("empty host");
    // The second test catches a colon with no digits after it, as in "host:", which would
    // otherwise pass as a missing port.
    if (!port.empty() || authority.ends_with(":")) {
        // The length is tested before std::stoi, so the largest number it sees is 99999 and it
        // cannot overflow.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
            return std::unexpected("invalid port");
        }
    }
    url.host = std::string(host);
    if (!url.secure && !is_loopback_host(url.host)) {
        return std::unexpected("plain ws is only allowed for a loopback host; use wss");
    }
    url.port = port.empty() ? (url.secure ? "443" : "80") : std::string(port);
    // The request line needs a path: no tail gives "/", and "?x=1" becomes "/?x=1".
    url.target =
        tail.empty() ? "/" : (tail.starts_with("?") ? "/" + std::string(tail) : std::string(tail));
    std::string bracketed =
        url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    // The port appears only if the URL named one, so a default port is left out of the header. An
    // IPv6 host gets back the brackets that `url.host` lacks.
    url.host_header = port.empty() ? bracketed : bracketed + ":" + url.port;
    return url;
}

std::expected<void, std::string> check_header_value(std::string_view value) {
    for (unsigned char c : value) {
        // The tab, 0x09, falls between the two ranges and passes. CR and LF lie in the second, so
        // a value cannot end its own header line.
        if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) {
            return std::unexpected("the value holds a control character");
        }
    }
    return {};
}

// The deadline is one point in time for all steps together: with ten seconds given and three spent
// on resolving, seven are left for TCP, TLS and the WebSocket handshake.
std::expected<std::unique_ptr<Connection>, ConnectError> connect(asio::io_context& io,
                                                                 const Url& url,
                                                                 std::string_view subprotocols,
                                                                 Clock::time_point deadline) {
    // Resolve.
    tcp::resolver resolver(io);
    auto resolved = std::make_shared<std::tuple<bool, error_code, tcp::resolver::results_type>>();
    resolver.async_resolve(url.host, url.port,
                           [resolved](const error_code& ec, tcp::resolver::results_type r) {
                               *resolved = {true, ec, std::move(r)};
                           });
    if (!run_until(
            io, [&] { return std::get<0>(*resolved); }, deadline)) {
        resolver.cancel();
        return std::unexpected(ConnectError{true, {}});
    }
    if (std::get<1>(*resolved)) {
        return std::unexpected(ConnectError{false, describe(std::get<1>(*resolved), "resolve")});
    }
    const auto& endpoints = std::get<2>(*resolved);

    // Used for both kinds of stream. async_connect tries the resolved addresses in turn, and the
    // deadline covers all of the attempts together.
    auto tcp_connect = [&](tcp::socket& sock) -> std::optional<ConnectError> {
        auto st = std::make_shared<std::pair<bool, error_code>>(false, error_code{});
        asio::async_connect(sock, endpoints, [st](const error_code& ec, const tcp::endpoint&) {
            *st = {true, ec};
        });
        if (!run_until(
                io, [&] { return st->first; }, deadline)) {
            error_code ignored;
            // Closing aborts the connect. The short run after it lets the handler finish while the
            // socket still exists, since the caller destroys its owner on return.
            sock.close(ignored);
            run_until(
                io, [&] { return st->first; }, Clock::now() + std::chrono::milliseconds(200));
            return ConnectError{true, {}};
        }
        if (st->second) return ConnectError{false, describe(st->second, "tcp")};
        error_code ignored;
        // Turns off Nagle's algorithm, so a small frame does not wait for the acknowledgement of
        // earlier data. A failure only costs speed and is ignored.
        sock.set_option(tcp::no_delay(true), ignored);
        return std::nullopt;
    };

    // The rule that plain ws is for loopback hosts is enforced in parse_url, and this branch
    // relies on it.
    if (!url.secure) {
        auto impl = std::make_shared<Impl<beast::tcp_stream>>(io, io);
        if (auto err = tcp_connect(beast::get_lowest_layer(impl->ws()).socket()))
            return std::unexpected(*err);
        return finish(impl, io, url, subprotocols, deadline);
    }

    using Tls = beast::ssl_stream<beast::tcp_stream>;
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->set_default_verify_paths();
    // This checks the certificate chain only. That the certificate belongs to this host is a
    // separate check, set up below, and both must be in place before the handshake.
    ctx->set_verify_mode(asio::ssl::verify_peer);
    auto impl = std::make_shared<Impl<Tls>>(io, io, *ctx);
    // The stream holds its own reference to the OpenSSL context.
    auto& tls = impl->ws().next_layer();
    SSL* ssl = tls.native_handle();
    // A host that does not parse as an address is a name: it is sent as the server name and
    // compared with the certificate's names. An address is compared with the certificate's IP
    // entries and not sent, as server name indication carries no addresses.
    error_code addr_ec;
    (void)asio::ip::make_address(url.host, addr_ec);
    if (addr_ec) {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    }
    if (auto err = tcp_connect(beast::get_lowest_layer(impl->ws()).socket()))
        return std::unexpected(*err);
    auto st = std::make_shared<std::pair<bool, error_code>>(false, error_code{});
    tls.async_handshake(asio::ssl::stream_base::client, [st](const error_code& ec) {
        *st = {true, ec};
    });
    if (!run_until(
            io, [&] { return st->first; }, deadline)) {
        impl->shut();
        run_until(
            io, [&] { return st->first; }, Clock::now() + std::chrono::milliseconds(200));
        return std::unexpected(ConnectError{true, {}});
    }
    if (st->second) {
        impl->shut();
        // Still valid after shut, which closes the socket but leaves the TLS object to `impl`. The
        // text is one of OpenSSL's fixed strings, so nothing from the peer gets into the cause.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            return std::unexpected(
                ConnectError{false, std::string("tls: the server's certificate is not trusted (") +
                                        X509_verify_cert_error_string(verify) + ")"});
        }
        return std::unexpected(ConnectError{false, describe(st->second, "tls")});
    }
    return finish(impl, io, url, subprotocols, deadline);
}

}  // namespace tolm::platform::websocket
