#pragma once

// Edits of the coding agents' own JSON settings files (Claude Code's settings.json, ...). Each
// edit holds an advisory lock shared by every writer in this program and its other instances,
// reads the file, applies the change to the parsed value, and replaces the file only when the
// value changed: the previous bytes go first to "<name>.quor-pallo-backup" (0600), then the new
// content to a temporary file that is flushed and renamed over the file. A file given as a
// symbolic link is edited at its target, so the link stays. If the file changed on disk between
// the read and the replacement (the agent itself writing it), the edit is made again on the new
// content. A file that does not parse is never touched: the edit fails and its bytes stay. Nor is
// a file this user may not write (made read-only, or another user's): a rename would replace it
// anyway, so the edit fails as writing it in place would, and nothing is written beside it.

#include <filesystem>
#include <functional>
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

// `edit` changes the value (an empty object when the file is missing) and answers whether it did;
// its error ends the edit with nothing written. Answers whether the file was rewritten. Blocking.
using JsonEdit = std::function<Result<bool>(nlohmann::json& value)>;
Result<bool> edit_json_file(const std::filesystem::path& file, const JsonEdit& edit,
                            const JsonFileEditTexts& texts = {}, BlankJsonFile blank = BlankJsonFile::parse_error);

// Fails with `write_prefix` and the system's text when `file` (at its link's target) exists and
// this user may not write it; succeeds for a writable or missing file.
Result<void> require_writable_or_missing(const std::filesystem::path& file, std::string_view write_prefix);

// The file a path names once symbolic links are followed (the path itself when it is no link).
std::filesystem::path edit_target(const std::filesystem::path& file);

}  // namespace orvane::agent_integration
