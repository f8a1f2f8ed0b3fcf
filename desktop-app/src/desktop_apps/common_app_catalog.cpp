#include "desktop_apps/common_app_catalog.hpp"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "orvane_desktop/identity.hpp"
#include "platform/environment.hpp"
#include "platform/process_facts.hpp"

namespace orvane::config {

BOOST_DESCRIBE_STRUCT(CommonDesktopAppPreset, (),
                      (id, label, logo_id, display_name, macos_bundle_ids, macos_app_names, windows_exes,
                       windows_app_user_model_ids))

// Found by the record engine through the record's namespace.
json::RecordSpec json_spec(const CommonDesktopAppPreset*);
json::RecordSpec json_spec(const CommonDesktopAppPreset*) {
    return json::RecordSpec("CommonDesktopAppPreset")
        .camel_case()
        .field("macos_bundle_ids", {.defaulted = true})
        .field("macos_app_names", {.defaulted = true})
        .field("windows_exes", {.defaulted = true})
        .field("windows_app_user_model_ids", {.defaulted = true});
}

}  // namespace orvane::config

namespace orvane::desktop_apps {

namespace {

constexpr std::string_view kAppCatalogLog = "app_lib::keyflows";

class SystemProgramPresence final : public ProgramPresence {
public:
    std::optional<std::string> path_variable() const override { return platform::env_var("PATH"); }
    std::vector<std::string> running_process_names() const override { return platform::running_process_names(); }
};

bool is_bare_program_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

}  // namespace

Result<std::vector<CommonDesktopAppPreset>> parse_common_app_catalog(std::string_view text) {
    auto presets = json::from_text<std::vector<CommonDesktopAppPreset>>(text);
    if (!presets) return fail("Failed to parse common app catalog: " + presets.error().message());
    std::set<std::string, std::less<>> seen;
    for (const auto& preset : *presets) {
        if (!seen.insert(preset.id).second) return fail("Duplicate common app preset id: " + preset.id);
        if (utf8::trim_white_space(preset.id).empty()) return fail("Common app preset id is required");
        if (utf8::trim_white_space(preset.label).empty())
            return fail("Common app preset label is required: " + preset.id);
        if (utf8::trim_white_space(preset.logo_id).empty())
            return fail("Common app preset logoId is required: " + preset.id);
        if (utf8::trim_white_space(preset.display_name).empty())
            return fail("Common app preset displayName is required: " + preset.id);
    }
    return std::move(*presets);
}

std::shared_ptr<const ProgramPresence> system_program_presence() {
    static const auto presence = std::make_shared<const SystemProgramPresence>();
    return presence;
}

bool executable_on_path(std::string_view program, const std::optional<std::string>& path_variable) {
    if (!path_variable || !is_bare_program_name(program)) return false;
    std::string_view rest = *path_variable;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / program;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool preset_is_available(const std::vector<std::string>& windows_exes, const ProgramPresence& presence) {
    if (windows_exes.empty()) return false;
    const auto path = presence.path_variable();
    for (const auto& exe : windows_exes) {
        const auto trimmed = utf8::trim_white_space(exe);
        // "Code.exe" is the program "code" here.
        const std::string key = desktop::windows_exe_name_key(trimmed);
        if (key.empty()) continue;
        if (is_bare_program_name(trimmed) && executable_on_path(key, path)) return true;
        for (const auto& name : presence.running_process_names())
            if (desktop::windows_exe_name_key(name) == key) return true;
    }
    return false;
}

CommonAppCatalog::CommonAppCatalog(Parse parse, std::shared_ptr<const ProgramPresence> presence)
    : parse_(std::move(parse)), presence_(std::move(presence)) {}

const std::vector<CommonDesktopAppPreset>& CommonAppCatalog::presets() const {
    std::call_once(filled_, [this] {
        auto parsed = parse_();
        if (parsed) {
            presets_ = std::move(*parsed);
            return;
        }
        ORVANE_LOG_ERROR(kAppCatalogLog, "[Keyflow] failed to parse common app catalog: {}", parsed.error().message());
    });
    return presets_;
}

bool CommonAppCatalog::common_app_exe_available(const std::vector<std::string>& windows_exes) const {
    return preset_is_available(windows_exes, *presence_);
}

std::shared_ptr<const CommonAppCatalog> embedded_common_app_catalog() {
    static const auto catalog = std::make_shared<const CommonAppCatalog>(
        [] { return parse_common_app_catalog(common_app_catalog_text()); }, system_program_presence());
    return catalog;
}

}  // namespace orvane::desktop_apps
