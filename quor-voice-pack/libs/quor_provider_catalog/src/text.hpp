#pragma once

// Name matching shared by both catalogs.

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace quor::catalog::detail {

// Trimmed of Unicode white space, ASCII letters A to Z lower-cased; every other byte kept.
inline std::string trim_and_fold(std::string_view text) {
    std::string out(orvane::utf8::trim_white_space(text));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quor::catalog::detail
