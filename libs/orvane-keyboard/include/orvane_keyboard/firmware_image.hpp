#pragma once

// The check a downloaded RX83154 firmware file passes before it may be flashed: an MCUboot image
// laid out for the keyboard (header 512 bytes, loaded at 0x30000, nothing after its TLV area),
// whose internal SHA-256 matches, whose key hash names the vendor's signing key, and whose
// RSA-2048-PSS signature verifies with that key. Without a configured vendor key nothing passes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/image_version.hpp"

namespace orvane::keyboard {

// An accepted firmware file; it owns the file's bytes.
struct McubootFirmwareImage {
    std::vector<std::uint8_t> bytes;
    std::string sha256_hex;  // of the whole file, 64 lower-case hex digits
    std::uint32_t load_address = 0;
    std::uint32_t image_size = 0;
    std::uint32_t flags = 0;
    McubootImageVersion version;
    std::uint32_t crc32 = 0;  // CRC-32/ISO-HDLC (zlib's) of the whole file
    std::uint16_t header_size = 0;
    std::uint16_t protected_tlv_size = 0;
};

// The vendor's RSA-2048 public key the images are signed with. Its hash is the SHA-256 of the
// key's PKCS#1 DER form, the value MCUboot's key-hash TLV carries.
class FirmwareSigningKey {
public:
    // A PEM "PUBLIC KEY" (SubjectPublicKeyInfo) block, as `openssl pkey -pubout` writes it.
    static Result<FirmwareSigningKey> from_pem(std::string_view pem);
    ~FirmwareSigningKey();
    FirmwareSigningKey(FirmwareSigningKey&&) noexcept;
    FirmwareSigningKey& operator=(FirmwareSigningKey&&) noexcept;

    const std::string& key_hash_hex() const noexcept { return key_hash_hex_; }
    // RSA-PSS over a SHA-256 digest: MGF1 with SHA-256, 32-byte salt.
    bool verifies(std::span<const std::uint8_t, 32> digest, std::span<const std::uint8_t> signature) const;

private:
    struct Key;
    explicit FirmwareSigningKey(std::unique_ptr<Key> key, std::string hash);
    std::unique_ptr<Key> key_;
    std::string key_hash_hex_;
};

// Takes the file; on error its bytes are gone with it. `vendor_key` absent: every image is
// refused once its layout was read, since nothing could prove who made it.
Result<McubootFirmwareImage> check_firmware_image(std::vector<std::uint8_t> file, const FirmwareSigningKey* vendor_key);

inline constexpr std::string_view firmware_vendor_key_missing_text =
    "RX83154 firmware vendor key is not configured; no firmware image can be verified";

// Digests the check uses, also for the pages and the tests.
std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

}  // namespace orvane::keyboard
