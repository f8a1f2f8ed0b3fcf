#include "program/shortcut_setup.hpp"

#include "program/capture_neighbours.hpp"
#include "config/config.hpp"
#include "keyboard/profile_config.hpp"
#include "program/continuation_links.hpp"
#include "program/flows_setup.hpp"
#include "program/stand_ins.hpp"
#include "platform/global_hotkeys.hpp"

namespace orvane::app {

std::shared_ptr<shortcut::ShortcutService> register_shortcut_service(
    StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread, Runtime& runtime,
    std::function<Result<void>(const shortcut::AppEvent&)> emit_app_event, const VoiceRoad& voice,
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
    std::shared_ptr<const keyflows::KeyflowLibrary> keyflows) {
    // The software remap, before the shortcuts: their registration leaves out the keys it owns,
    // and a capture suspends it.
    auto remap = std::make_shared<voice_keyboard::SoftwareRemapControl>(voice_keyboard::SoftwareRemapControlNeeds{
        .state = registry.get<voice_keyboard::SoftwareRemapRuntimeState>(),
        .open_hook = voice_keyboard::desktop_key_remap_hook_opener(),
        .post_apply = voice_keyboard::serial_apply_poster(runtime.blocking_executor())});
    registry.manage<shortcut::SoftwareRemapRules>(remap);
    registry.manage(remap);
    auto actions = registry.get<config::ShortcutActionsState>();
    auto flows = assemble_shortcut_flows(registry, runtime, voice, std::move(process), std::move(keyflows));
    auto service = std::make_shared<shortcut::ShortcutService>(shortcut::ShortcutService::Options{
        .main_thread = std::move(main_thread),
        .make_backend =
            [](platform::GlobalHotkeys::Handler handler) { return platform::make_global_hotkeys(std::move(handler)); },
        .actions =
            [actions, remap] {
                return shortcut::planned_shortcut_actions(
                    shortcut::filter_actions_conflicting_with_software_remap(*remap, actions->get().actions));
            },
        .executor = runtime.executor(),
        .flows = flows.flows,
        .pending = flows.pending,
        .surface = flows.surface,
        .agent_delivery = agent_delivery_settlement_of(registry),
        .capture_neighbours = std::make_shared<ProgramCaptureNeighbours>(
            remap,
            // The window registers the pages' plug-in once it has made it; looked up when needed.
            [&registry] { return registry.try_get<shell::GlobalShortcuts>(); }),
        .process = flows.process,
        .gestures = flows.gestures,
        .emit_app_event = std::move(emit_app_event),
        .system_input = shortcut::make_system_input(),
        // The voice keyboard's F18-F20 carry no symbols of their own in the usual layouts.
        .device_key_code = voice_keyboard::managed_profile_key_device_code,
    });
    registry.manage(service);
    flows.attach(service);
    return service;
}

}  // namespace orvane::app
