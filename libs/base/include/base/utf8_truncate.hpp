#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::utf8 {

// At most `max_chars` characters (Unicode scalar values) of valid UTF-8 come back as they are; a
// longer text becomes its first `max_chars` - 3 characters and "...". Below 3 it is "..." alone,
// longer than asked.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

}  // namespace orvane::utf8
