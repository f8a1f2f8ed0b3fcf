#pragma once

// The number of keys an X server has down (XQueryKeymap: the core keyboard, every device), asked
// over a connection of its own; -1 when the display does not open. Kept out of the files that must
// not see Xlib's macros.

#include <string>

namespace orvane::testing_x {

int keys_down_on(const std::string& display);

}  // namespace orvane::testing_x
