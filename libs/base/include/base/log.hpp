#pragma once

// The log facade every library writes to. It has no dependency of its own: the program installs a
// sink at start (the desktop program its rotating file logger, the hook bridge a standard-error
// line), and until then records go nowhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::log {

// Ordered: each level admits everything the one before it admits.
enum class Level : std::uint8_t { off, error, warn, info, debug, trace };

std::string_view level_name_lower(Level level) noexcept;  // "off", "error", ...
std::string_view level_name_upper(Level level) noexcept;  // "ERROR", "WARN", ...

// The result of reading a level from the environment: the level, and the warning line to print
// when the value was not one of the six names.
struct LevelReading {
    Level level = Level::info;
    std::optional<std::string> warning;
};

// Reads a level the way ORVANE_LOG_LEVEL is read: absent or not UTF-8 gives info silently;
// white space trimmed and ASCII case folded; anything else gives info with a warning naming
// `variable` and the raw value.
LevelReading parse_level(std::string_view variable, std::optional<std::string_view> raw);

using Sink = void (*)(Level level, std::string_view target, std::string_view message);

// Installs the sink and the maximum level it accepts. Safe to call from any thread.
void install(Sink sink, Level max_level) noexcept;
Level max_level() noexcept;
bool enabled(Level level) noexcept;

void write(Level level, std::string_view target, std::string_view message);

}  // namespace orvane::log
