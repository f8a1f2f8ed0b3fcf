/*
 * Keeps the table of grabbed key combinations between the desktop's hotkey backend and the code
 * that acts on shortcuts. Registering grabs a combination at the backend and files its entry; a
 * press or release from the backend is looked up in that table and handed to the event handler
 * with the entry. The tables are shared with the backend's thread under `mutex_`, while grabs,
 * releases and handler calls run with the lock let go. With a backend set, each way of
 * unregistering ends by reporting a release for combinations still held down.
 */
#include "shortcut/dispatch.hpp"

#include "base/log.hpp"

namespace orvane::shortcut {

platform::Hotkey to_platform_hotkey(const GlobalHotkey& hotkey) {
    std::uint32_t mods = 0;
    if (hotkey.modifiers.shift) mods |= platform::hotkey_mod::kShift;
    if (hotkey.modifiers.control) mods |= platform::hotkey_mod::kControl;
    if (hotkey.modifiers.alt) mods |= platform::hotkey_mod::kAlt;
    if (hotkey.modifiers.super) mods |= platform::hotkey_mod::kSuper;
    return {mods, std::string(hotkey.code)};
}

HotkeyShortcutFacility::HotkeyShortcutFacility(std::string unavailable) : unavailable_(std::move(unavailable)) {}

void HotkeyShortcutFacility::set_backend(std::unique_ptr<platform::GlobalHotkeys> backend) {
    backend_ = std::move(backend);
}

bool HotkeyShortcutFacility::available() const { return backend_ != nullptr; }

void HotkeyShortcutFacility::set_event_handler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HotkeyShortcutFacility::on_backend_event(const platform::Hotkey& hotkey, platform::HotkeyState state) {
    std::optional<ShortcutRegistrationEntry> entry;
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(hotkey);
        // An event for a combination already taken out of the table ends here and leaves `down_`
        // untouched, so release_the_held can still report that release.
        if (it == entries_.end()) return;
        if (state == platform::HotkeyState::Pressed) {
            // Tracked even while no handler is set, so that a later unregistration knows which
            // combinations are held.
            down_.insert(hotkey);
        } else {
            down_.erase(hotkey);
        }
        if (!handler_) return;
        entry = it->second;
        handler = handler_;
    }
    // Runs on copies and outside the lock: `mutex_` is not recursive, so a handler that registers
    // or unregisters a shortcut would otherwise deadlock.
    handler(*entry, state);
}

void HotkeyShortcutFacility::release_the_held(
    const std::vector<std::pair<platform::Hotkey, ShortcutRegistrationEntry>>& let_go) {
    std::vector<ShortcutRegistrationEntry> held;
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        // The erase decides who reports the release: a key that came up normally is no longer in
        // `down_`, so its entry is not told twice.
        for (const auto& [key, entry] : let_go)
            if (down_.erase(key) > 0) held.push_back(entry);
        handler = handler_;
    }
    if (!handler) return;
    for (const auto& entry : held) handler(entry, platform::HotkeyState::Released);
}

// Callers name a combination by its symbol form; one grabbed by device code is stored under a
// different key, which `device_keyed_` gives back.
platform::Hotkey HotkeyShortcutFacility::registered_key(const GlobalHotkey& hotkey) {
    const platform::Hotkey plain = to_platform_hotkey(hotkey);
    auto it = device_keyed_.find(plain);
    return it == device_keyed_.end() ? plain : it->second;
}

Result<void> HotkeyShortcutFacility::register_entry(const ShortcutRegistrationEntry& entry,
                                                    const GlobalHotkey& hotkey) {
    if (!backend_) return fail(unavailable_);
    const platform::Hotkey plain = to_platform_hotkey(hotkey);
    platform::Hotkey key = plain;
    if (device_key_code_) {
        if (auto code = device_key_code_(entry.id, hotkey)) key.device_code = *code;
    }
    {
        std::lock_guard lock(mutex_);
        // Both tables are asked, because a combination grabbed by device code is in `entries_`
        // under its coded key and the plain form would miss it there.
        if (entries_.contains(key) || device_keyed_.contains(plain)) return fail("HotKey already registered");
    }
    // A refused grab returns here, before either table has recorded anything.
    ORVANE_TRY(backend_->grab(key));
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(key, entry);
    if (key.device_code != 0) device_keyed_.insert_or_assign(plain, key);
    return {};
}

Result<void> HotkeyShortcutFacility::unregister(const GlobalHotkey& hotkey) {
    if (!backend_) return fail(unavailable_);
    platform::Hotkey key;
    {
        std::lock_guard lock(mutex_);
        // Must come before the erase from `device_keyed_` below: after it the lookup would give
        // the plain form, and the coded grab would stay with the backend.
        key = registered_key(hotkey);
    }
    backend_->release(key);
    std::vector<std::pair<platform::Hotkey, ShortcutRegistrationEntry>> let_go;
    {
        std::lock_guard lock(mutex_);
        device_keyed_.erase(to_platform_hotkey(hotkey));
        if (auto it = entries_.find(key); it != entries_.end()) {
            let_go.emplace_back(key, std::move(it->second));
            entries_.erase(it);
        }
    }
    release_the_held(let_go);
    return {};
}

std::vector<Result<void>> HotkeyShortcutFacility::unregister_each(std::span<const GlobalHotkey> hotkeys) {
    if (!backend_) return std::vector<Result<void>>(hotkeys.size(), Result<void>(fail(unavailable_)));
    std::vector<platform::Hotkey> keys;
    keys.reserve(hotkeys.size());
    {
        std::lock_guard lock(mutex_);
        // A hotkey listed twice resolves to the same key twice; its entry is taken out the first
        // time and the second lookup finds nothing.
        for (const GlobalHotkey& hotkey : hotkeys) keys.push_back(registered_key(hotkey));
    }
    backend_->release_all(keys);
    std::vector<std::pair<platform::Hotkey, ShortcutRegistrationEntry>> let_go;
    {
        std::lock_guard lock(mutex_);
        for (const GlobalHotkey& hotkey : hotkeys) device_keyed_.erase(to_platform_hotkey(hotkey));
        for (const platform::Hotkey& key : keys) {
            if (auto it = entries_.find(key); it != entries_.end()) {
                let_go.emplace_back(key, std::move(it->second));
                entries_.erase(it);
            }
        }
    }
    release_the_held(let_go);
    // One success per hotkey, including those that were not registered.
    return std::vector<Result<void>>(hotkeys.size());
}

bool HotkeyShortcutFacility::is_registered(const GlobalHotkey& hotkey) {
    std::lock_guard lock(mutex_);
    return entries_.contains(registered_key(hotkey));
}

Result<void> HotkeyShortcutFacility::unregister_all() {
    if (!backend_) return fail(unavailable_);
    std::map<platform::Hotkey, ShortcutRegistrationEntry> held;
    {
        std::lock_guard lock(mutex_);
        // Emptied in one step, so events arriving during the releases below find no entry and are
        // dropped.
        held.swap(entries_);
        device_keyed_.clear();
    }
    for (const auto& [key, entry] : held) backend_->release(key);
    release_the_held({held.begin(), held.end()});
    return {};
}

void HotkeyShortcutFacility::let_go_of_keyboard() {
    if (backend_) backend_->let_go_of_keyboard();
}

}  // namespace orvane::shortcut
