// The device configuration target links the keymap records' file, whose driver calls it never
// makes: the driver table stays out of the harness, and reaching it is a fault.

#include <cstdlib>

#include "orvane_keyboard/driver.hpp"

namespace orvane::keyboard {

KeyboardProtocolDriver& KeyboardDrivers::driver_for_protocol(std::uint8_t) noexcept { std::abort(); }

}  // namespace orvane::keyboard
