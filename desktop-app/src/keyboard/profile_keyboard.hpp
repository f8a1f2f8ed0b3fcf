#pragma once

// The keyboard profile's operations on the keyboard itself: the keymap write, the status lighting
// and the idle time-out through the keyboard's device operations, and the per-agent lights through
// its one agent binding registry.

#include <memory>

#include "keyboard/profile_runtime.hpp"

namespace orvane::voice_keyboard {

class AgentBindingRegistry;
class KeyboardDeviceOperations;

// Both outlive the profile: the keyboard devices own them and are made before it.
std::shared_ptr<ProfileKeyboardOperations> make_device_profile_keyboard(KeyboardDeviceOperations& operations,
                                                                        AgentBindingRegistry& bindings);

}  // namespace orvane::voice_keyboard
