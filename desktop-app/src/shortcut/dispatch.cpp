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
        if (it == entries_.end() || !handler_) return;
        entry = it->second;
        handler = handler_;
    }
    handler(*entry, state);
}

Result<void> HotkeyShortcutFacility::register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) {
    if (!backend_) return fail(unavailable_);
    const platform::Hotkey key = to_platform_hotkey(hotkey);
    {
        std::lock_guard lock(mutex_);
        if (entries_.contains(key)) return fail("HotKey already registered");
    }
    ORVANE_TRY(backend_->grab(key));
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(key, entry);
    return {};
}

Result<void> HotkeyShortcutFacility::unregister(const GlobalHotkey& hotkey) {
    if (!backend_) return fail(unavailable_);
    const platform::Hotkey key = to_platform_hotkey(hotkey);
    backend_->release(key);
    std::lock_guard lock(mutex_);
    entries_.erase(key);
    return {};
}

bool HotkeyShortcutFacility::is_registered(const GlobalHotkey& hotkey) {
    std::lock_guard lock(mutex_);
    return entries_.contains(to_platform_hotkey(hotkey));
}

Result<void> HotkeyShortcutFacility::unregister_all() {
    if (!backend_) return fail(unavailable_);
    std::map<platform::Hotkey, ShortcutRegistrationEntry> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(entries_);
    }
    for (const auto& [key, entry] : held) backend_->release(key);
    return {};
}

ShortcutEventRouter::ShortcutEventRouter(std::shared_ptr<GestureRuntime> runtime, GestureSink on_gesture,
                                         TemporarySink on_temporary)
    : runtime_(std::move(runtime)), on_gesture_(std::move(on_gesture)), on_temporary_(std::move(on_temporary)) {}

ShortcutEventRouter::~ShortcutEventRouter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void ShortcutEventRouter::on_global_shortcut_event(const GestureAction& action, bool pressed) {
    log::write(log::Level::debug, "shortcut::dispatch",
               "[Dorvik] Shortcut action event id=" + action.id + " state=" + (pressed ? "Pressed" : "Released"));
    if (pressed) {
        if (runtime_->gesture_press(action)) start_hold_timer(action);
        return;
    }
    if (auto gesture = runtime_->gesture_release(action)) on_gesture_(*gesture);
}

void ShortcutEventRouter::on_temporary_shortcut_key_event(TemporaryShortcutKey key, bool pressed) {
    if (pressed && on_temporary_) on_temporary_(key);
}

void ShortcutEventRouter::start_hold_timer(GestureAction action) {
    // One press is tracked at a time, so one timer serves: a new one retires the previous one.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++timer_generation_;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    timer_ = std::thread([this, generation, action = std::move(action)] {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, GestureRuntime::kHoldPollInterval);
            if (stopping_ || generation != timer_generation_) return;
            lock.unlock();
            const auto hold = runtime_->poll_hold_gesture(action);
            if (hold) on_gesture_(*hold);
            const bool tracked = runtime_->gesture_in_progress();
            lock.lock();
            if (hold || !tracked) return;
        }
    });
}

}  // namespace orvane::shortcut
