#pragma once

// The pointer and the monitors of the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

struct CursorPosition {
    double x = 0;
    double y = 0;
};

struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

struct MonitorInfo {
    std::optional<std::string> name;
    MonitorRect bounds;     // physical pixels of the virtual screen
    MonitorRect work_area;  // the part not taken by panels
    double scale_factor = 1.0;
};

class Monitors {
public:
    virtual ~Monitors() = default;
    virtual Result<CursorPosition> cursor_position() = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
};

}  // namespace orvane::platform
