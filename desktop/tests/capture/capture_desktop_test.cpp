/*
 * Checks capture from single samples up to whole recordings. The first tests feed raw buffers to
 * the downmix and the frame builder, and the next ones open inputs from a fake world. The engine
 * tests then join timed fake devices to a connector, mostly the real one talking to a local fake
 * service. A typical one starts a session, waits on the sink for an event or line, steers the
 * service, stops, and compares the result, the log and the count of open streams. Devices play in
 * real time, so the seconds in the signals and the bounds of the waits belong together.
 */
#include "capture/capture_desktop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture_desktop_fakes.h"
#include "fake_service.h"

using namespace tolm;
using namespace tolm::capture_desktop;
using namespace tolm::testing;
using namespace std::chrono_literals;

namespace {

// The ids fit the world's defaults: "mic" is the default input, and "speakers.monitor" is the
// default output "speakers" plus the monitor ending. The two rates differ, so a rate in a result
// or log line tells which device it came from.
std::shared_ptr<FakeWorld> two_devices(std::function<float(double)> mic,
                                       std::function<float(double)> call) {
    auto w = std::make_shared<FakeWorld>();
    w->inputs["mic"] = FakeDevice{{48000, 1, SampleFormat::F32}, std::move(mic)};
    w->inputs["speakers.monitor"] = FakeDevice{{44100, 2, SampleFormat::F32}, std::move(call)};
    return w;
}

// The default secret is the one most engine tests give their fake service, so a session made
// without one is accepted there.
capture::SessionConfig session(const std::string& url, const std::string& secret = "s3cret") {
    capture::SessionConfig c;
    c.value = secret;
    c.model = "test-model";
    c.ws_url = url;
    c.meeting_link = true;
    return c;
}

// Speech-like bursts: the member talks first, then the other side.
float member(double t) {
    // Sounds once, from 0.3 to 1.6 s. The other side starts at 3.0 s, which leaves 1.4 s of
    // silence between them, so the two end up as separate segments.
    return t > 0.3 && t < 1.6 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * t)) : 0.0f;
}
float other_side(double t) {
    return t > 3.0 && t < 4.3 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 700 * t)) : 0.0f;
}

}  // namespace

TEST(CaptureDevices, DownmixesAndConvertsTheFourFormats) {
    capture_live::SampleBuffer b;
    // The frames average to (0 + 1) / 2 = 0.5 and (0.5 + 0.5) / 2 = 0.5. The fifth sample is half
    // a frame and is averaged over the one channel it has, giving -1 and not -0.5.
    const float stereo[] = {0.0f, 1.0f, 0.5f, 0.5f, -1.0f};
    EXPECT_EQ(append_downmix(std::span<const float>(stereo), 2, b), 3u);
    EXPECT_EQ(b.samples, (std::vector<float>{0.5f, 0.5f, -1.0f}));

    b.samples.clear();
    // The scale is 32767, so the highest value lands on exactly 1 and the lowest, -32768, a little
    // below -1.
    const std::int16_t i16[] = {-32768, 32767, 0};
    EXPECT_EQ(append_downmix(std::span<const std::int16_t>(i16), 1, b), 3u);
    EXPECT_LT(b.samples[0], -1.0f);
    EXPECT_EQ(b.samples[1], 1.0f);

    b.samples.clear();
    // Unsigned samples are centred, so the ends of the range map to -1 and 1.
    const std::uint16_t u16[] = {0, 65535};
    append_downmix(std::span<const std::uint16_t>(u16), 0, b);  // a count of 0 counts as mono
    EXPECT_EQ(b.samples, (std::vector<float>{-1.0f, 1.0f}));

    b.samples.clear();
    // 1 << 30 is half of the 32-bit range, hence 0.5 for the full six-channel frame. The seventh
    // sample makes a partial frame of its own.
    const std::int32_t i32[] = {1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 0};
    EXPECT_EQ(append_downmix(std::span<const std::int32_t>(i32), 6, b),
              2u);  // six channels, one partial frame
    EXPECT_FLOAT_EQ(b.samples[0], 0.5f);
    EXPECT_FLOAT_EQ(b.samples[1], 0.0f);

    // A delivery lands after what the tick has not drained yet.
    EXPECT_EQ(append_downmix(std::span<const float>(stereo), 2, b), 3u);
    // The buffer was not cleared this time: the two samples of the 32-bit delivery stay in front
    // and the three new ones follow.
    EXPECT_EQ(b.samples, (std::vector<float>{0.5f, 0.0f, 0.5f, 0.5f, -1.0f}));
}

// A float device's NaN or infinity lands in the buffer as silence; in a
// stereo frame the other channel is still heard.
TEST(CaptureDevices, NonFiniteFloatSamplesArriveAsSilence) {
    capture_live::SampleBuffer b;
    const float mono[] = {0.25f, NAN, INFINITY, -INFINITY, -0.25f};
    EXPECT_EQ(append_downmix(std::span<const float>(mono), 1, b), 5u);
    EXPECT_EQ(b.samples, (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f, -0.25f}));
    b.samples.clear();
    // A bad channel counts as 0 but still takes part in the average: (0 + 0.5) / 2 = 0.25. The
    // last frame is finite, yet its plain sum of 6e38 would overflow a float, so the average has
    // to come out at 3e38 without passing through infinity.
    const float stereo[] = {NAN, 0.5f, 0.5f, INFINITY, 3e38f, 3e38f};
    EXPECT_EQ(append_downmix(std::span<const float>(stereo), 2, b), 3u);
    EXPECT_EQ(b.samples, (std::vector<float>{0.25f, 0.25f, 3e38f}));
}

// What the socket sends for audio: base64 of 16-bit little-endian PCM in an
// append event, the same whether built fresh or into a buffer that held a
// longer or shorter frame before.
TEST(CaptureFrames, AFrameBuiltIntoAReusedBufferIsTheFreshOne) {
    // Four samples make 8 bytes, which base64 turns into 12 characters with one of padding.
    EXPECT_EQ(append_frame(std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f}),
              R"({"audio":"AAD/fwGA/z8=","type":"input_audio_buffer.append"})");
    std::string reused;
    // The sizes shrink and grow so that leftovers of a longer frame would show. One, two and three
    // samples are 2, 4 and 6 bytes, which covers each base64 padding case, and 0 covers the empty
    // frame.
    for (std::size_t n : {2880u, 0u, 1u, 2u, 3u, 5760u, 4u}) {
        SCOPED_TRACE(n);
        std::vector<float> s(n);
        for (std::size_t i = 0; i < n; ++i) s[i] = 0.4f * static_cast<float>(std::sin(0.05 * i));
        // `reused` keeps its text from one round to the next, so the call has to replace the old
        // frame and not append to it.
        append_frame_into(s, reused);
        EXPECT_EQ(reused, append_frame(s));
    }
}

TEST(CaptureDevices, RefusesTheMonitorAsMicAndTheCallAudioUnderAlsa) {
    auto sink = std::make_shared<SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto w = two_devices(member, other_side);
    // The monitor exists and could be opened, so the refusal comes from what it is and not from a
    // missing device.
    w->default_in = "speakers.monitor";
    auto mic = open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused);
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error(), "the default input is the speakers' own monitor, not a microphone");

    w->default_in.reset();
    EXPECT_EQ(open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused).error(),
              "no default input device");

    // The world holds only the monitor of "speakers", so an output named "headset" has none to
    // record from.
    w->default_out = "headset";
    EXPECT_EQ(open_call_audio(fake_hosts(w), sink, std::make_shared<Source>(), paused).error(),
              "the default output has no monitor source");
    w->default_out.reset();
    EXPECT_EQ(open_call_audio(fake_hosts(w), sink, std::make_shared<Source>(), paused).error(),
              "no default output device");

    // The default output is still unset here, yet the answer names ALSA: the backend is checked
    // before the output is looked up. The microphone needs no monitor and still opens.
    w->alsa = true;
    w->default_in = "mic";
    EXPECT_TRUE(open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused));
    EXPECT_EQ(open_call_audio(fake_hosts(w), sink, std::make_shared<Source>(), paused).error(),
              "no PulseAudio/PipeWire server \u2014 ALSA has no monitor of the output");

    // A format outside the four that can be converted is refused by name, with the side it belongs
    // to in front.
    w->inputs["mic"].config.format = SampleFormat::I24;
    EXPECT_EQ(open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused).error(),
              "mic: unsupported sample format: i24");
}

// Each device runs at a rate of its own, so the rate of the opened stream
// tells which one was opened.
TEST(CaptureDevices, AutomaticMicrophoneStepsAroundAHeadset) {
    struct Case {
        const char* name;
        std::map<std::string, FakeDevice> inputs;
        std::string default_in;
        bool automatic;
        // The rate expected of the opened stream, which stands for the device that should have
        // been chosen.
        std::uint32_t rate;
    };
    // The last two flags are `headset` and `internal`; the null before them means there is no
    // loop, so the signal is played.
    const FakeDevice headset{{16000, 1, SampleFormat::F32}, member, nullptr, true, false};
    const FakeDevice builtin{{44100, 2, SampleFormat::F32}, member, nullptr, false, true};
    const FakeDevice usb{{32000, 1, SampleFormat::F32}, member, nullptr, false, false};
    const FakeDevice monitor{{48000, 2, SampleFormat::F32}, other_side};
    // The ids in the fifth case are chosen for their order: "a-usb" is listed before "z-builtin",
    // so taking the first microphone that is no headset would give 32000 and not the 44100 of the
    // built-in one.
    const Case cases[] = {
        {"headset default, automatic",
         {{"bt", headset}, {"builtin", builtin}, {"speakers.monitor", monitor}},
         "bt",
         true,
         44100},
        {"headset default, the system's input",
         {{"bt", headset}, {"builtin", builtin}, {"speakers.monitor", monitor}},
         "bt",
         false,
         16000},
        {"no headset: the default stays", {{"usb", usb}, {"builtin", builtin}}, "usb", true, 32000},
        {"nothing but monitors besides the headset",
         {{"bt", headset}, {"speakers.monitor", monitor}},
         "bt",
         true,
         16000},
        {"the built-in microphone before another one",
         {{"a-usb", usb}, {"bt", headset}, {"z-builtin", builtin}},
         "bt",
         true,
         44100},
        {"another microphone when none is built in",
         {{"bt", headset}, {"usb", usb}},
         "bt",
         true,
         32000},
    };
    auto paused = std::make_shared<std::atomic<bool>>(false);
    for (const auto& c : cases) {
        auto w = std::make_shared<FakeWorld>();
        w->inputs = c.inputs;
        w->default_in = c.default_in;
        auto sink = std::make_shared<SafeSink>();
        auto mic = open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused, c.automatic);
        ASSERT_TRUE(mic) << c.name << ": " << mic.error();
        EXPECT_EQ(mic->rate, c.rate) << c.name;
        // The log must mention the headset exactly when another device was used. In the first case
        // 44100 differs from the headset's 16000 and the line is expected; with nothing but
        // monitors besides it, both are 16000 and the line must be absent.
        EXPECT_EQ(sink->everything().find("is a headset") != std::string::npos,
                  c.rate != w->inputs[c.default_in].config.rate)
            << c.name << "\n"
            << sink->everything();
    }

    // The other microphone cannot be opened: the default input is used.
    auto w = std::make_shared<FakeWorld>();
    w->inputs = {{"bt", headset}, {"builtin", builtin}};
    // The built-in microphone is still the preferred choice, but its format makes the open fail.
    // The fallback must then give the headset's 16000 and say so in the log.
    w->inputs["builtin"].config.format = SampleFormat::I24;
    w->default_in = "bt";
    auto sink = std::make_shared<SafeSink>();
    auto mic = open_mic(fake_hosts(w), sink, std::make_shared<Source>(), paused, true);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(mic->rate, 16000u);
    EXPECT_NE(sink->everything().find("builtin couldn't be opened"), std::string::npos)
        << sink->everything();
}

TEST(CaptureDevices, TheSessionAsksForTheAutomaticMicrophoneOnlyWhenAllowed) {
    // Of the four combinations, only permission together with no wish for the system's input asks
    // for the automatic choice.
    for (auto [allowed, system, expect] : {std::tuple{true, false, true},
                                           {true, true, false},
                                           {false, false, false},
                                           {false, true, false}}) {
        capture::SessionConfig c;
        c.mic_auto_select = allowed;
        c.mic_preference = system;
        EXPECT_EQ(wants_automatic_mic(c), expect) << allowed << system;
    }
}

TEST(CaptureDevices, PausedStreamsDeliverNothing) {
    auto sink = std::make_shared<SafeSink>();
    // Paused before the open, so not even the first buffer may be counted. The open itself still
    // succeeds and knows its rate.
    auto paused = std::make_shared<std::atomic<bool>>(true);
    auto w = two_devices(member, other_side);
    auto src = std::make_shared<Source>();
    auto mic = open_mic(fake_hosts(w), sink, src, paused);
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->rate, 48000u);
    // Time for about ten buffers, so a count of zero comes from the pause flag and not from a
    // device that had no time to deliver.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(src->samples.load(), 0u);
    paused->store(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(src->samples.load(), 0u);
    // teardown() takes both sides as optionals; the empty one stands for a side that was never
    // opened.
    std::optional<OpenStream> m = std::move(*mic), c;
    teardown(m, c);
    // Checked without a wait: teardown() has to destroy the stream, and with it join the device
    // thread, before it returns.
    EXPECT_EQ(w->streams_open.load(), 0);
}

TEST(CaptureEngine, RecordsBothSidesAndHandsBackTheTake) {
    // Declared before the engine and therefore destroyed after it, so the service outlasts the
    // engine's connection.
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    auto w = two_devices(member, other_side);
    DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
    auto sink = std::make_shared<SafeSink>();

    ASSERT_TRUE(engine.start(sink, session(fake.url())));
    EXPECT_TRUE(engine.is_recording());
    // A second start is refused and leaves the running recording as it is.
    EXPECT_EQ(engine.start(sink, session(fake.url())).error(), "already recording");
    // One line per side. The second burst ends at 4.3 s, and the rest of the 12 s is room for the
    // service's reply.
    ASSERT_TRUE(sink->wait_for(12s, [&] { return sink->count("capture-partial") >= 2; }))
        << sink->everything();

    auto result = engine.stop();
    EXPECT_FALSE(engine.is_recording());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->speakers, (std::vector<std::string>{"me", "them"}));
    ASSERT_TRUE(result->diagnostics);
    EXPECT_EQ(result->diagnostics->model, "test-model");
    EXPECT_GE(result->diagnostics->segments_committed, 2u);
    EXPECT_GE(result->diagnostics->lines, 2u);
    EXPECT_EQ(result->diagnostics->in_person, 0u);
    // The other side speaks until 4.3 s, so a take that holds its line is at least 4 whole seconds
    // long.
    EXPECT_GE(result->duration_seconds, 4u);
    // The first stop used up the session, so a second one finds nothing to hand back.
    EXPECT_EQ(engine.stop().error(), "not recording");
    EXPECT_EQ(w->streams_open.load(), 0);

    // The state and levels reached the windows; the level ends at rest.
    auto states = sink->named("capture-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front()["state"], "live");
    auto levels = sink->named("capture-level");
    ASSERT_FALSE(levels.empty());
    // A last level above zero would leave a meter showing sound after the recording ended.
    EXPECT_EQ(levels.back(), 0.0);
    EXPECT_TRUE(sink->has_line("[capture] OpenAI transcription WS connected (model: test-model)"));
    EXPECT_TRUE(sink->has_line("[capture] call audio via PulseAudio (rate 44100)"));
    EXPECT_TRUE(sink->has_line("[capture] session ended"));
    // The search covers log lines and event payloads alike, after a session that did connect with
    // the secret.
    EXPECT_EQ(sink->everything().find("s3cret"), std::string::npos);
}

TEST(CaptureEngine, StartFailuresNameTheCauseWithoutTheSecret) {
    // This key matches none of the cases, so the last one, which has a valid address and secret,
    // is turned away with HTTP 401.
    FakeService fake("right");
    ASSERT_TRUE(fake.ok());
    // `answer` is the error that start() returns and `log` the detailed cause that goes only to
    // the log. An empty `log` means no line is checked. The first two cases have no address or no
    // secret and fail before a connection is tried.
    struct Case {
        std::string url, secret, answer, log;
    } cases[] = {
        {"", "x", "no transcription session \u2014 could not start recording", ""},
        {fake.url(), "", "no transcription session \u2014 could not start recording", ""},
        {"ws://example.com/v1", "hidden-1",
         "Couldn't start transcription \u2014 check your connection.",
         "[capture] realtime transcription connect failed: bad ws url: plain ws is only allowed "
         "for a loopback "
         "host; use wss"},
        {fake.url(), "hid\nden-2", "Couldn't start transcription \u2014 check your connection.",
         "[capture] realtime transcription connect failed: bad subprotocol: the value holds a "
         "control character"},
        {fake.url(), "hidden-3", "Couldn't start transcription \u2014 check your connection.",
         "[capture] realtime transcription connect failed: connect: the server refused the "
         "WebSocket handshake "
         "(HTTP 401)"},
    };
    for (const auto& c : cases) {
        auto w = two_devices(member, other_side);
        DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
        auto sink = std::make_shared<SafeSink>();
        auto r = engine.start(sink, session(c.url, c.secret));
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.answer);
        EXPECT_FALSE(engine.is_recording());
        if (!c.log.empty()) {
            EXPECT_TRUE(sink->has_line(c.log)) << sink->everything();
        }
        // All three hidden secrets contain "den-", and in the one with a line break it lies wholly
        // after the break, so this finds a secret even if it was split or escaped at that point.
        EXPECT_EQ(sink->everything().find("den-"), std::string::npos);
        EXPECT_EQ(w->streams_open.load(), 0);
    }
}

TEST(CaptureEngine, NoInputMeansNoStart) {
    // The default ids are still set, but the world has no devices behind them, so neither side can
    // be opened.
    auto w = std::make_shared<FakeWorld>();
    bool connected = false;
    // Records that it was called and then fails, so a wrong order shows up in the flag without any
    // network access.
    Connector never = [&](auto&, auto&, auto) -> std::expected<Socket, ConnectFailure> {
        connected = true;
        return std::unexpected(ConnectFailure{false, "connect: x"});
    };
    DesktopCaptureEngine engine(Environment{fake_hosts(w), never});
    auto r = engine.start(std::make_shared<SafeSink>(), session("ws://127.0.0.1:1/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "No audio was captured. Check that a microphone is connected and chosen in Settings "
              "\u203a Sound, "
              "then record again.");
    // The inputs are tried before the connection, so a machine without a microphone gets its
    // answer without waiting for the network.
    EXPECT_FALSE(connected);
}

TEST(CaptureEngine, ALateConnectionAfterTheStartGaveUpIsClosed) {
    FakeService fake;
    ASSERT_TRUE(fake.ok());
    auto w = two_devices(member, other_side);
    Connector slow = [](boost::asio::io_context& io, const capture::SessionConfig& c,
                        capture::Instant d) {
        // Three times the start wait set below, so the connection succeeds only after start() has
        // given up.
        std::this_thread::sleep_for(600ms);
        return connect_ws(io, c, d);
    };
    DesktopCaptureEngine engine(Environment{fake_hosts(w), slow});
    // Has to come before start(), which is the call that waits this long.
    engine.set_start_wait(200ms);
    auto sink = std::make_shared<SafeSink>();
    auto r = engine.start(sink, session(fake.url(), "test-secret"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn't start transcription \u2014 connection timed out.");
    EXPECT_FALSE(engine.is_recording());
    EXPECT_TRUE(sink->wait_for(5s, [&] {
        // Reads `lines` directly because wait_for() already holds the sink's mutex; has_line()
        // would lock it a second time.
        for (auto& l : sink->lines)
            if (l == "[capture] connected after the start timed out \u2014 closing") return true;
        return false;
    }));
    // The session never counted as started, so no state may have reached the windows.
    EXPECT_TRUE(sink->named("capture-state").empty());
    // The line is logged as the closing begins, so the devices get a moment to be released.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w->streams_open.load(), 0);
}

TEST(CaptureEngine, ReconnectsAfterTheServiceDrops) {
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    // The speech comes back every 2.2 s, so there is something to transcribe both before and after
    // the drop. The other side delivers only zeros.
    auto w = two_devices(bursts(300, 0.3f, 1.2, 1.0), [](double) { return 0.0f; });
    DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
    auto sink = std::make_shared<SafeSink>();
    ASSERT_TRUE(engine.start(sink, session(fake.url())));
    ASSERT_TRUE(sink->wait_for(8s, [&] { return sink->count("capture-partial") >= 1; }));
    // A fresh session parked meanwhile is what the next attempt uses.
    ASSERT_TRUE(engine.refresh_session(session(fake.url())));
    fake.control("drop");
    ASSERT_TRUE(sink->wait_for(8s, [&] {
        std::size_t lives = 0;
        bool reconnecting = false;
        for (auto& e : sink->events) {
            // Only a "live" that follows a "reconnecting" counts, since the first "live" belongs
            // to the original connection and would end the wait too early.
            if (e.first != "capture-state") continue;
            if (e.second["state"] == "reconnecting") reconnecting = true;
            if (e.second["state"] == "live" && reconnecting) ++lives;
        }
        return lives >= 1;
    })) << sink->everything();
    EXPECT_GE(sink->named("capture-session-needed").size(), 1u);
    ASSERT_TRUE(sink->wait_for(8s, [&] { return sink->count("capture-partial") >= 2; }));
    auto result = engine.stop();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->diagnostics);
    EXPECT_EQ(result->diagnostics->reconnects, 1u);
    EXPECT_TRUE(sink->has_line("[capture] transcription socket lost (closed) \u2014 reconnecting"));
    EXPECT_TRUE(sink->has_line("[capture] transcription WS reconnected after 1 attempt(s)"));
    // The first connection plus a single reconnect. A higher number would mean attempts that the
    // diagnostics did not count.
    EXPECT_EQ(fake.control("stats")["connections"], 2);
}

namespace {

// A sink whose broadcast fails hard once a transcript line arrives.
struct ThrowingSink : SafeSink {
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        // Recorded before the throw, so the waiting test sees the line that sets off the failure.
        SafeSink::emit(event, payload);
        if (event == "capture-partial") throw std::runtime_error("broken bridge");
    }
};

}  // namespace

TEST(CaptureEngine, AFailingSessionThreadKeepsTheTranscriptAndTheProcess) {
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    auto w = two_devices(member, other_side);
    DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
    auto sink = std::make_shared<ThrowingSink>();
    ASSERT_TRUE(engine.start(sink, session(fake.url())));
    ASSERT_TRUE(sink->wait_for(8s, [&] { return sink->count("capture-partial") >= 1; }));
    // The line becomes visible before the exception is thrown, so the session thread gets time to
    // unwind and close its streams.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(w->streams_open.load(), 0);  // the failed loop released its devices
    // The thread has already ended by itself, but the session stays until stop() collects it, and
    // what was transcribed so far is still returned.
    auto result = engine.stop();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(sink->has_line("[capture] the capture thread failed"));
    EXPECT_FALSE(engine.is_recording());
}

TEST(CaptureEngine, KeepsAQuietConnectionAliveAndDropsOneThatStopsAnswering) {
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    // The microphone delivers exact zeros for 17 s, then speaks.
    auto late_speech = [](double t) {
        // Speech is on for the first 1.2 s of each 2 s period, counted from zero and not from 17
        // s. At 17.1 the remainder is 1.1 and it sounds, at 17.5 it is 1.5 and silent, and the
        // first full burst starts at 18.0.
        return t > 17.0 && std::fmod(t, 2.0) < 1.2
                   ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * t))
                   : 0.0f;
    };
    auto w = two_devices(late_speech, [](double) { return 0.0f; });
    DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
    auto sink = std::make_shared<SafeSink>();
    ASSERT_TRUE(engine.start(sink, session(fake.url())));
    // Taken once start() has returned, so the wait for the ping is measured from the live session
    // and not from how long the warning took.
    const auto started = std::chrono::steady_clock::now();

    // Zeros for 5 s: the member is told once that the mic is not heard.
    ASSERT_TRUE(sink->wait_for(8s, [&] { return sink->count("capture-warning") >= 1; }));
    EXPECT_EQ(sink->named("capture-warning")[0]["kind"], "mic-unavailable");
    // A quiet connection gets its ping at 15 s.
    std::this_thread::sleep_until(started + 16s);
    // One second after the ping is due, and still a second before the microphone speaks, so no
    // audio from speech has kept the connection busy.
    EXPECT_GE(fake.control("stats")["pings"].get<int>(), 1);

    // The service stops answering commits: 15 s later the socket is dropped.
    fake.control("set", {{"stall", true}});
    // The wait begins at about 16 s. The burst that ends at 19.2 s is committed without a reply
    // and times out near 34 s, some 18 s into the wait, which leaves slack within the 30 s.
    ASSERT_TRUE(sink->wait_for(30s, [&] {
        for (auto& l : sink->lines)
            if (l ==
                "[capture] transcription socket lost (no reply to a commit) \u2014 reconnecting")
                return true;
        return false;
    })) << sink->everything();
    // Lifted so that the new connection gets replies. No line can have arrived before, with
    // silence up to 17 s and stalled commits after it, so the first one proves that the reconnect
    // works.
    fake.control("set", {{"stall", false}});
    ASSERT_TRUE(sink->wait_for(10s, [&] { return sink->count("capture-partial") >= 1; }))
        << sink->everything();
    auto result = engine.stop();
    ASSERT_TRUE(result);
    // The diagnostics and the events must agree on one warning, however long the silence lasted
    // and even across the reconnect.
    EXPECT_EQ(result->diagnostics->mic_warned, 1u);
    EXPECT_EQ(sink->named("capture-warning").size(), 1u);
}

TEST(CaptureEngine, AnAccountRefusalHoldsTheSegmentAndWarnsAtTheStop) {
    FakeService fake("s3cret");
    ASSERT_TRUE(fake.ok());
    // Set before the start, so the refusal meets the very first segment.
    fake.control("set", {{"refuseAccount", true}});
    auto w = two_devices(member, [](double) { return 0.0f; });
    DesktopCaptureEngine engine(Environment{fake_hosts(w), connect_ws});
    auto sink = std::make_shared<SafeSink>();
    ASSERT_TRUE(engine.start(sink, session(fake.url())));
    ASSERT_TRUE(sink->wait_for(10s, [&] {
        for (auto& e : sink->events)
            if (e.first == "capture-state" && e.second["state"] == "unavailable") return true;
        return false;
    })) << sink->everything();
    auto refusal = sink->named("capture-provider-refusal");
    // One event for the refusal, not one for each piece of audio that is held back.
    ASSERT_EQ(refusal.size(), 1u);
    // Compared as text: the ordered JSON keeps its keys as inserted, so their order and the
    // absence of further fields are checked too.
    EXPECT_EQ(refusal[0].dump(),
              R"({"provider":"openai","type":"insufficient_quota","code":"insufficient_quota"})");
    // Ends in a fixed wait instead of the "reconnecting" of other losses, since trying again at
    // once would meet the same refusal.
    EXPECT_TRUE(
        sink->has_line("[capture] transcription socket lost (account refused) \u2014 account "
                       "refused, next try in 120s"));

    // The stop falls inside the 120 s wait for the next try and must still hand back a result.
    auto result = engine.stop();
    ASSERT_TRUE(result);
    auto warnings = sink->named("capture-warning");
    ASSERT_FALSE(warnings.empty());
    // Other warnings may come earlier, so only the last is checked: it tells the member at the
    // stop that speech was left without a transcript.
    EXPECT_EQ(warnings.back()["kind"], "transcription-unavailable");
    EXPECT_TRUE(sink->has_line("[capture] session ended"));
    // The closing diagnostics in the log carry the refusal as well, so the cause can be found from
    // the log alone.
    EXPECT_NE(sink->everything().find("account_refused=true"), std::string::npos);
}
