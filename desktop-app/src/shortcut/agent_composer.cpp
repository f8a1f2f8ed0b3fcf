/*
 * Submits text held in an agent's composer with one guarded Enter, and puts a failed workflow's
 * error on the Voice surface or lets go of what its gate holds.
 */
#include "shortcut/agent_composer.hpp"

#include "base/log.hpp"

namespace orvane::shortcut {

Result<void> run_agent_composer_enter(AgentComposerDelivery& delivery, ShortcutRegistry& registry,
                                      const HotkeyRegisteredQuery& is_registered, ProviderComposerProbe& probe,
                                      const AgentComposerEnter& enter) {
    return delivery.with_held([&](std::optional<AgentComposerDelivery::Held>& held) -> Result<void> {
        // A second call for the same delivery stops here because its phase is already Entered, as
        // does a call carrying an earlier delivery's generation.
        if (!held || held->generation != enter.generation || held->phase != AgentComposerPhase::AwaitingEnter) {
            return fail(std::string(kAgentComposerGenerationInactive));
        }
        auto entered = registry.with_voice_result_enter_guard<std::monostate>(
            enter.voice_result_revision, true, is_registered, [&]() -> Result<std::monostate> {
                ORVANE_TRY(probe.final_provider_composer_probe(enter.composer_client, enter.expected_text));
                ORVANE_TRY(enter.press_enter());
                return std::monostate{};
            });
        // A failed attempt leaves the phase at AwaitingEnter, so the same generation can try
        // again.
        if (!entered) return std::unexpected(entered.error());
        held->phase = AgentComposerPhase::Entered;
        return {};
    });
}

void commit_shortcut_workflow_error(ShortcutRuntime& runtime, VoiceSurface& surface, delivery::VoiceDelivery& delivery,
                                    const std::string& action_id, const std::string& error,
                                    const delivery::DeliveryGate& gate) {
    // Once the surface accepts the error, nothing is released here.
    if (surface.begin_shortcut_terminal_surface(action_id, gate, kWorkflowErrorSurfaceKind, error)) return;
    log::write(log::Level::info, "shortcut::flows", "[Dorvik] Shortcut workflow error was not committed");
    if (gate.voice_process_generation) {
        // The result is not looked at: the target lease below is let go even when the shortcuts
        // were not released.
        runtime.release_temporary_voice_shortcuts_for_gate(*gate.voice_process_generation);
    }
    delivery.release_active_target_lease(gate.lease_revision);
}

}  // namespace orvane::shortcut
