#include "app_core/startup_logging.hpp"

#include <cstdio>

#include "platform/environment.hpp"

namespace orvane::app {

log::Level configured_log_level() {
    static const log::Level level = [] {
        const auto raw = platform::env_var(kLogLevelVariable);
        auto reading = log::parse_level(kLogLevelVariable, raw ? std::optional<std::string_view>(*raw) : std::nullopt);
        if (reading.warning) {
            std::fprintf(stderr, "%s\n", reading.warning->c_str());
            std::fflush(stderr);
        }
        return reading.level;
    }();
    return level;
}

std::optional<log::Level> configured_terminal_log_level() {
    const auto raw = platform::env_var(kTerminalLogLevelVariable);
    if (!raw || raw->empty()) return std::nullopt;
    auto reading = log::parse_level(kTerminalLogLevelVariable, std::optional<std::string_view>(*raw));
    if (reading.warning) {
        std::fprintf(stderr, "%s\n", reading.warning->c_str());
        std::fflush(stderr);
    }
    return reading.level;
}

void ensure_default_log_filter() { apply_default_log_filter(configured_log_level()); }

void apply_default_log_filter(log::Level level) {
    if (platform::env_var(kLogFilterVariable)) return;
    platform::set_env_var(kLogFilterVariable, log::level_name_lower(level));
}

}  // namespace orvane::app
