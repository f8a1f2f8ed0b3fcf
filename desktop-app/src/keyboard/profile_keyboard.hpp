#pragma once

// The keyboard profile's operations on the keyboard itself: the keymap write, the status lighting
// and the idle time-out through the keyboard's device operations, and the per-agent lights through
// its one agent binding registry.

#include <functional>
#include <memory>

#include "keyboard/profile_runtime.hpp"

namespace orvane::voice_keyboard {

class AgentBindingRegistry;
class KeyboardDeviceOperations;

// `operations` is looked up at each call: the keyboard control that owns them is made after the
// voice road, which itself takes the profile. Until it exists the lights find no keyboard, the
// time-out is skipped and a keymap write fails with "The voice keyboard is not ready yet".
std::shared_ptr<ProfileKeyboardOperations> make_device_profile_keyboard(
    std::function<KeyboardDeviceOperations*()> operations, AgentBindingRegistry& bindings);

}  // namespace orvane::voice_keyboard
