/*
 * Counts held keys by summing the set bits of the 32-byte key map, one bit per keycode: two held
 * keys give 2.
 */
#include "keys_down_x11.hpp"

#include <X11/Xlib.h>

namespace orvane::testing_x {

int keys_down_on(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return -1;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    int down = 0;
    for (char byte : keys) down += __builtin_popcount(static_cast<unsigned char>(byte));
    return down;
}

}  // namespace orvane::testing_x
