#include "commands/local_data_reset.hpp"

#include <nlohmann/json.hpp>

#include "app_settings/app_settings.hpp"
#include "base/logging.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "config/config.hpp"
#include "database/app_db.hpp"
#include "llm/llm_service.hpp"
#include "platform/files.hpp"
#include "pet_floating/pet_config.hpp"
#include "polish/polish_store.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_personalization.hpp"

namespace orvane::commands {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ",";
        out += item;
    }
    return out;
}

template <class State, class Value>
void reset_if_managed(const StateRegistry& registry, Value value) {
    if (auto state = registry.try_get<State>()) state->set(std::move(value));
}

void reset_managed_settings(const StateRegistry& registry) {
    // In the order of the settings table; each lock is taken and released before the next.
    reset_if_managed<config::ActiveModelsState>(registry, config::ActiveModels{});
    reset_if_managed<llm::LlmConfigState>(registry, llm::default_llm_config());
    reset_if_managed<app_settings::Locale>(registry, std::string("zh"));
    const polish::PolishConfig polish = polish::normalize_polish_config(polish::default_polish_config());
    reset_if_managed<polish::PolishConfigState>(registry, polish);
    reset_if_managed<config::VoiceShortcutText>(registry, std::string(config::kDefaultVoiceShortcut));
    reset_if_managed<config::VoiceShortcutActivationModeState>(registry,
                                                               config::VoiceShortcutActivationMode::long_press);
    reset_if_managed<config::ShortcutActionsState>(
        registry, config::StoredShortcutActions{
                      config::shortcut_action_records().default_shortcut_actions(
                          config::kDefaultVoiceShortcut, config::VoiceShortcutActivationMode::long_press,
                          polish.shortcut, polish.active_template_id),
                      {}});
    reset_if_managed<app_settings::SidebarVisibility>(registry, app_settings::SidebarFlags{});
    reset_if_managed<app_settings::Theme>(registry, std::string("dark"));
    // The cloud voice configuration as a first start makes it: defaults with the maker's entry.
    cloud_voice::CloudVoiceConfig cloud_voice = cloud_voice::default_cloud_voice_config();
    cloud_voice::refresh_orvane_cloud_entry(cloud_voice);
    reset_if_managed<cloud_voice::CloudVoiceConfigState>(registry, std::move(cloud_voice));
    if (auto pet = registry.try_get<pet_floating::PetFloatingConfigState>())
        pet->replace(pet_floating::default_pet_floating_config());
}

}  // namespace

std::string local_data_reset_report_text(const LocalDataResetReport& report) {
    nlohmann::ordered_json out;
    out["tablesCleared"] = report.tables_cleared;
    out["filesRemoved"] = report.files_removed;
    out["directoriesRemoved"] = report.directories_removed;
    out["settingsKeysCleared"] = report.settings_keys_cleared;
    return out.dump();
}

std::vector<std::function<std::vector<std::string>()>> program_reset_secret_keys(const StateRegistry& registry) {
    std::vector<std::function<std::vector<std::string>()>> sources;
    sources.push_back([&registry] {
        std::vector<std::string> keys;
        if (auto llm_state = registry.try_get<llm::LlmConfigState>()) {
            for (const auto& profile : llm_state->get().providers) keys.push_back(llm::llm_secret_key(profile.id));
        }
        return keys;
    });
    sources.push_back([&registry] {
        std::vector<std::string> keys;
        if (auto cloud_voice_state = registry.try_get<cloud_voice::CloudVoiceConfigState>()) {
            cloud_voice::CloudVoiceConfig config = cloud_voice_state->get();
            cloud_voice::for_each_credential(config,
                                             [&keys](const std::string& key, std::string&) { keys.push_back(key); });
        }
        return keys;
    });
    return sources;
}

std::vector<std::pair<fs::path, std::string>> companion_connection_files(const std::optional<fs::path>& home) {
    std::vector<std::pair<fs::path, std::string>> files;
    if (!home) return files;
    for (std::string_view folder : kDeviceConnectionFolders) {
        const std::string relative = std::string(folder) + "/connections.json";
        files.emplace_back(*home / relative, relative);
    }
    return files;
}

namespace {

// `path` below `root` by its own words (no ".." out of it), and no link on the way down: a link
// inside the tree would carry the removal somewhere else.
bool reached_without_leaving(const fs::path& root, const fs::path& path) {
    const fs::path base = root.lexically_normal();
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
    fs::path walked = base;
    auto last = std::prev(relative.end());
    for (auto part = relative.begin(); part != last; ++part) {
        walked /= *part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(walked, ec))) return false;
    }
    return true;
}

Result<void> check_local_data_path(const fs::path& path, const std::string& label, const LocalDataRoots& roots) {
    const fs::path normal = path.lexically_normal();
    for (const auto& file : roots.files) {
        if (normal != file.lexically_normal()) continue;
        if (file.has_parent_path() && reached_without_leaving(file.parent_path().parent_path(), normal)) return {};
    }
    for (const auto& folder : roots.folders) {
        if (reached_without_leaving(folder, normal)) return {};
    }
    return fail("refuse local data path " + label + ": outside the program's folders");
}

}  // namespace

Result<void> remove_local_data_file(const fs::path& path, const std::string& label, LocalDataResetReport& report,
                                    const LocalDataRoots& roots) {
    if (auto allowed = check_local_data_path(path, label, roots); !allowed) return allowed;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        return fail("inspect local data file " + label + ": " + ec.message());
    }
    if (status.type() == fs::file_type::not_found) return {};
    if (status.type() == fs::file_type::directory) {
        return fail("expected local data file " + label + ", found directory");
    }
    if (!fs::remove(path, ec) && ec) return fail("remove local data file " + label + ": " + ec.message());
    report.files_removed.push_back(label);
    return {};
}

Result<void> remove_settings_file(settings_store::SettingsStore& settings, const fs::path& path,
                                  LocalDataResetReport& report, const LocalDataRoots& roots) {
    const std::string label = "settings.json";
    if (auto allowed = check_local_data_path(path, label, roots); !allowed) return allowed;
    // Under the store's lock, so no settings write lands between the check and the removal.
    auto removed = settings.delete_settings_file();
    if (!removed) return fail("remove local data file " + label + ": " + removed.error().message());
    if (*removed) report.files_removed.push_back(label);
    return {};
}

Result<void> remove_local_data_directory(const fs::path& path, const std::string& label, LocalDataResetReport& report,
                                         const LocalDataRoots& roots) {
    if (auto allowed = check_local_data_path(path, label, roots); !allowed) return allowed;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        return fail("inspect local data directory " + label + ": " + ec.message());
    }
    if (status.type() == fs::file_type::not_found) return {};
    if (status.type() != fs::file_type::directory) {
        // A file or a link where the folder belongs: the link goes, never what it points at.
        if (!fs::remove(path, ec) && ec) {
            return fail("remove local data directory placeholder " + label + ": " + ec.message());
        }
        report.files_removed.push_back(label);
        return {};
    }
    // remove_all removes links inside the folder without following them.
    fs::remove_all(path, ec);
    if (ec) return fail("remove local data directory " + label + ": " + ec.message());
    report.directories_removed.push_back(label);
    return {};
}

asio::awaitable<Result<LocalDataResetReport>> clear_local_data(const StateRegistry& registry, Runtime& runtime,
                                                               LocalDataResetOptions options) {
    std::vector<std::string> errors;
    auto note = [&errors](const Result<void>& step) {
        if (!step) errors.push_back(step.error().message());
    };

    // The keys are read before the settings naming them are reset.
    std::vector<std::string> secret_keys;
    for (const auto& source : options.secret_keys) {
        for (auto& key : source()) secret_keys.push_back(std::move(key));
    }

    // The vocabulary's handle on the database is let go and its load forgotten, so the next turn
    // starts from the new database; then every connection is closed before a file of it goes.
    if (auto personalization = registry.try_get<voice_data::VoicePersonalizationRuntime>()) {
        auto forgetting = personalization->reset();
        co_await std::move(forgetting);
    }
    if (auto profile = registry.try_get<voice_data::MemoryProfileSnapshot>()) profile->set(std::nullopt);
    auto closing = database::close_app_database(registry, runtime);
    co_await std::move(closing);

    LocalDataRoots roots;
    for (const auto& dir : {options.config_dir, options.data_dir, options.cache_dir, options.log_dir}) {
        if (dir) roots.folders.push_back(*dir);
    }
    for (const auto& [path, label] : companion_connection_files(options.home_dir)) roots.files.push_back(path);

    LocalDataResetReport report;
    auto database_files = database::app_database_files(registry);
    if (!database_files) {
        errors.push_back(database_files.error().message());
    } else {
        for (const auto& file : *database_files) {
            note(remove_local_data_file(file.path, std::string(file.label), report, roots));
        }
    }
    if (!options.config_dir) {
        errors.push_back("resolve app config dir: no configuration directory");
    } else {
        const fs::path& dir = *options.config_dir;
        if (options.settings) {
            note(remove_settings_file(*options.settings, dir / "settings.json", report, roots));
        } else {
            errors.push_back("remove local data file settings.json: no settings store");
        }
        note(remove_local_data_directory(dir / "voice-replies", "voice-replies", report, roots));
        note(remove_local_data_file(dir / "terminal_projects.json", "terminal_projects.json", report, roots));
        note(remove_local_data_file(dir / "openclaw.json", "openclaw.json", report, roots));
    }
    if (!options.data_dir) {
        errors.push_back("resolve app data dir: no data directory");
    } else {
        note(remove_local_data_directory(*options.data_dir / "pet" / "spritesheet", "pet/spritesheet", report, roots));
    }
    for (const auto& [path, label] : companion_connection_files(options.home_dir)) {
        note(remove_local_data_file(path, label, report, roots));
    }

    for (const auto& key : secret_keys) {
        if (!options.secrets) {
            errors.push_back("delete secret " + key + ": no secret store");
            continue;
        }
        if (auto deleted = options.secrets->delete_secret(key); !deleted) {
            errors.push_back("delete secret " + key + ": " + deleted.error().message());
        }
    }

    reset_managed_settings(registry);
    if (options.clear_keyboard_profile_runtime) options.clear_keyboard_profile_runtime();
    if (options.reconcile_global_shortcuts) options.reconcile_global_shortcuts();

    const std::size_t total = report.tables_cleared.size() + report.files_removed.size() +
                              report.directories_removed.size() + report.settings_keys_cleared.size();
    ORVANE_LOG_WARN("commands",
                    "[Dorvik] Local data cleared total={} tables={} files={} directories={} settings_keys={}", total,
                    joined(report.tables_cleared), joined(report.files_removed), joined(report.directories_removed),
                    joined(report.settings_keys_cleared));
    if (!errors.empty()) {
        std::string text;
        for (const auto& error : errors) text += (text.empty() ? "" : "; ") + error;
        co_return fail(text);
    }
    co_return report;
}

}  // namespace orvane::commands
