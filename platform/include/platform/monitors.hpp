#pragma once

// The pointer and the monitors of the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/screen_rect.hpp"

namespace orvane::platform {

struct CursorPosition {
    double x = 0;
    double y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    ScreenRect bounds;     // physical pixels of the virtual screen
    ScreenRect work_area;  // the part not taken by panels
    double scale_factor = 1.0;
};

class Monitors {
public:
    virtual ~Monitors() = default;
    virtual Result<CursorPosition> cursor_position() = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
};

}  // namespace orvane::platform
