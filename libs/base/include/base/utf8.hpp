#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::utf8 {

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the caller checks).
void append_code_point(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view text) noexcept;

// The text with every invalid sequence (each maximal subpart, as Unicode counts them) replaced
// by U+FFFD; valid text comes back unchanged.
std::string replace_invalid(std::string_view text);

// True for the code points Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// Removes leading and trailing Unicode white space from valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept;

// `trim_white_space`, as a string of its own.
std::string trimmed(std::string_view text);

// True when `text` holds nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view text) noexcept;

// Equal length and equal bytes once "A"-"Z" are read as "a"-"z"; every other byte, non-ASCII ones
// included, must match exactly.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept;
// "A"-"Z" turned into "a"-"z"; every other byte kept.
std::string ascii_lowered(std::string_view text);

}  // namespace orvane::utf8
