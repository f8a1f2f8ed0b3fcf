#pragma once

// What the pages are shown before the voice keyboard's firmware is updated: the downloaded
// image's version, size and SHA-256, the host it came from and the keyboard it is meant for, so
// the user can confirm that image.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "orvane_keyboard/image_version.hpp"

namespace orvane::voice_keyboard {

// The USB ids of the keyboard the firmware source is configured for; the source configuration
// holds them next to each other and they are always copied as one pair.
struct FirmwareTargetIds {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    friend bool operator==(const FirmwareTargetIds&, const FirmwareTargetIds&) = default;
};

// What the update info reads of an accepted firmware image; the image itself (its bytes and
// header fields) stays with its owner.
struct FirmwareImageFacts {
    keyboard::McubootImageVersion version;
    std::uint64_t size = 0;
    std::string_view sha256_hex;  // 64 lower-case hexadecimal digits
};

struct Rx83154FirmwareUpdateInfo {
    std::string firmware_version;  // major.minor.revision+build
    std::uint64_t size = 0;
    std::string sha256;
    std::string source_host;  // empty when the source names no host
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    friend bool operator==(const Rx83154FirmwareUpdateInfo&, const Rx83154FirmwareUpdateInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(Rx83154FirmwareUpdateInfo, (),
                      (firmware_version, size, sha256, source_host, vendor_id, product_id))
json::RecordSpec json_spec(const Rx83154FirmwareUpdateInfo*);

Rx83154FirmwareUpdateInfo build_firmware_update_info(const FirmwareTargetIds& target, std::string_view source_host,
                                                     const FirmwareImageFacts& image);

// The compact JSON object: "firmwareVersion", "size", "sha256", "sourceHost", "vendorId",
// "productId", in this order.
std::string write_firmware_update_info(const Rx83154FirmwareUpdateInfo& info);

}  // namespace orvane::voice_keyboard
