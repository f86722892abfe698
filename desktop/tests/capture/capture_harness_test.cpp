// The offline harness end to end: a spoken sentence on the microphone and a
// far-side tone on the call audio, made at test time with espeak-ng and sox.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture_fakes.h"
#include "harness.h"

using tolm::testing::TempDir;

namespace {

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

TEST(CaptureHarness, SentenceThenFarSideToneBecomeTwoSegments) {
    if (!have("espeak-ng") || !have("sox")) GTEST_SKIP() << "espeak-ng and sox are needed";
    TempDir t;
    const auto dir = t.path.string();
    ASSERT_EQ(sh("espeak-ng -w " + dir +
                 "/s.wav 'The quarterly numbers look good, let us ship it "
                 "on Friday.'"),
              0);
    // Microphone: 48 kHz stereo, one second of silence, the sentence, four seconds of silence.
    ASSERT_EQ(sh("sox " + dir + "/s.wav -r 48000 -c 2 -b 16 " + dir + "/mic.wav pad 1.0 4.0"), 0);
    // Call audio: 44.1 kHz stereo, a 440 Hz tone from 6.0 s to 7.5 s.
    ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 " + dir +
                 "/call.wav synth 1.5 sine 440 vol 0.3 pad 6.0 1.0"),
              0);
    auto mic = tolm::harness::read_wav(dir + "/mic.wav");
    auto call = tolm::harness::read_wav(dir + "/call.wav");
    ASSERT_TRUE(mic && call);
    EXPECT_EQ(mic->rate, 48000u);
    EXPECT_EQ(call->rate, 44100u);

    auto tl = tolm::harness::run(*mic, *call);
    std::vector<tolm::harness::Sent> commits;
    std::size_t clears = 0;
    for (const auto& s : tl.sent) {
        if (s.kind == tolm::harness::Sent::Commit) commits.push_back(s);
        if (s.kind == tolm::harness::Sent::Clear) ++clears;
    }
    ASSERT_EQ(commits.size(), 2u);
    const auto& me = commits[0];
    const auto& them = commits[1];
    EXPECT_FALSE(me.meta.side);
    EXPECT_NEAR(me.meta.at, 1.08, 0.15);  // the first voiced tick after one second
    EXPECT_GT(me.meta.speech_ms, 2000u);
    EXPECT_LT(me.meta.speech_ms, 3600u);
    EXPECT_TRUE(them.meta.side);
    EXPECT_NEAR(them.meta.at, 6.12, 0.15);
    EXPECT_NEAR(them.meta.speech_ms, 1500.0, 150.0);
    EXPECT_FALSE(me.meta.short_ || them.meta.short_);
    EXPECT_EQ(clears, 1u);  // the trailing silence
    EXPECT_EQ(tl.levels, tl.ticks);
}
