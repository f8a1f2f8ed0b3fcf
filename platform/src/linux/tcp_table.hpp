#pragma once

// The kernel's TCP socket tables as /proc/net/tcp and tcp6 print them, one row at a time.

#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::platform::tcp_table {

inline constexpr std::string_view kListenState = "0A";

struct Row {
    std::string_view local_address;  // hex words as the kernel prints them
    std::uint16_t local_port = 0;
    std::string_view remote_address;
    std::uint16_t remote_port = 0;
    std::string_view state;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;  // 0 where the row has none
};

// Calls `row` for each well-formed row of `table` (the heading and malformed rows are skipped)
// until it answers true; true when one did.
bool find_row(std::string_view table, const std::function<bool(const Row&)>& row);

// 127.0.0.1 or ::1, as IPv4, IPv4-mapped IPv6 or IPv6; hex in either case.
bool is_loopback(std::string_view address);
// The any address, in the same forms.
bool is_any(std::string_view address);

}  // namespace orvane::platform::tcp_table
