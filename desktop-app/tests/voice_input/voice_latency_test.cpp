/*
 * Checks the latency trace of a voice session by advancing a manual clock and reading the events
 * that reach a recording sink. A test opens a trace, adds marks under the same session id, then
 * parses the sink's payloads in order. Opening emits an event of its own, so payload 0 is the
 * start and the first mark is payload 1.
 */
#include "voice_input/voice_latency.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;

struct LatencyFixture : ::testing::Test {
    VoiceLatencyTraces traces;
    ManualVoiceClock clock;
    RecordingSink sink;
    void mark(std::string_view stage, std::string detail = {}, bool once = false, bool finish = false) {
        record_voice_latency_mark(traces, clock, sink, "s1", stage, std::move(detail), once, finish);
    }
    // EXPECT_EQ can be used here because it lets the function go on; the ASSERT forms return void
    // and would not compile in a function that returns a vector.
    std::vector<nlohmann::json> payloads() {
        std::vector<nlohmann::json> out;
        for (auto& [name, payload] : sink.windows()) {
            EXPECT_EQ(name, "voice-latency-marked");
            out.push_back(nlohmann::json::parse(payload));
        }
        return out;
    }
};

TEST_F(LatencyFixture, MarksMeasureFromTheOpeningAndFromThePreviousMark) {
    start_voice_latency_trace(traces, clock, sink, "s1", 42, "main", "voice", "ptt");
    clock.advance(120ms);
    mark("first_input_audio", {}, true);
    mark("first_input_audio", {},
         true);  // once: ignored, and the clock of the next mark is unmoved
    clock.advance(30ms);
    mark("commit_requested", R"({"reason":"provider_segment_final"})", true);
    clock.advance(5ms);
    mark("voice_done", R"({"textChars":5})", false, true);
    mark("voice_error");  // the trace is closed
    const auto p = payloads();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0]["stage"], "voice_start_requested");
    EXPECT_EQ(p[0]["surfaceGeneration"], "42");
    EXPECT_FALSE(p[0].contains("detail"));
    EXPECT_EQ(p[1]["stage"], "first_input_audio");
    EXPECT_EQ(p[1]["elapsedMs"], 120);
    EXPECT_EQ(p[1]["sincePreviousMs"], 120);
    // 120 ms + 30 ms = 150 ms from the opening, but 30 ms from the previous mark.
    EXPECT_EQ(p[2]["elapsedMs"], 150);
    EXPECT_EQ(p[2]["sincePreviousMs"], 30);
    EXPECT_EQ(p[2]["detail"]["reason"], "provider_segment_final");
    EXPECT_EQ(p[3]["sincePreviousMs"], 5);
    EXPECT_FALSE(traces.contains("s1"));
}

TEST_F(LatencyFixture, ReopeningRestartsTheClockAndTheOnceMarks) {
    start_voice_latency_trace(traces, clock, sink, "s1", 1, "main", "voice", "ptt");
    mark("first_asr_partial", {}, true);
    clock.advance(1s);
    start_voice_latency_trace(traces, clock, sink, "s1", 1, "main", "voice", "ptt");
    mark("first_asr_partial", {}, true);
    const auto p = payloads();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[3]["stage"], "first_asr_partial");
    // The trace was reopened after the 1 s step and no time has passed since; measured from the
    // first opening this would be 1000.
    EXPECT_EQ(p[3]["elapsedMs"], 0);
}

TEST_F(LatencyFixture, UnknownSessionMarksNothing) {
    mark("first_input_audio");
    EXPECT_TRUE(sink.windows().empty());
}

TEST_F(LatencyFixture, UnfinishedTracesAreDroppedAfterTenMinutesWhenTheNextOpens) {
    start_voice_latency_trace(traces, clock, sink, "old", 1, "main", "voice", "ptt");
    clock.advance(kUnfinishedTraceLifetime - 1s);
    start_voice_latency_trace(traces, clock, sink, "mid", 2, "main", "voice", "ptt");
    EXPECT_TRUE(traces.contains("old"));
    // Brings "old" to exactly kUnfinishedTraceLifetime, which is already enough to drop it, while
    // "mid" is only 1 s old.
    clock.advance(1s);
    start_voice_latency_trace(traces, clock, sink, "new", 3, "main", "voice", "ptt");
    EXPECT_FALSE(traces.contains("old"));
    EXPECT_TRUE(traces.contains("mid"));
    EXPECT_EQ(traces.size(), 2u);
}

}  // namespace
