// One real dictation: a private PulseAudio server plays espeak-ng's "hello world" into the system
// microphone, the local audio host feeds the real dictation pipeline and speech engine, and the
// engine's OpenAI-form service is a loopback stand-in that transcribes with pocketsphinx.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "platform/testing/speech.hpp"
#include "support.hpp"
#include "support/openai_stub_service.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;

using quor::voice::testing::StubService;

TEST(RealDictation, HelloWorldFromTheMicrophoneComesBackAsText) {
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server(dir.path());
    const auto spawner = platform::make_process_spawner();
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(platform::fakes::speak_to_wav(*spawner, wav, "hello world", {"-s", "175", "-v", "en-us"}))
        << "espeak-ng failed";
    const auto speech =
        platform::fakes::wav_to_pcm(*spawner, wav, dir.path() / "speech48.raw", 48000, 2, {"pad", "0.5", "1.0"});
    ASSERT_TRUE(speech) << "sox failed";
    if (auto failure = server.start()) FAIL() << *failure;
    for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);
    StubService service(dir.path());

    Harness h;
    quor::voice::CloudAsrConfig config;
    config.vendor = "openai";
    config.base_url = service.base_url();
    config.api_key = "sk-test";
    config.model = "whisper-1";
    h.use_real_engine(config);

    StartVoiceSessionRequest request;
    request.client_id = "page-1";
    request.source_window = "main";
    // The stand-in service transcribes in a child process; on a loaded machine it can miss the
    // recognition service's post-commit budget and the turn ends empty. A few turns are allowed,
    // each a new session.
    std::string recognised;
    for (int attempt = 0; attempt < 3 && recognised.find("hello") == std::string::npos; ++attempt) {
        auto started = h.run(start_voice_session(h.app, request));
        ASSERT_TRUE(started) << started.error().display();

        // The microphone plays silence until its audio reaches the pipeline, then the speech.
        std::optional<platform::fakes::Microphone> microphone(std::in_place, server.fifo());
        const bool audio_arrived = Harness::eventually(
            [&] {
                for (const auto& [name, payload] : h.sink->windows()) {
                    if (name == "voice-latency-marked" && payload.find("first_input_audio") != std::string::npos)
                        return true;
                }
                return false;
            },
            60s);
        microphone->play(*speech);
        (void)microphone->played();
        microphone.reset();
        ASSERT_TRUE(audio_arrived) << "no microphone audio reached the pipeline";

        auto stopped = h.run(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
        ASSERT_TRUE(stopped) << stopped.error().display();
        recognised = stopped->text;
        std::transform(recognised.begin(), recognised.end(), recognised.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_FALSE(h.active_copy());
    }
    EXPECT_NE(recognised.find("hello"), std::string::npos) << "recognised: " << recognised;

    std::vector<std::string> methods;
    for (auto& m : h.sink->methods()) {
        if (m != "voice.level") methods.push_back(m);
    }
    ASSERT_GE(methods.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4),
              (std::vector<std::string>{"voice.engine_status", "voice.engine_status", "voice.turn_state_changed",
                                        "voice.started"}));
    // The turn final is shown, then the turn is processing.
    const auto last_partial = std::find(methods.rbegin(), methods.rend(), "voice.partial");
    ASSERT_NE(last_partial, methods.rend());
    ASSERT_NE(last_partial, methods.rbegin());
    EXPECT_EQ(*std::prev(last_partial), "voice.turn_state_changed");
}

}  // namespace
