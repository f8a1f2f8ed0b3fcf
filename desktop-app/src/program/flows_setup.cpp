#include "program/flows_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "delivery/assembly.hpp"
#include "program/shortcut_links.hpp"
#include "shortcut/agent_composer.hpp"
#include "program/pet_setup.hpp"
#include "program/stand_ins.hpp"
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

std::shared_ptr<shortcut_flows::VoiceProcessRuntime> register_voice_process_runtime(StateRegistry& registry) {
    auto gestures = std::make_shared<shortcut::GestureRuntime>([] { return std::chrono::steady_clock::now(); });
    auto links = std::make_shared<ShortcutLinks>();
    auto process = std::make_shared<shortcut_flows::VoiceProcessRuntime>(shortcut_flows::VoiceProcessRuntime::Options{
        .clock = [] { return std::chrono::steady_clock::now(); },
        .reset_gestures = [gestures] { gestures->reset_gesture_runtime(); },
        .on_change =
            [links] {
                if (auto flows = links->flows()) flows->on_voice_process_changed();
            },
        .select_voice_shortcut_target = [links] { return links->voice_shortcut_target(); },
    });
    registry.manage(gestures);
    registry.manage(links);
    registry.manage(process);
    registry.manage<shortcut::VoiceProcessQuery>(process);
    return process;
}

ShortcutFlowsAssembly assemble_shortcut_flows(StateRegistry& registry, Runtime& runtime, const VoiceRoad& voice_road,
                                              std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
                                              std::shared_ptr<const keyflows::KeyflowLibrary> keyflows) {
    ShortcutFlowsAssembly out;
    auto executor = runtime.executor();

    // One Voice surface for the flows and the voice core, whose events go to the pages.
    out.surface = voice_road.surface;
    out.process = std::move(process);
    out.gestures = registry.get<shortcut::GestureRuntime>();
    auto links = registry.get<ShortcutLinks>();

    // The voice road's delivery state: the voice road is assembled before the shortcut service.
    std::shared_ptr<delivery::DeliveryAssembly> delivery_owner = voice_road.delivery;
    auto& delivery = *delivery_owner;
    auto on_service_thread = [links](std::function<void(shortcut::ShortcutService&)> work) {
        if (auto service = links->service()) service->on_main_thread(std::move(work));
    };
    auto voice = std::make_shared<shortcut_flows::VoiceCoreRoad>(
        voice_road.turns, delivery.state(),
        [surface = out.surface](const delivery::DeliveryOperationOutcome& outcome,
                                const shortcut_flows::StoppedVoiceTurn& turn) {
            const bool committed = outcome.kind == delivery::DeliveryOperationKind::Completed;
            surface->emit_voice_surface_event_if_current(
                turn.surface_generation,
                shortcut::voice_input_done_event(turn.surface_generation, turn.text, turn.source_window, committed));
        },
        pet_floater_show(registry),
        [keyboard = voice_road.keyboard_profiles](std::uint64_t generation) {
            if (keyboard) keyboard->post_keyboard_status_light_update(generation);
        },
        [on_service_thread](std::uint64_t generation) {
            on_service_thread([generation](shortcut::ShortcutService& service) {
                service.runtime().release_temporary_voice_shortcuts_for_gate(generation);
            });
        });
    registry.manage(voice);
    auto other = create_workflow_roads(registry, runtime,
                                       {.process = out.process,
                                        .voice = voice,
                                        .surface = out.surface,
                                        .gestures = out.gestures,
                                        .selected = [links] { return links->voice_shortcut_target(); },
                                        .keyflows = std::move(keyflows),
                                        .keyflow_affixes = delivery_owner});

    out.flows = shortcut_flows::ShortcutFlowRunner::create({
        .process = out.process,
        .voice = voice,
        .surface = out.surface,
        .other = other,
        .trigger_held = [gestures = out.gestures] { return gestures->gesture_in_progress(); },
        .spawn = [executor](asio::awaitable<void> task) { asio::co_spawn(executor, std::move(task), asio::detached); },
        .sleep = [executor](std::chrono::milliseconds d) { return runtime_sleep(executor, d); },
        .report_flow_failure =
            [links, process = out.process, surface = out.surface, voice](
                const std::string& action_id, const std::string& error, const delivery::DeliveryGate& gate) {
                auto runner = links->flows();
                return runner && shortcut_flows::project_workflow_failure(*runner, *process, *surface, *voice,
                                                                          action_id, error, gate);
            },
        .apply_voice_process_layer =
            [on_service_thread](bool armed) {
                on_service_thread([armed](shortcut::ShortcutService& service) {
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
        .release_voice_layers = [links]() -> std::optional<std::string> {
            auto service = links->service();
            if (!service) return std::nullopt;
            bool held = false;
            for (const auto& [layer, keys] : service->registry().layers()) {
                held |= layer == shortcut::TemporaryShortcutLayer::VoiceProcess ||
                        layer == shortcut::TemporaryShortcutLayer::VoiceResult;
            }
            for (const auto& [accelerator, record] : service->registry().registered()) {
                held |= record.layer == shortcut::TemporaryShortcutLayer::VoiceProcess ||
                        record.layer == shortcut::TemporaryShortcutLayer::VoiceResult;
            }
            if (!held) return std::nullopt;
            if (auto released = service->runtime().clear_voice_result_layer(); !released) {
                return released.error().message();
            }
            return std::nullopt;
        },
        .pending_result_exists = [delivery_owner] { return delivery_owner->state().pending_result().has_value(); },
        .on_layer_thread =
            [on_service_thread](std::function<void()> work) {
                on_service_thread([work = std::move(work)](shortcut::ShortcutService&) { work(); });
            },
    });
    links->bind_flows(out.flows);
    other->bind_runner(out.flows);
    registry.manage(out.flows);

    out.pending = shortcut_flows::make_deciding_pending_result_control(out.process, delivery_owner, voice_road.pending);

    out.attach = [links, executor,
                  flows = std::weak_ptr(out.flows)](const std::shared_ptr<shortcut::ShortcutService>& service) {
        links->bind_service(service);
        asio::co_spawn(executor, shortcut_flows::watch_voice_process(executor, flows), asio::detached);
    };
    return out;
}

}  // namespace orvane::app
