#include "voice_input/engine.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "voice_input/voice_forms.hpp"

namespace {
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;

TEST(VoiceEngine, StatusTextsPerState) {
    const std::pair<VoiceEngineStatus, std::optional<std::string>> cases[] = {
        {{VoiceEngineState::unknown, {}}, "ASR engine status is unknown. Engine is loading."},
        {{VoiceEngineState::loading, {}}, "ASR engine is loading."},
        {{VoiceEngineState::ready, {}}, std::nullopt},
        {{VoiceEngineState::error, "no model"}, "ASR engine error: no model"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(asr_engine_status_text(status), text);
}

TEST(VoiceEngine, FirstInitialisationCreatesTheManagerAndAnnouncesLoadingThenReady) {
    Harness h;
    EXPECT_EQ(write_voice_engine_status(h.run(get_voice_engine_status(h.app))),
              R"({"status":"unknown","message":null})");
    h.init_engine();
    EXPECT_EQ(h.run(get_voice_engine_status(h.app)).status, VoiceEngineState::ready);
    std::vector<std::string> announced;
    for (const auto& s : h.sink->sent()) {
        EXPECT_EQ(s.event.method, "voice.engine_status");
        announced.push_back(params(s.event)["status"]);
    }
    EXPECT_EQ(announced, (std::vector<std::string>{"loading", "ready"}));
    ASSERT_EQ(h.startup.size(), 2u);
    EXPECT_EQ(h.startup[0], std::make_pair(false, std::optional<std::string>("Initializing voice pipeline")));
    EXPECT_EQ(h.startup[1], std::make_pair(true, std::optional<std::string>()));
    EXPECT_TRUE(h.active_copy() == std::nullopt);
}

TEST(VoiceEngine, RepeatedInitialisationLeavesTheManagerAndItsSessionAlone) {
    Harness h;
    h.init_engine();
    ActiveVoiceSession session;
    session.session_id = "kept";
    h.install_session(session);
    h.init_engine();
    EXPECT_EQ(h.active_copy()->session_id, "kept");
    EXPECT_EQ(h.startup.back(), std::make_pair(true, std::optional<std::string>()));
    EXPECT_EQ(h.sink->sent().size(), 2u);
}

TEST(VoiceEngine, AnInitialisationUnderWayIsNotStartedTwice) {
    Harness h;
    h.run([](VoiceApp app) -> asio::awaitable<int> {
        auto status = co_await app.engine_status->lock();
        **status = VoiceEngineStatus{VoiceEngineState::loading, std::nullopt};
        co_return 0;
    }(h.app));
    h.init_engine();
    EXPECT_EQ(h.startup.back(),
              std::make_pair(false, std::optional<std::string>("Initialization already in progress")));
    EXPECT_TRUE(h.sink->sent().empty());
    EXPECT_EQ(h.run(voice_engine_unready_message(h.app)), "ASR engine is loading.");
}

}  // namespace
