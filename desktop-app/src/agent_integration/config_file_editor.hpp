#pragma once

// Edits of the coding agents' own JSON settings files (Claude Code's settings.json, ...). Each
// edit holds an advisory lock shared by every writer in this program and its other instances,
// reads the file, applies the change to the parsed value, and replaces the file only when the
// value changed: the new content goes to a temporary file that is flushed and renamed over the
// file. The file as the program first found it is kept in "<name>.quor-pallo-backup" (0600),
// written by the first edit that finds the file and never replaced afterwards, so that it stays
// the user's own file from before the program changed anything. The lock is a file in the user's
// runtime folder named after the edited path, so nothing of the program's is left beside the
// user's file. A file given as a
// symbolic link is edited at its target, so the link stays. If the file changed on disk between
// the read and the replacement (the agent itself writing it), the edit is made again on the new
// content. A file that does not parse is never touched: the edit fails and its bytes stay. Nor is
// a file this user may not write (made read-only, or another user's): a rename would replace it
// anyway, so the edit fails as writing it in place would, and nothing is written beside it.

#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::agent_integration {

inline constexpr std::string_view kBackupSuffix = ".quor-pallo-backup";

struct JsonFileEditTexts {
    // Prefixes of the failures, followed by the cause.
    std::string_view read = "read settings: ";
    std::string_view parse = "parse settings: ";
    std::string_view create_dir = "create settings directory: ";
    std::string_view write = "write settings: ";
};

// What a file holding nothing but white space is: text that does not parse (the default), or, for
// agents that write an empty file for "no settings", the same as a missing file.
enum class BlankJsonFile { parse_error, empty_object };
// Text of JSON's white space alone (space, tab, carriage return, line feed), or none at all.
bool is_blank_json_text(std::string_view text);

// Whether an edit keeps the file as it found it: the first edit does (when no backup is there
// yet); one that takes the program's own members out again never does, since what it finds is
// the program's work, not the user's file.
enum class EditBackup { first_edit, never };
// For a first edit: whether the value found is the user's own file (not one that already holds
// the program's members, which the program had created). Without a test every file found is.
using UsersOwnFile = std::function<bool(const nlohmann::json& found)>;

// `edit` changes the value (an empty object when the file is missing) and answers whether it did;
// its error ends the edit with nothing written. Answers whether the file was rewritten. Blocking.
using JsonEdit = std::function<Result<bool>(nlohmann::json& value)>;
Result<bool> edit_json_file(const std::filesystem::path& file, const JsonEdit& edit,
                            const JsonFileEditTexts& texts = {}, BlankJsonFile blank = BlankJsonFile::parse_error,
                            EditBackup backup = EditBackup::first_edit, const UsersOwnFile& users_own = {});

// The backup beside the file (at its link's target).
std::filesystem::path json_backup_file(const std::filesystem::path& file);
// The backup's value: none when there is no backup or it does not parse.
std::optional<nlohmann::json> read_json_backup(const std::filesystem::path& file);
// The lock file of edits of `file`: in the user's runtime folder, named after the path the
// edits write (the link's target).
Result<std::filesystem::path> json_edit_lock_file(const std::filesystem::path& file);

// The end of taking the program's members out of `file` again. `users_file` is the user's own file
// from before the program's first edit (none when there was none): with none, a file left holding
// nothing (an empty object) is the program's own and goes; a backup the file equals again has
// served and goes. Blocking.
Result<void> finish_json_give_back(const std::filesystem::path& file, const std::optional<nlohmann::json>& users_file);

// Fails with `write_prefix` and the system's text when `file` (at its link's target) exists and
// this user may not write it; succeeds for a writable or missing file.
Result<void> require_writable_or_missing(const std::filesystem::path& file, std::string_view write_prefix);

// The file a path names once symbolic links are followed (the path itself when it is no link).
std::filesystem::path edit_target(const std::filesystem::path& file);

}  // namespace orvane::agent_integration
