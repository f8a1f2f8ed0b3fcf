#include "program/shortcut_setup.hpp"

#include "program/capture_neighbours.hpp"
#include "keyboard/profile_config.hpp"
#include "program/continuation_links.hpp"
#include "program/flows_setup.hpp"
#include "base/log.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/input_synthesis.hpp"

namespace orvane::app {

std::shared_ptr<shortcut::ShortcutService> register_shortcut_service(
    StateRegistry& registry, Runtime& runtime, std::function<Result<void>(const shortcut::AppEvent&)> emit_app_event,
    const VoiceRoad& voice, const ShortcutBase& base, std::shared_ptr<const keyflows::KeyflowLibrary> keyflows,
    bool without_display) {
    // Keys an earlier run left down (killed together with its watchdog, or before one started) go
    // up before this one presses any: the server would otherwise keep repeating them.
    if (auto released = platform::release_synthetic_keys_left_down(); released && *released > 0) {
        log::write(log::Level::warn, "shortcut::dispatch",
                   "[SystemKeyEvent] released " + std::to_string(*released) + " key(s) left down before this start");
    }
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
        .system_input = base.input,
        // The voice keyboard's F18-F20 carry no symbols of their own in the usual layouts.
        .device_key_code = voice_keyboard::managed_profile_key_device_code,
        .without_display = without_display,
    });
    registry.manage(service);
    return service;
}

}  // namespace orvane::app
