// The transcription service's events, socket drops and the back-off.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/capture_live.h"
#include "capture_fakes.h"
#include "capture_live_shapes.h"

using namespace tolm;
using namespace tolm::capture_live;
using tolm::testing::queue_kinds;
using tolm::testing::RecordingSink;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Time zero for the whole suite: the tests pass it as the start and write each "now" as an offset
// from it, so timestamps and back-off deadlines come out exact without waiting.
const Instant t0{};

// Holds the state one connection works on: the sink that records events and log lines, the
// pipeline with its queue and ledger, the transcript, and the flag for the louder side. Tests
// drive it in protocol order: send_segment leaves a commit awaiting, ack ties an item id to it,
// and final_text or a failure settles it.
struct Take {
    RecordingSink sink;
    Pipeline p{24000, 24000};
    capture::TranscriptList transcript;
    std::atomic<bool> louder{false};

    // Queues and "sends" one segment of `n` samples with the given side.
    void send_segment(std::size_t n, bool side, double at = 1.0, std::uint32_t speech_ms = 800) {
        // The sample count is deliberately not put into the metadata. The ledger still reports it
        // later (200 for item "B" in the first test), so it is filled in on the way through the
        // pipeline.
        p.enqueue_audio(std::vector<float>(n, 0.1f));
        SegmentMeta m;
        m.side = side;
        m.at = at;
        m.speech_ms = speech_ms;
        // Level is the square root of energy over speech time, so 0.01 * 800 / 800 gives 0.1
        // whatever speech_ms is chosen.
        m.energy = 0.01 * speech_ms;  // level 0.1
        p.enqueue(CommitItem{m});
        // Retires queue items one by one until nothing is left, which moves the commit from the
        // queue to the ledger's awaiting list. Without this, a following ack would find no commit
        // to match.
        while (p.retire_sent(t0).retired) {
        }
    }
    // Serialises the event first, so it passes through the same text parsing as a message from the
    // socket.
    EventOutcome event(const json& e, Instant now = t0 + 10s) {
        return handle_event(e.dump(), sink, transcript, louder, t0, now, p.ledger());
    }
    EventOutcome ack(const std::string& id) {
        return event({{"type", "input_audio_buffer.committed"}, {"item_id", id}});
    }
    EventOutcome final_text(const std::string& id, const std::string& text) {
        return event({{"type", "conversation.item.input_audio_transcription.completed"},
                      {"item_id", id},
                      {"transcript", text}});
    }
};

}  // namespace

// An acknowledgement names only the new item id, not the commit it answers, so order is the only
// link. The three segments differ in length and start time to make a wrong pairing visible.
TEST(TranscriptionEvents, AcknowledgementsMatchCommitsInOrder) {
    Take t;
    t.send_segment(100, false, 1.0);
    t.send_segment(200, true, 2.0);
    t.send_segment(300, false, 3.0);
    EXPECT_EQ(t.ack("A"), EventOutcome::None);
    // This must not use up an awaiting commit. If it did, "B" would be paired with the 300-sample
    // segment and the check for 200 below would fail.
    t.event({{"type", "input_audio_buffer.committed"}});  // no id: nothing
    t.ack("B");
    t.ack("C");
    const auto& ledger = t.p.ledger();
    EXPECT_EQ(ledger.meta_of(std::string("A"))->at, 1.0);
    EXPECT_EQ(ledger.meta_of(std::string("B"))->samples, 200u);
    EXPECT_EQ(ledger.meta_of(std::string("C"))->at, 3.0);
    EXPECT_EQ(ledger.in_flight_ids(), (std::deque<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ledger.pending_count(), 3u);
    t.ack("D");  // nothing awaits: nothing changes
    EXPECT_FALSE(ledger.meta_of(std::string("D")));
    EXPECT_TRUE(t.sink.events.empty());
}

// Deltas are forwarded as they come, trailing space included, while the final text is trimmed
// before it is emitted and stored. Settling the item also releases its retained audio.
TEST(TranscriptionEvents, DeltaThenFinalMakeALine) {
    Take t;
    t.send_segment(100, true, 4.25);
    t.ack("A");
    t.event({{"type", "conversation.item.input_audio_transcription.delta"},
             {"item_id", "A"},
             {"delta", "Cześć "}});
    t.event({{"type", "conversation.item.input_audio_transcription.delta"},
             {"item_id", "A"},
             {"delta", ""}});  // never an empty delta
    EXPECT_EQ(t.final_text("A", "  Cześć wszystkim \n"), EventOutcome::Completed);
    ASSERT_EQ(t.sink.names(),
              (std::vector<std::string>{"capture-partial-delta", "capture-partial"}));
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(t.sink.events[0].second.dump(),
              R"({"item_id":"A","speaker":"them","delta":"Cześć "})");
    EXPECT_EQ(t.sink.events[1].second.dump(),
              R"({"at":4.25,"item_id":"A","speaker":"them","text":"Cześć wszystkim"})");
    ASSERT_EQ(t.transcript.lines.size(), 1u);
    EXPECT_EQ(t.transcript.lines[0].text, "Cześć wszystkim");
    const auto& tally = t.p.ledger().tally();
    EXPECT_EQ(tally.lines, 1u);
    // Counted in characters, not bytes: 5 + 1 + 9 = 15, where UTF-8 takes 17 bytes because ś and ć
    // need two each.
    EXPECT_EQ(tally.chars, 15u);
    EXPECT_EQ(tally.words, 2u);
    EXPECT_EQ(t.p.ledger().streamed_total(), 6u);
    EXPECT_EQ(tally.heard[1].segments, 1u);
    EXPECT_EQ(tally.heard[1].speech_ms, 800u);
    // Levels are summed as logarithms, so with one segment the exponential of the sum is that
    // segment's own level, 0.1.
    EXPECT_NEAR(std::exp(tally.heard[1].log_level_sum), 0.1, 1e-6);
    EXPECT_FALSE(t.p.ledger().outstanding());
    EXPECT_EQ(t.p.ledger().retained_samples(), 0u);
}

// A final that is only whitespace adds no transcript line. The partial text already shown has to
// be withdrawn, and the segment goes to the empty counters, split by side, instead of the line
// counters.
TEST(TranscriptionEvents, BlankFinalRetiresTheLine) {
    Take t;
    t.send_segment(24000, false);
    t.ack("A");
    t.event({{"type", "conversation.item.input_audio_transcription.delta"},
             {"item_id", "A"},
             {"delta", "uh"}});
    // Drops the delta's event so that the check below sees only what the final caused.
    t.sink.events.clear();
    EXPECT_EQ(t.final_text("A", " \t "), EventOutcome::Completed);
    ASSERT_EQ(t.sink.names(), (std::vector<std::string>{"capture-partial-retired"}));
    EXPECT_EQ(t.sink.events[0].second.dump(), R"({"item_id":"A"})");
    ASSERT_EQ(t.sink.lines.size(), 1u);
    // 24000 samples at 24 kHz are 1000 ms, level 0.1 times 10000 is 1000, and the streamed "uh" is
    // 2 characters.
    EXPECT_EQ(t.sink.lines[0],
              "[capture] empty segment side=me audio_ms=1000 speech_ms=800 level_e4=1000 short=0 "
              "streamed_chars=2");
    EXPECT_TRUE(t.transcript.lines.empty());
    const auto& tally = t.p.ledger().tally();
    EXPECT_EQ(tally.empty_transcripts, 1u);
    EXPECT_EQ(tally.empty_audio_samples, 24000u);
    EXPECT_EQ(tally.empty_streamed_segments, 1u);
    EXPECT_EQ(tally.empty_streamed_chars, 2u);
    EXPECT_EQ(tally.empty[0].segments, 1u);
    EXPECT_EQ(tally.lines, 0u);
}

// With no metadata for the item, the text is still kept: its time is now minus the start (12.5 s)
// and its speaker comes from the louder-side flag.
TEST(TranscriptionEvents, FinalForAForgottenItemUsesTheClockAndTheLouderSide) {
    Take t;
    t.louder = true;
    t.event({{"type", "conversation.item.input_audio_transcription.completed"},
             {"transcript", "Hello"}},
            t0 + 12s + 500ms);
    ASSERT_EQ(t.transcript.lines.size(), 1u);
    EXPECT_EQ(t.transcript.lines[0].speaker, "them");
    EXPECT_DOUBLE_EQ(t.transcript.lines[0].at, 12.5);
    EXPECT_EQ(t.sink.events[0].second.dump(),
              R"({"at":12.5,"item_id":"","speaker":"them","text":"Hello"})");
}

// A refusal concerns the account, not the audio. The segment is therefore not counted as failed,
// and its samples stay in the ledger until the socket drop puts them back in the queue.
TEST(TranscriptionEvents, RefusedFailureIsHeldForReplay) {
    Take t;
    t.send_segment(1000, false);
    t.ack("A");
    json failed = {{"type", "conversation.item.input_audio_transcription.failed"},
                   {"item_id", "A"},
                   {"error", {{"type", "invalid_request_error"}, {"code", "insufficient_quota"}}}};
    EXPECT_EQ(t.event(failed), EventOutcome::Refusal);
    ASSERT_EQ(t.sink.names(),
              (std::vector<std::string>{"capture-provider-refusal", "capture-partial-retired"}));
    EXPECT_EQ(
        t.sink.events[0].second.dump(),
        R"({"provider":"openai","type":"invalid_request_error","code":"insufficient_quota"})");
    EXPECT_EQ(t.sink.lines,
              (std::vector<std::string>{
                  "[capture] one segment refused for tolm's account — held for replay"}));
    EXPECT_EQ(t.p.ledger().failed(), 0u);
    EXPECT_EQ(t.p.ledger().held_samples("A"), 1000u);

    // The drop that follows requeues it.
    ReconnectState rs;
    // The handler only returns Refusal; the reconnect state is separate, so the test sets the flag
    // that selects the 120 s wait.
    rs.refused = true;
    Instant next{};
    std::optional<int> socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, false, "account refused", t0 + 20s);
    EXPECT_EQ(queue_kinds(t.p.queue().replay()), "a1000 commit ");
    EXPECT_EQ(next, t0 + 20s + 120s);
    // Second from the end because the drop logs its state line after this one.
    EXPECT_EQ(t.sink.lines[t.sink.lines.size() - 2],
              "[capture] transcription socket lost (account refused) — account refused, next try "
              "in 120s");
}

// A string code wins, and type is used only when code is absent. A code of the wrong type gives
// "unknown" without falling back to type, as the second case shows.
TEST(TranscriptionEvents, FailureLogsItsCode) {
    struct Case {
        json error;
        const char* code;
    } cases[] = {
        {{{"code", "server_error"}, {"type", "x"}}, "server_error"},
        {{{"code", 5}, {"type", "x"}}, "unknown"},
        {{{"type", "timeout"}}, "timeout"},
        {{{"type", nullptr}}, "unknown"},
        {json::object(), "unknown"},
    };
    for (const auto& c : cases) {
        Take t;
        t.send_segment(10, false);
        t.ack("A");
        EXPECT_EQ(t.event({{"type", "conversation.item.input_audio_transcription.failed"},
                           {"item_id", "A"},
                           {"error", c.error}}),
                  EventOutcome::None);
        EXPECT_EQ(
            t.sink.lines.back(),
            std::string("[capture] transcription failed for one segment (code=") + c.code + ")");
        EXPECT_EQ(t.p.ledger().failed(), 1u);
        // Unlike a refusal, an ordinary failure is final: the audio is released and will not be
        // replayed.
        EXPECT_EQ(t.p.ledger().held_samples("A"), 0u);
    }
}

// An error about the input buffer carries no item id, so it is charged to the oldest commit still
// awaiting: the 10-sample segment goes and the 20-sample one stays. Leaving it in the list would
// shift every later acknowledgement by one.
TEST(TranscriptionEvents, ErrorEventsAboutTheInputBufferDropACommit) {
    {
        Take t;
        t.send_segment(10, false);
        t.send_segment(20, false);
        t.event({{"type", "error"},
                 {"error",
                  {{"type", "invalid_request_error"},
                   {"message", "Error committing input_audio_buffer: too small"}}}});
        EXPECT_EQ(t.sink.lines.back(),
                  "[capture] realtime error event: type=invalid_request_error code=- param=-");
        EXPECT_EQ(t.p.ledger().tally().rejected_commits, 1u);
        ASSERT_EQ(t.p.ledger().awaiting().size(), 1u);
        EXPECT_EQ(t.p.ledger().awaiting()[0].samples, 20u);
        EXPECT_EQ(t.p.ledger().retained_samples(), 20u);
    }
    {
        // Here the error also names the input buffer, but the refusal takes precedence: the commit
        // stays awaiting, so its audio can still be replayed.
        Take t;
        t.send_segment(10, false);
        EXPECT_EQ(t.event({{"type", "error"},
                           {"error",
                            {{"code", "invalid_api_key"},
                             {"param", "input_audio_buffer"},
                             {"type", "authentication_error"}}}}),
                  EventOutcome::Refusal);
        EXPECT_EQ(t.sink.lines.back(),
                  "[capture] realtime error event: type=authentication_error code=invalid_api_key "
                  "param=input_audio_buffer");
        EXPECT_EQ(t.p.ledger().tally().rejected_commits, 0u);
        EXPECT_EQ(t.p.ledger().awaiting().size(), 1u);
    }
}

// Covers text that is not JSON, JSON that is not an object, a type that is not a string, an
// unhandled type, and a delta without its fields. The segment sent first would show an event
// wrongly consuming a commit.
TEST(TranscriptionEvents, IgnoredInputs) {
    Take t;
    t.send_segment(10, false);
    for (const char* text : {"not json", "[1,2]", "{\"type\":5}", "{\"type\":\"session.created\"}",
                             "{\"type\":\"conversation.item.input_audio_transcription.delta\"}"}) {
        // Calls the handler directly because the helper can only send well-formed JSON.
        EXPECT_EQ(handle_event(text, t.sink, t.transcript, t.louder, t0, t0, t.p.ledger()),
                  EventOutcome::None);
    }
    EXPECT_TRUE(t.sink.events.empty());
    EXPECT_TRUE(t.sink.lines.empty());
    EXPECT_EQ(t.p.ledger().awaiting().size(), 1u);
}

// Markers are matched as case-sensitive substrings of type or code; the message is not searched.
TEST(AccountRefusal, MarkersTruncationAndSummary) {
    auto err = [](json inner) { return json{{"type", "error"}, {"error", inner}}; };
    EXPECT_FALSE(account_refusal(err({{"type", "server_error"}, {"code", "busy"}})));
    EXPECT_FALSE(account_refusal(err({{"code", "INSUFFICIENT_QUOTA"}})));
    EXPECT_FALSE(account_refusal(err({{"message", "insufficient_quota"}})));
    EXPECT_TRUE(account_refusal(err({{"code", "x_credit_balance_low"}})));
    // 18 ASCII characters plus 82 two-byte ones make 100 characters. Cutting to 64 keeps 46 of the
    // "é"; a cut at 64 bytes would keep only 23 and leave 41 characters.
    const std::string long_type = "billing_hard_limit" + [] {
        std::string s;
        for (int i = 0; i < 82; ++i) s += "é";
        return s;
    }();
    auto r = account_refusal(err({{"type", long_type}}));
    ASSERT_TRUE(r);
    const std::string got = (*r)["type"];
    EXPECT_EQ(capture::count_chars(got), 64u);
    EXPECT_EQ((*r)["code"], "");
    // A value that is not a string, a missing error object and an error that is not an object all
    // give "-", so logging a malformed event does not throw.
    EXPECT_EQ(error_summary(err({{"param", 3}}), "/error/param"), "-");
    EXPECT_EQ(error_summary(json{{"type", "error"}}, "/error/type"), "-");
    EXPECT_EQ(error_summary(json{{"error", "flat"}}, "/error/type"), "-");
}

// ---------------------------------------------------------------------------
// Socket drop

TEST(SocketDrop, RequeuesInFlightThenAwaitingThenUncommitted) {
    // Sets up one segment in each stage a drop can find: acknowledged, committed but
    // unacknowledged, and sent without its commit. Replay must keep that order, which is the order
    // of speech.
    Take t;
    t.send_segment(100000, true, 5.0);  // acknowledged, in flight
    t.ack("A");
    t.send_segment(3000, false, 9.0);  // commit sent, not acknowledged
    t.p.enqueue(AudioItem{std::vector<float>(700)});
    t.p.retire_sent(t0);  // sent without its commit yet
    t.p.enqueue(CommitItem{});
    const auto sent_before = t.p.tally.sent_samples;

    ReconnectState rs;
    rs.attempts = 3;
    Instant next{};
    std::optional<int> socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, true, "closed", t0 + 60s);
    EXPECT_FALSE(socket);
    // The 100000 samples come back in pieces of at most 48000, followed by one commit. The last
    // 700 have no commit here because theirs is still in the live queue, checked next.
    EXPECT_EQ(queue_kinds(t.p.queue().replay()), "a48000 a48000 a4000 commit a3000 commit a700 ");
    EXPECT_EQ(queue_kinds(t.p.queue().live()), "commit ");
    EXPECT_EQ(t.p.tally.replayed_samples, 103700u);
    // Replayed audio (100000 + 3000 + 700) is taken back out of the sent total, since sending it
    // again will count it again. The commit counters return to zero for the same reason.
    EXPECT_EQ(t.p.tally.sent_samples, sent_before - 103700u);
    EXPECT_EQ(t.p.tally.segments_committed, 0u);
    EXPECT_EQ(t.p.tally.committed_samples, 0u);
    EXPECT_TRUE(t.p.queue().outage());
    EXPECT_FALSE(t.p.queue().uncommitted());
    EXPECT_FALSE(t.p.queue().lost_audio());
    EXPECT_FALSE(t.p.ledger().outstanding());
    EXPECT_TRUE(t.p.ledger().meta_of(std::string("A")));  // the meta map stays
    EXPECT_EQ(rs.attempts, 0u);                           // the connection was long-lived
    // The attempt count was reset before the delay was chosen; counting on from 3 would have given
    // 2 s.
    EXPECT_EQ(next, t0 + 60s + 500ms);
    // The requeued commit carries the segment's metadata.
    const auto& c = std::get<CommitItem>(t.p.queue().replay()[3]);
    EXPECT_TRUE(c.meta.side);
    EXPECT_EQ(c.meta.at, 5.0);
    EXPECT_EQ(t.sink.lines, (std::vector<std::string>{
                                "[capture] transcription socket lost (closed) — reconnecting",
                                "[capture] state=reconnecting: Reconnecting to transcription — "
                                "still recording."}));
    EXPECT_EQ(t.sink.names(),
              (std::vector<std::string>{"capture-state", "capture-session-needed"}));
    EXPECT_TRUE(t.sink.events[1].second.is_null());

    // A second drop does nothing.
    t.sink.events.clear();
    // The socket is already empty, so the call leaves the attempt count alone too. Several failure
    // paths may thus report the same loss without lengthening the back-off.
    drop_socket(t.sink, socket, t.p, rs, next, false, "closed", t0 + 61s);
    EXPECT_TRUE(t.sink.events.empty());
    EXPECT_EQ(rs.attempts, 0u);
}

// Retained audio is 500 + 600 = 1100 samples, over the limit of 700, so the oldest segment is
// emptied and 600 remain. No bare commit is queued for it; the loss is flagged instead.
TEST(SocketDrop, TrimmedAudioCannotBeReplayedAndIsReportedLost) {
    Take t;
    t.send_segment(500, false);
    t.ack("A");
    t.send_segment(600, false);
    t.p.ledger().limit_retained(700);  // empties A's audio
    ReconnectState rs;
    Instant next{};
    std::optional<int> socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, false, "error", t0);
    EXPECT_EQ(queue_kinds(t.p.queue().replay()), "a600 commit ");
    EXPECT_TRUE(t.p.queue().lost_audio());
    EXPECT_EQ(rs.attempts, 1u);
}

// Steps of 500 ms up to attempt 7, then 5 s doubling to a ceiling of 30 s. Attempt 0 waits as long
// as attempt 1, and a refused account waits 120 s whatever the count.
TEST(SocketDrop, BackOffSchedule) {
    const std::pair<std::uint32_t, long long> table[] = {
        {0, 500},    {1, 500},    {2, 1000},   {3, 1500},   {4, 2000},
        {5, 2500},   {6, 3000},   {7, 3500},   {8, 5000},   {9, 10000},
        {10, 20000}, {11, 30000}, {12, 30000}, {16, 30000}, {4294967295u, 30000},
    };
    for (auto [n, ms] : table) EXPECT_EQ(backoff(n, false).count(), ms) << n;
    EXPECT_EQ(backoff(0, true).count(), 120000);
    EXPECT_EQ(backoff(9, true).count(), 120000);

    Take t;
    ReconnectState rs;
    rs.attempts = 10;
    Instant next{};
    std::optional<int> socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, false, "send failed", t0);
    EXPECT_EQ(rs.attempts, 11u);
    // The count goes up before the delay is looked up: attempt 11 gives 30 s, where 10 would give
    // 20 s.
    EXPECT_EQ(next, t0 + 30s);
    rs.attempts = 4294967295u;
    // The previous drop emptied the socket, and without a new one this call would do nothing.
    socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, false, "keepalive failed", t0);
    EXPECT_EQ(rs.attempts, 4294967295u);  // held at its maximum
}

// The refused flag changes both the delay and the reported state, which is "unavailable" rather
// than "reconnecting".
TEST(SocketDrop, RefusedAccountWaitsTwoMinutesAndSaysUnavailable) {
    Take t;
    ReconnectState rs;
    rs.refused = true;
    Instant next{};
    std::optional<int> socket = 1;
    drop_socket(t.sink, socket, t.p, rs, next, false, "closed", t0 + 1s);
    EXPECT_EQ(next, t0 + 121s);
    auto states = t.sink.named("capture-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].second["state"], "unavailable");
    EXPECT_EQ(states[0].second["message"], std::string(capture::kUnavailableMessage));
}
