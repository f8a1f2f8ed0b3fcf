#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::platform {

// Linux keeps at most 15 characters of a thread name; longer names are cut to that.
inline constexpr std::size_t kMaxThreadNameLength = 15;

std::string fit_thread_name(std::string_view name);

// Names the calling thread, as debuggers and `top -H` show it.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

}  // namespace orvane::platform
