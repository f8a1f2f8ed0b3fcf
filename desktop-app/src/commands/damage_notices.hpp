#pragma once

// What the program found damaged in the user's files, for the main page to tell: a settings file
// that could not be read (still in place, or kept aside under another name) and a database that
// cannot be opened. The page says what happened, what was kept and where, and what to do; the log
// alone is not where a user looks.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings_store/settings_store.hpp"

namespace orvane::commands {

struct DamageNotice {
    enum class Kind {
        settings_unreadable,   // settings.json is in place but cannot be read: the defaults are in use
        settings_moved_aside,  // a damaged settings.json was kept under another name
        database_unavailable,  // dorvik.db cannot be opened
        folder_not_writable,   // the configuration folder takes no new file: nothing is saved there
    };
    Kind kind;
    std::string file;              // the damaged file's name
    std::string kept_as;           // the name it is kept under (settings_moved_aside)
    std::filesystem::path folder;  // where both are
    std::string reason;            // the reader's or SQLite's own words
    // database_unavailable: whether the file is there at all. When it is not, the database could
    // not be created, so the folder is what to blame (it cannot be written), not a damaged file.
    bool file_exists = true;
};

// The notices of the settings file as `settings` sees it now; `database_failure` is the database's
// open error, if it has one. The folder of `database_file` is the configuration folder: when it
// takes no new file (read-only, without write permission for the user, its disk full) it is told
// as such, once; the database there then fails for the folder's sake, not its file's, and is not
// told again.
std::vector<DamageNotice> damage_notices(const settings_store::SettingsStore& settings,
                                         const std::optional<std::string>& database_failure,
                                         const std::filesystem::path& database_file);

// [{"kind": "settings_moved_aside", "file": ..., "keptAs": ..., "folder": ..., "reason": ...}, ...]
nlohmann::json damage_notices_json(const std::vector<DamageNotice>& notices);

// Whether a new file can be made in `folder`, tried with a file of this call's own that is removed
// at once: the one test that a read-only mount, the folder's permissions and a full disk all fail.
// The error's text when it cannot.
std::optional<std::string> folder_write_failure(const std::filesystem::path& folder);

}  // namespace orvane::commands
