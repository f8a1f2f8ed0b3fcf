// Polishing end to end: a private PulseAudio server plays espeak-ng's "hello world" into the
// microphone, the real polish pipeline recognises it through the loopback pocketsphinx stand-in,
// and the program's voice polish seams send the transcript to a loopback chat server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "platform/testing/speech.hpp"
#include "polish/polish_program.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "polish_test_support.hpp"
#include "support.hpp"
#include "support/openai_stub_service.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;
namespace chat = quor::llm::testing;

class PolishVoiceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto spawner = platform::make_process_spawner();
        const auto wav = dir.path() / "speech.wav";
        ASSERT_TRUE(platform::fakes::speak_to_wav(*spawner, wav, "hello world", {"-s", "175", "-v", "en-us"}));
        auto pcm =
            platform::fakes::wav_to_pcm(*spawner, wav, dir.path() / "speech48.raw", 48000, 2, {"pad", "0.5", "1.0"});
        ASSERT_TRUE(pcm);
        speech = std::move(*pcm);
        if (auto failure = pulse.start()) FAIL() << *failure;
        for (const auto& [name, value] : pulse.env()) platform::set_env_var(name, value);
        asr = std::make_unique<quor::voice::testing::StubService>(dir.path());
    }

    // The harness's voice app with the program's polish seams aimed at `server`.
    void use_polish(const chat::LoopbackChatServer& server) {
        h.app.clock = make_steady_voice_clock(h.runtime.executor());
        auto deps = polish::testing::loopback_deps(server, std::make_shared<polish::testing::RecordingSurface>(),
                                                   std::make_shared<polish::testing::RecordedActivity>());
        deps.llm_config = [] { return llm::default_llm_config(); };
        voice_polish =
            std::make_shared<polish::VoicePolish>(std::move(deps), h.runtime.executor(), h.runtime.blocking_executor());
        h.app.polish_context = voice_polish;
        h.app.polish_pipeline = voice_polish;
        quor::voice::CloudAsrConfig config;
        config.vendor = "openai";
        config.base_url = asr->base_url();
        config.api_key = "sk-test";
        config.model = "whisper-1";
        h.cloud->answer = quor::voice::AsrEngineConfig{config};
        h.init_engine();
    }

    // One polish session: speech into the microphone, then the stop.
    std::expected<StoppedVoiceSession, VoiceInputOperationError> speak() {
        StartVoiceSessionRequest request;
        request.client_id = "page-1";
        request.source_window = "main";
        request.polish = PolishRequest{"casual", std::nullopt, false};
        auto started = h.run(start_voice_session(h.app, request));
        if (!started) return std::unexpected(started.error());
        // The microphone plays silence until this session's own audio reaches the pipeline (an
        // earlier session's mark says nothing of this capture), then the speech.
        std::optional<platform::fakes::Microphone> microphone(std::in_place, pulse.fifo());
        const bool audio_arrived =
            Harness::eventually([&] { return h.sink->marked(*started, "first_input_audio"); }, 60s);
        // The capture meters every 100 ms of what it takes, and hands the same audio to the
        // pipeline at once: the turn ends only once the whole clip's length has been taken.
        const std::size_t levels_before = h.sink->count("voice.level");
        const std::size_t clip_levels = (speech.size() / (48000 * 2 * 2 / 10)) + 1;
        microphone->play(speech);
        (void)microphone->played();
        const bool clip_taken =
            Harness::eventually([&] { return h.sink->count("voice.level") >= levels_before + clip_levels; }, 60s);
        microphone.reset();
        EXPECT_TRUE(audio_arrived) << "no microphone audio reached the pipeline";
        EXPECT_TRUE(clip_taken) << "the capture never took the whole clip";
        return h.run(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    }

    // Speaks until a session reaches the chat server (a session whose recognition came back empty
    // polishes nothing), then checks that its polish failed: the stop reports the failure, never a
    // partial answer, the pipeline marks the polish error, and a new voice session starts.
    void expect_a_failed_polish_that_frees_the_session(const std::atomic<int>& requests) {
        std::optional<std::expected<StoppedVoiceSession, VoiceInputOperationError>> stopped;
        for (int attempt = 0; attempt < 3 && requests.load() == 0; ++attempt) {
            stopped = speak();
            EXPECT_FALSE(h.active_copy());
        }
        ASSERT_GE(requests.load(), 1) << "no session reached the chat server";
        ASSERT_TRUE(stopped);
        ASSERT_FALSE(*stopped) << (*stopped)->text;
        EXPECT_TRUE(Harness::eventually([&] {
            for (const auto& [name, payload] : h.sink->windows())
                if (name == "voice-latency-marked" && payload.find("polish_error") != std::string::npos) return true;
            return false;
        }));
        StartVoiceSessionRequest request;
        request.client_id = "page-1";
        request.source_window = "main";
        auto again = h.run(start_voice_session(h.app, request));
        EXPECT_TRUE(again) << (again ? "" : again.error().display());
    }

    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer pulse{dir.path()};
    std::string speech;
    std::unique_ptr<quor::voice::testing::StubService> asr;
    Harness h;
    std::shared_ptr<polish::VoicePolish> voice_polish;
};

TEST_F(PolishVoiceEndToEnd, APolishSessionReturnsThePolishedText) {
    std::atomic<int> requests{0};
    chat::LoopbackChatServer server([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        ++requests;
        // Only a transcript that holds the words is polished into the answer the test looks for.
        const bool heard = request.body.find("hello") != std::string::npos;
        chat::stream_lines(reply, "text/event-stream",
                           chat::openai_sse_answer(heard ? std::vector<std::string>{"Hello, ", "world."}
                                                         : std::vector<std::string>{"(nothing)"}));
    });
    use_polish(server);
    // The stand-in recogniser can miss its budget on a loaded machine: a few sessions are allowed.
    std::string polished;
    for (int attempt = 0; attempt < 3 && polished != "Hello, world."; ++attempt) {
        auto stopped = speak();
        ASSERT_TRUE(stopped) << stopped.error().display();
        polished = stopped->text;
        EXPECT_FALSE(h.active_copy());
    }
    EXPECT_EQ(polished, "Hello, world.");
    EXPECT_GE(requests.load(), 1);
    // The turn's history row names the provider and model its polish asked.
    std::lock_guard lock(h.polish_records->mutex);
    ASSERT_FALSE(h.polish_records->records.empty());
    const PolishRecord& last = h.polish_records->records.back();
    EXPECT_EQ(last.status, "done");
    EXPECT_EQ(last.result_text, "Hello, world.");
    EXPECT_EQ(last.llm_provider, "orvane-cloud");
    EXPECT_EQ(last.llm_model, llm::default_cloud_chat_model());
}

TEST_F(PolishVoiceEndToEnd, AServerDroppingMidStreamFailsThePolishAndFreesTheSession) {
    std::atomic<int> requests{0};
    chat::LoopbackChatServer server([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        ++requests;
        reply.head(200, "text/event-stream");
        reply.body(chat::openai_sse_line("Hel"));
        reply.drop();
    });
    use_polish(server);
    expect_a_failed_polish_that_frees_the_session(requests);
}

// A polish request offers no tools: a model that answers it with a tool call has given no
// polished text, and the polish fails as a dropped stream does instead of waiting for a tool
// result that never comes.
TEST_F(PolishVoiceEndToEnd, AModelAskingForAToolFailsThePolishAndFreesTheSession) {
    const std::string tool_call =
        "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\",\"tool_calls\":[{\"index\":0,\"id\":\"c1\","
        "\"type\":\"function\",\"function\":{\"name\":\"web_search\",\"arguments\":\"{}\"}}]}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n";
    std::atomic<int> requests{0};
    chat::LoopbackChatServer server([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        ++requests;
        chat::stream_lines(reply, "text/event-stream", tool_call);
    });
    use_polish(server);
    expect_a_failed_polish_that_frees_the_session(requests);
    EXPECT_EQ(requests.load(), 1) << "the tool call is never answered with a follow-up request";
}

}  // namespace
