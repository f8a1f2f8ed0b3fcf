#pragma once

// The program's shortcut objects, the same in the window and in `--headless`: the shortcut service
// on the program's main thread, grabbing the saved shortcut actions (less those the software remap
// owns) on the desktop's hotkeys, its tasks on the async runtime. Registered in the managed state
// with the remap rules it consults.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "platform/main_thread.hpp"
#include "program/voice_setup.hpp"
#include "shortcut/service.hpp"

namespace orvane::keyflows {
class KeyflowLibrary;
}

namespace orvane::app {

// Over the voice road, the gestures' voice process and the keyflow library its keyflows run from.
std::shared_ptr<shortcut::ShortcutService> register_shortcut_service(
    StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread, Runtime& runtime,
    std::function<Result<void>(const shortcut::AppEvent&)> emit_app_event, const VoiceRoad& voice,
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
    std::shared_ptr<const keyflows::KeyflowLibrary> keyflows);

}  // namespace orvane::app
