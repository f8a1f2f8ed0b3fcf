/*
 * Copies the facts of an accepted image, its source host and the keyboard ids into one record, and
 * writes that record as JSON.
 */
#include "keyboard/firmware_update_info.hpp"

namespace orvane::voice_keyboard {

json::RecordSpec json_spec(const Rx83154FirmwareUpdateInfo*) {
    return json::RecordSpec("Rx83154FirmwareUpdateInfo").camel_case();
}

Rx83154FirmwareUpdateInfo build_firmware_update_info(const FirmwareTargetIds& target, std::string_view source_host,
                                                     const FirmwareImageFacts& image) {
    Rx83154FirmwareUpdateInfo info;
    info.firmware_version = image.version.fmt();
    info.size = image.size;
    // The facts only view the digest, so it is copied here and the record may outlive the image.
    info.sha256 = std::string(image.sha256_hex);
    info.source_host = std::string(source_host);
    info.vendor_id = target.vendor_id;
    info.product_id = target.product_id;
    return info;
}

std::string write_firmware_update_info(const Rx83154FirmwareUpdateInfo& info) { return json::to_text(info); }

}  // namespace orvane::voice_keyboard
