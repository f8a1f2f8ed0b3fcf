#pragma once

// Byte helpers of the binary frame tests.

#include <cstdint>
#include <string>

namespace quor::voice::testing {

// `v` as four bytes, most significant first, as the binary frames carry sizes and sequence numbers.
inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace quor::voice::testing
