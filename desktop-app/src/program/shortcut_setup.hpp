#pragma once

// The program's shortcut objects, the same in the window and in `--headless`: the shortcut service
// on the program's main thread, grabbing the saved shortcut actions (less those the software remap
// owns) on the desktop's hotkeys through the shortcut base's registry, its tasks on the async
// runtime. Registered in the managed state.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "program/flows_setup.hpp"
#include "program/voice_setup.hpp"
#include "shortcut/service.hpp"

namespace orvane::keyflows {
class KeyflowLibrary;
}

namespace orvane::app {

// Over the voice road, the shortcut base and the keyflow library its keyflows run from.
// `without_display`: no X display is expected, so none for global shortcuts is no warning.
std::shared_ptr<shortcut::ShortcutService> register_shortcut_service(
    StateRegistry& registry, Runtime& runtime, std::function<Result<void>(const shortcut::AppEvent&)> emit_app_event,
    const VoiceRoad& voice, const ShortcutBase& base, std::shared_ptr<const keyflows::KeyflowLibrary> keyflows,
    bool without_display = false);

}  // namespace orvane::app
