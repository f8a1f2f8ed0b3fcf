#include "config/desktop_apps.hpp"

#include "base/utf8.hpp"

namespace orvane::config {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::string> first_of(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

KeyflowDesktopApp candidate_of(const InstalledDesktopApp& installed) {
    KeyflowDesktopApp entry;
    entry.id = installed.id;
    entry.label = installed.label;
    entry.icon_cache_key = installed.icon_cache_key;
    entry.app.macos_bundle_id = first_of(installed.macos_bundle_ids);
    entry.app.macos_app_name = first_of(installed.macos_app_names);
    entry.app.windows_exe = first_of(installed.windows_exes);
    entry.app.windows_app_user_model_id = first_of(installed.windows_app_user_model_ids);
    entry.app.display_name = installed.display_name;
    entry.available = true;
    entry.common = false;
    return entry;
}

}  // namespace

json::RecordSpec json_spec(const KeyflowDesktopApp*) {
    return json::RecordSpec("KeyflowDesktopApp")
        .camel_case()
        .field("logo_id", {.omit = json::Omit::when_none})
        .field("icon_cache_key", {.omit = json::Omit::when_none});
}

bool matches_any_alias(std::optional<std::string_view> candidate, const std::vector<std::string>& aliases) {
    if (!candidate) return false;
    auto trimmed = utf8::trim_white_space(*candidate);
    if (trimmed.empty() || aliases.empty()) return false;
    for (const auto& alias : aliases)
        if (equals_ignoring_ascii_case(utf8::trim_white_space(alias), trimmed)) return true;
    return false;
}

bool common_app_preset_matches(const CommonDesktopAppPreset& preset, const ShortcutAppTarget& app) {
    if (app.display_name) {
        auto name = utf8::trim_white_space(*app.display_name);
        if (!name.empty() && (equals_ignoring_ascii_case(name, utf8::trim_white_space(preset.display_name)) ||
                              equals_ignoring_ascii_case(name, utf8::trim_white_space(preset.label))))
            return true;
    }
    return matches_any_alias(view_of(app.macos_bundle_id), preset.macos_bundle_ids) ||
           matches_any_alias(view_of(app.macos_app_name), preset.macos_app_names) ||
           matches_any_alias(view_of(app.windows_exe), preset.windows_exes) ||
           matches_any_alias(view_of(app.windows_app_user_model_id), preset.windows_app_user_model_ids);
}

Result<std::vector<KeyflowDesktopApp>> list_keyflow_desktop_apps(InstalledAppInventory& inventory,
                                                                 const CommonAppPresetCatalog& catalog) {
    auto installed = ORVANE_TRY(inventory.installed_desktop_apps());
    const auto& presets = catalog.presets();

    std::vector<KeyflowDesktopApp> candidates;
    for (const auto& app : installed) {
        auto candidate = candidate_of(app);
        // Known only by an AppUserModelID: usable only through a preset that recognises it.
        bool aumid_only = !candidate.app.windows_exe && candidate.app.windows_app_user_model_id;
        if (aumid_only) {
            bool any = false;
            for (const auto& preset : presets) any = any || common_app_preset_matches(preset, candidate.app);
            if (!any) continue;
        }
        candidates.push_back(std::move(candidate));
    }

    std::vector<bool> matched(candidates.size(), false);
    std::vector<KeyflowDesktopApp> list;
    for (const auto& preset : presets) {
        const KeyflowDesktopApp* chosen = nullptr;
        const KeyflowDesktopApp* first_match = nullptr;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!common_app_preset_matches(preset, candidates[i].app)) continue;
            matched[i] = true;
            if (!first_match) first_match = &candidates[i];
            if (!chosen && candidates[i].icon_cache_key) chosen = &candidates[i];
        }
        if (!chosen) chosen = first_match;

        KeyflowDesktopApp entry;
        entry.id = "common:" + preset.id;
        entry.label = preset.label;
        entry.logo_id = preset.logo_id;
        entry.common = true;
        auto pick = [&](const std::optional<std::string>& from_candidate, const std::vector<std::string>& from_preset) {
            if (chosen && from_candidate) return from_candidate;
            return first_of(from_preset);
        };
        entry.app.macos_bundle_id = pick(chosen ? chosen->app.macos_bundle_id : std::nullopt, preset.macos_bundle_ids);
        entry.app.macos_app_name = pick(chosen ? chosen->app.macos_app_name : std::nullopt, preset.macos_app_names);
        entry.app.windows_exe = pick(chosen ? chosen->app.windows_exe : std::nullopt, preset.windows_exes);
        entry.app.windows_app_user_model_id =
            pick(chosen ? chosen->app.windows_app_user_model_id : std::nullopt, preset.windows_app_user_model_ids);
        entry.app.display_name = chosen && chosen->app.display_name ? chosen->app.display_name
                                                                    : std::optional<std::string>(preset.display_name);

        entry.available = chosen != nullptr || catalog.common_app_exe_available(preset.windows_exes);
        if (chosen && chosen->icon_cache_key && chosen->icon_cache_key->starts_with("windows-icon:")) {
            entry.icon_cache_key = chosen->icon_cache_key;
        } else if (chosen || entry.available) {
            entry.icon_cache_key = "common:" + preset.id;
        }
        list.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!matched[i]) list.push_back(std::move(candidates[i]));
    return list;
}

std::optional<CommonDesktopAppPreset> find_common_app_preset(const CommonAppPresetCatalog& catalog,
                                                             std::string_view key) {
    auto trimmed = utf8::trim_white_space(key);
    if (trimmed.size() < 7 || !trimmed.starts_with("common:")) return std::nullopt;
    auto id = trimmed.substr(7);
    for (const auto& preset : catalog.presets())
        if (equals_ignoring_ascii_case(preset.id, id)) return preset;
    return std::nullopt;
}

std::vector<VoiceActivationApplicationOption> voice_activation_application_options(
    const std::vector<KeyflowDesktopApp>& apps) {
    std::vector<VoiceActivationApplicationOption> options;
    for (const auto& app : apps) {
        if (!app.available || app.id == "common:codex" || app.id == "common:claude") continue;
        options.push_back(VoiceActivationApplicationOption{"application:" + app.id, app.label, app.logo_id,
                                                           app.icon_cache_key, app.app.display_name,
                                                           KeyboardVoiceActivationTarget{ApplicationTarget{app.app}}});
    }
    return options;
}

}  // namespace orvane::config
