#pragma once

// The local data reset: closes the application database, removes the program's data files and
// folders, deletes the secret-store keys of the settings it resets, and puts the managed settings
// back to their defaults, while the program keeps running.
//
// Removal never follows a link: a link where a file or folder belongs is removed itself and its
// target stays. A removal that fails does not stop the reset: the remaining targets are removed,
// the settings are reset in memory all the same, and every failure is reported. The account
// session is not touched.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::commands {

struct LocalDataResetReport {
    std::vector<std::string> tables_cleared;  // always empty
    std::vector<std::string> files_removed;
    std::vector<std::string> directories_removed;
    std::vector<std::string> settings_keys_cleared;  // always empty
};

// {"tablesCleared":[...],"filesRemoved":[...],"directoriesRemoved":[...],"settingsKeysCleared":[...]}
std::string local_data_reset_report_text(const LocalDataResetReport& report);

// The two device-connection files, each "connections.json" in its own hidden folder of the home
// folder, as (full path, path relative to home).
inline constexpr std::string_view kDeviceConnectionFolders[] = {".orvane-keyboard", ".orvane-devices"};
std::vector<std::pair<std::filesystem::path, std::string>> companion_connection_files(
    const std::optional<std::filesystem::path>& home);

// Where a reset may remove anything: inside the program's own folders, or exactly one of the
// device-connection files. A path that leaves them, by ".." or through a link on its way down, is
// refused: "refuse local data path <label>: outside the program's folders".
struct LocalDataRoots {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// Removes a file target: missing is skipped; a real folder fails with "expected local data file
// <label>, found directory"; anything else (a link included) is removed and its label recorded.
Result<void> remove_local_data_file(const std::filesystem::path& path, const std::string& label,
                                    LocalDataResetReport& report, const LocalDataRoots& roots);
// Removes "settings.json" at `path` (where `settings` keeps it) through the store, under its lock:
// as a file, or, when it is a link, the file the link names, keeping the link.
Result<void> remove_settings_file(settings_store::SettingsStore& settings, const std::filesystem::path& path,
                                  LocalDataResetReport& report, const LocalDataRoots& roots);
// Removes a folder target with its contents; a file or link in its place is removed as a file.
Result<void> remove_local_data_directory(const std::filesystem::path& path, const std::string& label,
                                         LocalDataResetReport& report, const LocalDataRoots& roots);

struct LocalDataResetOptions {
    std::optional<std::filesystem::path> config_dir;  // settings.json, dorvik.db, ...
    std::optional<std::filesystem::path> data_dir;    // pet/spritesheet
    // Nothing is removed there today, but they are the program's own as well.
    std::optional<std::filesystem::path> cache_dir;
    std::optional<std::filesystem::path> log_dir;
    std::optional<std::filesystem::path> home_dir;  // the device-connection files
    std::shared_ptr<platform::SecretStore> secrets;
    // The settings file's store: the file goes under its lock.
    settings_store::SettingsStore* settings = nullptr;
    // The secret-store keys of the settings being reset, read before they are reset (the chat
    // profiles' keys, the cloud voice keys, ...).
    std::vector<std::function<std::vector<std::string>()>> secret_keys;
    // Forgets what the keyboard's status lights remember (the last news, the agent sessions); it
    // is held in memory only, so no file removal would reach it.
    std::function<void()> clear_keyboard_profile_runtime;
    // Registers the global shortcuts of the reset action list.
    std::function<void()> reconcile_global_shortcuts;
};

// The secret-store keys of the settings the reset puts back, as the program holds them: every chat
// profile's key and every credential key ("cloud-voice:...") of the cloud voice configuration.
// `registry` outlives the sources.
std::vector<std::function<std::vector<std::string>()>> program_reset_secret_keys(const StateRegistry& registry);

// The report, or the failures joined by "; " when any step failed (the reset has then still run
// to its end).
boost::asio::awaitable<Result<LocalDataResetReport>> clear_local_data(const StateRegistry& registry, Runtime& runtime,
                                                                      LocalDataResetOptions options);

}  // namespace orvane::commands
