#pragma once

// Acting on the focused application as if the user typed: system hotkeys, single key events,
// typed text and the clipboard swap around a paste. The jobs are blocking: callers run them on the
// blocking pool. Each job makes its own input-synthesis handle.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/clipboard.hpp"
#include "platform/input_synthesis.hpp"
#include "shortcut/grammar.hpp"
#include "shortcut/types.hpp"

namespace orvane::shortcut {

enum class KeyflowKeyEvent { Tap, Down, Up };

std::string_view behavior_log_name(SystemHotkeyBehavior behavior);  // "SinglePress", ...
std::string_view key_event_log_name(KeyflowKeyEvent event);         // "Tap", "Down", "Up"

// The key synthesized for a modifier or a key name.
platform::SyntheticKeyName synthesized_modifier(SystemHotkeyModifier modifier);
platform::SyntheticKey synthesized_key(const SystemKey& key);

// Keys that a "down" key event left pressed. They are released by an "up" event, at the end of
// the run that pressed them (release_all), at exit, or after a minute with a warning.
class HeldKeys {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLongest{60};

    explicit HeldKeys(Clock clock);
    void pressed(const platform::SyntheticKey& key);
    void released(const platform::SyntheticKey& key);
    // The keys held at least kLongest at `now`; they are forgotten.
    std::vector<platform::SyntheticKey> take_expired();
    std::vector<platform::SyntheticKey> take_all();
    std::size_t size() const;

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<std::pair<platform::SyntheticKey, std::chrono::steady_clock::time_point>> keys_;
};

struct SystemInput {
    std::function<Result<std::unique_ptr<platform::InputSynthesis>>()> open;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::shared_ptr<HeldKeys> held;
};

// The real facility on $DISPLAY with real sleeps.
SystemInput make_system_input();

Result<void> send_system_hotkey_blocking(const SystemInput& input, std::string shortcut, SystemHotkeyBehavior behavior);
Result<void> send_system_key_event_blocking(const SystemInput& input, std::string key, KeyflowKeyEvent event);
Result<void> type_text_blocking(const SystemInput& input, std::string text);
// The typing job as text delivery and the keyflow text step reach it.
inline Result<void> type_text_via_input_simulation(const SystemInput& input, std::string text) {
    return type_text_blocking(input, std::move(text));
}
// Releases `keys` (the held "down" keys of an ended run, or expired ones, which are logged).
Result<void> release_held_keys(const SystemInput& input, std::vector<platform::SyntheticKey> keys, bool expired);

// Puts `text` on the clipboard and hands back everything it held before (every form, up to the
// snapshot cap), for the caller to restore after the paste.
Result<platform::ClipboardSnapshot> swap_clipboard_text_blocking(platform::Clipboard& clipboard, std::string text);

std::string voice_login_required_error(std::string_view error, std::string_view sign_in_message,
                                       std::string_view other_message);

}  // namespace orvane::shortcut
