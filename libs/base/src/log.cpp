/*
 * Routes log records to one process-wide sink, if a level check lets them through. Until install
 * is called the level is off and the sink is null, so writes do nothing. Both settings are
 * atomics, so any thread may log while another installs.
 */
#include "base/log.hpp"

#include <atomic>
#include <string>

#include "base/utf8.hpp"

namespace orvane::log {
namespace {

std::atomic<Sink> g_sink{nullptr};
std::atomic<Level> g_max_level{Level::off};

}  // namespace

std::string_view level_name_lower(Level level) noexcept {
    switch (level) {
        case Level::off: return "off";
        case Level::error: return "error";
        case Level::warn: return "warn";
        case Level::info: return "info";
        case Level::debug: return "debug";
        case Level::trace: return "trace";
    }
    // Reached only by a value outside the enumerators.
    return "info";
}

std::string_view level_name_upper(Level level) noexcept {
    switch (level) {
        case Level::off: return "OFF";
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "INFO";
}

// Spaces and ASCII case are ignored, so " DEBUG " reads as debug. An unset or non-UTF-8 variable
// gives the default reading; any other unknown text, the empty one included, gives info and a
// warning that quotes it untrimmed.
LevelReading parse_level(std::string_view variable, std::optional<std::string_view> raw) {
    if (!raw || !utf8::is_valid(*raw)) return {};
    std::string folded(utf8::trim_white_space(*raw));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (Level level : {Level::off, Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
        if (folded == level_name_lower(level)) return {level, std::nullopt};
    }
    std::string warning = "[Orvane] Invalid ";
    warning.append(variable).append("=").append(*raw);
    warning.append("; expected off, error, warn, info, debug, or trace; using info");
    return {Level::info, std::move(warning)};
}

void install(Sink sink, Level max_level) noexcept {
    g_max_level.store(max_level, std::memory_order_relaxed);
    // The release store pairs with the acquire loads below, so a thread that sees the sink also
    // sees what was set up before install.
    g_sink.store(sink, std::memory_order_release);
}

Level max_level() noexcept { return g_max_level.load(std::memory_order_relaxed); }

bool enabled(Level level) noexcept {
    // The comparison relies on Level growing from off through error to trace.
    return level != Level::off && level <= max_level() && g_sink.load(std::memory_order_acquire) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    // Loaded and tested again, since install may have replaced the sink after the check.
    if (Sink sink = g_sink.load(std::memory_order_acquire)) sink(level, target, message);
}

}  // namespace orvane::log
