#pragma once

// The ".env" file that may set the cloud's addresses (and any other variable) for a run: the one in
// the program's configuration folder, read before anything else reads the environment. Never one
// of the working directory or above it: a folder the program happens to be started in (a checkout
// just cloned, say) would decide where the password and the account's token are sent. Variables
// the environment already holds keep their values. Values are never logged: the file may hold keys.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directories.hpp"
#include "platform/file_facts.hpp"

namespace orvane::server_addresses {

inline constexpr std::string_view kEnvFileName = ".env";

// The assignments of a dotenv text, in file order, up to its first malformed line: blank lines and
// "#" comments are skipped, an "export " prefix is allowed, values may be single-quoted (taken as
// is) or double-quoted (backslash escapes for newline, tab, quote and backslash); an unquoted
// value ends at " #". A line without "=", with an invalid name or with an unclosed quote is
// malformed and ends the reading.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Whether the ".env" at `path` may be applied: owned by this user (or root) and writable by
// nobody else.
bool trusted_env_file(const std::filesystem::path& path, const platform::FileFactsReader& files);

// Applies the ".env" of `config_dir` (that folder only), when it is trusted (else none, and stderr
// says which file was passed over). A variable already set to valid UTF-8 keeps its value. No file,
// an unreadable one or a malformed line is no error: what was applied stays. Returns how many
// variables it set.
int load_env_file_in(const std::filesystem::path& config_dir, const platform::FileFactsReader& files);

// The program's first step: `load_env_file_in` the configuration folder of `directories`. Runs
// before any thread of the program exists, so nothing reads the environment while it is written.
void load_env_file_at_start(const platform::AppDirectories& directories);

}  // namespace orvane::server_addresses
