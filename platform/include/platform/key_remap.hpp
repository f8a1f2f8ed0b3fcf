#pragma once

// The desktop's keyboard as the software key remap needs it: the presses and releases of a few
// source keys are taken away from the applications and reported to the remap, which answers with
// the keys to send in their place. Keys are named by virtual-key codes (the remap rules'
// vocabulary: 0x41 is A, 0xA0 left Shift, 0x70 F1, ...); each backend maps them to its own.
//
// X11: the source keys are grabbed on the root window through a display connection of the hook's
// own, and the answers are sent through XTest on that connection. While a source key is down the
// hook holds the whole keyboard, so every key reaches the applications in the order it was typed,
// the answers in their place. What the hook sends never comes back to it as a source key, so one
// rule's output is never another rule's input.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

using RemapVirtualKey = std::uint16_t;

enum class RemapKeyDirection : std::uint8_t { down, up };

struct RemapKeyStroke {
    RemapVirtualKey key = 0;
    RemapKeyDirection direction = RemapKeyDirection::down;
    bool operator==(const RemapKeyStroke&) const = default;
};

// Which modifier groups the user holds (any key of the group: either Shift, either Control, ...).
namespace remap_modifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
}  // namespace remap_modifier

// The text a hook answers where the desktop offers no way to take keys (no X display).
inline constexpr const char* kSoftwareRemapUnavailable = "Software remap is not available on this platform";

// What the hook reports to, on the thread that runs it.
class KeyRemapListener {
public:
    virtual ~KeyRemapListener() = default;
    // A press (an auto-repeat included) or a release of a source key, which no application sees.
    // `held_modifiers`: the remap_modifier groups the user holds at this moment (asked of the
    // desktop for presses only; 0 for releases). The strokes put in `send` are sent before the
    // next key event is read.
    virtual void on_source_key(RemapVirtualKey key, RemapKeyDirection direction, std::uint8_t held_modifiers,
                               std::vector<RemapKeyStroke>& send) = 0;
    // The hook is ending (stopped, failed, or the desktop connection was lost): what it should let
    // go of before it does.
    virtual std::vector<RemapKeyStroke> on_hook_ending() = 0;
};

class KeyRemapHook {
public:
    virtual ~KeyRemapHook() = default;
    // Takes the source keys and reports them to `listener` on the calling thread until stop() is
    // called or the desktop connection fails. `started` is called once, on this thread, with the
    // outcome of taking the keys (an error names the key that could not be taken); after a failed
    // start run returns at once. Ends by sending what on_hook_ending answers, then giving the keys
    // back. Called once.
    virtual Result<void> run(KeyRemapListener& listener, const std::function<void(Result<void>)>& started) = 0;
    // From any thread, before, during or after run: run returns (or returns at once) soon after.
    virtual void stop() = 0;
    // From any thread while run runs: sends `strokes` in order, as one batch, on the hook's own
    // connection. Fails once the hook has ended.
    virtual Result<void> send(std::span<const RemapKeyStroke> strokes) = 0;
};

// A hook that takes `source_keys` and may send `sent_keys`, on `display` (empty: $DISPLAY).
// Fails with kSoftwareRemapUnavailable when there is no display, and names the key when one of
// them has no key on this keyboard. No thread is started here.
Result<std::unique_ptr<KeyRemapHook>> open_key_remap_hook(std::vector<RemapVirtualKey> source_keys,
                                                          std::vector<RemapVirtualKey> sent_keys,
                                                          const std::string& display = {});

}  // namespace orvane::platform
