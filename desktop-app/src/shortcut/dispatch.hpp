#pragma once

// The global-shortcut facility that reconciliation registers through, on the desktop's hotkeys:
// each press and release of a grabbed combination is handed on with the entry it was grabbed for.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_hotkeys.hpp"
#include "shortcut/reconcile.hpp"

namespace orvane::shortcut {

inline constexpr std::string_view kGlobalShortcutsUnavailable = "global shortcuts are not available";

platform::Hotkey to_platform_hotkey(const GlobalHotkey& hotkey);

class HotkeyShortcutFacility final : public ShortcutFacility {
public:
    // Called on the backend's thread for each press or release of a registered combination.
    using EventHandler = std::function<void(const ShortcutRegistrationEntry&, platform::HotkeyState)>;

    // `backend` may be null (no display): every registration then fails with `unavailable`.
    explicit HotkeyShortcutFacility(std::string unavailable = std::string(kGlobalShortcutsUnavailable));
    void set_backend(std::unique_ptr<platform::GlobalHotkeys> backend);
    void set_event_handler(EventHandler handler);
    // The device key code an action's combination is taken by (see platform::Hotkey), or none to
    // take it by its symbol. Set before the first registration.
    using DeviceKeyCode = std::function<std::optional<std::uint16_t>(std::string_view id, const GlobalHotkey& hotkey)>;
    void set_device_key_code(DeviceKeyCode rule) { device_key_code_ = std::move(rule); }
    // What the backend reports; hand this to make_global_hotkeys.
    void on_backend_event(const platform::Hotkey& hotkey, platform::HotkeyState state);

    Result<void> register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) override;
    Result<void> unregister(const GlobalHotkey& hotkey) override;
    std::vector<Result<void>> unregister_each(std::span<const GlobalHotkey> hotkeys) override;
    bool is_registered(const GlobalHotkey& hotkey) override;
    // Releases every registration this facility holds.
    Result<void> unregister_all() override;
    void let_go_of_keyboard() override;
    bool available() const override;

private:
    // Hands a release to the handler for each of `keys` that was down when it was let go of: the
    // desktop sends that key's release to the focused window, not to us, and the gesture held on
    // it would otherwise never end.
    void release_the_held(const std::vector<std::pair<platform::Hotkey, ShortcutRegistrationEntry>>& let_go);

    // The backend's key of a registered combination (under `mutex_`).
    platform::Hotkey registered_key(const GlobalHotkey& hotkey);

    std::string unavailable_;
    DeviceKeyCode device_key_code_;
    // Combinations taken by their device code: their symbol form, and the key they were taken by.
    std::map<platform::Hotkey, platform::Hotkey> device_keyed_;
    std::unique_ptr<platform::GlobalHotkeys> backend_;
    std::mutex mutex_;
    std::map<platform::Hotkey, ShortcutRegistrationEntry> entries_;
    std::set<platform::Hotkey> down_;  // registered combinations pressed and not yet released
    EventHandler handler_;
};

}  // namespace orvane::shortcut
