#pragma once

// The ".env" file of the program's configuration directory: KEY=VALUE lines that fill in the
// process environment at start. Only that directory is read: a ".env" in whatever directory the
// program was started from must not redirect where it signs in or sends voice.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace orvane::shell {

inline constexpr std::string_view kDotenvFileName = ".env";

// Parses the text of a dotenv file: blank lines and "#" comments are skipped, an "export " prefix
// is allowed, values may be single-quoted (taken as is) or double-quoted (backslash escapes for
// newline, tab, quote and backslash); an unquoted value ends at " #". Lines without a valid name
// are skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Loads `<config_dir>/.env` into the environment. Variables already set keep their values.
// Returns how many variables were set.
Result<int> load_dotenv_file(const std::filesystem::path& config_dir);

}  // namespace orvane::shell
