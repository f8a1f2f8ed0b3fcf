#pragma once

// System-wide key combinations: the program hears them whichever application has the focus.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

namespace hotkey_mod {
inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kControl = 2;
inline constexpr std::uint32_t kAlt = 4;
inline constexpr std::uint32_t kSuper = 8;
}  // namespace hotkey_mod

// One combination. `key` is a key name: "A".."Z", "0".."9", "F1".."F24", "Enter", "Escape",
// "Space", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up",
// "Down", "Left", "Right", or a punctuation character ("-", "=", ",", ".", "/", ";", "'", "[",
// "]", "\\", "`"), or a UI Events KeyboardEvent code of a global shortcut ("KeyA", "Digit5",
// "NumpadAdd", "ArrowUp", "F1".."F30", "MediaPlayPause", ...). A key the keymap lacks is refused.
struct Hotkey {
    std::uint32_t modifiers = 0;  // hotkey_mod bits
    std::string key;
    // When not 0, the key is taken by the code its device sends (a Linux input event code, such as
    // KEY_F20 = 190), whatever symbol the keyboard layout gives that key: a device key the usual
    // layouts map to another symbol, or to none, is still this key. `key` then only names it.
    std::uint16_t device_code = 0;

    auto operator<=>(const Hotkey&) const = default;
};

enum class HotkeyState { Pressed, Released };

class GlobalHotkeys {
public:
    // Called on the backend's own thread; a key held down reports one press and one release.
    using Handler = std::function<void(const Hotkey&, HotkeyState)>;

    virtual ~GlobalHotkeys() = default;
    // Takes the combination for this program; fails for an unknown key or when another program
    // holds it.
    virtual Result<void> grab(const Hotkey& hotkey) = 0;
    virtual void release(const Hotkey& hotkey) = 0;
    // Releases each of `hotkeys`, as `release` does one by one; a backend that waits for the
    // desktop once per release waits once for them all.
    virtual void release_all(std::span<const Hotkey> hotkeys) {
        for (const Hotkey& hotkey : hotkeys) release(hotkey);
    }
    // Gives the keyboard back to the focused application while a combination is still held, so
    // that keys the program synthesizes reach that application rather than this program's grab.
    // The held keys stop repeating until they go up, and their releases are still reported.
    virtual void let_go_of_keyboard() {}
};

// What the layout in force prints on the key a shortcut's key names by its place ("P" or "KeyP":
// the key right of O on a US keyboard), where that is not the key's own name: "З" for "P" under
// Russian, "L" under Dvorak. Nothing where they agree, for a key not named by its place, or without
// a display.
std::optional<std::string> layout_label_of_key(const std::string& key, const std::string& display = {});

// The desktop's hotkeys (X11: key grabs on the root window of `display`, by default the one in
// $DISPLAY). Fails when there is no display.
Result<std::unique_ptr<GlobalHotkeys>> make_global_hotkeys(GlobalHotkeys::Handler handler,
                                                           const std::string& display = {});

}  // namespace orvane::platform
