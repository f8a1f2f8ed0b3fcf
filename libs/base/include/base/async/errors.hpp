#pragma once

#include <cstdint>
#include <string>

namespace orvane::async {

enum class AsyncErrc : std::uint8_t {
    closed,     // the other side is gone, or the channel was closed
    cancelled,  // the waiting operation was cancelled
    lagged,     // a broadcast receiver fell behind; `skipped` messages were overwritten
    full,       // a non-waiting send found no room
    empty,      // a non-waiting receive found nothing
};

struct AsyncError {
    AsyncErrc code;
    std::uint64_t skipped = 0;

    friend bool operator==(const AsyncError&, const AsyncError&) = default;
};

std::string to_string(const AsyncError& error);

}  // namespace orvane::async
