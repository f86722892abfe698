// The audio inputs against a real sound server (a private PulseAudio with
// null sinks) and against ALSA with no server at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "capture/capture_desktop.h"
#include "capture_desktop_fakes.h"
#include "capture_fakes.h"
#include "pulse_fixture.h"

using namespace tolm;
using namespace tolm::capture_desktop;
using namespace std::chrono_literals;

namespace {

// Frequency of a clean tone from its upward zero crossings.
double tone_hz(const std::vector<float>& s, std::uint32_t rate) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

std::vector<float> loud_part(const std::vector<float>& s) {
    std::vector<float> out;
    for (float v : s)
        if (std::fabs(v) > 1e-4f || !out.empty()) out.push_back(v);
    while (!out.empty() && std::fabs(out.back()) < 1e-4f) out.pop_back();
    return out;
}

// How many connections of this program the server holds.
int our_clients() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("pactl list clients 2>/dev/null", "r"),
                                               pclose);
    if (!pipe) return -1;
    std::string listing;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) listing.append(buf, n);
    const std::string mark = std::string("application.name = \"") + TOLM_PRODUCT_NAME + "\"";
    int count = 0;
    for (auto at = listing.find(mark); at != std::string::npos; at = listing.find(mark, at + 1))
        ++count;
    return count;
}

}  // namespace

// A recording's two inputs, and the questions asked about devices while
// they run, go over one connection to the server; once the server has gone
// (restarted), a held connection is dead and the next host connects anew.
TEST(CaptureAudioPulse, TheInputsShareOneConnectionAndADeadOneIsReplaced) {
    auto sink = std::make_shared<tolm::testing::SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<platform::audio::AudioInput> held;
    {
        tolm::testing::PrivatePulse first;
        ASSERT_TRUE(first.ok());
        auto call =
            open_call_audio(default_host_factory(), sink, std::make_shared<Source>(), paused);
        ASSERT_TRUE(call) << call.error();
        auto mic = open_mic(default_host_factory(), sink, std::make_shared<Source>(), paused);
        ASSERT_TRUE(mic) << mic.error();
        held = platform::audio::default_host();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->default_input_id(), "mic");
        EXPECT_EQ(our_clients(), 1);
        std::optional<OpenStream> m = std::move(*mic), c = std::move(*call);
        teardown(m, c);
    }
    // The first server is gone; `held` keeps its dead connection alive.
    tolm::testing::PrivatePulse second;
    ASSERT_TRUE(second.ok());
    auto host = platform::audio::default_host();
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->is_alsa());
    EXPECT_EQ(host->default_output_id(), "speakers");
    auto mic = open_mic(default_host_factory(), sink, std::make_shared<Source>(), paused);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(our_clients(), 1);
    EXPECT_FALSE(held->default_output_id());
    std::optional<OpenStream> m = std::move(*mic), none;
    teardown(m, none);
}

TEST(CaptureAudioPulse, HearsTheCallAudioAndTheMicrophone) {
    tolm::testing::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    auto host = platform::audio::default_host();
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->is_alsa());
    EXPECT_EQ(host->default_input_id(), "mic");
    EXPECT_EQ(host->default_output_id(), "speakers");
    EXPECT_EQ(current_output_id(default_host_factory()), "speakers");

    auto sink = std::make_shared<tolm::testing::SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto call_src = std::make_shared<Source>();
    auto call = open_call_audio(default_host_factory(), sink, call_src, paused);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->rate, 48000u);
    auto mic_src = std::make_shared<Source>();
    auto mic = open_mic(default_host_factory(), sink, mic_src, paused);
    ASSERT_TRUE(mic) << mic.error();

    ASSERT_EQ(tolm::testing::PrivatePulse::play_tone("speakers", 440, 0.6), 0);
    ASSERT_EQ(tolm::testing::PrivatePulse::play_tone("micsink", 880, 0.6), 0);
    std::this_thread::sleep_for(300ms);

    auto heard_call = loud_part(capture_live::drain(call_src->buffer));
    auto heard_mic = loud_part(capture_live::drain(mic_src->buffer));
    EXPECT_GT(heard_call.size(), 48000u * 4 / 10);
    EXPECT_NEAR(tone_hz(heard_call, call->rate), 440.0, 3.0);
    EXPECT_NEAR(tone_hz(heard_mic, mic->rate), 880.0, 5.0);

    // Paused: the device keeps delivering, the counter does not move.
    paused->store(true);
    const auto before = call_src->samples.load();
    ASSERT_EQ(tolm::testing::PrivatePulse::play_tone("speakers", 440, 0.3), 0);
    EXPECT_EQ(call_src->samples.load(), before);

    std::optional<OpenStream> m = std::move(*mic), c = std::move(*call);
    teardown(m, c);

    // A default input that is the speakers' monitor is no microphone.
    ASSERT_EQ(std::system("pactl set-default-source speakers.monitor"), 0);
    EXPECT_EQ(open_mic(default_host_factory(), sink, std::make_shared<Source>(), paused).error(),
              "the default input is the speakers' own monitor, not a microphone");
}

// A Bluetooth headset as the default input: Automatic records from the
// computer's own microphone, the system's choice from the headset.
TEST(CaptureAudioPulse, AutomaticStepsAroundAHeadsetThatIsTheDefaultInput) {
    tolm::testing::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    ASSERT_EQ(
        std::system("pactl load-module module-null-sink sink_name=hssink rate=48000 channels=1 "
                    ">/dev/null && pactl load-module module-remap-source source_name=headset "
                    "master=hssink.monitor channels=1 source_properties=device.bus=bluetooth "
                    ">/dev/null && pactl set-default-source headset"),
        0);
    auto host = platform::audio::default_host();
    ASSERT_TRUE(host);
    std::map<std::string, std::pair<bool, bool>> seen;  // id: monitor, headset
    for (const auto& d : host->input_devices()) seen[d.id] = {d.monitor, d.headset};
    EXPECT_EQ(seen["headset"], std::pair(false, true));
    EXPECT_EQ(seen["mic"], std::pair(false, false));
    EXPECT_EQ(seen["speakers.monitor"], std::pair(true, false));

    auto sink = std::make_shared<tolm::testing::SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    for (auto [automatic, heard_in] : {std::pair{true, "micsink"}, {false, "hssink"}}) {
        auto src = std::make_shared<Source>();
        auto mic = open_mic(default_host_factory(), sink, src, paused, automatic);
        ASSERT_TRUE(mic) << mic.error();
        for (const char* feed : {"micsink", "hssink"}) {
            (void)capture_live::drain(src->buffer);
            ASSERT_EQ(tolm::testing::PrivatePulse::play_tone(feed, 880, 0.5), 0);
            std::this_thread::sleep_for(300ms);
            auto loud = loud_part(capture_live::drain(src->buffer));
            EXPECT_EQ(loud.size() > 4800, std::string(feed) == heard_in)
                << (automatic ? "automatic" : "system") << ", played into " << feed;
        }
        std::optional<OpenStream> m = std::move(*mic), none;
        teardown(m, none);
    }
}

// A frozen sound server (stopped, not gone) answers no question and no
// stream request: each wait on it ends at its own bound, so a recording's
// session thread, and the stop, never wait on libpulse's 30 s timeout.
TEST(CaptureAudioPulse, AFrozenServerCostsBoundedWaits) {
    tolm::testing::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    auto host = platform::audio::default_host();
    ASSERT_TRUE(host);
    auto sink = std::make_shared<tolm::testing::SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto call = open_call_audio(default_host_factory(), sink, std::make_shared<Source>(), paused);
    ASSERT_TRUE(call) << call.error();

    pulse.freeze();
    auto timed = [](auto&& body) {
        const auto began = std::chrono::steady_clock::now();
        body();
        return std::chrono::steady_clock::now() - began;
    };
    EXPECT_LT(timed([&] { EXPECT_FALSE(host->default_output_id()); }), 2500ms);
    EXPECT_LT(timed([&] { EXPECT_FALSE(host->has_input("mic")); }), 2500ms);
    // Opening the mic meanwhile asks over the shared connection, each
    // question at its own bound (a new connection would give up at its 3 s
    // connect bound), without falling back to ALSA, whose default reaches
    // the same server.
    EXPECT_LT(timed([&] {
                  EXPECT_FALSE(
                      open_mic(default_host_factory(), sink, std::make_shared<Source>(), paused));
              }),
              8s);
    // The stop's pause and release of the open stream.
    std::optional<OpenStream> none, c = std::move(*call);
    EXPECT_LT(timed([&] { teardown(none, c); }), 2500ms);
    pulse.thaw();
}

TEST(CaptureAudioAlsa, WithoutASoundServerTheCallAudioIsRefused) {
    // No server to find, and an ALSA configuration whose default device is
    // the null device, as on a machine with a sound card and no server.
    tolm::testing::TempDir home;
    std::ofstream(home.path / ".asoundrc")
        << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    tolm::testing::ScopedEnv h("HOME", home.path.c_str());
    tolm::testing::ScopedEnv s("PULSE_SERVER",
                               (std::string("unix:") + (home.path / "nothing").string()).c_str());
    auto host = platform::audio::default_host();
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->is_alsa());
    EXPECT_TRUE(host_is_alsa(default_host_factory()));

    auto sink = std::make_shared<tolm::testing::SafeSink>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto call = open_call_audio(default_host_factory(), sink, std::make_shared<Source>(), paused);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(),
              "no PulseAudio/PipeWire server \u2014 ALSA has no monitor of the output");

    auto src = std::make_shared<Source>();
    auto mic = open_mic(default_host_factory(), sink, src, paused);
    ASSERT_TRUE(mic) << mic.error();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(src->samples.load(), 0u);
    std::optional<OpenStream> m = std::move(*mic), c;
    teardown(m, c);
}
