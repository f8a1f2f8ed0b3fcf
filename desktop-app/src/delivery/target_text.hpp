#pragma once

// Delivery logs carry the length of a dictated text, never the text: its characters (Unicode
// scalar values) as the user counts them.

#include <cstddef>
#include <string_view>

namespace orvane::delivery {

inline std::size_t text_chars(std::string_view utf8_text) {
    std::size_t count = 0;
    for (const char c : utf8_text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace orvane::delivery
