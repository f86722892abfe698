/*
 * Checks the data that passes through the capture interface, from the session JSON that configures
 * a recording to the diagnostics, transcript and events that come out of it. Much of it pins exact
 * JSON text, key order and message wording, so a change of spelling or order fails here even when
 * the values are right. Event tests collect what is emitted in a RecordingSink and compare it
 * afterwards. The log tests point HOME and XDG_STATE_HOME at temporary folders and read the
 * written file back; those variables belong to the whole process, so these tests must not run side
 * by side in threads of one process.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "capture_fakes.h"
#include "base/text.h"

using namespace tolm;
using namespace tolm::capture;
using nlohmann::json;
using tolm::testing::RecordingSink;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

namespace {

// Holds just the three required fields. Dropping one of them makes decoding fail, so tests start
// from this object and change only what they are about.
json minimal_session() { return {{"value", "ek_1"}, {"model", "gpt-x"}, {"ws_url", "wss://h/x"}}; }

}  // namespace

// ---------------------------------------------------------------------------
// Session configuration

TEST(SessionConfig, MinimalObjectTakesEveryDefault) {
    json j = minimal_session();
    j["session_ttl_seconds"] = 600;  // the service's whole reply is passed through
    auto c = SessionConfig::from_json(j);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->value, "ek_1");
    EXPECT_EQ(c->model, "gpt-x");
    EXPECT_EQ(c->ws_url, "wss://h/x");
    EXPECT_EQ(c->sources, CaptureSources::MicAndSystem);
    EXPECT_EQ(c->channel_mode, ChannelMode::Mixed);
    EXPECT_FALSE(c->merge_short_segments || c->meeting_link || c->mic_preference ||
                 c->speaker_names || c->outage_spool);
    EXPECT_EQ(c->language, "");
}

// Each case starts from a valid object, lays patch over it and then erases remove, if one is
// given. An explicit null is not the same as a missing key: a missing merge_short_segments means
// false, while null is an invalid type.
TEST(SessionConfig, DecodingErrorsNameTheProblem) {
    struct Case {
        const char* what;
        json patch;
        const char* remove;
        const char* expect;
    } cases[] = {
        {"no value", json::object(), "value", "missing field `value`"},
        {"no model", json::object(), "model", "missing field `model`"},
        {"no url", json::object(), "ws_url", "missing field `ws_url`"},
        {"null model", {{"model", nullptr}}, nullptr, "invalid type"},
        {"number switch", {{"meeting_link", 1}}, nullptr, "invalid type"},
        {"null switch", {{"merge_short_segments", nullptr}}, nullptr, "invalid type"},
        {"number language", {{"language", 5}}, nullptr, "invalid type"},
        {"bad sources", {{"sources", "system_only"}}, nullptr, "unknown variant `system_only`"},
        {"bad mode", {{"channel_mode", "stereo"}}, nullptr, "unknown variant `stereo`"},
        {"sources not text", {{"sources", true}}, nullptr, "invalid type"},
    };
    for (const auto& c : cases) {
        json j = minimal_session();
        j.update(c.patch);
        if (c.remove) j.erase(c.remove);
        auto r = SessionConfig::from_json(j);
        ASSERT_FALSE(r) << c.what;
        // Only a part of the message is compared, so the decoder may add more text around it, but
        // the name of the missing field or the unknown variant has to be there.
        EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.what << ": " << r.error();
    }
    EXPECT_FALSE(SessionConfig::from_json(json::array()));
    EXPECT_FALSE(SessionConfig::from_json("text"));
}

// This field is more lenient than the switches: null or a number is read as false instead of
// failing the decode. The match is exact, so "System" with a capital does not count.
TEST(SessionConfig, MicPreferenceIsTrueOnlyForSystem) {
    const std::pair<json, bool> cases[] = {
        {"system", true}, {"auto", false}, {"System", false}, {nullptr, false}, {1, false},
    };
    for (const auto& [v, expect] : cases) {
        json j = minimal_session();
        j["mic_preference"] = v;
        auto c = SessionConfig::from_json(j);
        ASSERT_TRUE(c) << v.dump();
        EXPECT_EQ(c->mic_preference, expect) << v.dump();
    }
}

TEST(SessionConfig, EveryOptionDecodesAndRefreshKeepsThemButTheSession) {
    json j = minimal_session();
    j.update({{"sources", "mic_only"},
              {"channel_mode", "split"},
              {"language", "pl"},
              {"noise_reduction", "near_field"},
              {"merge_short_segments", true},
              {"speaker_turn_cuts", true},
              {"meeting_link", true},
              {"tap_recovery", true},
              {"mic_recovery", true},
              {"mic_auto_select", true}});
    auto running = SessionConfig::from_json(j);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->sources, CaptureSources::MicOnly);
    EXPECT_EQ(running->channel_mode, ChannelMode::Split);

    SessionConfig fresh;
    fresh.value = "ek_2";
    fresh.model = "gpt-y";
    fresh.ws_url = "wss://other/";
    fresh.language = "en";
    // The refresh takes value, model and ws_url from fresh and the rest from the running
    // configuration. fresh.language is set to "en" so that a wrong source would show: the result
    // must still be "pl". The running object is moved from here and must not be read afterwards.
    SessionConfig next = std::move(*running).refreshed_with(fresh);
    EXPECT_EQ(next.value, "ek_2");
    EXPECT_EQ(next.model, "gpt-y");
    EXPECT_EQ(next.ws_url, "wss://other/");
    EXPECT_EQ(next.language, "pl");
    EXPECT_EQ(next.noise_reduction, "near_field");
    EXPECT_TRUE(next.merge_short_segments && next.meeting_link && next.mic_auto_select);
    EXPECT_EQ(next.sources, CaptureSources::MicOnly);
}

// A single space counts as a value, because nothing is trimmed. Clearing value alone is enough to
// lack a session even though ws_url is still set, and a model that was never set makes no
// difference.
TEST(SessionConfig, EmptinessIsTestedByLengthOnly) {
    SessionConfig c;
    c.value = " ";
    c.ws_url = "wss://h/";
    EXPECT_FALSE(c.lacks_session());
    c.value = "";
    EXPECT_TRUE(c.lacks_session());
}

// ---------------------------------------------------------------------------
// Engine interface defaults

namespace {
// Overrides none of the operations that the test below calls, so the answers checked there come
// from CaptureEngine itself. Overriding one of them here would make the test check this stub
// instead.
struct IdleEngine : CaptureEngine {
    std::expected<void, std::string> start(std::shared_ptr<CaptureEventSink>,
                                           SessionConfig) const override {
        return {};
    }
    std::expected<CaptureResult, std::string> stop() const override {
        return std::unexpected(std::string("not recording"));
    }
    bool is_recording() const override { return false; }
    std::expected<void, std::string> pause() const override { return {}; }
    std::expected<void, std::string> resume() const override { return {}; }
    std::expected<void, std::string> refresh_session(SessionConfig) const override { return {}; }
};
}  // namespace

TEST(CaptureEngine, DefaultAnswersOfTheOptionalOperations) {
    IdleEngine e;
    // Calling through a const reference to the base also checks that the optional operations can
    // be reached by a caller that holds only the interface.
    const CaptureEngine& engine = e;
    EXPECT_TRUE(engine.enable_system_audio_fallback());
    EXPECT_EQ(engine.set_speaker_names(true).value(), false);
    EXPECT_EQ(engine.set_shared_screens(true).value(), false);
    EXPECT_EQ(engine.cancel_catchup("abc").error(), "no catch-up running");
    EXPECT_EQ(engine.refresh_catchup_session("abc", SessionConfig{}).error(),
              "no catch-up running");
}

// ---------------------------------------------------------------------------
// Diagnostics

TEST(Diagnostics, KeysComeInWireOrderAndAecErleIsAbsent) {
    // The order is part of the check, not just the set of names. A new diagnostic that is written
    // by default needs an entry here at the same place as in to_json(); one that is left out while
    // unset, like aec_erle_db, belongs in the separate check further down.
    const char* expected[] = {"channel_mode",
                              "model",
                              "language",
                              "noise_reduction",
                              "mic_seconds",
                              "system_seconds",
                              "mic_active_seconds",
                              "system_active_seconds",
                              "system_audio_samples",
                              "speech_seconds",
                              "sent_seconds",
                              "replayed_seconds",
                              "committed_seconds",
                              "mic_gated_seconds",
                              "system_gated_seconds",
                              "mic_gated_peak_e4",
                              "system_gated_peak_e4",
                              "threshold_peak_e4",
                              "segments_committed",
                              "segments_forced",
                              "clears",
                              "lines",
                              "chars",
                              "words",
                              "delta_chars",
                              "empty_transcripts",
                              "failed_segments",
                              "rejected_commits",
                              "lines_dropped",
                              "bleed_dropped",
                              "reconnects",
                              "paused_seconds",
                              "paused_in_speech_seconds",
                              "mic_dropped_seconds",
                              "system_dropped_seconds",
                              "backlog_dropped_seconds",
                              "spilled_seconds",
                              "catch_up",
                              "stranded_tail",
                              "in_person",
                              "merge_short_segments",
                              "speaker_turn_cuts",
                              "speaker_cuts",
                              "split_refused",
                              "split_on_speakers",
                              "aec_engaged",
                              "aec_fell_back",
                              "aec_delay_changes",
                              "short_commits",
                              "short_empty_transcripts",
                              "empty_audio_seconds",
                              "empty_streamed_segments",
                              "empty_streamed_chars",
                              "empty_mic_segments",
                              "empty_mic_speech_seconds",
                              "empty_mic_level_e4",
                              "empty_system_segments",
                              "empty_system_speech_seconds",
                              "empty_system_level_e4",
                              "heard_mic_segments",
                              "heard_mic_speech_seconds",
                              "heard_mic_level_e4",
                              "heard_system_segments",
                              "heard_system_speech_seconds",
                              "heard_system_level_e4",
                              "gain_relabelled",
                              "mic_zero_seconds",
                              "system_zero_seconds",
                              "mic_rebuilds",
                              "mic_warned",
                              "system_warned",
                              "call_side_warnings",
                              "call_side_warned_then_heard",
                              "tap_recovery",
                              "mic_recovery",
                              "mic_auto_select",
                              "mic_pref_system",
                              "tap_autostart_off",
                              "clamshell",
                              "process_input_muted",
                              "mic_device_muted",
                              "mic_builtin_seconds",
                              "mic_bluetooth_seconds",
                              "mic_other_seconds",
                              "mic_low_rate_seconds",
                              "output_bluetooth_seconds",
                              "call_rendering_seconds",
                              "mic_switches_builtin",
                              "mic_switch_reverted",
                              "mic_zero_rebuilds",
                              "mic_error_rebuilds",
                              "mic_route_rebuilds",
                              "tap_rebuilds_route",
                              "tap_rebuilds_zero",
                              "tap_rebuilds_stall",
                              "tap_rebuild_failed",
                              "tap_standard_fallbacks",
                              "tap_first_callback_ms",
                              "call_end_measured",
                              "call_end_holders",
                              "call_end_call_apps",
                              "call_end_tie_broken",
                              "call_end_tied",
                              "call_end_ended",
                              "call_end_resumed",
                              "call_end_joined",
                              "call_end_handovers",
                              "update_staged",
                              "bundle_replaced"};
    auto j = to_json(CaptureDiagnostics{});
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The sizes must match before the loop, which indexes expected by the position in keys.
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], expected[i]) << i;

    CaptureDiagnostics d;
    d.aec_erle_db = -3;
    auto k = to_json(d);
    EXPECT_EQ(k["aec_erle_db"], -3);
    // It keeps its place between aec_fell_back and aec_delay_changes.
    std::string text = k.dump();
    // The position is looked up in the dumped text, since the key is absent from the default
    // object and so cannot stand in the list above.
    EXPECT_LT(text.find("aec_fell_back"), text.find("aec_erle_db"));
    EXPECT_LT(text.find("aec_erle_db"), text.find("aec_delay_changes"));
}

// Sets raw counts just below, at or above a whole unit, so that rounding instead of truncation
// would show. Sample counts are divided by the output rate, 24000 by default, and millisecond
// counts by 1000. For example 23999 samples give 0 seconds, 24000 give 1, and 2999 ms give 2.
TEST(Diagnostics, UnitsAndSources) {
    SessionConfig c;
    c.model = "m";
    c.language = "de";
    c.noise_reduction = "far_field";
    c.channel_mode = ChannelMode::Split;
    c.merge_short_segments = true;
    c.mic_preference = true;
    c.tap_recovery = true;
    CaptureTally t;
    t.mic_samples = 23999;  // not a whole second
    t.system_samples = 24000;
    t.mic_heard_ms = 2999;
    t.system_heard_ms = 3000;
    // 144001 samples at 24000 per second are 6 full seconds; the extra sample is dropped.
    t.sent_samples = 48000 * 3 + 1;
    t.mic_open_ms = 1200;
    t.mic_low_rate_ms = 999;
    t.paused_ms = 240;
    t.reconnects = 2;
    DiagnosticsInputs in{c};
    in.silence.speech_ms = 10500;
    in.silence.gated_mic_peak = 0.5f;
    in.silence.threshold_peak = 2.0f;  // clamped to 1
    in.silence.forced = 4;
    in.transcripts.lines = 7;
    // The fields are segments, speech in ms, the sum of the natural logs of the levels, and how
    // many segments had a level. The mean is exp((ln 0.01 + ln 0.04) / 2) = sqrt(0.0004) = 0.02,
    // reported as 200 in units of 1/10000.
    in.transcripts.heard[0] = {2, 2500, std::log(0.01) + std::log(0.04), 2};  // geometric mean 0.02
    in.delta_chars = 99;
    in.failed_segments = 1;
    in.system_device_samples = 12345;
    in.backlog_dropped_samples = 24000 * 10;
    in.in_person = true;
    in.stranded_tail = true;
    auto d = t.diagnostics(in);
    // The configuration asked for Split, yet the diagnostics report the mode as mixed and count
    // the refused request in split_refused. Both lines belong together: the mode alone would hide
    // that something else was asked for.
    EXPECT_EQ(d.channel_mode, "mixed");
    EXPECT_EQ(d.split_refused, 1u);
    EXPECT_EQ(d.model, "m");
    EXPECT_EQ(d.language, "de");
    EXPECT_EQ(d.noise_reduction, "far_field");
    EXPECT_EQ(d.mic_seconds, 0u);
    EXPECT_EQ(d.system_seconds, 1u);
    EXPECT_EQ(d.mic_active_seconds, 2u);
    EXPECT_EQ(d.system_active_seconds, 3u);
    EXPECT_EQ(d.sent_seconds, 6u);
    EXPECT_EQ(d.speech_seconds, 10u);
    EXPECT_EQ(d.mic_gated_peak_e4, 5000u);
    EXPECT_EQ(d.threshold_peak_e4, 10000u);
    EXPECT_EQ(d.heard_mic_level_e4, 200u);
    EXPECT_EQ(d.heard_mic_segments, 2u);
    EXPECT_EQ(d.heard_mic_speech_seconds, 2u);
    EXPECT_EQ(d.empty_system_level_e4, 0u);  // no segment of the group had a level
    EXPECT_EQ(d.segments_forced, 4u);
    EXPECT_EQ(d.lines, 7u);
    EXPECT_EQ(d.delta_chars, 99u);
    EXPECT_EQ(d.failed_segments, 1u);
    EXPECT_EQ(d.system_audio_samples, 12345u);
    EXPECT_EQ(d.backlog_dropped_seconds, 10u);
    EXPECT_EQ(d.paused_seconds, 0u);
    EXPECT_EQ(d.reconnects, 2u);
    // The microphone was open for 1200 ms and no built-in or Bluetooth time was set, so the whole
    // second is counted under other.
    EXPECT_EQ(d.mic_other_seconds, 1u);
    EXPECT_EQ(d.mic_low_rate_seconds, 0u);
    EXPECT_EQ(d.in_person, 1u);
    EXPECT_EQ(d.stranded_tail, 1u);
    EXPECT_EQ(d.merge_short_segments, 1u);
    EXPECT_EQ(d.mic_pref_system, 1u);
    EXPECT_EQ(d.tap_recovery, 1u);
    EXPECT_EQ(d.mic_recovery, 0u);
    EXPECT_FALSE(d.aec_erle_db);

    in.output_rate = 0;  // divides by 1
    EXPECT_EQ(t.diagnostics(in).mic_seconds, 23999u);
}

// Three conditions must hold at once: less than 3000 ms of call audio, no meeting link, and
// sources other than MicOnly. Each false case breaks one of them and keeps the other two, so 0 ms
// of call audio is not enough by itself.
TEST(Diagnostics, InPersonTake) {
    SessionConfig c;
    EXPECT_TRUE(in_person(c, 2900));  // 2.9 s of call audio, no meeting link
    EXPECT_FALSE(in_person(c, 3000));
    c.meeting_link = true;
    EXPECT_FALSE(in_person(c, 0));
    c.meeting_link = false;
    c.sources = CaptureSources::MicOnly;
    EXPECT_FALSE(in_person(c, 0));
}

TEST(Diagnostics, LevelE4ClampsAndRounds) {
    // The level is scaled by 10000 and rounded to the nearest number: 0.00015 is about 1.5 and
    // gives 2, while 0.123449 is 1234.49 and gives 1234. Values outside 0 to 1 are clamped, and
    // NaN becomes 0 before it can reach an integer conversion.
    const std::pair<float, std::uint32_t> cases[] = {
        {0.0f, 0},  {0.5f, 5000}, {1.0f, 10000}, {1.7f, 10000},
        {-0.2f, 0}, {NAN, 0},     {0.00015f, 2}, {0.123449f, 1234},
    };
    for (auto [x, e4] : cases) EXPECT_EQ(level_e4(x), e4) << x;
}

TEST(PauseBook, OnlyPausesInsideTheTranscriptSpanCount) {
    // Line times are in seconds, while note() takes milliseconds. The span runs from 10 s to 30 s;
    // the line with a NaN time must not move either end of it.
    std::vector<Utterance> lines = {{"me", "a", 10.0}, {"them", "b", 30.0}, {"me", "c", NAN}};
    PauseBook b;
    b.note(true, 2000);  // before the first line: counts nothing
    b.note(false, 8000);
    b.note(true, 9000);  // straddles the first line: 10 s..12 s
    b.note(false, 12000);
    b.note(true, 25000);  // open at the stop: counts up to the last line (30 s)
    // The first pause adds 0, the second 2 s (10 to 12) and the open one 5 s (25 to 30), which
    // makes 7.
    EXPECT_EQ(b.paused_in_speech_seconds(lines), 7u);
    EXPECT_EQ(b.paused_in_speech_seconds({}), 0u);
    b.note(true, 26000);  // already open: no new pause
    // The open pause is not in closed, so the repeated note(true) must leave the two finished
    // pauses as they are.
    EXPECT_EQ(b.closed.size(), 2u);
}

// ---------------------------------------------------------------------------
// Result JSON

TEST(CaptureResult, KeysInOrderAndOptionalOnesOnlyWhenPresent) {
    CaptureResult r;
    // speakers is written even when it is empty, whereas diagnostics and separation_id are left
    // out until they are set. A reader can therefore count on the first three keys.
    EXPECT_EQ(to_json(r).dump(), R"({"transcript_jsonl":"","duration_seconds":0,"speakers":[]})");
    r.transcript_jsonl = "x";
    r.duration_seconds = 61;
    r.speakers = {"them", "me"};
    r.diagnostics = CaptureDiagnostics{};
    r.separation_id = "s";
    auto j = to_json(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"transcript_jsonl", "duration_seconds", "speakers",
                                              "diagnostics", "separation_id"}));
    EXPECT_EQ(to_json(Utterance{"me", "Hi", 3.0}).dump(),
              R"({"speaker":"me","text":"Hi","at":3.0})");
    EXPECT_EQ(to_json(Utterance{"me", "Hi", 0.1}).dump(),
              R"({"speaker":"me","text":"Hi","at":0.1})");
    // The two optional fields differ: a missing name is written as null, but a missing app drops
    // its key, as the next check shows.
    EXPECT_EQ(to_json(SpeakerHint{1.5, std::nullopt, MeetingApp::Teams}).dump(),
              R"({"at":1.5,"name":null,"app":"teams"})");
    EXPECT_EQ(to_json(SpeakerHint{1.5, "Ana", std::nullopt}).dump(), R"({"at":1.5,"name":"Ana"})");
    EXPECT_EQ(to_json(ScreenFrame{2.0, "abc"}).dump(), R"({"at":2.0,"jpeg":"abc"})");
}

// ---------------------------------------------------------------------------
// Transcript guard and payloads

TEST(TranscriptGuard, DropsEmptyNoiseAndRunsOfThree) {
    // Joins only speaker and text, so the cases do not check which time the surviving line of a
    // run keeps.
    auto texts = [](const std::vector<Utterance>& v) {
        std::vector<std::string> out;
        for (const auto& u : v) out.push_back(u.speaker + ":" + u.text);
        return out;
    };
    // Lines are compared after trimming and per speaker, and a run of three or more shrinks to one
    // while two stay. Noise markers go first, so "yes, (music), yes, yes" is still a run of three.
    // A bracketed text is not dropped for its brackets alone: dots, a clock time and a long
    // sentence stay.
    struct Case {
        const char* what;
        std::vector<Utterance> in;
        std::vector<std::string> out;
    } cases[] = {
        {"empty and blank", {{"me", "", 0}, {"me", "   ", 1}, {"me", "ok", 2}}, {"me:ok"}},
        {"markers",
         {{"me", "(music).", 0},
          {"me", " [Applause] ", 1},
          {"me", "[...]", 2},
          {"me", "(00:01:15)", 3},
          {"me", "(the band starts playing very loud music now)", 4}},
         {"me:[...]", "me:(00:01:15)", "me:(the band starts playing very loud music now)"}},
        {"two stay two", {{"me", "yes", 0}, {"me", "yes", 1}}, {"me:yes", "me:yes"}},
        {"three become one", {{"me", "yes", 0}, {"me", " yes", 1}, {"me", "yes ", 2}}, {"me:yes"}},
        {"four become one",
         {{"me", "yes", 0}, {"me", "yes", 1}, {"me", "yes", 2}, {"me", "yes", 3}},
         {"me:yes"}},
        {"other speaker is no run",
         {{"me", "yes", 0}, {"them", "yes", 1}, {"me", "yes", 2}},
         {"me:yes", "them:yes", "me:yes"}},
        {"marker does not break a run",
         {{"me", "yes", 0}, {"me", "(music)", 1}, {"me", "yes", 2}, {"me", "yes", 3}},
         {"me:yes"}},
        {"kept line starts a new run",
         {{"me", "yes", 0}, {"me", "yes", 1}, {"me", "no", 2}, {"me", "yes", 3}, {"me", "yes", 4}},
         {"me:yes", "me:yes", "me:no", "me:yes", "me:yes"}},
    };
    for (auto& c : cases) EXPECT_EQ(texts(guard_utterances(c.in)), c.out) << c.what;
    // Kept lines are not trimmed.
    auto kept = guard_utterances({{"me", " hi ", 0}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, " hi ");
}

// A missing item id is sent as an empty string, not left out, so the key is there in both cases.
TEST(TranscriptPayloads, KeysAreAlphabetical) {
    EXPECT_EQ(retired_payload(std::nullopt).dump(), R"({"item_id":""})");
    EXPECT_EQ(retired_payload("item_1").dump(), R"({"item_id":"item_1"})");
    EXPECT_EQ(live_final_payload({"them", "Hello", 1.5}, "i9").dump(),
              R"({"at":1.5,"item_id":"i9","speaker":"them","text":"Hello"})");
    EXPECT_EQ(live_final_payload({"me", "x", 2.0}, std::nullopt).dump(),
              R"({"at":2.0,"item_id":"","speaker":"me","text":"x"})");
    // Through the sink (ordered JSON) the order survives.
    RecordingSink sink;
    sink.emit("capture-partial", live_final_payload({"me", "x", 2.0}, std::nullopt));
    EXPECT_EQ(sink.events[0].second.dump(), R"({"at":2.0,"item_id":"","speaker":"me","text":"x"})");
}

// Spaces beyond ASCII count too: the no-break space and the ideographic space are trimmed, and a
// no-break space separates words. Characters are counted as code points, so the Polish word gives
// 6 although it takes 10 bytes in UTF-8.
TEST(UnicodeHelpers, TrimCountCharsAndWords) {
    EXPECT_EQ(story_text::trim("\u00a0 hi there\u3000\n"), "hi there");
    EXPECT_EQ(story_text::trim(" \t "), "");
    EXPECT_EQ(count_chars("zażółć"), 6u);
    EXPECT_EQ(count_words("  one\u00a0two\tthree  "), 3u);
    EXPECT_EQ(count_words(""), 0u);
}

// ---------------------------------------------------------------------------
// Events to the windows

TEST(CaptureEvents, StateLogsOnlyWithAMessage) {
    // The event goes out in both cases, with an empty message if there is none; only the log line
    // depends on the text.
    RecordingSink sink;
    emit_state(sink, "live", "");
    EXPECT_TRUE(sink.lines.empty());
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "capture-state");
    EXPECT_EQ(sink.events[0].second.dump(), R"({"state":"live","message":""})");

    emit_state(sink, "reconnecting", kReconnectingMessage);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0],
              "[capture] state=reconnecting: Reconnecting to transcription — still recording.");
    EXPECT_EQ(kUnavailableMessage,
              "Transcription is unavailable right now. It’s on Tolm’s side, not your connection. "
              "Tolm is still recording and will keep trying.");
    EXPECT_EQ(kOfflineMessage,
              "You’re offline — Tolm is still recording and will catch the transcript up when the "
              "connection is back.");
}

// Each kind must produce one log line and one event with the same text. The table holds its own
// copy of the wording, so an edit to a message has to be made here as well.
TEST(CaptureEvents, EveryWarningKindWithItsText) {
    const std::pair<const char*, const char*> kinds[] = {
        {"mic-unavailable",
         "Tolm can’t hear your microphone, so your side of the conversation isn’t being "
         "transcribed. Check that your input device is chosen and not muted in Settings › Sound."},
        {"system-audio-silent",
         "Can’t hear the other side of the call — only your microphone is being recorded. Tolm "
         "listens to your default output through PulseAudio or PipeWire; if the call plays through "
         "another device, choose it as the output in Settings › Sound, then record again."},
        {"system-audio-digital-silence",
         "tolm hasn’t heard any sound from the call for two minutes, so the other side isn’t being "
         "transcribed. If people are talking, the call is probably playing on another device. Your "
         "recording keeps running."},
        {"system-audio-recovered", "tolm can hear the call again."},
        {"transcription-gap",
         "Tolm was offline for a while during this recording, so part of the conversation isn’t in "
         "the transcript. Everything either side of the gap is there."},
        {"transcription-unavailable",
         "Tolm’s transcription service was unavailable for part of this recording, so part of the "
         "conversation isn’t in the transcript. This was on Tolm’s side, not your connection."},
        {"transcription-failed",
         "A few moments of this recording couldn’t be transcribed, so they’re missing from the "
         "transcript. Everything around them is there."},
        {"transcription-tail",
         "The last few seconds of this recording didn’t finish transcribing before it stopped, so "
         "they may be missing from the transcript."},
    };
    for (auto [kind, message] : kinds) {
        // A new sink for each kind keeps the counts below at one.
        RecordingSink sink;
        emit_warning(sink, kind);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], std::string("[capture] warning (") + kind + "): " + message);
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].first, "capture-warning");
        EXPECT_EQ(sink.events[0].second.dump(),
                  nlohmann::ordered_json({{"kind", kind}, {"message", message}}).dump());
    }
    // An unknown kind gives an empty text, not an error, so a misspelled kind would only show as a
    // missing message.
    EXPECT_EQ(warning_message("lost"), "");
}

TEST(CaptureEvents, FloatLevelCrossesInItsShortForm) {
    // Widening 0.1f to double and dumping that would print 0.10000000149011612. The helper has to
    // find the short decimal first, and whole numbers must keep their ".0".
    EXPECT_EQ(f32_json(0.1f).dump(), "0.1");
    EXPECT_EQ(f32_json(0.0f).dump(), "0.0");
    EXPECT_EQ(f32_json(1.0f).dump(), "1.0");
}

// ---------------------------------------------------------------------------
// Support log

namespace {
// A file that cannot be opened reads as an empty string, so a log that was never written fails the
// comparison that follows instead of throwing here.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(CaptureLog, PathFollowsStateHomeOnlyWhenAbsolute) {
    TempDir home, state;
    ScopedEnv h("HOME", home.path.c_str());
    {
        ScopedEnv s("XDG_STATE_HOME", "relative/state");
        EXPECT_EQ(capture_log_path(), (home.path / ".local/state/tolm/capture.log").string());
        // The temporary home is empty at this point, so the write also has to create the folders
        // on the way to the log.
        write_capture_log("[capture] first");
        const std::string text = slurp(home.path / ".local/state/tolm/capture.log");
        // regex_match has to cover the whole text, so this also proves that the file holds exactly
        // one line: digits in brackets, the message and a line break.
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] \[capture\] first\n)"))) << text;
    }
    {
        // An absolute value replaces the .local/state part, so the log is expected directly under
        // state/tolm. The inner blocks end one setting before the next begins.
        ScopedEnv s("XDG_STATE_HOME", state.path.c_str());
        write_capture_log("[quit] line\n");  // a message ending in a line break: empty line after
        EXPECT_TRUE(std::regex_match(slurp(state.path / "tolm/capture.log"),
                                     std::regex(R"(\[\d+\] \[quit\] line\n\n)")));
    }
}

TEST(CaptureLog, DefaultSinkLogWritesTheSupportLog) {
    TempDir home;
    ScopedEnv h("HOME", home.path.c_str());
    ScopedEnv s("XDG_STATE_HOME", nullptr);
    // Overrides emit() only, so that log() runs in its base version, which writes to the file. A
    // RecordingSink would keep the line in memory.
    struct Quiet : CaptureEventSink {
        void emit(std::string_view, const nlohmann::ordered_json&) override {}
    } sink;
    emit_warning(sink, "system-audio-recovered");
    EXPECT_TRUE(std::regex_match(
        slurp(home.path / ".local/state/tolm/capture.log"),
        std::regex(
            R"(\[\d+\] \[capture\] warning \(system-audio-recovered\): tolm can hear the call again\.\n)")));
}

TEST(CaptureLog, NothingWithoutAnAbsoluteHome) {
    TempDir state;
    ScopedEnv s("XDG_STATE_HOME", state.path.c_str());
    // XDG_STATE_HOME is absolute here and would do by itself, yet without an absolute HOME there
    // is no path at all. The cast is needed because a bare nullptr and a string literal give the
    // braced list no common element type.
    for (const char* home : {static_cast<const char*>(nullptr), "relative/home"}) {
        ScopedEnv h("HOME", home);
        EXPECT_FALSE(capture_log_path());
        write_capture_log("[capture] nowhere");
        // Looks for the folder and not just the file, so a refused write may not leave an empty
        // folder behind.
        EXPECT_FALSE(std::filesystem::exists(state.path / "tolm"));
    }
}

TEST(CaptureLog, EmptiedOnlyWhenOverHalfAMebibyte) {
    TempDir home;
    ScopedEnv h("HOME", home.path.c_str());
    ScopedEnv s("XDG_STATE_HOME", nullptr);
    const auto log = home.path / ".local/state/tolm/capture.log";
    // The test writes the file itself before the first log call, so the folder must exist already.
    std::filesystem::create_directories(log.parent_path());
    // 524288 is 512 * 1024 and is still allowed; one byte more empties the file. The size is
    // tested before the new line is added, so the first pass may end above the limit. The inner
    // braces close the stream, which puts all bytes on disk before the log call looks at the size.
    for (std::size_t size : {std::size_t{524288}, std::size_t{524289}}) {
        { std::ofstream(log, std::ios::binary) << std::string(size, 'x'); }
        write_capture_log("[capture] next");
        const std::string text = slurp(log);
        if (size == 524288) {
            EXPECT_GT(text.size(), size);
            EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
        } else {
            EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] \[capture\] next\n)")));
        }
    }
}

// The support log never writes through a link or into something that is not
// the member's own plain file, and keeps its folder and file private.
TEST(CaptureLog, PlantedLinksAndPipesAreLeftAlone) {
    TempDir home, elsewhere;
    ScopedEnv h("HOME", home.path.c_str());
    ScopedEnv s("XDG_STATE_HOME", nullptr);
    const auto log = home.path / ".local/state/tolm/capture.log";
    // This first write creates the folder and the file, whose permissions are checked next. The
    // mask 07777 includes the set-id and sticky bits, so those must be clear as well.
    write_capture_log("[capture] first");
    struct stat st {};
    ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link to a large file: over the trim size, so a path-based trim
    // would empty the target.
    const auto target = elsewhere.path / "precious.bin";
    // 640 * 1024 is 655360 bytes, above the limit of 524288.
    const std::string precious(640 * 1024, 'p');
    { std::ofstream(target, std::ios::binary) << precious; }
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    write_capture_log("[capture] through the link");
    EXPECT_EQ(slurp(target), precious);
    // The link must also still be there: replacing it with a new file would leave the target
    // intact but change what the folder holds.
    EXPECT_TRUE(std::filesystem::is_symlink(log));

    // A link to a file that does not exist yet is not created either.
    std::filesystem::remove(log);
    // remove() takes away a link itself and not its target, so precious.bin is not touched by
    // clearing the place.
    std::filesystem::create_symlink(elsewhere.path / "new.txt", log);
    write_capture_log("[capture] dangling");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path / "new.txt"));

    // A pipe in its place: refused at once, nobody waits for a reader.
    std::filesystem::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Opening a pipe for writing normally blocks until someone reads from it, so a plain open
    // would hang the test here instead of failing it.
    write_capture_log("[capture] into a pipe");
    // The pipe must still be a pipe, neither removed nor replaced by a regular file.
    EXPECT_EQ(std::filesystem::status(log).type(), std::filesystem::file_type::fifo);
}
