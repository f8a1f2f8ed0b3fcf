#pragma once

// SipHash-1-3 (one compression round, three finalization rounds), the keyed hash Python uses for
// bytes and strings. With a zero key it is a stable fingerprint, never a secret.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The fingerprint of a (kind, identity) pair of a terminal route: the zero-key SipHash-1-3 of
// `first`, the byte 0xFF, `second`, the byte 0xFF, as 16 lower-case hexadecimal digits. The
// separators keep ("a", "b") apart from ("ab", "").
std::string hash_terminal_key_pair(std::string_view first, std::string_view second);

}  // namespace orvane
