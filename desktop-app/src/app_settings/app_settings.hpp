#pragma once

// The user's interface preferences: interface language, colour theme, the sidebar's devices and
// pet entries, and first-run onboarding progress. Every change is written to the settings file
// first and copied into memory after, so a failed write leaves both as they were.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/blocking_value.hpp"
#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app_settings {

inline constexpr std::string_view kDefaultLocale = "zh";
inline constexpr std::string_view kDefaultTheme = "dark";

// The interface language; "zh" or "en" after a change, the stored text as found at start-up.
class Locale final : public BlockingValue<std::string> {
public:
    Locale() : BlockingValue(std::string(kDefaultLocale)) {}
};

// A copy of the interface language as it is now ("zh" until the stored setting is loaded); none
// when the program registers no Locale.
std::optional<std::string> current_locale_snapshot(const StateRegistry& registry);

// The colour theme; "dark", "light" or "system" after a change, the stored text at start-up.
class Theme final : public BlockingValue<std::string> {
public:
    Theme() : BlockingValue(std::string(kDefaultTheme)) {}
};

struct SidebarFlags {
    bool show_devices = false;
    bool show_pet = false;
    friend bool operator==(const SidebarFlags&, const SidebarFlags&) = default;
};

class SidebarVisibility final : public BlockingValue<SidebarFlags> {
public:
    SidebarVisibility() : BlockingValue(SidebarFlags{}) {}
};

// The tray icon's menu, reached through the desktop shell (which runs menu work on its own
// event loop thread).
struct TrayMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual bool has_tray_icon(std::string_view tray_id) const = 0;
    virtual Result<void> set_tray_menu(std::string_view tray_id, std::vector<TrayMenuItem> items) = 0;
};

// "zh" for texts of at least two bytes beginning with "zh" (case counts); "en" otherwise.
std::string normalize_locale(std::string_view requested);
// "dark", "light" and "system" as they are; anything else "dark".
std::string normalize_theme(std::string_view requested);
// The tray menu in `locale`: open-main first, then quit.
std::vector<TrayMenuItem> tray_menu_items(std::string_view locale);

// The event the pages hear after every stored locale change, its payload the locale as stored:
// a change made over the local API reaches an open page, which then speaks the new language.
inline constexpr std::string_view kLocaleChangedEvent = "locale-changed";

class AppSettings {
public:
    // Told the stored locale after each change (from the caller's thread); may be empty.
    using LocaleChanged = std::function<void(const std::string&)>;

    // `tray` may be null (no desktop shell, as in headless runs).
    AppSettings(std::shared_ptr<settings_store::SettingsStore> store, const StateRegistry& registry,
                std::shared_ptr<TrayMenu> tray, LocaleChanged locale_changed = {});

    std::string get_locale() const;
    Result<std::string> set_locale(std::string_view requested);
    std::string get_theme() const;
    Result<std::string> set_theme(std::string_view requested);
    SidebarFlags get_sidebar_visibility() const;
    Result<SidebarFlags> set_sidebar_visibility(bool show_devices, bool show_pet);
    std::optional<std::uint8_t> get_onboarding_step() const;
    Result<std::uint8_t> set_onboarding_step(std::uint8_t step);
    std::optional<bool> get_onboarding_completed() const;
    Result<bool> set_onboarding_completed(bool completed);
    Result<bool> reset_onboarding_completed();

    // The local data reset: back to the defaults in memory (the reset deletes the file itself).
    void reset_to_defaults();

private:
    void relabel_tray(std::string_view locale);

    std::shared_ptr<settings_store::SettingsStore> store_;
    std::shared_ptr<Locale> locale_;
    std::shared_ptr<Theme> theme_;
    std::shared_ptr<SidebarVisibility> sidebar_;
    std::shared_ptr<TrayMenu> tray_;
    LocaleChanged locale_changed_;
    // Held from a setter's file write to its memory update, so two setters of one value cannot
    // leave the memory holding one caller's value and the file the other's.
    std::mutex write_mutex_;
};

}  // namespace orvane::app_settings
