#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Linux keeps at most 15 characters of a thread name; longer names are cut to that.
inline constexpr std::size_t kMaxThreadNameLength = 15;

std::string fit_thread_name(std::string_view name);

// Names the calling thread, as debuggers and `top -H` show it.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Asks the scheduler to run the calling thread, and every thread it starts from then on, in short
// time slices. On a machine whose cores are all busy a woken thread then gets a core sooner (its
// deadline comes earlier), which is what a path of several hand-offs between threads needs; the
// share of the processor it gets is unchanged. Answers the slice the kernel now holds for the
// thread, or nothing where the kernel keeps no slice of a thread's own (before Linux 6.12) or
// refused it; the thread then runs as before.
std::optional<std::chrono::microseconds> request_short_time_slices(std::chrono::microseconds slice);

}  // namespace orvane::platform
