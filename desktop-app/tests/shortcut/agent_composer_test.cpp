#include "shortcut/agent_composer.hpp"

#include <gtest/gtest.h>

#include "recording_facility.hpp"
#include "voice_seams_doubles.hpp"

namespace orvane::shortcut {
namespace {

using K = TemporaryShortcutKey;
using L = TemporaryShortcutLayer;

struct Composer {
    ShortcutRegistry registry;
    AgentComposerDelivery delivery;
    ScriptedComposerProbe probe;
    int enters = 0;
    Result<void> enter_answer = {};

    AgentComposerEnter enter(std::uint64_t generation) {
        return {generation, registry.voice_result_revision(), "claude-desktop", "fix the test",
                [this]() -> Result<void> {
                    ++enters;
                    return enter_answer;
                }};
    }
    Result<void> run(std::uint64_t generation) {
        return run_agent_composer_enter(
            delivery, registry, [](const GlobalHotkey&) { return false; }, probe, enter(generation));
    }
};

TEST(AgentComposer, EnterIsPressedOncePerDelivery) {
    Composer t;
    auto& delivery = t.delivery;
    auto& probe = t.probe;
    auto& enters = t.enters;
    auto run = [&](std::uint64_t g) { return t.run(g); };
    delivery.begin(7);
    ASSERT_TRUE(run(7));
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(delivery.held()->phase, AgentComposerPhase::Entered);
    auto again = run(7);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), kAgentComposerGenerationInactive);
    EXPECT_EQ(probe.calls, 1) << "the composer is not probed again";
    EXPECT_EQ(enters, 1);
}

TEST(AgentComposer, RefusalsLeaveTheDeliveryReadyForARetry) {
    struct Case {
        const char* name;
        std::function<void(Composer&)> arrange;
        std::string error;
        int probes;
    };
    const Case cases[] = {
        {"another generation", [](Composer& t) { t.delivery.begin(8); }, std::string(kAgentComposerGenerationInactive),
         0},
        {"the composer lost the text",
         [](Composer& t) { t.probe.answer = fail("focused provider composer does not contain the expected text"); },
         "focused provider composer does not contain the expected text", 1},
        {"the Enter fallback is still in place",
         [](Composer& t) {
             t.registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm}}});
         },
         std::string(kEnterOwnershipChanged), 0},
        {"the Enter step failed", [](Composer& t) { t.enter_answer = fail("input simulation unavailable"); },
         "input simulation unavailable", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Composer t;
        t.delivery.begin(7);
        const AgentComposerEnter request = t.enter(7);
        c.arrange(t);
        auto entered = run_agent_composer_enter(
            t.delivery, t.registry, [](const GlobalHotkey&) { return false; }, t.probe, request);
        ASSERT_FALSE(entered);
        EXPECT_EQ(entered.error().message(), c.error);
        EXPECT_EQ(t.probe.calls, c.probes);
        if (t.delivery.held()->generation == 7) {
            EXPECT_EQ(t.delivery.held()->phase, AgentComposerPhase::AwaitingEnter);
        }
    }
}

class RecordingVoiceDelivery final : public delivery::VoiceDelivery {
public:
    delivery::TakenTargetLease take_active_target_lease(const delivery::DeliveryGate& gate) override {
        return {nullptr, gate};
    }
    bool release_active_target_lease(std::optional<std::uint64_t> expected) override {
        released.push_back(expected);
        return true;
    }
    bool release_delivery_gate(const delivery::DeliveryGate&) override { return false; }
    bool result_waits_under(std::uint64_t) const override { return false; }
    bool give_back_after_failed_revision(std::uint64_t, const std::string&) override { return false; }
    std::vector<std::optional<std::uint64_t>> released;
};

class TakingSurface final : public VoiceSurface {
public:
    std::uint64_t begin_generation() override { return 1; }
    std::uint64_t current_generation() const override { return 1; }
    bool emit_voice_surface_event_if_current(std::uint64_t, const AppEvent&) override { return true; }
    void hide_floater_for_generation(std::uint64_t) override {}
    bool begin_shortcut_terminal_surface(const std::string& action_id, const delivery::DeliveryGate&, std::uint8_t kind,
                                         const std::string& error) override {
        shown.push_back(action_id + " " + std::to_string(kind) + " " + error);
        return takes;
    }
    bool takes = true;
    std::vector<std::string> shown;
};

TEST(WorkflowError, ShownOnTheTerminalSurfaceElseTheGateIsLetGo) {
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "the surface takes it" : "the surface refuses it");
        ShortcutRegistry registry;
        RecordingFacility facility;
        GestureRuntime gestures([] { return std::chrono::steady_clock::now(); });
        InMemoryVoiceProcessQuery process;
        AgentComposerDelivery agent_delivery;
        ShortcutRuntime runtime{registry, facility,       gestures,
                                process,  agent_delivery, [] { return std::vector<PlannedAction>{}; }};
        process.set_active(4);
        registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm}}});
        runtime.reconcile();
        facility.take();
        TakingSurface surface;
        surface.takes = takes;
        RecordingVoiceDelivery delivery;
        const delivery::DeliveryGate gate{4, 11, std::nullopt};
        commit_shortcut_workflow_error(runtime, surface, delivery, "voice", "no microphone", gate);
        EXPECT_EQ(surface.shown, std::vector<std::string>{"voice 3 no microphone"});
        if (takes) {
            EXPECT_TRUE(delivery.released.empty());
            EXPECT_EQ(process.active_voice_process_generation(), 4u);
            EXPECT_TRUE(facility.take().empty());
        } else {
            EXPECT_EQ(delivery.released, (std::vector<std::optional<std::uint64_t>>{11}));
            EXPECT_FALSE(process.active_voice_process_generation());
            EXPECT_EQ(facility.take(), std::vector<std::string>{"unregister Enter"});
        }
    }
}

TEST(PolishTarget, TheFirstDeliveringStepDecides) {
    auto action = [](std::vector<ShortcutWorkflowStep> steps, ShortcutActionTarget target) {
        ShortcutAction a;
        a.id = "a";
        a.steps = std::move(steps);
        a.target = std::move(target);
        return a;
    };
    SystemVoiceAction assistant;
    assistant.scenario = SystemVoiceActionScenario::text_assistant;
    SystemVoiceAction translate;
    translate.scenario = SystemVoiceActionScenario::translate;
    VoiceInput plain;
    VoiceInput polished;
    polished.template_id = "vibe_coding";
    EXPECT_FALSE(action_has_polish_target(action({{Wait{10}}, {assistant}, {translate}}, {polished})));
    EXPECT_TRUE(action_has_polish_target(action({{Wait{10}}, {translate}}, {plain})));
    EXPECT_FALSE(action_has_polish_target(action({}, {plain})));
    EXPECT_TRUE(action_has_polish_target(action({}, {polished})));
    EXPECT_FALSE(action_has_polish_target(action({{Keyflow{"k"}}}, {polished})));
}

}  // namespace
}  // namespace orvane::shortcut
