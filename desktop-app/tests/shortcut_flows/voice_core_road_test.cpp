// The shortcut flows' voice road over the real voice input core: a shortcut turn that ends by
// itself when the provider closes the utterance (a scripted dictation pipeline behind a local
// audio host on a fake microphone) hands its text to delivery only when its target types; a
// target that takes no typing hears the text, as the stop of the same turn would tell it.

#include "shortcut_flows/voice_core_road.hpp"

#include <gtest/gtest.h>

#include "../voice_input/support.hpp"
#include "platform/testing/audio_fakes.hpp"
#include "../delivery/state_fixture.hpp"
#include "voice_input/auto_complete.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/turn_end.hpp"
#include "shortcut_flows/workflow_roads.hpp"

namespace orvane::shortcut_flows {
namespace {

namespace ev = quor::pipeline::event;
namespace qp = quor::pipeline;
using voice_input::testing::Harness;

// Where the auto-completed turns go: what is handed to delivery, recorded.
class EndpointTurnsHeard final : public voice_input::EndpointTurnDelivery {
public:
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate, std::string text, std::string, std::shared_ptr<delivery::ActiveTargetLease>) override {
        std::lock_guard lock(mutex);
        delivered.push_back(std::move(text));
        co_return delivery::DeliveryOperationOutcome::completed();
    }
    delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome&, const delivery::VoiceTurnContext&,
                                  const delivery::TurnAnnouncement&) override {
        std::lock_guard lock(mutex);
        ++finished;
        return delivery::FinishedTurn::Delivered;
    }
    std::vector<std::string> delivered_copy() {
        std::lock_guard lock(mutex);
        return delivered;
    }
    int finished_count() {
        std::lock_guard lock(mutex);
        return finished;
    }
    std::mutex mutex;
    std::vector<std::string> delivered;
    int finished = 0;
};

// The next command the turn's pipeline is given that is not audio.
voice_input::PipelineCommand next_non_audio_command(Harness& h, voice_input::testing::ScriptedPipeline& pipeline) {
    for (;;) {
        auto got = h.run(pipeline.commands.recv());
        if (!got) {
            ADD_FAILURE() << "the pipeline's command channel closed";
            return voice_input::PipelineCommand{};
        }
        if (!std::holds_alternative<qp::command::Audio>(*got)) return std::move(*got);
    }
}

TEST(VoiceCoreRoadEndpointTurn, OnlyATargetThatTypesHasTheTurnDelivered) {
    for (const bool should_type : {true, false}) {
        SCOPED_TRACE(should_type ? "a target that types" : "a target that takes no typing");
        Harness h;
        h.app.audio_deps.audio_host = []() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
            using platform::fakes::FakeAudioHost;
            const platform::audio::StreamConfig mono{16000, 1, platform::audio::SampleFormat::f32};
            return std::make_shared<FakeAudioHost>(std::vector<FakeAudioHost::Device>{{"Built-in", mono, true}}, 0);
        };
        auto heard = std::make_shared<EndpointTurnsHeard>();
        h.app.endpoint_turns = heard;
        h.init_engine();
        delivery::testing::StateFixture desk;
        auto turns = std::make_shared<voice_input::VoiceTurns>(
            std::shared_ptr<const voice_input::VoiceApp>(std::shared_ptr<void>(), &h.app),
            std::make_shared<voice_input::TurnEnd>(voice_input::TurnEnd::Parts{
                .state = std::shared_ptr<delivery::DeliveryState>(std::shared_ptr<void>(), &desk.state),
                .events = h.app.events,
                .latency = h.app.latency,
                .clock = h.app.clock,
            }));
        VoiceCoreRoad road(turns, desk.state, nullptr, nullptr, nullptr, nullptr);

        const std::uint64_t surface = h.surface->begin_generation();
        VoiceStartRequest request{
            surface, delivery::DeliveryGate{std::nullopt, std::nullopt, surface}, "dictate", "chat", should_type, true};
        const VoiceStartResult started = h.run(road.start_voice_session(std::move(request)));
        ASSERT_EQ(started.kind, VoiceStartResult::Kind::Started) << started.error;
        auto pipeline = h.pipelines->take();
        EXPECT_TRUE(std::holds_alternative<qp::command::UpdateContext>(next_non_audio_command(h, pipeline)));
        EXPECT_TRUE(std::holds_alternative<qp::command::StartTurn>(next_non_audio_command(h, pipeline)));

        // The provider closes the utterance; the turn commits itself, and its final ends it.
        ASSERT_TRUE(h.run(pipeline.events.send(ev::AsrSegmentFinal{"turn-1", "hello world"})));
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(next_non_audio_command(h, pipeline)));
        ASSERT_TRUE(h.run(pipeline.events.send(ev::AsrTurnFinal{"turn-1", "hello world"})));
        ASSERT_TRUE(Harness::eventually([&] { return !h.active_copy(); })) << "the turn never ended";

        if (should_type) {
            ASSERT_TRUE(Harness::eventually([&] { return heard->finished_count() == 1; }));
            EXPECT_EQ(heard->delivered_copy(), std::vector<std::string>{"hello world"});
            continue;
        }
        // Told to the target's page, never typed: "voice-input-done" with the text, not committed.
        ASSERT_TRUE(Harness::eventually([&] {
            for (const auto& event : h.surface->emitted()) {
                if (event.name != "voice-input-done") continue;
                const auto payload = nlohmann::json::parse(event.payload_json);
                return payload["text"] == "hello world" && payload["committedToTarget"] == false &&
                       payload["sourceWindow"] == "chat";
            }
            return false;
        })) << "the text never reached the target's page";
        EXPECT_EQ(heard->delivered_copy(), std::vector<std::string>{});
        EXPECT_EQ(heard->finished_count(), 0);
        EXPECT_EQ(h.delivery->released_gates().size(), 1u) << "the turn's gate goes back once";
    }
}

// A start refused for want of a sign-in is told to the terminal in the interface's language:
// English outside Chinese (the refusal is kept in Chinese for the pages, which word it in theirs);
// any other failure as it is.
TEST(VoiceStartFailure, TheTerminalIsToldTheSignInRefusalInTheInterfacesLanguage) {
    const std::string sign_in(kSignInRequiredMessage);
    const std::string english = "Sign in to dictate: no Orvane account is signed in (the Account section signs in)";
    struct Case {
        std::string error;
        std::string locale;
        std::string told;
    };
    for (const Case& c :
         std::vector<Case>{{sign_in, "en", english},
                           {"voice start failed: " + sign_in, "en-US", english},
                           {sign_in, "", english},
                           {sign_in, "zh", sign_in},
                           {sign_in, "zh-CN", sign_in},
                           {"No default audio input device found", "en", "No default audio input device found"}}) {
        SCOPED_TRACE(c.error + " / " + c.locale);
        VoiceStartResult failed{VoiceStartResult::Kind::Failed, c.error, start_failure_for_terminal(c.error, c.locale)};
        EXPECT_EQ(failed.terminal_words(), c.told);
        EXPECT_EQ(failed.error, c.error) << "the pages get the program's own words";
    }
}

}  // namespace
}  // namespace orvane::shortcut_flows
