#pragma once

// The voice keyboard's profile in the program: its runtime over the settings file, the shared
// shortcut list and the keyboard's operations; the voice road's view of it; and its page commands
// and start-up keymap restore among the tables.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "keyboard/profile_runtime.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_input/seams.hpp"

namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::shortcut_flows {
class VoiceProcessRuntime;
}
namespace orvane::session_store {
class HookForwardTargets;
}

namespace orvane::app {

std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> make_keyboard_profile_runtime(
    StateRegistry& registry, Runtime& runtime, std::shared_ptr<settings_store::SettingsStore> settings,
    std::shared_ptr<voice_keyboard::ProfileKeyboardOperations> keyboard);

// Which shortcut action owns a voice process (the gestures' voice process knows), whether it is a
// profile key, and the status-light news of every turn.
std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profile_voice_hooks(
    std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile,
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process);

// The hook forwarding object's keyboard part.
std::shared_ptr<session_store::HookForwardTargets> keyboard_profile_hook_targets(
    std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile);

// The four page commands and setup step 17, which starts the keymap restore and returns.
void install_keyboard_profile(std::shared_ptr<voice_keyboard::KeyboardProfileRuntime> profile,
                              surfaces::Surfaces& surfaces);

}  // namespace orvane::app
