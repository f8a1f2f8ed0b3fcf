#pragma once

// The pages' commands of the keyboard profile: read it in its normal form, save and apply it,
// rebuild its managed shortcuts, and write a profile's key bindings into a keyboard's keymap.

#include <memory>

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::voice_keyboard {

class KeyboardProfileRuntime;

void install_keyboard_profile_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                            std::shared_ptr<KeyboardProfileRuntime> runtime);

}  // namespace orvane::voice_keyboard
