#include "program/flows_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/config.hpp"
#include "delivery/assembly.hpp"
#include "delivery/profiles.hpp"
#include "keyboard/software_remap_runtime.hpp"
#include "shortcut/agent_composer.hpp"
#include "program/pet_setup.hpp"
#include "delivery/neighbours.hpp"
#include "shortcut/voice_seams.hpp"
#include "program/workflow_roads_setup.hpp"
#include "shortcut_flows/flow_parts.hpp"
#include "shortcut_flows/voice_core_road.hpp"
#include "voice_input/events.hpp"

namespace orvane::app {
namespace {

namespace asio = boost::asio;
using shortcut_flows::OtherFlowRoads;

asio::awaitable<void> runtime_sleep(asio::any_io_executor executor, std::chrono::milliseconds duration) {
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

ShortcutBase register_shortcut_base(StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
                                    Runtime& runtime) {
    ShortcutBase base;
    base.input = shortcut::make_system_input();
    base.gestures = std::make_shared<shortcut::GestureRuntime>([] { return std::chrono::steady_clock::now(); });
    base.targets = std::make_shared<shortcut::VoiceShortcutTargets>();
    base.process = std::make_shared<shortcut_flows::VoiceProcessRuntime>(shortcut_flows::VoiceProcessRuntime::Options{
        .clock = [] { return std::chrono::steady_clock::now(); },
        .reset_gestures = [gestures = base.gestures] { gestures->reset_gesture_runtime(); },
        .select_voice_shortcut_target = [targets = base.targets] { return targets->select_voice_shortcut_target(); },
    });
    // The software remap, before the shortcuts: their registration leaves out the keys it owns,
    // and a capture suspends it.
    base.remap = std::make_shared<voice_keyboard::SoftwareRemapControl>(voice_keyboard::SoftwareRemapControlNeeds{
        .state = registry.get<voice_keyboard::SoftwareRemapRuntimeState>(),
        .open_hook = voice_keyboard::desktop_key_remap_hook_opener(),
        .post_apply = voice_keyboard::serial_apply_poster(runtime.blocking_executor())});
    base.keys = std::make_shared<shortcut::ShortcutRegistryRunner>(shortcut::ShortcutRegistryRunner::Parts{
        .main_thread = std::move(main_thread),
        .gestures = base.gestures,
        .process = base.process,
        .targets = base.targets,
        .agent_delivery = std::make_shared<shortcut::AgentComposerDelivery>(),
        .actions =
            [actions = registry.get<config::ShortcutActionsState>(), remap = base.remap] {
                return shortcut::planned_shortcut_actions(
                    shortcut::filter_actions_conflicting_with_software_remap(*remap, actions->get().actions));
            },
    });
    registry.manage(base.gestures);
    registry.manage(base.process);
    registry.manage<shortcut::VoiceProcessQuery>(base.process);
    registry.manage<shortcut::SoftwareRemapRules>(base.remap);
    registry.manage(base.remap);
    registry.manage(base.keys);
    return base;
}

ShortcutFlowsAssembly assemble_shortcut_flows(StateRegistry& registry, Runtime& runtime, const VoiceRoad& voice_road,
                                              const ShortcutBase& base,
                                              std::shared_ptr<const keyflows::KeyflowLibrary> keyflows) {
    ShortcutFlowsAssembly out;
    auto executor = runtime.executor();

    // One Voice surface for the flows and the voice core, whose events go to the pages.
    const auto& surface = voice_road.surface;
    const auto& process = base.process;
    auto keys = base.keys;

    // The voice road's delivery state: the voice road is assembled before the shortcut service.
    std::shared_ptr<delivery::DeliveryAssembly> delivery_owner = voice_road.delivery;
    auto& delivery = *delivery_owner;
    auto voice = std::make_shared<shortcut_flows::VoiceCoreRoad>(
        voice_road.turns, delivery.state(),
        shortcut_flows::finish_voice_delivery_turns(
            keys, surface, voice_road.keyboard_profiles,
            std::shared_ptr<delivery::DeliveryState>(delivery_owner, &delivery_owner->state())),
        pet_floater_show(registry),
        [keyboard = voice_road.keyboard_profiles](std::uint64_t generation) {
            if (keyboard) keyboard->post_keyboard_status_light_update(generation);
        },
        [keys](std::uint64_t generation) {
            keys->on_main_thread([generation](shortcut::ShortcutRegistryRunner& service) {
                service.runtime().release_temporary_voice_shortcuts_for_gate(generation);
            });
        });
    registry.manage(voice);
    auto other = create_workflow_roads(registry, runtime,
                                       {.process = process,
                                        .voice = voice,
                                        .surface = surface,
                                        .gestures = base.gestures,
                                        .delivery_profile =
                                            [delivery_owner](const std::optional<delivery::FocusedAppIdentity>& app) {
                                                return delivery::resolve_voice_delivery_profile(
                                                    delivery_owner->state().services().user_profiles, app);
                                            },
                                        // A hold over its own waiting result edits it by voice.
                                        .delivery = delivery_owner,
                                        .pending = voice_road.pending,
                                        .keyflows = std::move(keyflows),
                                        .keyflow_affixes = delivery_owner,
                                        .input = base.input});

    out.flows = shortcut_flows::ShortcutFlowRunner::create({
        .process = process,
        .voice = voice,
        .surface = surface,
        .other = other,
        .trigger_held = [gestures = base.gestures] { return gestures->gesture_in_progress(); },
        .spawn = [executor](asio::awaitable<void> task) { asio::co_spawn(executor, std::move(task), asio::detached); },
        .sleep = [executor](std::chrono::milliseconds d) { return runtime_sleep(executor, d); },
        .report_flow_failure =
            [process, surface, voice](shortcut_flows::ShortcutFlowRunner& flows, const std::string& action_id,
                                      const std::string& error, const delivery::DeliveryGate& gate) {
                return shortcut_flows::project_workflow_failure(flows, *process, *surface, *voice, action_id, error,
                                                                gate);
            },
        .apply_voice_process_layer =
            [keys](bool armed) {
                keys->on_main_thread([armed](shortcut::ShortcutRegistryRunner& service) {
                    auto& registry = service.registry();
                    bool changed = false;
                    if (armed) {
                        const auto generation = registry.arm_voice_process_layer();
                        changed = registry.set_voice_process_layer_keys(
                            generation, shortcut::temporary_layer_shortcuts({shortcut::TemporaryShortcutKey::Confirm,
                                                                             shortcut::TemporaryShortcutKey::Cancel}));
                    } else {
                        changed = registry.take_voice_process_layer_keys(registry.disarm_voice_process_layer());
                    }
                    if (changed) service.runtime().reconcile();
                });
            },
        .apply_escape_only_layer =
            [keys] {
                keys->on_main_thread([](shortcut::ShortcutRegistryRunner& service) {
                    auto& registry = service.registry();
                    const auto generation = registry.arm_voice_process_layer();
                    if (registry.set_voice_process_layer_keys(
                            generation, shortcut::temporary_layer_shortcuts({shortcut::TemporaryShortcutKey::Cancel})))
                        service.runtime().reconcile();
                });
            },
        // Asked on the registry's main thread (`on_layer_thread`).
        .release_voice_layers = [keys]() -> std::optional<std::string> {
            bool held = false;
            for (const auto& [layer, layer_keys] : keys->registry().layers()) {
                held |= layer == shortcut::TemporaryShortcutLayer::VoiceProcess ||
                        layer == shortcut::TemporaryShortcutLayer::VoiceResult;
            }
            for (const auto& [accelerator, record] : keys->registry().registered()) {
                held |= record.layer == shortcut::TemporaryShortcutLayer::VoiceProcess ||
                        record.layer == shortcut::TemporaryShortcutLayer::VoiceResult;
            }
            if (!held) return std::nullopt;
            if (auto released = keys->runtime().clear_voice_result_layer(); !released) {
                return released.error().message();
            }
            return std::nullopt;
        },
        .pending_result_exists = [delivery_owner] { return delivery_owner->state().pending_result().has_value(); },
        .on_layer_thread =
            [keys](std::function<void()> work) {
                keys->on_main_thread([work = std::move(work)](shortcut::ShortcutRegistryRunner&) { work(); });
            },
    });
    other->bind_runner(out.flows);
    registry.manage(out.flows);
    asio::co_spawn(executor, shortcut_flows::watch_voice_process(executor, out.flows), asio::detached);

    out.pending = shortcut_flows::make_deciding_pending_result_control(process, delivery_owner, voice_road.pending);
    return out;
}

}  // namespace orvane::app
