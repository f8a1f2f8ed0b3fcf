/*
 * Computes the 64-bit SipHash-1-3 of a byte string and, on top of it, a fixed-length hex name for
 * a pair of strings. The result depends only on the bytes and the two keys, not on the machine's
 * byte order.
 */
#include "base/siphash.hpp"

#include <bit>
#include <cstring>

namespace orvane {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Builds the word byte by byte, so it needs no alignment and p[0] is the lowest byte on any host.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i));
    // The last block holds the 0 to 7 leftover bytes from the bottom up and the length modulo 256
    // in the top byte, so the two never overlap. For 11 bytes, three are left over and the top
    // byte is 11.
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
    for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
    s.compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string hash_terminal_key_pair(std::string_view first, std::string_view second) {
    std::string bytes;
    bytes.reserve(first.size() + second.size() + 2);
    bytes.append(first);
    // 0xff never occurs in UTF-8, so for such text ("ab", "c") and ("a", "bc") hash different
    // bytes.
    bytes.push_back('\xff');
    bytes.append(second);
    bytes.push_back('\xff');
    const std::uint64_t value = siphash13(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, lowest four bits last, so leading zeros stay and the text is 16 digits
    // long.
    for (int i = 0; i < 16; ++i) text[15 - i] = kDigits[(value >> (4 * i)) & 0xf];
    return text;
}

}  // namespace orvane
