#include "program/shortcut_setup.hpp"

#include "program/capture_neighbours.hpp"
#include "keyboard/profile_config.hpp"
#include "program/continuation_links.hpp"
#include "program/flows_setup.hpp"
#include "program/stand_ins.hpp"
#include "platform/global_hotkeys.hpp"

namespace orvane::app {

std::shared_ptr<shortcut::ShortcutService> register_shortcut_service(
    StateRegistry& registry, Runtime& runtime, std::function<Result<void>(const shortcut::AppEvent&)> emit_app_event,
    const VoiceRoad& voice, const ShortcutBase& base, std::shared_ptr<const keyflows::KeyflowLibrary> keyflows) {
    auto flows = assemble_shortcut_flows(registry, runtime, voice, base, std::move(keyflows));
    auto service = std::make_shared<shortcut::ShortcutService>(shortcut::ShortcutService::Options{
        .keys = base.keys,
        .make_backend =
            [](platform::GlobalHotkeys::Handler handler) { return platform::make_global_hotkeys(std::move(handler)); },
        .executor = runtime.executor(),
        .flows = flows.flows,
        .pending = flows.pending,
        .surface = voice.surface,
        .agent_delivery = agent_delivery_settlement_of(registry),
        .capture_neighbours = std::make_shared<ProgramCaptureNeighbours>(
            base.remap,
            // The window registers the pages' plug-in once it has made it; looked up when needed.
            [&registry] { return registry.try_get<shell::GlobalShortcuts>(); }),
        .emit_app_event = std::move(emit_app_event),
        .system_input = shortcut::make_system_input(),
        // The voice keyboard's F18-F20 carry no symbols of their own in the usual layouts.
        .device_key_code = voice_keyboard::managed_profile_key_device_code,
    });
    registry.manage(service);
    return service;
}

}  // namespace orvane::app
