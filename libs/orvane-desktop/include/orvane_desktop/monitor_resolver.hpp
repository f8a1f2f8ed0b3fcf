#pragma once

// The monitor under the pointer, for placing windows where the user is working.

#include <optional>
#include <string>
#include <string_view>

#include "platform/monitors.hpp"

namespace orvane::desktop {

// "name:x:y:width:height:scale" of the work area, the scale with two decimals; "monitor" for an
// unnamed one.
std::string monitor_id(const platform::MonitorInfo& monitor);

// The monitor's display name: "name:x:y:width:height:scale" of the whole monitor (its position
// and size, not its work area), the scale with two decimals; "monitor" for an unnamed one. It
// names one monitor of the current layout and is compared as exact text.
std::string monitor_display_name(const platform::MonitorInfo& monitor);

// The first monitor containing the pointer (in its rectangle or its work area), else the nearest;
// nothing when the pointer cannot be read or there are no monitors (callers use the primary one).
// `label` names the caller in the log ("Pet", "screenshot quick ask").
std::optional<platform::MonitorInfo> resolve_monitor_for_cursor(platform::Monitors& monitors, std::string_view label);

}  // namespace orvane::desktop
