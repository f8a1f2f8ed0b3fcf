#include "shortcut/capture.hpp"

#include <gtest/gtest.h>

#include "recording_facility.hpp"
#include "shortcut/agent_composer.hpp"
#include "voice_seams_doubles.hpp"
#include "flows_doubles.hpp"

namespace orvane::shortcut {
namespace {

using K = TemporaryShortcutKey;
using L = TemporaryShortcutLayer;

PlannedAction sig_prefixed_action(std::string id, std::string shortcut) {
    return {std::move(id), std::move(shortcut), std::nullopt, [](const std::string& a) { return "sig:" + a; }, nullptr};
}

struct Capture : ::testing::Test {
    std::chrono::steady_clock::time_point now{};
    ShortcutRegistry registry;
    RecordingFacility facility;
    GestureRuntime gestures{[this] { return now; }};
    InMemoryVoiceProcessQuery process;
    AgentComposerDelivery agent_delivery;
    std::vector<PlannedAction> actions = {sig_prefixed_action("a", "Ctrl+K")};
    ShortcutRuntime runtime{registry, facility, gestures, process, agent_delivery, [this] { return actions; }};
    RecordingCaptureNeighbours neighbours;
    ShortcutCapture capture{runtime, neighbours, [this] { return now; }};

    void SetUp() override {
        runtime.reconcile();
        facility.take();
    }
};

TEST_F(Capture, DropsEverythingWhileAPageRecordsAndRestoresAtTheEnd) {
    process.set_active(3);
    registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm}}});
    runtime.reconcile();
    ASSERT_TRUE(gestures.gesture_press({"a", VoiceShortcutActivationMode::long_press, {}}));
    facility.take();

    ASSERT_TRUE(capture.begin_shortcut_capture("settings"));
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"unregister Enter", "unregister all"}));
    EXPECT_FALSE(process.active_voice_process_generation());
    EXPECT_FALSE(gestures.gesture_in_progress());
    EXPECT_TRUE(registry.registered().empty());
    EXPECT_TRUE(registry.capture_active());
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"suspend page grabs", "suspend remap"}));

    // New actions saved meanwhile change nothing at the facility until the end.
    actions.push_back(sig_prefixed_action("b", "F9"));
    runtime.reconcile();
    EXPECT_TRUE(facility.take().empty());
    capture.end_shortcut_capture();
    EXPECT_EQ(facility.take(), (std::vector<std::string>{"register Ctrl+K a", "register F9 b"}));
    EXPECT_FALSE(registry.capture_active());
    EXPECT_EQ(neighbours.calls.back(), "restore page grabs");
}

// The gate clear of a capture first ends an agent-composer delivery that still waits to press
// Enter (or has pressed it), never one whose outcome is being projected.
TEST_F(Capture, TheGateClearEndsAnAgentDeliveryUnlessItIsFinalizing) {
    using P = AgentComposerPhase;
    for (const auto& [phase, kept] : {std::pair{P::AwaitingEnter, false}, {P::Entered, false}, {P::Finalizing, true}}) {
        SCOPED_TRACE(static_cast<int>(phase));
        agent_delivery.begin(9);
        agent_delivery.with_held([phase](std::optional<AgentComposerDelivery::Held>& held) { held->phase = phase; });
        process.set_active(3);
        ASSERT_TRUE(capture.begin_shortcut_capture("settings"));
        EXPECT_EQ(agent_delivery.held().has_value(), kept);
        EXPECT_FALSE(process.active_voice_process_generation());
        capture.end_shortcut_capture();
    }
}

TEST_F(Capture, EndsWhenThePageGoesAwayOrAfterAMinute) {
    ASSERT_TRUE(capture.begin_shortcut_capture("settings"));
    capture.on_window_forgotten("main");
    EXPECT_TRUE(capture.active());
    capture.on_window_forgotten("settings");
    EXPECT_FALSE(capture.active());
    EXPECT_TRUE(registry.registered().contains("Ctrl+K"));

    ASSERT_TRUE(capture.begin_shortcut_capture("settings"));
    now += std::chrono::seconds(59);
    capture.on_tick();
    EXPECT_TRUE(capture.active());
    now += std::chrono::seconds(1);
    capture.on_tick();
    EXPECT_FALSE(capture.active());
    EXPECT_FALSE(registry.capture_active());
    EXPECT_TRUE(registry.registered().contains("Ctrl+K"));
}

TEST_F(Capture, AFailedSuspensionTakesStockInsteadOfForgetting) {
    facility.unregister_all_fails = true;
    auto began = capture.begin_shortcut_capture("settings");
    EXPECT_EQ(began.error().message(), "Failed to suspend shortcuts for capture: display lost");
    EXPECT_FALSE(capture.active());
    EXPECT_FALSE(registry.capture_active());
    EXPECT_TRUE(registry.registered().contains("Ctrl+K"));
    EXPECT_TRUE(neighbours.calls.empty());  // the remap was never suspended
}

TEST_F(Capture, ReleasesOfTemporaryVoiceShortcuts) {
    process.set_active(5, 40);
    registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm, K::Cancel}}});
    runtime.reconcile();
    EXPECT_FALSE(runtime.release_temporary_voice_shortcuts_for_gate(4));
    EXPECT_TRUE(registry.layers().contains(L::VoiceResult));
    EXPECT_EQ(runtime.release_voice_shortcut_ownership(41).value(), false);
    EXPECT_TRUE(registry.layers().contains(L::VoiceResult));

    EXPECT_EQ(runtime.release_voice_shortcut_ownership(40).value(), true);
    EXPECT_TRUE(registry.layers().empty());
    EXPECT_FALSE(process.active_voice_process_generation());

    process.set_active(6);
    registry.apply_temporary_layer_updates({{L::VoiceResult, std::vector<K>{K::Confirm}}});
    runtime.reconcile();
    // A fallback key that cannot be given up keeps the voice process in place.
    facility.stuck = {"Enter"};
    EXPECT_FALSE(runtime.release_temporary_voice_shortcuts_for_gate(6));
    EXPECT_EQ(process.active_voice_process_generation(), 6u);
    const VoiceLayerRelease held = runtime.release_voice_result_layer(std::nullopt);
    EXPECT_EQ(held.kind, VoiceLayerRelease::Kind::Failed);
    EXPECT_EQ(held.error, "voice-result keyboard fallbacks remain registered: Enter");
    EXPECT_EQ(held.revision, registry.voice_result_revision());
    // A release that expects another revision changes nothing.
    EXPECT_EQ(runtime.release_voice_result_layer(held.revision + 7).kind, VoiceLayerRelease::Kind::NotReleased);
    EXPECT_EQ(registry.voice_result_revision(), held.revision);
    facility.stuck.clear();
    EXPECT_TRUE(runtime.release_temporary_voice_shortcuts_for_gate(6));
    EXPECT_FALSE(process.active_voice_process_generation());
}

}  // namespace
}  // namespace orvane::shortcut
