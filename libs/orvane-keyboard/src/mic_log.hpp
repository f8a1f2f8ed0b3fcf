#pragma once

// Log records of the keyboard microphone: formatted only when their level is enabled.

#include <fmt/format.h>

#include <string_view>

#include "base/log.hpp"

namespace orvane::keyboard {

template <class... Args>
void mic_log(log::Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (log::enabled(level)) log::write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orvane::keyboard
