#include "desktop_apps/common_app_catalog.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "orvane_desktop/desktop_entries.hpp"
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

// A scan of the running processes, and what the PATH holds, are kept this long: a listing asks
// once per preset that no installed application represents, each scan reads every process's
// name and executable, and each PATH lookup tries every folder of the PATH for every executable.
constexpr std::chrono::milliseconds kKeptProcessScan{1000};

class SystemProgramPresence final : public ProgramPresence {
public:
    std::optional<std::string> path_variable() const override { return platform::env_var("PATH"); }
    bool process_running(std::string_view exe_key) const override {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!taken_ || now - *taken_ >= kKeptProcessScan) {
            keys_.clear();
            for (const auto& name : platform::running_process_names())
                keys_.insert(desktop::windows_exe_name_key(name));
            taken_ = now;
        }
        return keys_.contains(exe_key);
    }
    bool program_on_path(std::string_view exe_key) const override {
        const auto path = path_variable();
        if (!path) return false;
        std::lock_guard lock(path_mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!path_taken_ || now - *path_taken_ >= kKeptProcessScan || path_text_ != *path) {
            on_path_.clear();
            path_text_ = *path;
            path_taken_ = now;
        }
        if (const auto known = on_path_.find(exe_key); known != on_path_.end()) return known->second;
        const bool found = desktop::find_desktop_program(exe_key, *path).has_value();
        on_path_.emplace(std::string(exe_key), found);
        return found;
    }

private:
    mutable std::mutex mutex_;
    mutable std::optional<std::chrono::steady_clock::time_point> taken_;
    mutable std::set<std::string, std::less<>> keys_;
    mutable std::mutex path_mutex_;
    mutable std::optional<std::chrono::steady_clock::time_point> path_taken_;
    mutable std::string path_text_;
    mutable std::map<std::string, bool, std::less<>> on_path_;
};

// Windows program names whose namesake here is another application: "claude" on this desktop is
// Claude Code's command line (and its running process), which is no sign of Claude Desktop.
constexpr std::array<std::string_view, 1> kKeysOfOtherPrograms = {"claude"};

bool names_another_program_here(std::string_view key) {
    return std::find(kKeysOfOtherPrograms.begin(), kKeysOfOtherPrograms.end(), key) != kKeysOfOtherPrograms.end();
}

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

bool ProgramPresence::program_on_path(std::string_view exe_key) const {
    const auto path = path_variable();
    return path && desktop::find_desktop_program(exe_key, *path);
}

std::shared_ptr<const ProgramPresence> system_program_presence() {
    static const auto presence = std::make_shared<const SystemProgramPresence>();
    return presence;
}

bool preset_is_available(const std::vector<std::string>& windows_exes, const ProgramPresence& presence) {
    if (windows_exes.empty()) return false;
    for (const auto& exe : windows_exes) {
        const auto trimmed = utf8::trim_white_space(exe);
        // "Code.exe" is the program "code" here.
        const std::string key = desktop::windows_exe_name_key(trimmed);
        if (key.empty() || names_another_program_here(key)) continue;
        if (is_bare_program_name(trimmed) && presence.program_on_path(key)) return true;
        if (presence.process_running(key)) return true;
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
