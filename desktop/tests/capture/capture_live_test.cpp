// The pipeline's tick, the send queue and the segment ledger.
#include "capture/capture_live.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "capture_fakes.h"
#include "capture_live_shapes.h"

using namespace tolm;
using namespace tolm::capture_live;
using tolm::capture::Utterance;
using tolm::testing::RecordingSink;
using namespace std::chrono_literals;

namespace {

// Tests pass this fixed instant as the capture's start and give each later moment as an offset
// from it, so expected times can be written exactly, as in t0 + 120ms.
const Instant t0{};

// The phase restarts at zero on every call. At 300 Hz a 120 ms block holds 36 whole periods (2880
// samples at 24 kHz, 80 per period), so blocks from successive ticks join without a jump. At 220
// Hz the same block holds 26.4 periods and they do not.
std::vector<float> tone(std::size_t n, float amp, std::uint32_t rate = 24000, double hz = 300) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amp * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// A commit or a clear gives 0, so comparing with a nonzero size also proves that the item is
// audio.
std::size_t audio_size(const Outgoing& o) {
    const auto* a = std::get_if<AudioItem>(&o);
    return a ? a->samples.size() : 0;
}

std::string kinds(const std::deque<Outgoing>& q) { return tolm::testing::queue_kinds(q); }

}  // namespace

// ---------------------------------------------------------------------------
// The tick

TEST(PipelineTick, NoNewSampleDueMeansNoFrame) {
    RecordingSink sink;
    Pipeline p(24000, 24000);
    std::atomic<bool> louder{false};
    // Ten microseconds at 24 kHz is 0.24 of a sample, so no whole output sample is due yet. The
    // delivery is counted and queued, but neither a level nor a segment may come of it.
    auto r = advance_with(sink, std::vector<float>(100, 0.1f), {}, p, louder, t0, t0 + 10us);
    EXPECT_TRUE(r.mic_arrived);
    EXPECT_TRUE(r.mic_nonzero);
    EXPECT_FALSE(r.call_arrived);
    EXPECT_EQ(p.clock.mic.size(), 100u);  // queued into the mix clock
    EXPECT_EQ(p.tally.mic_samples, 100u);
    EXPECT_TRUE(sink.events.empty());  // no level
    EXPECT_TRUE(p.queue().empty());    // no segmentation
}

// Time jumps from 120 ms to 6120 ms with only one normal delivery in between. The mix clock has to
// land on the present time and drop what it was holding, not emit six seconds of late audio.
TEST(PipelineTick, AStallOfSixSecondsSkipsAhead) {
    RecordingSink sink;
    Pipeline p(24000, 24000);
    std::atomic<bool> louder{false};
    // At 24 kHz, 120 ms is 2880 samples, so this first tick uses up both deliveries and leaves the
    // queues empty. The drop counts checked below therefore come from the second tick alone.
    advance_with(sink, tone(2880, 0.3f), tone(2880, 0.3f), p, louder, t0, t0 + 120ms);
    ASSERT_EQ(sink.named("capture-level").size(), 1u);
    const auto heard = p.tally.mic_heard_ms;
    EXPECT_EQ(heard, 120u);
    advance_with(sink, tone(2880, 0.3f), tone(2880, 0.3f), p, louder, t0, t0 + 6120ms);
    auto levels = sink.named("capture-level");
    ASSERT_EQ(levels.size(), 2u);
    // The skipped stretch still reports one level, and it is zero because the dropped samples are
    // in no frame.
    EXPECT_EQ(levels[1].second.dump(), "0.0");
    EXPECT_EQ(p.clock.mic_dropped, 2880u);
    EXPECT_EQ(p.clock.call_dropped, 2880u);
    // The emitted count follows elapsed time, not delivered audio: 6120 ms at 24 samples per ms is
    // 146,880, though each side delivered only 5760.
    EXPECT_EQ(p.clock.emitted, 6120u * 24u);
    EXPECT_EQ(p.tally.mic_heard_ms, heard);  // no heard time for the empty frame
}

// Each side remembers when its run of pure zeros began. The start must stay put while zeros go on
// arriving, or the run would never look long, and one nonzero sample must end it.
TEST(PipelineTick, ZeroWatchPerSide) {
    RecordingSink sink;
    Pipeline p(24000, 24000);
    std::atomic<bool> louder{false};
    advance_with(sink, std::vector<float>(100, 0.0f), {}, p, louder, t0, t0 + 1s);
    ASSERT_TRUE(p.tally.mic_zero_since);
    EXPECT_EQ(*p.tally.mic_zero_since, t0 + 1s);
    EXPECT_EQ(p.tally.mic_zero_samples, 100u);
    advance_with(sink, std::vector<float>(100, 0.0f), {}, p, louder, t0, t0 + 2s);
    EXPECT_EQ(*p.tally.mic_zero_since, t0 + 1s);  // set once
    advance_with(sink, {}, {}, p, louder, t0, t0 + 3s);
    EXPECT_TRUE(p.tally.mic_zero_since);  // an empty drain changes nothing
    std::vector<float> one(100, 0.0f);
    // The watch asks for exact zero, not for quiet: a single sample of 1e-9 among a hundred is
    // enough to end the silent run.
    one[50] = 1e-9f;
    auto r = advance_with(sink, one, {}, p, louder, t0, t0 + 4s);
    EXPECT_TRUE(r.mic_nonzero);
    EXPECT_FALSE(p.tally.mic_zero_since);
    // The call side received only empty deliveries in this test, and those do not start a silent
    // run.
    EXPECT_FALSE(p.tally.call_zero_since);
}

// A device that hands over only zeros and the odd NaN or infinity delivers
// nothing audible: its side counts as silent, so the silent-input warnings
// still come.
TEST(PipelineTick, NonFiniteSamplesCountAsZeroForTheZeroWatch) {
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        RecordingSink sink;
        Pipeline p(48000, 48000);
        std::atomic<bool> louder{false};
        std::vector<float> glitch(5760, 0.0f);
        // One bad sample sits in an otherwise zero block. If it counted as sound, the zero watch
        // would never start for this device.
        glitch[3] = bad;
        auto r = advance_with(sink, glitch, glitch, p, louder, t0, t0 + 120ms);
        EXPECT_TRUE(r.mic_arrived);
        EXPECT_FALSE(r.mic_nonzero);
        EXPECT_FALSE(r.call_nonzero);
        // An unset optional compares unequal to a value, so this checks both that the watch
        // started and when.
        EXPECT_EQ(p.tally.mic_zero_since, t0 + 120ms);
        EXPECT_EQ(p.tally.call_zero_since, t0 + 120ms);
        // The count is taken at the 24 kHz working rate: 5760 samples delivered at 48 kHz become
        // 2880.
        EXPECT_EQ(p.tally.mic_zero_samples, 2880u);
        ASSERT_EQ(sink.named("capture-level").size(), 1u);
        EXPECT_EQ(sink.named("capture-level")[0].second.dump(), "0.0");
    }
}

// One NaN or infinity from a device is one silent sample: the speech after it
// is heard and committed as in the clean take, on either side, with and
// without the anti-alias filter.
TEST(PipelineTick, ANonFiniteSampleDoesNotSilenceTheRestOfTheTake) {
    // What one take is judged by; a clean and a damaged take are compared field by field.
    struct Heard {
        std::uint64_t ms = 0;
        int commits = 0;
        double energy = 0;  // of the audio queued for the socket
    };
    // Runs a whole take through a fresh pipeline, speaking on one side only, and optionally
    // replaces two samples by the bad value. With nullopt it gives the clean reference for the
    // same rate and side.
    auto take = [](std::uint32_t rate, bool call_side, std::optional<float> bad) {
        RecordingSink sink;
        Pipeline p(rate, rate);
        std::atomic<bool> louder{false};
        // 120 ms of device audio: 2880 samples at 24 kHz, 5760 at 48 kHz.
        const std::size_t per_tick = rate * 120 / 1000;
        std::size_t at = 0;
        for (int k = 1; k <= 200; ++k) {  // 24 s: 1.4 s bursts every 2.4 s
            std::vector<float> s(per_tick), quiet(per_tick, 0.0f);
            // The sample index runs on across ticks, so the bursts and the sine inside them keep
            // their phase over block borders.
            for (std::size_t i = 0; i < per_tick; ++i, ++at) {
                const double t = static_cast<double>(at) / rate;
                const double in = std::fmod(t, 2.4);
                s[i] = in > 0.3 && in < 1.7
                           ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * t))
                           : 0.0f;
            }
            if (bad && k == 4) s[0] = *bad;  // 0.36 s in, inside the first burst
            // Tick 120 starts at 14.28 s, and its middle is at 14.34 s. That is 2.34 s into a 2.4
            // s period, so this bad sample falls in a pause, while the first one falls in speech.
            if (bad && k == 120) s[per_tick / 2] = *bad;
            advance_with(sink, call_side ? quiet : s, call_side ? s : quiet, p, louder, t0,
                         t0 + k * 120ms);
        }
        // Closes a segment that may still be open when the ticks end, so that the last burst can
        // be counted too.
        p.close_trailing();
        Heard h;
        // Only one side speaks in a take, so the sum serves both choices of side with the same
        // limits.
        h.ms = p.tally.mic_heard_ms + p.tally.system_heard_ms;
        for (const auto& o : p.queue().live()) {
            if (std::holds_alternative<CommitItem>(o)) ++h.commits;
            if (const auto* a = std::get_if<AudioItem>(&o))
                for (float x : a->samples) h.energy += static_cast<double>(x) * x;
        }
        return h;
    };
    for (std::uint32_t rate : {24000u, 48000u}) {
        for (bool call_side : {false, true}) {
            const Heard clean = take(rate, call_side, std::nullopt);
            // The 24 s hold ten bursts of 1.4 s, or 14 s of speech. These lower limits make sure
            // the reference take really heard speech; otherwise two equally silent takes would
            // agree and prove nothing.
            ASSERT_GE(clean.ms, 10000u);
            ASSERT_GE(clean.commits, 9);
            for (float bad : {NAN, INFINITY, -INFINITY}) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, call side " << call_side << ", " << bad);
                const Heard dirty = take(rate, call_side, bad);
                // 240 ms is two ticks, which leaves room for the blocks around the two bad samples
                // to be judged differently.
                EXPECT_NEAR(static_cast<double>(dirty.ms), static_cast<double>(clean.ms), 240.0);
                EXPECT_EQ(dirty.commits, clean.commits);
                // A NaN or infinity in any queued sample would carry through the sum of squares,
                // so a finite energy shows that none reached the queue.
                ASSERT_TRUE(std::isfinite(dirty.energy));
                EXPECT_NEAR(dirty.energy, clean.energy, clean.energy * 0.02);
            }
        }
    }
}

TEST(MixClockTest, SoftLimitAndLevels) {
    // Microphone, call and expected mix. The sum passes unchanged up to 0.7 and is bent above it:
    // 0.6 + 0.6 = 1.2 is 0.5 over, giving 0.7 + 0.3 * tanh(0.5 / 0.3), while 0.35 + 0.35 sits on
    // the border and stays 0.7. The negative case checks symmetry.
    const std::tuple<float, float, float> cases[] = {
        {0.6f, 0.6f, 0.7f + 0.3f * std::tanh(0.5f / 0.3f)},
        {-0.6f, -0.6f, -(0.7f + 0.3f * std::tanh(0.5f / 0.3f))},
        {0.35f, 0.35f, 0.7f},
        {0.2f, 0.0f, 0.2f},
    };
    for (auto [m, c, expect] : cases) {
        MixClock clock;
        std::vector<float> mic(10, m), call(10, c);
        clock.push(mic, call);
        auto f = clock.step(10);
        ASSERT_TRUE(f);
        EXPECT_FLOAT_EQ(f->samples[0], expect);
        // Levels are taken per side before mixing and limiting, and for a constant signal the RMS
        // equals its magnitude.
        EXPECT_FLOAT_EQ(f->mic_level, std::fabs(m));
        EXPECT_FLOAT_EQ(f->call_level, std::fabs(c));
    }
    // Pins the limiter formula to a plain number, since the table above computes its expectation
    // with the same expression.
    EXPECT_NEAR(0.7f + 0.3f * std::tanh(0.5f / 0.3f), 0.9793f, 1e-4f);
    // A short side is padded with zeros; the levels cover the whole span.
    MixClock clock;
    std::vector<float> mic(5, 0.5f);
    clock.push(mic, {});
    auto f = clock.step(10);
    EXPECT_EQ(f->samples.size(), 10u);
    EXPECT_EQ(f->samples[7], 0.0f);
    // Five samples of 0.5 over a span of ten give a mean square of 5 * 0.25 / 10 = 0.125.
    // Averaging over the delivered five alone would give 0.5.
    EXPECT_FLOAT_EQ(f->mic_level, std::sqrt(0.125f));
    // The same argument a second time yields no frame, because those ten samples are already out.
    EXPECT_FALSE(clock.step(10));
    // A queue keeps at most 6 s.
    std::vector<float> big(150000, 0.1f);
    clock.push(big, big);
    // Six seconds at 24 kHz is 144,000 samples, so of the 150,000 pushed onto an empty queue 6000
    // go.
    EXPECT_EQ(clock.mic.size(), 144000u);
    EXPECT_EQ(clock.mic_dropped, 6000u);
}

// A loud call side against a faint microphone, with the call watch preset as if it had already
// warned. Covers the reported level, the louder-side flag and the return from a silent call in one
// run.
TEST(PipelineTick, LevelLouderSideAndRecovery) {
    RecordingSink sink;
    Pipeline p(24000, 48000);
    std::atomic<bool> louder{false};
    // Set by hand so that the recovery has something to undo. These two warnings must move into
    // the running total, and the current count and flag must be cleared.
    p.call_watch.warnings = 2;
    p.call_watch.silent_warned = true;
    int recovered = 0;
    for (int tick = 1; tick <= 30; ++tick) {
        auto r = advance_with(sink, tone(2880, 0.01f), tone(5760, 0.1f, 48000), p, louder, t0,
                              t0 + tick * 120ms);
        recovered += r.call_recovered;
    }
    // Recovery is an event, not a state: over thirty ticks of steady call audio only one may
    // report it.
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(p.call_watch.recovered_total, 2u);
    EXPECT_EQ(p.call_watch.warnings, 0u);
    EXPECT_FALSE(p.call_watch.silent_warned);
    EXPECT_TRUE(louder.load());
    auto levels = sink.named("capture-level");
    ASSERT_EQ(levels.size(), 30u);
    // The louder side (call RMS ≈ 0.0707) times 8, clamped to 1.
    EXPECT_NEAR(levels.back().second.get<double>(), 0.5657, 0.01);
    EXPECT_EQ(p.tally.system_samples, 30u * 2880u);  // 48 kHz halves exactly
}

// Follows one utterance from leading silence to its commit: 1.8 s of silence, 1.2 s of speech,
// 0.96 s of pause. The leading silence has to be cleared so that it does not become part of the
// committed segment.
TEST(PipelineTick, SpeechBecomesAudioThenACommitStampedWithItsStart) {
    RecordingSink sink;
    Pipeline p(24000, 24000);
    std::atomic<bool> louder{false};
    int tick = 0;
    // The tick counter lives outside the lambda, so successive runs continue one timeline.
    auto run = [&](int n, float amp) {
        for (int i = 0; i < n; ++i, ++tick)
            advance_with(sink, tone(2880, amp), tone(2880, 0.0f), p, louder, t0,
                         t0 + (tick + 1) * 120ms);
    };
    run(15, 0.0f);  // silence: sent, then cleared at the gate
    run(10, 0.3f);  // 1.2 s of speech
    run(8, 0.0f);   // a pause commits it
    std::vector<std::string> seq;
    for (const auto& o : p.queue().live()) {
        if (auto* c = std::get_if<CommitItem>(&o)) {
            // Fifteen silent ticks end at 1.80 s, and the sixteenth, the first with speech, ends
            // at 1.92 s. The stamp must be that start and not the later moment at which the pause
            // closes the segment.
            EXPECT_NEAR(c->meta.at, 15 * 0.12 + 0.12, 1e-9);  // elapsed at the first voiced tick
            EXPECT_EQ(c->meta.speech_ms, 1200u);
            // False is the microphone side; resolve_speaker turns a true side into "them".
            EXPECT_FALSE(c->meta.side);
            EXPECT_GT(c->meta.energy, 0.0);
            seq.push_back("commit");
        } else if (std::holds_alternative<ClearItem>(o)) {
            seq.push_back("clear");
        }
    }
    // Audio items are left out of this list. The trailing pause ends in the commit alone, with no
    // second clear after it.
    EXPECT_EQ(seq, (std::vector<std::string>{"clear", "commit"}));
}

TEST(PipelineQueue, AudioIsCutIntoTwoSecondItems) {
    Pipeline p(24000, 24000);
    // Two seconds at 24 kHz is 48,000 samples, so 120,000 are cut into two full items and a
    // remainder of 24,000.
    p.enqueue_audio(std::vector<float>(120000, 0.1f));
    EXPECT_EQ(kinds(p.queue().live()), "a48000 a48000 a24000 ");
    EXPECT_EQ(p.queue().backlog_samples(), 120000u);
}

// The cap of 7,200,000 samples is 300 s at 24 kHz, shared by the replay and live queues. Replay
// audio is older, so it is the first to go.
TEST(PipelineQueue, BacklogOverThreeHundredSecondsDropsTheOldest) {
    SendQueue q;
    std::vector<HeldSegment> held;
    held.push_back({SegmentMeta{}, std::vector<float>(48000)});
    // A held segment comes back as its audio followed by its commit, so that it can be sent again
    // as one unit.
    q.requeue_front(std::move(held), false);
    EXPECT_EQ(kinds(q.replay()), "a48000 commit ");
    // With the replayed item these make 150 items of 48,000 samples, which is exactly the cap.
    // Reaching it loses nothing; only going over does.
    for (int i = 0; i < 149; ++i) q.enqueue(AudioItem{std::vector<float>(48000)});
    EXPECT_EQ(q.backlog_samples(), 7'200'000u);
    EXPECT_FALSE(q.lost_audio());
    q.enqueue(AudioItem{std::vector<float>(2880)});
    EXPECT_TRUE(q.lost_audio());
    // A whole item is dropped although the excess is just 2880 samples, which leaves the backlog
    // at 7,154,880, below the cap.
    EXPECT_EQ(q.lost_samples(), 48000u);
    EXPECT_EQ(kinds(q.replay()), "commit ");  // the replay queue's audio went first
    EXPECT_EQ(q.backlog_samples(), 7'200'000u - 48000u + 2880u);
    EXPECT_EQ(q.live().size(), 150u);
    // Its commit, with nothing sent before it, is never sent.
    ASSERT_NE(q.next_to_send(96000), nullptr);
    EXPECT_EQ(audio_size(*q.next_to_send(96000)), 48000u);
    EXPECT_TRUE(q.replay().empty());
    EXPECT_EQ(q.lost_samples(), 48000u);
}

// 3000 ticks of 120 ms are 360 s of sound against a cap of 300 s, so about 60 s must be lost and
// the rest must stay.
TEST(PipelineQueue, SixMinutesWithoutASocketKeepOnlyTheNewestFiveMinutes) {
    RecordingSink sink;
    Pipeline p(48000, 48000);
    std::atomic<bool> louder{false};
    // Speech on the microphone (with short dips, as speech has), nothing sent:
    // the backlog grows.
    const auto mic = tone(5760, 0.3f, 48000, 220);
    const std::vector<float> dip(5760, 0.0f);
    // In every 22 ticks, 20 carry the tone and 2 are silent, so 2.4 s of sound alternates with a
    // 0.24 s dip.
    for (int k = 1; k <= 3000; ++k)
        advance_with(sink, k % 22 < 20 ? mic : dip, {}, p, louder, t0, t0 + k * 120ms);
    EXPECT_LE(p.queue().backlog_samples(), 7'200'000u);
    // Items hold at most 48,000 samples and are dropped whole, one at a time, so the backlog
    // cannot fall further than that below the cap.
    EXPECT_GT(p.queue().backlog_samples(), 7'200'000u - 48'000u);
    EXPECT_TRUE(p.queue().lost_audio());
    // The expected loss is 60 s, or 1,440,000 samples. The tolerance is two full items, because
    // both the dropping and the cuts work in whole items.
    EXPECT_NEAR(static_cast<double>(p.queue().lost_samples()), 60.0 * 24000, 48000.0 * 2);
    StopWarnings w;
    w.audio_lost = p.queue().lost_audio();
    w.connected_at_stop = true;
    // Lost audio is owed a gap warning even with the connection up at the stop, and no tail
    // warning joins it because the tail flag is not set here.
    ASSERT_EQ(w.owed().size(), 1u);
    EXPECT_EQ(w.owed()[0].first, "transcription-gap");
}

TEST(PipelineStop, CloseTrailingAndStrandedTail) {
    {
        RecordingSink sink;
        Pipeline p(24000, 24000);
        std::atomic<bool> louder{false};
        // 0.6 s of speech with no pause after it leaves the segment open, so the commit found
        // below comes from close_trailing.
        for (int i = 1; i <= 5; ++i)
            advance_with(sink, tone(2880, 0.3f), {}, p, louder, t0, t0 + i * 120ms);
        p.close_trailing();
        ASSERT_FALSE(p.queue().live().empty());
        EXPECT_TRUE(std::holds_alternative<CommitItem>(p.queue().live().back()));
        EXPECT_TRUE(p.tail_stranded());  // audio and its commit still waiting
    }
    // Each row sets up what was sent and what still waits, then asks whether words would be lost
    // by stopping now. Sent audio without a commit, a waiting commit behind it and an
    // unacknowledged segment all count. A clear cancels the audio before it, and a commit with no
    // audio is nothing.
    struct Case {
        const char* what;
        bool uncommitted;
        std::vector<Outgoing> items;
        bool awaiting;
        bool stranded;
    } cases[] = {
        {"nothing", false, {}, false, false},
        {"audio sent, nothing after", true, {}, false, true},
        {"commit behind sent audio", true, {CommitItem{}}, false, true},
        {"clear behind sent audio", true, {ClearItem{}}, false, false},
        {"audio then clear", false, {AudioItem{{0.1f}}, ClearItem{}}, false, false},
        {"a commit with nothing before", false, {CommitItem{}}, false, false},
        {"awaiting acknowledgement", false, {}, true, true},
    };
    for (auto& c : cases) {
        Pipeline p(24000, 24000);
        // The first retire sends the audio and the second its commit, which moves the segment into
        // the ledger, where it waits for an acknowledgement.
        if (c.awaiting) {  // a segment and its commit sent
            p.enqueue(AudioItem{{0.1f}});
            p.enqueue(CommitItem{});
            p.retire_sent(t0);
            p.retire_sent(t0);
        }
        if (c.uncommitted) {  // audio sent
            p.enqueue(AudioItem{{0.1f}});
            p.retire_sent(t0);
        }
        // Checks the setup before the row's own items are added, so that a wrong starting state
        // does not pass for a wrong verdict.
        ASSERT_EQ(p.queue().uncommitted(), c.uncommitted) << c.what;
        ASSERT_EQ(p.ledger().awaiting().size(), c.awaiting ? 1u : 0u) << c.what;
        for (auto& o : c.items) p.enqueue(o);
        EXPECT_EQ(p.tail_stranded(), c.stranded) << c.what;
    }
}

TEST(PipelineStop, FinishCaptureSortsGuardsAndRelabels) {
    capture::DiagnosticsSlot slot;
    slot.value = capture::CaptureDiagnostics{};
    // A nonzero value here is what turns "me" into "Room" in the result below.
    slot.value->in_person = 1;
    // Out of order on purpose, with a tie at 1.5, a bracketed non-speech line and the same late
    // line three times. Sorting by time must leave "first" ahead of "second", as they were given.
    std::vector<Utterance> lines = {{"them", "late", 3.0},   {"me", "first", 1.5},
                                    {"them", "second", 1.5}, {"me", "(music)", 2.0},
                                    {"them", "late", 3.0},   {"them", "late", 3.0}};
    auto r = finish_capture(lines, slot, 42);
    EXPECT_EQ(r.transcript_jsonl, R"({"speaker":"Room","text":"first","at":1.5})"
                                  "\n"
                                  R"({"speaker":"them","text":"second","at":1.5})"
                                  "\n"
                                  R"({"speaker":"them","text":"late","at":3.0})");
    EXPECT_EQ(r.speakers, (std::vector<std::string>{"Room", "them"}));
    ASSERT_TRUE(r.diagnostics);
    // Three lines go: the "(music)" line and two of the three identical late ones.
    EXPECT_EQ(r.diagnostics->lines_dropped, 3u);
    EXPECT_EQ(r.duration_seconds, 42u);
    EXPECT_FALSE(slot.value);  // taken out

    // The first call emptied the slot, so this one runs without diagnostics.
    auto none = finish_capture({{"me", "hi", 0.5}}, slot, 1);
    EXPECT_FALSE(none.diagnostics);
    EXPECT_EQ(none.speakers, (std::vector<std::string>{"me"}));  // no relabel without diagnostics
    auto empty = finish_capture({}, slot, 0);
    EXPECT_EQ(empty.transcript_jsonl, "");
    EXPECT_TRUE(empty.speakers.empty());
    // Equal times keep their order; a NaN compares equal to everything.
    auto nan = finish_capture({{"me", "b", 2.0}, {"them", "n", NAN}, {"me", "a", 1.0}}, slot, 0);
    // Only the number of speakers is checked: the NaN line ties with both others, which are
    // themselves ordered, so no single order is expected.
    EXPECT_EQ(nan.speakers.size(), 2u);
}

// The side stored with a segment wins over the louder-side flag, which serves only when there is
// no id or the ledger does not know it.
TEST(PipelineSpeaker, ResolvedFromTheLedgerElseTheLouderSide) {
    SegmentLedger ledger;
    std::atomic<bool> louder{true};
    EXPECT_EQ(resolve_speaker(ledger, std::nullopt, louder), "them");
    louder = false;
    EXPECT_EQ(resolve_speaker(ledger, std::string("x"), louder), "me");
    SegmentMeta m;
    m.side = true;
    ledger.commit_sent(m, {}, t0);
    // An acknowledgement carries no segment of its own: it gives its id to the oldest commit still
    // awaiting one, and from then on "x" finds the stored side.
    ledger.acknowledge("x", t0);
    // The flag still says the microphone is louder, so "them" can only come from the ledger.
    EXPECT_EQ(resolve_speaker(ledger, std::string("x"), louder), "them");
}

// A new microphone makes what was learned from the old one useless, so its noise floor and zero
// watch start over. The call side keeps its own state, and changing the call rate swaps only that
// resampler.
TEST(PipelineDevices, AdoptedMicrophoneAndMovedCallAudio) {
    RecordingSink sink;
    Pipeline p(48000, 48000);
    std::atomic<bool> louder{false};
    for (int k = 1; k <= 5; ++k)
        advance_with(sink, tone(5760, 0.3f, 48000), std::vector<float>(5760, 0.0f), p, louder, t0,
                     t0 + k * 120ms);
    // Makes sure there is a learned noise floor, so that the zero found after the change shows a
    // reset.
    EXPECT_GT(p.segmenter.noise_floor(), 0.0f);
    p.tally.mic_zero_since = t0;
    // The second argument becomes the input rate. Going from 16 kHz up to 24 kHz needs no
    // anti-alias filter, whereas 44.1 kHz down to 24 kHz, further below, does.
    p.adopt_mic_rate(48000, 16000);
    EXPECT_EQ(p.mic_resampler.input_rate(), 16000u);
    EXPECT_FALSE(p.mic_resampler.filtered());
    EXPECT_EQ(p.segmenter.noise_floor(), 0.0f);
    EXPECT_FALSE(p.tally.mic_zero_since);
    EXPECT_TRUE(p.tally.call_zero_since);  // the call side is not touched
    p.rebuild_call_resampler(44100);
    EXPECT_EQ(p.call_resampler.input_rate(), 44100u);
    EXPECT_TRUE(p.call_resampler.filtered());
}

// The tick drains into buffers it keeps from tick to tick; what it makes of
// the same deliveries (the audio queued, bit for bit, and the levels) is
// pinned here as it was when every tick took fresh buffers: uneven
// deliveries (late, short, empty, long) at the rates devices run at.
TEST(PipelineTick, ReusedTickBuffersKeepTheOutput) {
    // One pair of device rates with the total length and the hash of its output. A deliberate
    // change to the resampling, mixing or level arithmetic changes the hashes, and they then have
    // to be recorded anew.
    struct Case {
        std::uint32_t mic_rate, call_rate;
        std::size_t samples;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {24000, 24000, 57600, 13069344323818298924ull},
        {48000, 48000, 57600, 9425622063369980060ull},
        {44100, 48000, 57600, 9870033323245850820ull},
        {16000, 44100, 57600, 365938716944139120ull},
    };
    // Delivery sizes in 24 kHz samples, scaled to each device rate below. They add up to 57,181,
    // yet the output is 57,600, which is 20 ticks of 2880: its length follows the clock, and
    // missing samples are padded.
    const std::size_t ticks[] = {2880, 5760, 0, 100, 7000, 2880, 2880, 1,    4000, 2880,
                                 2880, 2880, 0, 0,   8640, 2880, 2880, 2880, 2880, 2880};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mic_rate) + "/" + std::to_string(c.call_rate));
        RecordingSink sink;
        Pipeline p(c.mic_rate, c.call_rate);
        std::atomic<bool> louder{false};
        // Declared outside the loop because the reuse is what is being tested: leftovers from one
        // tick would show up in the next.
        SampleBuffer mic, call;
        for (std::size_t i = 0; i < std::size(ticks); ++i) {
            // As the device callback does: appended to what the tick left.
            const auto m = tone(ticks[i] * c.mic_rate / 24000, i < 12 ? 0.3f : 0.0f, c.mic_rate);
            // Integer division rounds down, so the delivery of one sample becomes none at 16 kHz.
            const auto k = tone(ticks[i] * c.call_rate / 24000, 0.05f, c.call_rate, 1000);
            mic.samples.insert(mic.samples.end(), m.begin(), m.end());
            call.samples.insert(call.samples.end(), k.begin(), k.end());
            advance(sink, mic, call, p, louder, t0, t0 + static_cast<int>(i + 1) * 120ms);
        }
        // The hash takes in one byte at a time, so it depends on the order of the values as well
        // as on their bits.
        std::uint64_t hash = 14695981039346656037ull;
        auto mix = [&](std::uint32_t v) {
            for (int b = 0; b < 4; ++b) hash = (hash ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
        };
        std::size_t samples = 0;
        for (const auto& o : p.queue().live()) {
            if (const auto* a = std::get_if<AudioItem>(&o)) {
                samples += a->samples.size();
                // Hashes the bit pattern and not the value, so even 0.0 and -0.0 count as
                // different.
                for (float x : a->samples) mix(std::bit_cast<std::uint32_t>(x));
            }
        }
        for (const auto& e : sink.named("capture-level"))
            for (char ch : e.second.dump()) mix(static_cast<unsigned char>(ch));
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(hash, c.hash);
    }
}

TEST(PipelineDrain, SwapsTheBufferForAnEmptyOne) {
    SampleBuffer b;
    b.samples = {1, 2, 3};
    auto got = drain(b);
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(b.samples.empty());
    // The replacement buffer comes with its room reserved, so the device callback can append this
    // many samples without a reallocation.
    EXPECT_GE(b.samples.capacity(), 11520u);
}

// ---------------------------------------------------------------------------
// Send queue and ledger

TEST(SendQueueTest, WhatMayGoNext) {
    SendQueue q;
    q.enqueue(CommitItem{});
    q.enqueue(ClearItem{});
    q.enqueue(AudioItem{std::vector<float>(48000)});
    // The budget is counted in samples, and audio is not split to fit it: 48,000 against 40,000
    // waits whole. Commits and clears that have no audio before them are removed even when the
    // answer is null.
    const Outgoing* next = q.next_to_send(40000);
    EXPECT_EQ(next, nullptr);               // the audio stays: over budget
    EXPECT_EQ(kinds(q.live()), "a48000 ");  // the stray commit and clear were discarded
    next = q.next_to_send(96000);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(audio_size(*next), 48000u);
    std::vector<HeldSegment> held;
    held.push_back({SegmentMeta{}, std::vector<float>(10)});
    q.requeue_front(std::move(held), false);
    // Asking does not remove the item; it leaves the queue only with retire_front, once it has
    // been sent.
    EXPECT_EQ(audio_size(*q.next_to_send(96000)), 10u);  // replay first
    q.retire_front();  // the audio went out: its commit may follow with no budget left
    EXPECT_TRUE(q.uncommitted());
    EXPECT_TRUE(std::holds_alternative<CommitItem>(*q.next_to_send(0)));
    // An empty queue answers null whatever the budget.
    EXPECT_EQ(SendQueue{}.next_to_send(1000), nullptr);
    // A second requeue goes in front of what an earlier one left, the audio
    // sent since the last commit after its segments.
    std::vector<HeldSegment> again;
    again.push_back({SegmentMeta{}, std::vector<float>(7)});
    // At this point the 10 samples are sent but uncommitted, and their commit still waits in the
    // replay queue. The requeue puts the new segment first and then the sent audio back in front
    // of that commit, so both segments stay whole.
    q.requeue_front(std::move(again), false);
    EXPECT_EQ(kinds(q.replay()), "a7 commit a10 commit ");  // the sent audio follows
}

// Retiring moves an item from the queue to where its kind belongs: audio to the uncommitted store,
// a commit with that audio to the ledger, and a clear empties the store. Each call handles one
// item, in queue order.
TEST(SendQueueTest, RetireRecordsWhatWasSent) {
    Pipeline p(24000, 24000);
    p.enqueue_audio(std::vector<float>(1000, 0.1f));
    SegmentMeta m;
    m.at = 2.5;
    m.speech_ms = 700;
    p.enqueue(CommitItem{m});
    p.enqueue(AudioItem{std::vector<float>(10)});
    p.enqueue(ClearItem{});
    auto r = p.retire_sent(t0 + 1s);
    EXPECT_TRUE(r.retired);
    EXPECT_EQ(r.samples, 1000u);
    EXPECT_TRUE(p.queue().uncommitted());
    // 1010 samples were queued and 1000 have gone, which leaves the short item behind the commit.
    EXPECT_EQ(p.queue().backlog_samples(), 10u);
    EXPECT_EQ(p.tally.sent_samples, 1000u);
    r = p.retire_sent(t0 + 2s);
    // A commit carries no samples of its own; the 1000 it covers are now recorded with the ledger
    // entry.
    EXPECT_EQ(r.samples, 0u);
    ASSERT_EQ(p.ledger().awaiting().size(), 1u);
    EXPECT_EQ(p.ledger().awaiting()[0].samples, 1000u);
    EXPECT_EQ(p.ledger().awaiting()[0].at, 2.5);
    EXPECT_EQ(p.ledger().retained_samples(), 1000u);
    EXPECT_EQ(*p.ledger().oldest_unanswered_commit(), t0 + 2s);
    EXPECT_EQ(p.tally.segments_committed, 1u);
    EXPECT_EQ(p.tally.committed_samples, 1000u);
    EXPECT_FALSE(p.queue().uncommitted());
    p.retire_sent(t0 + 3s);
    p.retire_sent(t0 + 4s);  // the clear empties the uncommitted audio
    EXPECT_TRUE(p.queue().uncommitted_audio().empty());
    EXPECT_FALSE(p.queue().uncommitted());
    EXPECT_EQ(*p.ledger().oldest_unanswered_commit(), t0 + 2s);  // the oldest stays timed
    // With nothing left to send the call reports false and changes nothing.
    EXPECT_FALSE(p.retire_sent(t0).retired);
}

TEST(SegmentLedgerTest, TheOldestCommitTimerFollowsTheAnswers) {
    // The loop drops a connection whose oldest commit waits too long: each
    // answer restarts the wait for the next commit; none left, no wait.
    SegmentLedger l;
    EXPECT_FALSE(l.oldest_unanswered_commit());
    l.commit_sent(SegmentMeta{}, std::vector<float>(10), t0 + 1s);
    l.commit_sent(SegmentMeta{}, std::vector<float>(10), t0 + 2s);
    l.commit_sent(SegmentMeta{}, std::vector<float>(10), t0 + 3s);
    EXPECT_EQ(*l.oldest_unanswered_commit(), t0 + 1s);
    l.acknowledge("a", t0 + 5s);
    // The second commit is now the oldest, but its wait runs from the answer at 5 s and not from
    // its own sending at 2 s. Otherwise a slow first answer would count against the next commit.
    EXPECT_EQ(*l.oldest_unanswered_commit(), t0 + 5s);
    // A rejection answers the oldest commit just as an acknowledgement does, so it restarts the
    // wait too, but it leaves no segment in flight.
    l.reject_oldest(t0 + 6s);
    EXPECT_EQ(*l.oldest_unanswered_commit(), t0 + 6s);
    EXPECT_EQ(l.tally().rejected_commits, 1u);
    l.acknowledge("c", t0 + 7s);
    EXPECT_FALSE(l.oldest_unanswered_commit());
    l.acknowledge("d", t0 + 8s);  // nothing awaits
    EXPECT_FALSE(l.oldest_unanswered_commit());
    l.commit_sent(SegmentMeta{}, std::vector<float>(10), t0 + 9s);
    EXPECT_EQ(*l.oldest_unanswered_commit(), t0 + 9s);
    EXPECT_EQ(l.take_unanswered().size(), 3u);  // a and c in flight, then the new one
    EXPECT_FALSE(l.oldest_unanswered_commit());
}

TEST(SegmentLedgerTest, CapsAndTrims) {
    {  // at most 512 awaiting segments
        Pipeline p(24000, 24000);
        // One more segment than the limit, each with one sample. The oldest, stamped 0, is dropped
        // together with its audio, so the front is now stamped 1 and 512 samples remain.
        for (int i = 0; i < 513; ++i) {
            p.enqueue(AudioItem{std::vector<float>(1)});
            SegmentMeta m;
            m.at = i;
            p.enqueue(CommitItem{m});
            p.retire_sent(t0);
            p.retire_sent(t0);
        }
        EXPECT_EQ(p.ledger().awaiting().size(), 512u);
        EXPECT_EQ(p.ledger().awaiting().front().at, 1.0);
        EXPECT_EQ(p.ledger().retained_samples(), 512u);
    }
    {  // retained audio over the cap: in-flight audio goes first, then awaiting
        SegmentLedger l;
        l.commit_sent(SegmentMeta{}, std::vector<float>(60), t0);
        l.acknowledge("a", t0);
        l.commit_sent(SegmentMeta{}, std::vector<float>(30), t0);
        l.commit_sent(SegmentMeta{}, std::vector<float>(50), t0);
        EXPECT_EQ(l.retained_samples(), 140u);
        EXPECT_FALSE(l.trimmed());
        // 60 in flight plus 30 and 50 awaiting make 140. Dropping the 60 gives 80, which is under
        // 100, so the awaiting audio is left alone.
        l.limit_retained(100);
        EXPECT_EQ(l.held_samples("a"), 0u);
        // Only the audio is gone; the segment keeps its place so that a later answer can still be
        // matched to it.
        EXPECT_EQ(l.in_flight_ids(), (std::deque<std::string>{"a"}));
        EXPECT_EQ(l.retained_samples(), 80u);
        EXPECT_TRUE(l.trimmed());
        // 80 is over 40, and dropping 30 leaves 50, still over, so the other goes as well.
        l.limit_retained(40);  // both awaiting segments' audio goes
        EXPECT_EQ(l.retained_samples(), 0u);
        auto held = l.take_unanswered();
        ASSERT_EQ(held.size(), 3u);
        for (const auto& h : held) EXPECT_TRUE(h.audio.empty());
    }
    {  // the meta map keeps the newest 512 ids
        SegmentLedger l;
        // Of id0 to id599 the newest 512 are id88 to id599, so id87 is the last one forgotten.
        for (int i = 0; i < 600; ++i) {
            l.commit_sent(SegmentMeta{}, {}, t0);
            l.acknowledge("id" + std::to_string(i), t0);
        }
        EXPECT_EQ(l.remembered_count(), 512u);
        EXPECT_FALSE(l.meta_of(std::string("id87")));
        EXPECT_TRUE(l.meta_of(std::string("id88")));
        EXPECT_EQ(l.pending_count(), 512u);
        EXPECT_TRUE(l.in_flight_ids().empty());  // no audio retained: nothing to hold
    }
}

TEST(SegmentLedgerTest, KeptAudioIsRecutIntoTwoSecondItemsInOrder) {
    AudioChunks a;
    float next = 0;
    // 40 parts of 2880 make 115,200 samples, or two items of 48,000 and 19,200 over. Since 48,000
    // is not a multiple of 2880, the cuts fall inside parts, and the rising numbers would reveal a
    // lost or repeated sample.
    for (int i = 0; i < 40; ++i) {
        std::vector<float> part(2880);
        for (auto& x : part) x = next++;
        a.append(std::move(part));
    }
    // An empty part must add nothing, neither to the size nor to the items cut later.
    a.append({});
    EXPECT_EQ(a.size(), 115200u);
    std::deque<Outgoing> out;
    a.cut_into(out, 48000);
    EXPECT_EQ(kinds(out), "a48000 a48000 a19200 ");
    float expect = 0;
    for (const auto& o : out)
        for (float x : std::get<AudioItem>(o).samples) ASSERT_EQ(x, expect++);
    // The full size found after the move also shows that cutting copied the audio out and left the
    // holder as it was.
    AudioChunks moved = std::move(a);
    EXPECT_EQ(moved.size(), 115200u);
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from holder is empty
    EXPECT_EQ(moved.flatten().size(), 115200u);
}

TEST(SegmentLedgerTest, AnsweredAudioBuffersAreReusedForFrames) {
    SegmentLedger l;
    AudioChunks a;
    a.append(std::vector<float>(2880, 0.5f));
    a.append(std::vector<float>(48000, 0.5f));  // too big to keep
    l.commit_sent(SegmentMeta{}, std::move(a), t0);
    EXPECT_EQ(l.retained_samples(), 50880u);
    l.acknowledge("x", t0);
    // The transcript ends the need to keep the audio for a resend, so the ledger lets go of it and
    // keeps the small buffer as a spare.
    l.on_transcribed("x");
    EXPECT_EQ(l.retained_samples(), 0u);
    ASSERT_EQ(l.spare_count(), 1u);
    auto v = l.take_spare();
    // A spare comes back with its contents cleared but its capacity kept, which is what saves the
    // allocation.
    EXPECT_TRUE(v.empty());
    EXPECT_GE(v.capacity(), 2880u);
    // With no spare left the caller still gets a usable vector, just without the reserved room.
    EXPECT_TRUE(l.take_spare().empty());
    // A frame made in a reused buffer is the same frame.
    MixClock c1, c2;
    std::vector<float> m(100, 0.3f), k(100, -0.1f);
    c1.push(m, k);
    c2.push(m, k);
    // Longer than the frame and full of 9.0, so a buffer that was not cut to size or fully
    // overwritten would make the frames differ.
    std::vector<float> dirty(500, 9.0f);
    auto f1 = c1.step(100), f2 = c2.step(100, std::move(dirty));
    EXPECT_EQ(f1->samples, f2->samples);
    EXPECT_EQ(f1->mic_level, f2->mic_level);
}

TEST(SegmentLedgerTest, DeltasTranscribedAndFailed) {
    SegmentLedger l;
    l.note_delta(std::nullopt, "żółw");
    // Characters are counted, not bytes: the word has four letters but takes seven bytes in UTF-8.
    EXPECT_EQ(l.streamed_total(), 4u);
    l.commit_sent(SegmentMeta{}, std::vector<float>(10), t0);
    l.acknowledge("a", t0);
    EXPECT_FALSE(l.streamed_of("a"));  // the delta without an id went to no segment
    l.note_delta(std::string("a"), "hi");
    EXPECT_EQ(l.streamed_of("a"), 2u);
    // A failure ends the segment like a transcript does: its audio and streamed count go and
    // nothing is outstanding, while its meta stays for events that come late.
    l.on_failed("a");
    EXPECT_EQ(l.failed(), 1u);
    EXPECT_EQ(l.retained_samples(), 0u);
    EXPECT_TRUE(l.in_flight_ids().empty());
    EXPECT_FALSE(l.streamed_of("a"));
    EXPECT_TRUE(l.meta_of(std::string("a")));  // kept for late events
    EXPECT_FALSE(l.outstanding());
}

// ---------------------------------------------------------------------------
// Stop warnings and the microphone watchdog

TEST(StopWarningsTest, OwedTable) {
    // Flags at the stop and the warnings they are owed, in order. A stranded tail is a tail
    // warning only while connected with no outage open, and otherwise a gap. Unavailable takes the
    // place of both, even after a gap warning. Failures are added last, and a warning already
    // given is not repeated.
    struct Case {
        StopWarnings w;
        std::vector<std::string> kinds;
    } cases[] = {
        {{}, {}},
        {{.tail_stranded = true, .connected_at_stop = true}, {"transcription-tail"}},
        {{.tail_stranded = true, .connected_at_stop = false}, {"transcription-gap"}},
        {{.tail_stranded = true, .connected_at_stop = true, .outage_open = true},
         {"transcription-gap"}},
        {{.tail_stranded = true,
          .connected_at_stop = true,
          .gap_warned = true,
          .unavailable = true},
         {"transcription-unavailable"}},
        {{.audio_lost = true}, {"transcription-gap"}},
        {{.audio_lost = true, .gap_warned = true}, {}},
        {{.audio_lost = true, .unavailable = true}, {"transcription-unavailable"}},
        {{.failed = 2, .audio_lost = true}, {"transcription-gap", "transcription-failed"}},
        {{.failed = 2, .failed_warned = true}, {}},
        {{.failed = 1, .tail_stranded = true, .connected_at_stop = true},
         {"transcription-tail", "transcription-failed"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& [kind, message] : c.w.owed()) {
            got.push_back(kind);
            // Ties each message to the shared text for its kind, so the two cannot drift apart.
            EXPECT_EQ(message, capture::warning_message(kind));
        }
        EXPECT_EQ(got, c.kinds);
    }
}

// Arguments after the time are: stream present, samples so far, error seen, paused. A sample count
// that does not grow for 4 s is a stall.
TEST(MicRecoveryTest, StallsErrorsGiveUpAndRetry) {
    MicRecovery m(t0);
    using K = MicStep::Kind;
    // The count rises from 0 to 100 here, so the stall is timed from 1 s. The next tick, at 4999
    // ms, is 3999 ms later and still within the limit.
    EXPECT_EQ(m.tick(t0 + 1s, true, 100, false, false), (MicStep{K::Keep, false}));
    EXPECT_EQ(m.tick(t0 + 4999ms, true, 100, false, false), (MicStep{K::Keep, false}));
    EXPECT_EQ(m.tick(t0 + 5s, true, 100, false, false), (MicStep{K::Reopen, true}));  // 4 s exactly
    // An error reopens at once without waiting for a stall, and it restarts the wait, so the next
    // stall comes at 9100 ms, 4 s later.
    EXPECT_EQ(m.tick(t0 + 5100ms, true, 100, true, false), (MicStep{K::Reopen, false}));
    EXPECT_EQ(m.tick(t0 + 9100ms, true, 100, false, false), (MicStep{K::Reopen, true}));
    // The fourth trouble in a row, after three reopens without new audio, ends the attempts.
    // Giving up is not counted as a reopen, so the total stays at 3.
    EXPECT_EQ(m.tick(t0 + 13100ms, true, 100, false, false), (MicStep{K::GiveUp, true}));
    EXPECT_EQ(m.reopens_total, 3u);
    // While paused a silent microphone is progress.
    EXPECT_EQ(m.tick(t0 + 20s, true, 100, false, true), (MicStep{K::Keep, false}));
    // Audio after a successful reopen resets the run.
    m.restarted = true;
    m.warned = true;
    m.warned_reported = true;
    EXPECT_EQ(m.tick(t0 + 21s, true, 200, false, false), (MicStep{K::Keep, false}));
    // The growth from 100 to 200 samples clears the current run and its warning, while the record
    // that a warning was reported stays.
    EXPECT_EQ(m.reopens, 0u);
    EXPECT_FALSE(m.warned);
    EXPECT_TRUE(m.warned_reported);
    // Without a stream: a retry every 5 s.
    MicRecovery none(t0);
    EXPECT_EQ(none.tick(t0 + 4s, false, 0, false, false), (MicStep{K::Keep, false}));
    EXPECT_EQ(none.tick(t0 + 5s, false, 0, false, false), (MicStep{K::Retry, false}));
    // The interval runs from the last retry: 9 s is only 4 s after the one at 5 s.
    EXPECT_EQ(none.tick(t0 + 9s, false, 0, false, false), (MicStep{K::Keep, false}));
    EXPECT_EQ(none.tick(t0 + 10s, false, 0, false, false), (MicStep{K::Retry, false}));

    // Only a reopen spells out whether it came from a stall; the other steps leave the flag out of
    // their text.
    EXPECT_EQ((MicStep{K::Reopen, true}).text(), "Reopen { stalled: true }");
    EXPECT_EQ((MicStep{K::Reopen, false}).text(), "Reopen { stalled: false }");
    EXPECT_EQ((MicStep{K::GiveUp, true}).text(), "GiveUp");
    EXPECT_EQ((MicStep{K::Retry, false}).text(), "Retry");
    EXPECT_EQ((MicStep{K::Keep, false}).text(), "Keep");
}
