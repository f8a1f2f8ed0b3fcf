#pragma once

// The companion's small status of the machine: the local clock time, the processor load over a
// 200 ms interval, and the battery level (never measured, always null).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::voice_input {

inline constexpr std::chrono::milliseconds kCpuSampleInterval{200};

struct CompanionStatusSnapshot {
    std::string time;  // "HH:MM", local
    float cpu_percent = 0.0f;
    std::optional<float> battery_percent;
};

// "time", "cpu_percent", "battery_percent"; a float that is not finite is null.
std::string companion_status_snapshot_json(const CompanionStatusSnapshot& snapshot);

// The local time of `when` as "%H:%M".
std::string local_clock_text(std::chrono::system_clock::time_point when);

// All processors' usage in percent between two readings of /proc/stat's "cpu" line; 0 when the
// texts do not parse or no time passed.
float cpu_percent_between(std::string_view first_proc_stat, std::string_view second_proc_stat);

// Reads `proc_stat` twice, `kCpuSampleInterval` apart, on a timer of `executor`.
boost::asio::awaitable<CompanionStatusSnapshot> collect_companion_status_snapshot(
    boost::asio::any_io_executor executor, std::filesystem::path proc_stat = "/proc/stat");

}  // namespace orvane::voice_input
