#pragma once

// Matching rules shared by both catalogs.

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace quor::catalog::detail {

// Trimmed of Unicode white space, ASCII letters A to Z lower-cased; every other byte kept.
inline std::string trim_and_fold(std::string_view text) {
    std::string out(orvane::utf8::trim_white_space(text));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first item of the capability marked default, else the first of the capability (models and
// endpoints of either catalog). The capability is compared byte for byte.
template <class T>
const T* default_for_capability(const std::vector<T>& items, std::string_view capability) {
    const T* first = nullptr;
    for (const T& item : items) {
        if (item.capability != capability) continue;
        if (item.is_default) return &item;
        if (first == nullptr) first = &item;
    }
    return first;
}

}  // namespace quor::catalog::detail
