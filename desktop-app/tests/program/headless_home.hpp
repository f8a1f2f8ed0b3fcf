#pragma once

// The folders and log of a user of `orvane --headless` under a temporary home, for the tests and
// benches that start it from the outside.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "platform/testing/files.hpp"

namespace orvane::testing_headless {

using testing_support::read_file_bytes;

// The program's log, for a user whose XDG_DATA_HOME is `home`/data.
inline std::string log_of(const std::filesystem::path& home) {
    return read_file_bytes(home / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
}

// A new user's folders under `dir` (the runtime folder private, as a session's is), with the log at
// info level so that tests can read what the program says.
inline std::map<std::string, std::string> headless_home_environment(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    return {{"HOME", dir.string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"ORVANE_LOG_LEVEL", "info"}};
}

// The local API's port, from the log's listening line.
inline std::optional<std::uint16_t> local_api_port_in(const std::string& log) {
    static const std::regex line(R"(\[LocalApi\] loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
    std::smatch match;
    if (!std::regex_search(log, match, line)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(match[1]));
}

}  // namespace orvane::testing_headless
