#include <gtest/gtest.h>

#include "capture/capture_live.h"

using namespace tolm::capture_live;

namespace {

// A frame whose samples are all `level` (so its RMS is `level`), with the two
// sides' levels as the mix clock would report them.
MixFrame frame(float level, float mic, float call, std::size_t n = 2400) {
    MixFrame f;
    f.samples.assign(n, level);
    f.mic_level = mic;
    f.call_level = call;
    return f;
}
MixFrame speech(std::size_t n = 2400) { return frame(0.2f, 0.2f, 0.0f, n); }
MixFrame quiet(std::size_t n = 2400) { return frame(0.0f, 0.0f, 0.0f, n); }
MixFrame brk() {
    MixFrame f;
    f.brk = true;
    return f;
}

struct Run {
    std::vector<SegmentStep> steps;
    std::size_t index_of(CloseReason r) const {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].reason == r) return i;
        return SIZE_MAX;
    }
};

Run feed(SpeechSegmenter& s, const MixFrame& f, int count) {
    Run r;
    for (int i = 0; i < count; ++i) r.steps.push_back(s.step(f));
    return r;
}

}  // namespace

TEST(Segmenter, FirstFramesAreSentThenClearedWhenNoSpeechCame) {
    SpeechSegmenter s;
    auto r = feed(s, quiet(2880), 13);  // 120 ms frames
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(r.steps[i].samples.size(), 2880u) << i;
        EXPECT_EQ(r.steps[i].reason, CloseReason::None) << i;
    }
    EXPECT_TRUE(r.steps[12].samples.empty());
    EXPECT_EQ(r.steps[12].reason, CloseReason::Clear);
    EXPECT_TRUE(s.gated());
    EXPECT_EQ(s.stats().clears, 1u);
    auto after = s.step(quiet(2880));
    EXPECT_TRUE(after.samples.empty());
    EXPECT_EQ(after.reason, CloseReason::None);
}

TEST(Segmenter, SpeechAfterAGateSendsThePreRollFirst) {
    SpeechSegmenter s;
    feed(s, quiet(2880), 20);  // gated, with more than 400 ms held
    auto st = s.step(speech(2880));
    EXPECT_EQ(st.samples.size(), 9600u + 2880u);
    EXPECT_TRUE(st.began);
    EXPECT_EQ(st.reason, CloseReason::None);
    auto next = s.step(speech(2880));
    EXPECT_EQ(next.samples.size(), 2880u);
    EXPECT_FALSE(next.began);
    // Held frames pushed out of the pre-roll count as gated time; silence has
    // level 0 on both sides, so nothing is gated per side.
    EXPECT_EQ(s.stats().gated_mic_ms, 0u);
}

TEST(Segmenter, CommitsAtAPauseOnlyWithEnoughSpeech) {
    struct Case {
        const char* what;
        bool merge;
        int voiced_frames;               // 100 ms each
        int commit_after_silent_frames;  // 0: no commit at the pause
        bool short_at_gate;
    } cases[] = {
        {"500 ms then 600 ms silence", false, 5, 6, false},
        {"400 ms: waits for the gate", false, 4, 0, true},
        {"merge window needs 1500 ms", true, 5, 0, false},
        {"1500 ms with the merge window", true, 15, 6, false},
    };
    for (const auto& c : cases) {
        SpeechSegmenter s(SegmenterConfig::for_session(c.merge));
        auto v = feed(s, speech(), c.voiced_frames);
        EXPECT_TRUE(v.steps[0].began) << c.what;
        auto q = feed(s, quiet(), 15);
        if (c.commit_after_silent_frames) {
            EXPECT_EQ(q.index_of(CloseReason::Commit),
                      std::size_t(c.commit_after_silent_frames - 1))
                << c.what;
            EXPECT_FALSE(q.steps[c.commit_after_silent_frames - 1].short_) << c.what;
            EXPECT_EQ(s.last_voiced_ms(), 100u * c.voiced_frames) << c.what;
        } else {
            // 1.5 s of silence gates and commits the short segment.
            EXPECT_EQ(q.index_of(CloseReason::Commit), 14u) << c.what;
            EXPECT_EQ(q.steps[14].short_, c.short_at_gate) << c.what;
            EXPECT_TRUE(q.steps[14].samples.empty()) << c.what;
            EXPECT_EQ(s.stats().short_commits, c.short_at_gate ? 1u : 0u) << c.what;
        }
    }
}

TEST(Segmenter, LongSpeechIsForcedAndContinuesWithoutPreRoll) {
    SpeechSegmenter s;
    // Speech with short dips below the floor (keeps the floor from creeping up).
    std::vector<SegmentStep> steps;
    for (int i = 0; i < 200 && (steps.empty() || steps.back().reason != CloseReason::Forced); ++i)
        steps.push_back(s.step(i % 5 == 4 ? frame(0.002f, 0.002f, 0.0f) : speech()));
    ASSERT_EQ(steps.back().reason, CloseReason::Forced);
    EXPECT_EQ(steps.size(), 150u);  // 15 s of 100 ms frames
    EXPECT_EQ(s.stats().forced, 1u);
    auto next = s.step(speech());
    EXPECT_EQ(next.samples.size(), 2400u);
    EXPECT_TRUE(next.began);  // a new segment, sent without a pre-roll
}

TEST(Segmenter, TooLittleAudioIsNeverCommitted) {
    {
        SpeechSegmenter s;
        s.step(speech());  // 100 ms of audio
        auto b = s.step(brk());
        EXPECT_EQ(b.reason, CloseReason::Clear);
        EXPECT_TRUE(b.began);
        EXPECT_TRUE(b.samples.empty());
    }
    {
        SpeechSegmenter s;
        s.step(speech());
        EXPECT_EQ(s.finish().reason, CloseReason::Clear);
    }
    {
        SpeechSegmenter s;
        feed(s, speech(), 3);  // 300 ms of speech and audio
        EXPECT_EQ(s.step(brk()).reason, CloseReason::Commit);
        EXPECT_EQ(s.finish().reason, CloseReason::None);  // nothing sent since
    }
    {
        SpeechSegmenter s;
        EXPECT_EQ(s.step(brk()).reason, CloseReason::None);
        EXPECT_EQ(s.step(MixFrame{}).reason, CloseReason::None);  // no samples: no change
    }
}

TEST(Segmenter, SideFollowsTheLouderSide) {
    {
        SpeechSegmenter s;
        feed(s, frame(0.2f, 0.2f, 0.0f), 3);
        EXPECT_FALSE(s.segment_speaker());
    }
    {
        SpeechSegmenter s;
        feed(s, frame(0.2f, 0.01f, 0.2f), 3);
        EXPECT_TRUE(s.segment_speaker());
        auto q = feed(s, quiet(), 6);  // 300 ms voiced: gate commits it as "them"
        auto g = feed(s, quiet(), 10);
        EXPECT_EQ(g.index_of(CloseReason::Commit), 8u);
        EXPECT_TRUE(g.steps[8].side);
        (void)q;
    }
}

TEST(Segmenter, CorrelatedSidesCapTheGainAtOne) {
    // Calibrate: the microphone alone is quiet, the call alone is loud, so
    // the gain (call over microphone) is large and clamps at 16.
    auto calibrated = [] {
        SpeechSegmenter s;
        feed(s, frame(0.05f, 0.05f, 0.0f, 2880), 30);
        feed(s, frame(0.4f, 0.0f, 0.4f, 2880), 30);
        s.step(brk());
        return s;
    };
    const float mic_even[] = {0.15f, 0.16f, 0.14f, 0.15f};
    const float call_up[] = {0.10f, 0.11f, 0.09f, 0.10f};    // moves with the microphone
    const float call_down[] = {0.10f, 0.09f, 0.11f, 0.10f};  // moves against it
    {
        SpeechSegmenter s = calibrated();
        for (int i = 0; i < 4; ++i) s.step(frame(0.25f, mic_even[i], call_up[i], 2880));
        EXPECT_TRUE(s.segment_speaker());  // correlated: gain 1, the call side is within 4x
    }
    {
        SpeechSegmenter s = calibrated();
        for (int i = 0; i < 4; ++i) s.step(frame(0.25f, mic_even[i], call_down[i], 2880));
        EXPECT_FALSE(s.segment_speaker());  // not correlated: gain 16 favours the microphone
    }
    {
        SpeechSegmenter s = calibrated();
        for (int i = 0; i < 2; ++i) s.step(frame(0.25f, mic_even[i], call_down[i], 2880));
        EXPECT_TRUE(s.segment_speaker());  // under three frames: taken as correlated
    }
}

TEST(Segmenter, ClearedAudioCountsAsGatedPerSide) {
    SpeechSegmenter s;
    // Faint audio on both sides below the speech threshold.
    auto r = feed(s, frame(0.004f, 0.003f, 0.002f, 2880), 13);
    EXPECT_EQ(r.steps[12].reason, CloseReason::Clear);
    auto st = s.stats();
    EXPECT_EQ(st.gated_mic_ms, 12u * 120u);
    EXPECT_EQ(st.gated_call_ms, 12u * 120u);
    EXPECT_FLOAT_EQ(st.gated_mic_peak, 0.003f);
    EXPECT_FLOAT_EQ(st.threshold_peak, 0.006f);
    // Held frames beyond 400 ms go to the gated counters too: of the gating
    // frame and ten more, three (360 ms) stay in the pre-roll.
    feed(s, frame(0.004f, 0.003f, 0.0f, 2880), 10);
    EXPECT_EQ(s.stats().gated_mic_ms, 12u * 120u + 8u * 120u);
    s.finish();  // the rest is gated at the end
    EXPECT_EQ(s.stats().gated_mic_ms, 12u * 120u + 11u * 120u);
}

TEST(Segmenter, AdoptedMicrophoneForgetsTheFloor) {
    SpeechSegmenter s;
    feed(s, speech(), 3);
    EXPECT_GT(s.noise_floor(), 0.0f);
    s.reset_mic_calibration();
    EXPECT_EQ(s.noise_floor(), 0.0f);
}

TEST(SegmentMeta, EmptySegmentLogLine) {
    SegmentMeta m;
    m.energy = 0.04 * 1000;
    m.speech_ms = 1000;
    m.samples = 48000;
    m.side = true;
    m.short_ = true;
    EXPECT_EQ(
        m.empty_log_line(5),
        "[capture] empty segment side=them audio_ms=2000 speech_ms=1000 level_e4=2000 short=1 "
        "streamed_chars=5");
    m.energy = 4000;  // level 2.0 is capped at 1
    m.side = false;
    m.short_ = false;
    EXPECT_EQ(m.empty_log_line(0),
              "[capture] empty segment side=me audio_ms=2000 speech_ms=1000 level_e4=10000 short=0 "
              "streamed_chars=0");
    m.speech_ms = 0;
    EXPECT_NE(m.empty_log_line(0).find("level_e4=0 "), std::string::npos);
    EXPECT_FALSE(m.level());
}
