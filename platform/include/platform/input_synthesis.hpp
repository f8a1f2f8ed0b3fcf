#pragma once

// Synthesized keyboard input, as if the user typed it into the focused application (X11: XTest).
// A handle is used by one thread only; each job makes its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace orvane::platform {

enum class SyntheticKeyName : std::uint8_t {
    SuperLeft,
    SuperRight,
    ControlLeft,
    ControlRight,
    AltLeft,
    AltRight,
    ShiftLeft,
    ShiftRight,
    Up,
    Down,
    Left,
    Right,
    Tab,
    End,
    Home,
    Escape,
    Space,
    Return,
    Delete,
    Backspace,
    PageUp,
    PageDown,
    F1,  // F1..F24 are consecutive
    F24 = F1 + 23,
    Insert,
    // A key code that has no symbols in the layout: its press and release type nothing, yet a
    // window sees a key other than a modifier go down and up.
    Unassigned,
};

// A key code sent as it is, without the keyboard layout.
struct RawKey {
    std::uint16_t code = 0;
    bool operator==(const RawKey&) const = default;
};

// A named key, a character (sent as the key that types it in the current layout, so it combines
// with held modifiers) or a raw key code.
using SyntheticKey = std::variant<SyntheticKeyName, char32_t, RawKey>;

// A pointer button as X numbers them: the wheel turns as buttons 4 to 7, one notch a click.
enum class PointerButton : std::uint8_t {
    Left = 1,
    Middle = 2,
    Right = 3,
    WheelUp = 4,
    WheelDown = 5,
    WheelLeft = 6,
    WheelRight = 7,
};

class InputSynthesis {
public:
    // Releases every key the handle still holds, except those passed to keep_pressed.
    virtual ~InputSynthesis() = default;
    virtual Result<void> press(const SyntheticKey& key) = 0;
    virtual Result<void> release(const SyntheticKey& key) = 0;
    virtual Result<void> click(const SyntheticKey& key) = 0;
    // Types UTF-8 text as characters; the modifiers the user holds are let go of first, so the
    // characters do not combine with them.
    virtual Result<void> type(std::string_view text) = 0;
    // Lets go of the modifier keys held down that this handle did not press (the user's, such as
    // those of a shortcut still held), so that the keys sent next arrive as they are. They are not
    // pressed again afterwards: a modifier left down after the user let go would stay stuck.
    virtual Result<void> let_go_of_held_modifiers() { return {}; }
    // One press and release of a pointer button where the pointer is.
    virtual Result<void> click_pointer_button(PointerButton /*button*/) {
        return fail("pointer input is not supported");
    }
    // The key stays pressed after the handle goes away.
    virtual void keep_pressed(const SyntheticKey& key) = 0;
};

// Lets go of every key the display's XTest keyboard still holds down, as a program that ended
// without letting go of its keys leaves them (an earlier run of this one among them); answers how
// many it let go of. The user's own keys are on other devices and stay as they are.
Result<std::size_t> release_synthetic_keys_left_down(const std::string& display = {});
class SessionLock;

// A handle on its own connection to `display` (empty: $DISPLAY). Fails with "no X11 display"
// without one, and with kSessionLockedRefusal while `lock` says the session is locked: every road
// that types, presses keys or pastes for the user makes its handle here, so none of them reaches
// a locked session.
Result<std::unique_ptr<InputSynthesis>> make_input_synthesis(const std::string& display, SessionLock& lock);
// The same, asking the desktop's own session lock.
Result<std::unique_ptr<InputSynthesis>> make_input_synthesis(const std::string& display = {});

}  // namespace orvane::platform
