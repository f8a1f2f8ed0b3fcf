#pragma once

// What the user does elsewhere on the desktop, seen without taking anything from anyone: the
// program uses it to give keys it took for a moment back as soon as the user goes on with
// something else.
//
// X11: XInput 2 raw key and button presses and changes of _NET_ACTIVE_WINDOW on the root window,
// through a display connection and a thread of the watch's own. Nothing is grabbed, and while the
// watch is not armed it selects nothing and its thread sleeps.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

enum class InputActivity : std::uint8_t {
    KeyTyped,    // a key other than a modifier or one of the watch's own keys
    Clicked,     // a mouse button (the wheel is not a click)
    FocusMoved,  // another window became the active one
};

// The word of a log line: "key", "click", "focus".
std::string_view input_activity_name(InputActivity activity);

class InputActivityWatch {
public:
    // Called on the watch's own thread, at most once per arm.
    using Listener = std::function<void(InputActivity)>;

    virtual ~InputActivityWatch() = default;
    // From any thread: reports the first activity from now on (the active window now is the one
    // the focus is to stay in), then disarms itself. Arming again starts over.
    virtual void arm() = 0;
    // From any thread: nothing more is reported until the next arm.
    virtual void disarm() = 0;
};

// A watch on `display` (empty: $DISPLAY) that does not count `own_keys` (key names as X names
// them: "Return", "Escape", ...). Fails when there is no display or it has no XInput 2.
Result<std::unique_ptr<InputActivityWatch>> make_input_activity_watch(InputActivityWatch::Listener listener,
                                                                      std::vector<std::string> own_keys,
                                                                      const std::string& display = {});

}  // namespace orvane::platform
