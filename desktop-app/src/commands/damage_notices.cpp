/*
 * Gathers the damage found in the settings file, the configuration folder and the database into a
 * list of notices, and turns that list into JSON for the page. Settings notices come first; then
 * the folder is tested by making a file in it, and the outcome decides how a database failure is
 * told. The test creates and removes a real file, so the gathering belongs on a thread that may
 * block.
 */
#include "commands/damage_notices.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

namespace orvane::commands {

std::vector<DamageNotice> damage_notices(const settings_store::SettingsStore& settings,
                                         const std::optional<std::string>& database_failure,
                                         const std::filesystem::path& database_file) {
    std::vector<DamageNotice> notices;
    const std::string settings_name(settings_store::kSettingsFileName);
    for (const auto& kept : settings.moved_aside()) {
        notices.push_back({DamageNotice::Kind::settings_moved_aside, settings_name, kept.kept_as.filename().string(),
                           kept.kept_as.parent_path(), kept.reason});
    }
    // Still damaged in place: nothing has been saved since (a save keeps it aside first).
    const auto now = settings.snapshot();
    using State = settings_store::SettingsFileSnapshot::State;
    // Other states add nothing. Without a settings path the notice is still given, with an empty
    // folder.
    if (now.state == State::unparsable || now.state == State::read_failed) {
        auto path = settings.settings_file_path();
        notices.push_back({DamageNotice::Kind::settings_unreadable, settings_name, "",
                           path ? path->parent_path() : std::filesystem::path(), now.error});
    }
    // The database sits beside the settings file, in the configuration folder. The folder is read
    // from there: the settings store's own path is refused while the folder cannot be narrowed.
    const std::filesystem::path config_folder = database_file.parent_path();
    std::optional<std::string> unwritable;
    if (!config_folder.empty()) unwritable = folder_write_failure(config_folder);
    // The database's own error, when there is one, is preferred as the reason. With a read-only
    // folder and the database failure "unable to open", the result is one `folder_not_writable`
    // notice whose reason is "unable to open", and the branch below adds no second one.
    if (unwritable) {
        notices.push_back({DamageNotice::Kind::folder_not_writable, "", "", config_folder,
                           database_failure.value_or(*unwritable), false});
    }
    if (database_failure && !unwritable) {
        std::error_code ec;
        // A failed lookup counts as absent, so `exists` is true only when the file was really
        // seen.
        const bool exists = std::filesystem::exists(database_file, ec) && !ec;
        notices.push_back({DamageNotice::Kind::database_unavailable, database_file.filename().string(), "",
                           database_file.parent_path(), *database_failure, exists});
    }
    return notices;
}

std::optional<std::string> folder_write_failure(const std::filesystem::path& folder) {
    std::error_code ec;
    // A path that cannot be examined also ends here and is not reported as unwritable.
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;  // not made yet: made on the first save
    const auto probe = folder / (".write-check-" + std::to_string(std::random_device{}()));
    // "x": made here or not at all, so a file of the same name is never touched.
    std::FILE* file = std::fopen(probe.c_str(), "wx");
    if (!file) return std::error_code(errno, std::generic_category()).message();
    const bool closed = std::fclose(file) == 0;
    // Read before `remove`, which can overwrite `errno`; the probe is removed even when closing it
    // failed.
    const int close_error = errno;
    std::filesystem::remove(probe, ec);
    if (!closed) return std::error_code(close_error, std::generic_category()).message();
    return std::nullopt;
}

// An empty `kept_as` becomes JSON null, so the page can tell "not kept aside" from a name.
nlohmann::json damage_notices_json(const std::vector<DamageNotice>& notices) {
    auto kind_name = [](DamageNotice::Kind kind) {
        switch (kind) {
            case DamageNotice::Kind::settings_unreadable: return "settings_unreadable";
            case DamageNotice::Kind::settings_moved_aside: return "settings_moved_aside";
            case DamageNotice::Kind::database_unavailable: return "database_unavailable";
            case DamageNotice::Kind::folder_not_writable: return "folder_not_writable";
        }
        // Reached only by a value outside the enum; the switch has no default, so a compiler can
        // warn when a new kind is left out.
        return "settings_unreadable";
    };
    nlohmann::json out = nlohmann::json::array();
    for (const auto& notice : notices) {
        out.push_back({{"kind", kind_name(notice.kind)},
                       {"file", notice.file},
                       {"keptAs", notice.kept_as.empty() ? nlohmann::json(nullptr) : nlohmann::json(notice.kept_as)},
                       {"folder", notice.folder.string()},
                       {"reason", notice.reason},
                       {"fileExists", notice.file_exists}});
    }
    return out;
}

}  // namespace orvane::commands
