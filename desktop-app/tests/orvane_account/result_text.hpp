#pragma once

// Test helpers for results whose error is a text (an account code, a runtime's failure text).

#include <string>

namespace orvane::testing {

// The error of a failed result, or "" when it succeeded.
template <class R>
std::string error_of(const R& result) {
    if (result) return std::string();
    return std::string(result.error());
}

template <class R, class T>
T value_or_fallback(const R& result, T fallback) {
    return result ? *result : fallback;
}

}  // namespace orvane::testing
