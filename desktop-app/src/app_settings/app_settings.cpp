/*
 * Keeps the interface preferences in step between the settings store, the values in memory and the
 * tray menu. The setters for locale, theme and sidebar hold write_mutex_ while they write the
 * store and then update memory, and a failed write returns before memory is touched. Onboarding
 * progress has no copy in memory: its getters read the store on each call and its setters take no
 * lock. A locale change also relabels the tray and then tells the listener.
 */
#include "app_settings/app_settings.hpp"

#include "base/log.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::app_settings {
namespace keys = settings_store::keys;

namespace {

constexpr std::string_view kAppSettingsLog = "app_settings";
// Has to equal the id the desktop shell gave its icon; with another id relabel_tray finds no icon
// and quietly leaves the menu as it was.
constexpr std::string_view kMainTrayId = "main";

void log_info(std::string message) { log::write(log::Level::info, kAppSettingsLog, message); }

const char* flag_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::string> current_locale_snapshot(const StateRegistry& registry) {
    const auto locale = registry.try_get<Locale>();
    if (!locale) return std::nullopt;
    return locale->get();
}

std::string normalize_locale(std::string_view requested) {
    // "zh-TW" gives "zh", while "ZH" and an empty text give "en".
    return requested.size() >= 2 && requested.starts_with("zh") ? "zh" : "en";
}

std::string normalize_theme(std::string_view requested) {
    if (requested == "dark" || requested == "light" || requested == "system") return std::string(requested);
    return "dark";
}

std::vector<TrayMenuItem> tray_menu_items(std::string_view locale) {
    // The whole text is compared, so "zh-CN" would get the English labels; set_locale hands over
    // an already normalised value.
    const bool zh = locale == "zh";
    return {
        TrayMenuItem{"tray_open_main", zh ? "打开 Orvane" : "Open Orvane", true},
        TrayMenuItem{"tray_quit", zh ? "退出" : "Quit", true},
    };
}

// The Locale, Theme and SidebarVisibility objects belong to the registry as well, so a locale set
// here is what current_locale_snapshot reads there.
AppSettings::AppSettings(std::shared_ptr<settings_store::SettingsStore> store, const StateRegistry& registry,
                         std::shared_ptr<TrayMenu> tray, LocaleChanged locale_changed)
    : store_(std::move(store)),
      locale_(registry.get<Locale>()),
      theme_(registry.get<Theme>()),
      sidebar_(registry.get<SidebarVisibility>()),
      tray_(std::move(tray)),
      locale_changed_(std::move(locale_changed)) {}

std::string AppSettings::get_locale() const { return locale_->get(); }

Result<std::string> AppSettings::set_locale(std::string_view requested) {
    std::lock_guard lock(write_mutex_);
    auto locale = normalize_locale(requested);
    ORVANE_TRY(store_->write_setting(keys::kLocale, locale));
    locale_->set(locale);
    relabel_tray(locale);
    log_info("[Dorvik] Locale changed to " + locale);
    // Runs with write_mutex_ still held, so the listener must not call a setter that takes it:
    // std::mutex is not recursive. get_locale does not take that lock and already gives the new
    // value.
    if (locale_changed_) locale_changed_(locale);
    return locale;
}

void AppSettings::relabel_tray(std::string_view locale) {
    // The locale change stands whatever happens to the menu.
    if (!tray_ || !tray_->has_tray_icon(kMainTrayId)) return;
    (void)tray_->set_tray_menu(kMainTrayId, tray_menu_items(locale));
}

std::string AppSettings::get_theme() const { return theme_->get(); }

Result<std::string> AppSettings::set_theme(std::string_view requested) {
    std::lock_guard lock(write_mutex_);
    auto theme = normalize_theme(requested);
    ORVANE_TRY(store_->write_setting(keys::kTheme, theme));
    theme_->set(theme);
    log_info("[Dorvik] Theme changed to " + theme);
    return theme;
}

SidebarFlags AppSettings::get_sidebar_visibility() const { return sidebar_->get(); }

Result<SidebarFlags> AppSettings::set_sidebar_visibility(bool show_devices, bool show_pet) {
    std::lock_guard lock(write_mutex_);
    // Both flags go into one rewrite, so the file never holds one new flag beside one old one.
    std::vector<settings_store::SettingWrite> writes;
    writes.push_back(settings_store::setting_write(std::string(keys::kSidebarShowDevices), show_devices));
    writes.push_back(settings_store::setting_write(std::string(keys::kSidebarShowPet), show_pet));
    ORVANE_TRY(store_->write_settings(std::move(writes)));
    SidebarFlags flags{show_devices, show_pet};
    sidebar_->set(flags);
    log_info(std::string("[Dorvik] Sidebar visibility changed: devices=") + flag_text(show_devices) +
             ", pet=" + flag_text(show_pet));
    return flags;
}

std::optional<std::uint8_t> AppSettings::get_onboarding_step() const {
    return store_->read_setting<std::uint8_t>(keys::kOnboardingStep);
}

Result<std::uint8_t> AppSettings::set_onboarding_step(std::uint8_t step) {
    // The step is stored as given; its only bound is the type's range, 0 to 255.
    ORVANE_TRY(store_->write_setting(keys::kOnboardingStep, step));
    log_info("[Dorvik] Onboarding step changed to " + std::to_string(step));
    return step;
}

std::optional<bool> AppSettings::get_onboarding_completed() const {
    return store_->read_setting<bool>(keys::kOnboardingCompleted);
}

Result<bool> AppSettings::set_onboarding_completed(bool completed) {
    ORVANE_TRY(store_->write_setting(keys::kOnboardingCompleted, completed));
    log_info(std::string("[Dorvik] Onboarding completed changed to ") + flag_text(completed));
    return completed;
}

Result<bool> AppSettings::reset_onboarding_completed() {
    // Both resets go into one write_settings call; two separate writes could fail in between and
    // leave step 0 beside a completed flag that is still true.
    std::vector<settings_store::SettingWrite> writes;
    writes.push_back(settings_store::setting_write(std::string(keys::kOnboardingStep), std::uint8_t{0}));
    writes.push_back(settings_store::setting_write(std::string(keys::kOnboardingCompleted), false));
    ORVANE_TRY(store_->write_settings(std::move(writes)));
    log_info("[Dorvik] Onboarding completed changed to false");
    return false;
}

void AppSettings::reset_to_defaults() {
    // Works on memory alone: neither the tray nor the listener is told. Onboarding needs no line
    // here, since its values are held only by the store.
    locale_->set(std::string(kDefaultLocale));
    theme_->set(std::string(kDefaultTheme));
    sidebar_->set(SidebarFlags{});
}

}  // namespace orvane::app_settings
