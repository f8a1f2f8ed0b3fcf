/*
 * Sends synthesized keys and text and swaps the clipboard text, blocking the calling thread while
 * it does. Each send parses its input first where there is any to parse, then opens an input
 * handle of its own that lasts for that call. A key sent down on purpose outlives its handle and
 * is recorded in HeldKeys, which a matching up event, the service's timer or its shutdown later
 * empties. Copies of a SystemInput share that one record, and its mutex lets different threads use
 * it.
 */
#include "shortcut/system_input.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "base/log.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kSystemInputLog = "shortcut/system_input";
// How long a shortcut made of modifiers alone stays down.
constexpr auto kModifierHold = std::chrono::milliseconds(70);
// The pause between the two presses of a double press, counted from the release of the first.
constexpr auto kRepeatGap = std::chrono::milliseconds(120);

Result<std::unique_ptr<platform::InputSynthesis>> open_handle(const SystemInput& input) {
    auto handle = input.open();
    if (!handle) return fail("input simulation unavailable: " + handle.error().message());
    return handle;
}

}  // namespace

std::string_view behavior_log_name(SystemHotkeyBehavior behavior) {
    return behavior == SystemHotkeyBehavior::single_press ? "SinglePress" : "DoublePress";
}

std::string_view key_event_log_name(KeyflowKeyEvent event) {
    switch (event) {
        case KeyflowKeyEvent::Tap: return "Tap";
        case KeyflowKeyEvent::Down: return "Down";
        case KeyflowKeyEvent::Up: return "Up";
    }
    return "Tap";
}

platform::SyntheticKeyName synthesized_modifier(SystemHotkeyModifier modifier) {
    using N = platform::SyntheticKeyName;
    using M = SystemHotkeyModifier;
    // Meta and Alt are sent without their side: a layout often gives the right-hand key another
    // job (the right Alt is AltGr on a German keyboard, with no key left for Alt_R), while the
    // left-hand key means the modifier everywhere. Control and Shift keep their side.
    switch (modifier) {
        case M::Meta:
        case M::LeftMeta:
        case M::RightMeta: return N::SuperLeft;
        case M::Control:
        case M::LeftControl: return N::ControlLeft;
        case M::RightControl: return N::ControlRight;
        case M::Alt:
        case M::LeftAlt:
        case M::RightAlt: return N::AltLeft;
        case M::Shift:
        case M::LeftShift: return N::ShiftLeft;
        case M::RightShift: return N::ShiftRight;
    }
    return N::ControlLeft;
}

platform::SyntheticKey synthesized_key(const SystemKey& key) {
    using N = platform::SyntheticKeyName;
    if (auto* m = std::get_if<SystemHotkeyModifier>(&key)) return synthesized_modifier(*m);
    if (auto* c = std::get_if<CharacterKey>(&key)) return c->character;
    if (auto* r = std::get_if<RawKeyCode>(&key)) return platform::RawKey{r->code};
    const auto named = std::get<NamedKey>(key);
    // Maps by distance from Up: the key three places after NamedKey::Up becomes the one three
    // places after N::Up. A key added to or moved in one table alone would shift the ones after
    // it.
    const int offset = static_cast<int>(named) - static_cast<int>(NamedKey::Up);
    return static_cast<N>(static_cast<int>(N::Up) + offset);  // both tables run Up..F24 alike
}

HeldKeys::HeldKeys(Clock clock) : clock_(std::move(clock)) {}

void HeldKeys::pressed(const platform::SyntheticKey& key) {
    std::lock_guard lock(mutex_);
    // Pressing a key again adds a second entry with its own time; one release erases both.
    keys_.emplace_back(key, clock_());
}

void HeldKeys::released(const platform::SyntheticKey& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(keys_, [&](const auto& entry) { return entry.first == key; });
}

std::vector<platform::SyntheticKey> HeldKeys::take_expired() {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::vector<platform::SyntheticKey> out;
    // Expired keys leave the record as they are handed out, so the caller must release them: they
    // won't be returned again. A key held for exactly kLongest already counts as expired.
    std::erase_if(keys_, [&](const auto& entry) {
        if (now - entry.second < kLongest) return false;
        out.push_back(entry.first);
        return true;
    });
    return out;
}

std::vector<platform::SyntheticKey> HeldKeys::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<platform::SyntheticKey> out;
    for (auto& entry : keys_) out.push_back(entry.first);
    keys_.clear();
    return out;
}

std::size_t HeldKeys::size() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

SystemInput make_system_input() {
    return {.open = [] { return platform::make_input_synthesis(); },
            .sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
            .held = std::make_shared<HeldKeys>([] { return std::chrono::steady_clock::now(); })};
}

// For a double press of Control+Shift+K this presses Control, then Shift, clicks K, releases
// Shift, then Control, waits 120 ms and does it all again. With modifiers alone, the double press
// sleeps 70 + 120 + 70 = 260 ms in total. A shortcut that doesn't parse fails before a handle is
// opened, so nothing is pressed.
Result<void> send_system_hotkey_blocking(const SystemInput& input, std::string shortcut,
                                         SystemHotkeyBehavior behavior) {
    const ParsedSystemHotkey parsed = ORVANE_TRY(parse_system_hotkey(shortcut));
    log::write(log::Level::info, kSystemInputLog,
               "[SystemHotkey] sending behavior=" + std::string(behavior_log_name(behavior)) + " shortcut=" + shortcut +
                   " modifier_count=" + std::to_string(parsed.modifiers.size()) +
                   " has_key=" + (parsed.key ? "true" : "false"));
    auto handle = ORVANE_TRY(open_handle(input));
    const int count = behavior == SystemHotkeyBehavior::single_press ? 1 : 2;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) input.sleep(kRepeatGap);
        log::write(
            log::Level::info, kSystemInputLog,
            "[SystemHotkey] repeat " + std::to_string(i) + "/" + std::to_string(count) + " shortcut=" + shortcut);
        for (SystemHotkeyModifier m : parsed.modifiers) {
            // On failure the handle releases what this repetition already pressed.
            if (auto pressed = handle->press(synthesized_modifier(m)); !pressed) {
                return fail("press shortcut modifier: " + pressed.error().message());
            }
        }
        // A failed click is remembered rather than returned at once, so that the modifiers are
        // released first; the error then ends the call without another repetition.
        std::optional<std::string> click_failure;
        if (parsed.key) {
            if (auto clicked = handle->click(synthesized_key(*parsed.key)); !clicked) {
                click_failure = "click shortcut key: " + clicked.error().message();
            }
        } else {
            // With no key to click, the release would otherwise follow the press at once; the wait
            // gives the modifiers a noticeable time down.
            input.sleep(kModifierHold);
        }
        // Modifiers come up in the reverse of the order they went down.
        for (auto it = parsed.modifiers.rbegin(); it != parsed.modifiers.rend(); ++it) {
            (void)handle->release(synthesized_modifier(*it));
        }
        if (click_failure) return fail(*click_failure);
    }
    return {};
}

// Tap leaves nothing behind, while Down and Up are meant to come in separate calls, each with its
// own handle. An invalid key name fails before a handle is opened.
Result<void> send_system_key_event_blocking(const SystemInput& input, std::string key, KeyflowKeyEvent event) {
    const SystemKey resolved = ORVANE_TRY(validate_key_event_key(key));
    auto handle = ORVANE_TRY(open_handle(input));
    const platform::SyntheticKey synthetic = synthesized_key(resolved);
    Result<void> sent;
    switch (event) {
        case KeyflowKeyEvent::Tap: sent = handle->click(synthetic); break;
        case KeyflowKeyEvent::Down:
            sent = handle->press(synthetic);
            if (sent) {
                // Only a press that succeeded is kept and recorded. keep_pressed lets the key stay
                // down once this call's handle is gone, and from then on the HeldKeys entry is
                // what gets it released if no Up follows.
                handle->keep_pressed(synthetic);
                if (input.held) input.held->pressed(synthetic);
            }
            break;
        case KeyflowKeyEvent::Up:
            sent = handle->release(synthetic);
            if (input.held) input.held->released(synthetic);
            break;
    }
    if (!sent) return fail("send key event: " + sent.error().message());
    return {};
}

Result<void> type_text_blocking(const SystemInput& input, std::string text) {
    auto handle = ORVANE_TRY(open_handle(input));
    if (auto typed = handle->type(text); !typed) {
        return fail("type text via input simulation: " + typed.error().message());
    }
    return {};
}

// Takes keys already removed from HeldKeys by take_expired or take_all and sends their releases
// through a fresh handle. The expired flag only adds the warning; an empty list returns without
// opening a handle.
Result<void> release_held_keys(const SystemInput& input, std::vector<platform::SyntheticKey> keys, bool expired) {
    if (keys.empty()) return {};
    if (expired) {
        log::write(log::Level::warn, kSystemInputLog,
                   "[SystemKeyEvent] releasing " + std::to_string(keys.size()) + " key(s) held down for over a minute");
    }
    auto handle = ORVANE_TRY(open_handle(input));
    for (const auto& key : keys) {
        if (auto released = handle->release(key); !released) {
            return fail("send key event: " + released.error().message());
        }
    }
    return {};
}

Result<platform::ClipboardSnapshot> swap_clipboard_text_blocking(platform::Clipboard& clipboard, std::string text) {
    // The snapshot comes before the write, so a failed read leaves the clipboard as it was, and
    // the caller receives the earlier contents to put back later.
    auto before = clipboard.snapshot();
    if (!before) return fail("read clipboard text: " + before.error().message());
    if (auto set = clipboard.set_text(platform::Selection::Clipboard, std::move(text)); !set) {
        return fail("set clipboard text: " + set.error().message());
    }
    return std::move(*before);
}

std::string voice_login_required_error(std::string_view error, std::string_view sign_in_message,
                                       std::string_view other_message) {
    // The need to sign in is recognised by this sentence appearing anywhere in the error, so a
    // prefix before it does no harm, but any change to its wording where the error is made must be
    // repeated here.
    constexpr std::string_view kSignInRequired = "请先登录后再使用语音输入";
    return std::string(error.find(kSignInRequired) != std::string_view::npos ? sign_in_message : other_message);
}

}  // namespace orvane::shortcut
