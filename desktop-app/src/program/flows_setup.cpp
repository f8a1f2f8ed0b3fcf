#include "program/flows_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "delivery/assembly.hpp"
#include "program/shortcut_links.hpp"
#include "shortcut/agent_composer.hpp"
#include "program/pet_setup.hpp"
#include "program/stand_ins.hpp"
#include "program/workflow_roads_setup.hpp"
#include "shortcut_flows/voice_core_road.hpp"
#include "voice_input/events.hpp"

namespace orvane::app {
namespace {

constexpr std::string_view kFlowsSetupLog = "shortcut::flows";
// How often the watchdog looks at the voice process.
constexpr std::chrono::seconds kWatchdogInterval{5};

namespace asio = boost::asio;
using shortcut_flows::OtherFlowRoads;

// The pending voice result as the shortcut dispatch reaches it, with every gesture decided against
// the voice process after a stale pending result was retired. The confirmation and cancellation of
// a ready result go to the pending-result control the voice assembly registered; without one,
// nothing is pending and they fall through to the terminal Voice surface.
class DecidingPendingResultControl final : public shortcut::PendingResultControl {
public:
    DecidingPendingResultControl(std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
                                 std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                 std::shared_ptr<shortcut::PendingResultControl> pending)
        : process_(std::move(process)), delivery_(std::move(delivery)), pending_(std::move(pending)) {}

    shortcut::VoiceProcessOutcome retire_stale_pending_result(shortcut::ShortcutGesture gesture,
                                                              const shortcut::ShortcutAction& action) override {
        shortcut::VoiceProcessOutcome outcome;
        // The retirement itself answers for a result that waits or is being delivered while no
        // process runs: the gesture is then not decided at all (an ignore).
        (void)delivery_->state().retire_stale_pending_result(
            [&] { outcome = process_->decide_voice_process_gesture(gesture, action, false); });
        return outcome;
    }
    asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(
        std::optional<std::uint64_t> surface_generation) override {
        if (!pending_) co_return false;
        co_return co_await pending_->confirm_pending_result_from_shortcut(surface_generation);
    }
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface_generation) override {
        if (!pending_) return false;
        return pending_->dismiss_voice_floater_lifecycle_state(surface_generation);
    }
    asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface_generation) override {
        if (pending_) co_await pending_->stop_voice_result_editing(surface_generation);
    }
    bool pending_result_accessible() override { return pending_ && pending_->pending_result_accessible(); }
    shortcut::PendingResultAccess pending_result_access_state() override {
        return pending_ ? pending_->pending_result_access_state() : shortcut::PendingResultAccess{};
    }

private:
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process_;
    std::shared_ptr<delivery::DeliveryAssembly> delivery_;
    std::shared_ptr<shortcut::PendingResultControl> pending_;
};

asio::awaitable<void> runtime_sleep(asio::any_io_executor executor, std::chrono::milliseconds duration) {
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// The watchdog's rounds, for as long as the flows live.
asio::awaitable<void> watch_voice_process(asio::any_io_executor executor,
                                          std::weak_ptr<shortcut_flows::ShortcutFlowRunner> flows) {
    for (;;) {
        co_await runtime_sleep(executor, kWatchdogInterval);
        auto runner = flows.lock();
        if (!runner) co_return;
        runner->sweep_stalled_voice_process();
    }
}

// A shortcut workflow's early failure, shown on the terminal Voice surface for the action that
// claimed the voice process: true when the surface took it, and with it the gate. The caller keeps
// the gate otherwise.
bool project_workflow_failure(shortcut_flows::ShortcutFlowRunner& runner, shortcut_flows::VoiceProcessRuntime& process,
                              shortcut::VoiceSurface& surface, shortcut_flows::VoiceCoreRoad& voice,
                              const std::string& action_id, const std::string& error,
                              const delivery::DeliveryGate& gate) {
    const auto active = process.active_voice_process_generation();
    if (!active || gate.voice_process_generation != active) return false;
    const auto generation = runner.claim_voice_surface_for_voice_process(action_id, *active);
    if (!generation) return false;
    delivery::DeliveryGate staged = gate;
    staged.surface_generation = generation;
    if (!runner.stage_terminal_voice_surface(*generation, shortcut::kWorkflowErrorSurfaceKind, staged)) return false;
    voice.show_floater_for_generation(*generation);
    if (surface.emit_voice_surface_event_if_current(
            *generation, shortcut_flows::voice_input_error_event(*generation, "floater", error))) {
        return true;
    }
    log::write(log::Level::error, kFlowsSetupLog,
               "[Shortcut] Terminal Voice surface projection failed generation=" + std::to_string(*generation) +
                   ": Voice surface ownership changed before error projection");
    auto rolled_back =
        runner.dismiss_terminal_voice_surface(*generation, shortcut_flows::SurfaceDismissReason::Lifecycle);
    if (!rolled_back) {
        log::write(log::Level::error, kFlowsSetupLog,
                   "[Shortcut] Failed to roll back terminal Voice surface generation=" + std::to_string(*generation) +
                       ": " + rolled_back.error().message());
    }
    return false;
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
                return runner && project_workflow_failure(*runner, *process, *surface, *voice, action_id, error, gate);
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

    out.pending = std::make_shared<DecidingPendingResultControl>(out.process, delivery_owner, voice_road.pending);

    out.attach = [links, executor,
                  flows = std::weak_ptr(out.flows)](const std::shared_ptr<shortcut::ShortcutService>& service) {
        links->bind_service(service);
        asio::co_spawn(executor, watch_voice_process(executor, flows), asio::detached);
    };
    return out;
}

}  // namespace orvane::app
