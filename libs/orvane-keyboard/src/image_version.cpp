#include "orvane_keyboard/image_version.hpp"

namespace orvane::keyboard {

std::string McubootImageVersion::fmt() const {
    // The 8-bit parts are widened so they print as numbers, not as characters.
    std::string text = std::to_string(static_cast<unsigned>(major));
    text += '.';
    text += std::to_string(static_cast<unsigned>(minor));
    text += '.';
    text += std::to_string(static_cast<unsigned>(revision));
    text += '+';
    text += std::to_string(build);
    return text;
}

}  // namespace orvane::keyboard
