#pragma once

// Small text measures the delivery logs use: counts in Unicode scalar values, not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::delivery {

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text) noexcept;

// The words of the text (split at Unicode white space) joined by one space, cut to 32 characters
// with "..." when longer.
std::string delivery_text_preview(std::string_view text);

}  // namespace orvane::delivery
