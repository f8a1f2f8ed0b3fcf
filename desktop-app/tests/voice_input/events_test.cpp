#include "voice_input/events.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.hpp"
#include "support.hpp"
#include "../shortcut/voice_seams_doubles.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;

struct EventsFixture : ::testing::Test {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<shortcut::InMemoryVoiceSurface> surface = std::make_shared<shortcut::InMemoryVoiceSurface>();
    VoiceEvents events{sink, surface};
    std::uint64_t current = surface->begin_generation();
};

TEST_F(EventsFixture, SessionEventsCarryTheirPayloadToTheOwningClientAndMirrorWhileCurrent) {
    const std::optional<std::string> client = "page-1";
    events.started(current, client, "main", "voice", "ptt", false);
    events.partial(current, client, "main", "hel", "asr");
    events.asr_final(current, client, "main", "hello");
    events.done(current, client, "main", "", false);
    events.error(current, client, "main", "boom");
    events.level(current, client, "main", std::nanf(""));
    events.turn_state_changed(client, "main", "listening", 0);
    const auto sent = sink->sent();
    ASSERT_EQ(sent.size(), 7u);
    for (const auto& s : sent) EXPECT_EQ(s.client, client);
    EXPECT_EQ(sent[0].event.params_json,
              R"({"activation":"ptt","audio_format":"pcm_f32le","audio_source":"local","channels":1,"mode":"voice",)"
              R"("sample_rate":16000,"source_window":"main","surface_generation":"1"})");
    EXPECT_EQ(params(sent[1].event)["stream_kind"], "asr");
    EXPECT_EQ(params(sent[2].event)["text"], "hello");
    EXPECT_EQ(params(sent[3].event)["committed_to_target"], false);
    EXPECT_EQ(params(sent[3].event)["text"], "");
    EXPECT_EQ(params(sent[4].event)["message"], "boom");
    EXPECT_TRUE(params(sent[5].event)["level"].is_null());
    EXPECT_EQ(sent[6].event.params_json, R"({"grace_ms":0,"source_window":"main","state":"listening"})");

    const auto mirrored = surface->emitted();
    ASSERT_EQ(mirrored.size(), 6u);  // the turn state has no mirror
    EXPECT_EQ(mirrored[0].name, "voice-input-started");
    EXPECT_EQ(mirrored[2].name, "voice-input-partial");
    EXPECT_EQ(nlohmann::json::parse(mirrored[2].payload_json)["streamKind"], "asr");
    EXPECT_EQ(nlohmann::json::parse(mirrored[3].payload_json)["committedToTarget"], false);
    EXPECT_EQ(nlohmann::json::parse(mirrored[0].payload_json)["surfaceGeneration"], "1");
}

TEST_F(EventsFixture, AStaleGenerationSuppressesOnlyTheMirror) {
    (void)surface->begin_generation();
    events.done(current, std::string("page-1"), "main", "x", true);
    EXPECT_EQ(sink->methods(), std::vector<std::string>{"voice.done"});
    EXPECT_TRUE(surface->emitted().empty());
}

TEST_F(EventsFixture, WithoutAClientOnlyTheMirrorIsSent) {
    events.done(current, std::nullopt, "main", "x", false);
    EXPECT_TRUE(sink->sent().empty());
    EXPECT_EQ(surface->emitted().size(), 1u);
}

TEST_F(EventsFixture, EngineStatusGoesToEveryClientAndAsAWindowEvent) {
    events.engine_status("ready", std::nullopt);
    events.engine_status("error", std::string("bad"));
    const auto sent = sink->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].client);
    EXPECT_EQ(sent[0].event.params_json, R"({"message":null,"status":"ready"})");
    EXPECT_EQ(sent[1].event.params_json, R"({"message":"bad","status":"error"})");
    EXPECT_EQ(sink->windows().at(0).first, "voice-engine-status");
}

TEST_F(EventsFixture, DictatedWordsStayOutOfInfoLines) {
    LogCapture capture;
    const std::string words(100, 'w');
    events.partial(current, std::nullopt, "main", words, "asr");
    bool info_seen = false, debug_seen = false;
    for (const auto& [level, line] : capture.lines()) {
        if (level == log::Level::info) {
            info_seen = true;
            EXPECT_EQ(line, "[VoiceInput] EVENT >>> voice.partial source_window=main stream_kind=asr len=100");
        }
        if (level == log::Level::debug) {
            debug_seen = true;
            EXPECT_NE(line.find("text=\"" + std::string(64, 'w') + "\""), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(info_seen);
    EXPECT_TRUE(debug_seen);
}

}  // namespace
