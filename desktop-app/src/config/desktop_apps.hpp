#pragma once

// The applications a keyflow step or a keyboard key can target: the installed ones merged with
// the catalog of common application presets.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/stored_forms.hpp"

namespace orvane::config {

struct CommonDesktopAppPreset {
    std::string id;
    std::string label;
    std::string logo_id;
    std::string display_name;
    std::vector<std::string> macos_bundle_ids;
    std::vector<std::string> macos_app_names;
    std::vector<std::string> windows_exes;
    std::vector<std::string> windows_app_user_model_ids;
};

struct InstalledDesktopApp {
    std::string id;
    std::string label;
    std::vector<std::string> macos_bundle_ids;
    std::vector<std::string> macos_app_names;
    std::vector<std::string> windows_exes;
    std::vector<std::string> windows_app_user_model_ids;
    std::optional<std::string> display_name;
    std::optional<std::string> icon_cache_key;  // present when the application has an icon
};

// One entry of the merged list.
struct KeyflowDesktopApp {
    std::string id;
    std::string label;
    std::optional<std::string> logo_id;
    std::optional<std::string> icon_cache_key;
    ShortcutAppTarget app;
    bool available = false;
    bool common = false;
    friend bool operator==(const KeyflowDesktopApp&, const KeyflowDesktopApp&) = default;
};

// The list as "list_keyflow_desktop_apps" answers it, each row in its fixed form: "id", "label",
// "logoId" and "iconCacheKey" when present, "app" with its four platform identities (null when
// absent, the display name left out), "available", and "common" only when true.
std::string write_keyflow_desktop_apps(const std::vector<KeyflowDesktopApp>& apps);

// The desktop inventory's installed applications (it keeps and serialises its own scans).
class InstalledAppInventory {
public:
    virtual ~InstalledAppInventory() = default;
    virtual Result<std::vector<InstalledDesktopApp>> installed_desktop_apps() = 0;
};

// The keyflow module's preset catalog and its availability check (one of the executables on the
// PATH or running).
class CommonAppPresetCatalog {
public:
    virtual ~CommonAppPresetCatalog() = default;
    virtual const std::vector<CommonDesktopAppPreset>& presets() const = 0;
    virtual bool common_app_exe_available(const std::vector<std::string>& windows_exes) const = 0;
};

// True when the trimmed candidate equals one trimmed alias, ignoring ASCII case only.
bool matches_any_alias(std::optional<std::string_view> candidate, const std::vector<std::string>& aliases);
bool common_app_preset_matches(const CommonDesktopAppPreset& preset, const ShortcutAppTarget& app);

// Every preset once, in catalog order, then the installed applications no preset matches. Runs
// on the blocking pool: the inventory and the availability checks touch files and processes.
Result<std::vector<KeyflowDesktopApp>> list_keyflow_desktop_apps(InstalledAppInventory& inventory,
                                                                 const CommonAppPresetCatalog& catalog);

// The preset of an icon key "common:<preset id>" (the id compared ignoring ASCII case).
std::optional<CommonDesktopAppPreset> find_common_app_preset(const CommonAppPresetCatalog& catalog,
                                                             std::string_view key);

// One application choice among the keyboard's voice activation options.
struct VoiceActivationApplicationOption {
    std::string id;
    std::string label;
    std::optional<std::string> logo_id;
    std::optional<std::string> icon_cache_key;
    std::optional<std::string> display_name;
    KeyboardVoiceActivationTarget target;
    friend bool operator==(const VoiceActivationApplicationOption&, const VoiceActivationApplicationOption&) = default;
};

std::vector<VoiceActivationApplicationOption> voice_activation_application_options(
    const std::vector<KeyflowDesktopApp>& apps);

}  // namespace orvane::config
