/*
 * Wires the agent conversation out of parts the caller owns jointly with it, and answers two
 * questions about the configured shortcuts. The assembly holds one generation tracker, which both
 * the desktop steps and the projection use, so they judge a delivery by the same state. Pressing
 * Enter goes through on_service, which supplies the shortcut runner whose registry and facility
 * the step needs. The projection is a factory: it is given the delivery state and signals later
 * and returns the function that handles an outcome.
 */
#include "agent_conversation/assembly.hpp"

#include <thread>

#include "agent_conversation/projection.hpp"
#include "base/utf8.hpp"
#include "shortcut/system_input.hpp"

namespace orvane::agent_conversation {

bool vibe_coding_shortcut_exists(const std::vector<shortcut::ShortcutAction>& actions) {
    for (const auto& action : actions) {
        // Either activation mode: a press of the action claims the continuation, held or tapped.
        if (utf8::is_blank(action.shortcut)) continue;
        if (shortcut::is_vibe_coding_target(shortcut::shortcut_action_delivery_target(action))) return true;
    }
    return false;
}

// The first action with a shortcut and a vibe coding target decides, so list order matters: a held
// action ahead of a short-press one gives false. With no such action the answer is false too.
bool vibe_coding_shortcut_is_pressed(const std::vector<shortcut::ShortcutAction>& actions) {
    for (const auto& action : actions) {
        if (utf8::is_blank(action.shortcut)) continue;
        if (shortcut::is_vibe_coding_target(shortcut::shortcut_action_delivery_target(action)))
            return action.activation_mode == shortcut::VoiceShortcutActivationMode::short_press;
    }
    return false;
}

// The callbacks capture the shared pointers by value, which keeps those objects alive after this
// function returns.
AgentConversationAssembly create_agent_conversation(
    std::shared_ptr<shortcut::AgentComposerDelivery> record, std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
    std::shared_ptr<shortcut::ProviderComposerProbe> probe,
    std::function<Result<void>(std::function<Result<void>(shortcut::ShortcutRegistryRunner&)>)> on_service) {
    AgentConversationAssembly out;
    out.generations = std::make_shared<AgentDeliveryGeneration>(
        record,
        [layers](std::optional<std::uint64_t> expected) { return layers->voice_result_layer_matches(expected); });
    out.steps = std::make_shared<AgentDesktopConversation>(AgentDesktopConversation::Parts{
        .generations = out.generations,
        .release_layer =
            [layers](std::optional<std::uint64_t> expected) {
                return layers->update_voice_result_keyboard_layer(expected);
            },
        .composer = probe,
        .enter_on_main_thread = [record, probe, on_service](const shortcut::AgentComposerEnter& given) -> Result<void> {
            // The request arrives as const, so a copy is made to give it the real key press.
            shortcut::AgentComposerEnter enter = given;
            enter.press_enter = [] {
                return shortcut::send_system_hotkey_blocking(shortcut::make_system_input(), "Enter",
                                                             shortcut::SystemHotkeyBehavior::single_press);
            };
            // Everything but the runner is captured by value, so the work does not depend on this
            // call's locals.
            return on_service([record, probe, enter](shortcut::ShortcutRegistryRunner& s) {
                return shortcut::run_agent_composer_enter(
                    *record, s.registry(),
                    [&s](const shortcut::GlobalHotkey& hotkey) { return s.facility().is_registered(hotkey); }, *probe,
                    enter);
            });
        },
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    });
    out.projection = [generations = out.generations](
                         delivery::DeliveryState& state, delivery::DeliverySignals& signals,
                         std::function<bool(std::uint64_t, std::optional<std::uint64_t>)> complete_pending)
        -> delivery::AgentConversationProjection {
        // State, generations and signals are held as plain pointers, so the returned function must
        // not outlive them.
        ProjectionParts parts{&state, generations.get(), std::move(complete_pending), &signals};
        return [parts](const delivery::DeliveryOperationOutcome& outcome,
                       const delivery::AgentDeliveryTerminal& terminal) {
            return project_agent_conversation_outcome(outcome, parts, terminal);
        };
    };
    return out;
}

}  // namespace orvane::agent_conversation
