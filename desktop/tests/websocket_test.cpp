/*
 * Exercises the WebSocket client from address parsing to closing. The parsing and header tests
 * need no network; the client tests connect to a fake service on this machine, or to a socket that
 * stays silent. A connection starts from a parsed address, a subprotocol text that carries the
 * secret, and a deadline, and then sends, pings and reads one message at a time. The service's
 * control calls tell what it received and make it drop the connection. Waits are bounded, so a
 * lost message fails a test instead of hanging it.
 */
#include "platform/websocket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_service.h"

using namespace tolm::platform::websocket;
using namespace std::chrono_literals;
using tolm::testing::FakeService;

TEST(WebSocketUrl, ParsesAndRefusesPlainTextOffLoopback) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* target;
    } cases[] = {
        {"wss://api.example.com/v1/realtime?intent=transcription", true, "api.example.com", "443",
         "/v1/realtime?intent=transcription"},
        {"WSS://example.com", true, "example.com", "443", "/"},
        {"wss://example.com:8443?x=1", true, "example.com", "8443", "/?x=1"},
        {"ws://127.0.0.1:9000/a", true, "127.0.0.1", "9000", "/a"},
        {"ws://localhost/a", true, "localhost", "80", "/a"},
        {"ws://[::1]:81/", true, "::1", "81", "/"},
        {"ws://example.com/a", false, "", "", ""},
        {"ws://10.0.0.1/a", false, "", "", ""},
        {"https://example.com/a", false, "", "", ""},
        {"example.com/a", false, "", "", ""},
        {"wss:///a", false, "", "", ""},
        {"wss://example.com:0/", false, "", "", ""},
        {"wss://example.com:99999/", false, "", "", ""},
        {"wss://user:pw@example.com/", false, "", "", ""},
        {"wss://exa mple.com/", false, "", "", ""},
    };
    // The host comes back without the brackets of an IPv6 address, a missing port becomes 443 for
    // wss and 80 for ws, and an empty path becomes "/" even before a query: "?x=1" turns into
    // "/?x=1".
    for (const auto& c : cases) {
        auto u = parse_url(c.url);
        ASSERT_EQ(u.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
    }
    EXPECT_EQ(parse_url("ws://example.com/").error(),
              "plain ws is only allowed for a loopback host; use wss");
}

TEST(WebSocketHeader, RefusesControlBytesWithoutEchoingTheValue) {
    // A tab is the one control character let through; HTTP allows it inside a header value.
    EXPECT_TRUE(check_header_value("realtime, prefix.se\tcret"));
    // The last value needs its length given, because a plain literal would end at the zero byte
    // and arrive as a harmless "a".
    for (std::string bad :
         {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
        auto r = check_header_value(bad);
        ASSERT_FALSE(r);
        // The exact match proves that the message is a fixed text with nothing of the value in it.
        EXPECT_EQ(r.error(), "the value holds a control character");
    }
}

namespace {

// The secret travels as the second entry of the subprotocol list.
std::string proto(const std::string& secret) {
    return "realtime, openai-insecure-api-key." + secret;
}

// Returns the next message that is not binary, so a close comes back too and callers must look at
// the content. Nothing is returned once the time is up.
std::optional<Message> wait_text(Connection& c, std::chrono::milliseconds bound) {
    // The deadline is set once for the whole wait, so a stream of binary messages cannot prolong
    // it.
    auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        auto m = c.next(deadline);
        if (!m) return std::nullopt;
        if (m->kind != Message::Kind::Binary) return m;
    }
    return std::nullopt;
}

}  // namespace

TEST(WebSocketClient, TalksToTheFakeService) {
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    boost::asio::io_context io;
    auto url = parse_url(fake.url());
    ASSERT_TRUE(url);

    // A wrong secret is refused by the server; the cause holds no header.
    auto refused = connect(io, *url, proto("wrong"), Clock::now() + 5s);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().timed_out);
    EXPECT_EQ(refused.error().cause, "the server refused the WebSocket handshake (HTTP 401)");

    auto conn = connect(io, *url, proto("s3cret"), Clock::now() + 5s);
    ASSERT_TRUE(conn) << conn.error().cause;
    // A reference into what conn owns, so conn must outlive each use of c.
    auto& c = **conn;
    // 4,800 samples of silence as PCM16 base64 (all zero bytes: 9,600 bytes -> 12,800 'A's).
    std::string audio(12800, 'A');
    ASSERT_TRUE(
        c.send_text(R"({"audio":")" + audio + R"(","type":"input_audio_buffer.append"})", 3s));
    ASSERT_TRUE(c.send_text(R"({"type":"input_audio_buffer.commit"})", 3s));
    ASSERT_TRUE(c.ping(3s));

    // The three reads rely on the order of the service's answers: the commit notice, a partial
    // text, then the final text.
    auto committed = wait_text(c, 5s);
    ASSERT_TRUE(committed);
    EXPECT_NE(committed->text.find("input_audio_buffer.committed"), std::string::npos);
    auto delta = wait_text(c, 5s);
    ASSERT_TRUE(delta);
    auto done = wait_text(c, 5s);
    ASSERT_TRUE(done);
    // 4,800 samples lasting 0.20 seconds means 24,000 samples a second, so this shows that the
    // audio arrived whole.
    EXPECT_NE(done->text.find("0.20 seconds"), std::string::npos) << done->text;

    auto stats = fake.control("stats");
    EXPECT_EQ(stats["audioSamples"], 4800);
    EXPECT_EQ(stats["pings"], 1);
    // Only the standard handshake headers travel: no user agent, no cookie.
    auto headers = stats["handshakeHeaders"].back();
    // Arrays compare element by element, so an added header, a missing one or a different order
    // fails.
    EXPECT_EQ(headers,
              nlohmann::json({"connection", "host", "sec-websocket-key", "sec-websocket-protocol",
                              "sec-websocket-version", "upgrade"}));

    // Nothing more arrives: next() waits for its deadline only.
    auto t0 = Clock::now();
    EXPECT_FALSE(c.next(Clock::now() + 200ms));
    // Ten milliseconds of slack allow for a wait that ends slightly early.
    EXPECT_GE(Clock::now() - t0, 190ms);

    // The service goes away: the read half ends.
    fake.control("drop");
    auto end = c.next(Clock::now() + 5s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Message::Kind::Closed);
    // A send can still succeed after the other side has gone, since the system only takes the
    // bytes into its buffer. One failure within three tries is therefore enough.
    EXPECT_FALSE(c.send_text("{}", 1s) && c.send_text("{}", 1s) && c.send_text("{}", 1s));
}

TEST(WebSocketClient, ClosesWithACloseFrameAndTimesOutOnSilence) {
    FakeService fake;
    ASSERT_TRUE(fake.ok());
    boost::asio::io_context io;
    auto url = parse_url(fake.url());
    auto conn = connect(io, *url, proto("test-secret"), Clock::now() + 5s);
    ASSERT_TRUE(conn);
    (*conn)->close(1s);
    // The service counts close frames, so this tells a proper goodbye from a socket that was
    // merely shut.
    EXPECT_EQ(fake.control("stats")["closes"], 1);

    // A service that accepts TCP but never answers the upgrade: the deadline wins.
    fake.control("set", {{"down", false}});
    // Port 0 lets the system pick a free port. It also completes TCP connections to a listening
    // socket by itself, so the client gets through to the handshake although accept() is never
    // called.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto silent_url =
        parse_url("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
    auto t0 = Clock::now();
    auto timed = connect(io, *silent_url, proto("x"), Clock::now() + 400ms);
    ASSERT_FALSE(timed);
    EXPECT_TRUE(timed.error().timed_out);
    // The limit is well above the 400 ms deadline, so a busy machine does not fail the test.
    EXPECT_LT(Clock::now() - t0, 2s);

    // Nobody listening.
    silent.close();
    // The address is the same as before, but with the listener closed the connection is refused at
    // once and is reported as an error, not a timeout.
    auto gone = connect(io, *silent_url, proto("x"), Clock::now() + 2s);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().cause, "tcp: Connection refused");
}

TEST(WebSocketClient, RefusesAnUntrustedCertificate) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tolm-ws-tls-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    // The certificate signs itself, so no authority the client knows vouches for it.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
        (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FakeService fake(
        "s", {"--tls-key", (dir / "k.pem").string(), "--tls-cert", (dir / "c.pem").string()});
    ASSERT_TRUE(fake.ok());
    boost::asio::io_context io;
    auto url = parse_url(fake.url());
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->secure);
    auto conn = connect(io, *url, proto("s"), Clock::now() + 5s);
    ASSERT_FALSE(conn);
    // rfind with position 0 is a test for a beginning, so further detail may follow the fixed
    // words.
    EXPECT_EQ(conn.error().cause.rfind("tls: the server's certificate is not trusted", 0), 0u)
        << conn.error().cause;
    fs::remove_all(dir);
}
