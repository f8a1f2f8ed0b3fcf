#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view text) noexcept;

// True for the code points Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// Removes leading and trailing Unicode white space from valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace orvane::utf8
