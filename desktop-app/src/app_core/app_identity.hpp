#pragma once

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kVersion = "0.1.8";
// The maker's reverse domain and the product word; the per-user directories derive from it.
inline constexpr std::string_view kAppIdentifier = "com.quor.orvane";

}  // namespace orvane::app
