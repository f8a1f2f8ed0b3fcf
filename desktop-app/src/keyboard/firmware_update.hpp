#pragma once

// Updating the voice keyboard's firmware from the maker's published image: the source the program
// is built with, the HTTPS download under a 2 MiB cap, the image check (layout, hash and the
// vendor's signature), the user's SHA-256 confirmation, and the flash over HID with its progress
// sent to the pages as "rx83154-firmware-progress". Nothing is stored; every command downloads the
// image anew and refuses what it cannot prove.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "keyboard/firmware_update_info.hpp"
#include "orvane_keyboard/firmware_image.hpp"
#include "orvane_keyboard/rx83154_dfu.hpp"

namespace orvane {
class Runtime;
}
namespace orvane::platform {
class HidBackend;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::voice_keyboard {

// Where the image comes from and who must have signed it. The program's comes from its build
// settings (the source address and the vendor key's PEM file); a test build may name others.
struct FirmwareSource {
    std::string config_text;
    // The vendor's RSA-2048 public key (PEM); without one every image is refused.
    std::optional<std::string> vendor_key_pem;
};
// As this build was configured.
FirmwareSource built_in_firmware_source();
// The built-in source, or in a test build (one with the HID simulator hook) what
// ORVANE_RX83154_FIRMWARE_SOURCE_URL and ORVANE_RX83154_FIRMWARE_VENDOR_KEY (a PEM file) name,
// with ORVANE_RX83154_FIRMWARE_CA_FILE trusted for the download.
FirmwareSource program_firmware_source();

// The configuration text for a source address: a JSON object over five CRLF-ended lines.
std::string firmware_config_text(std::string_view source_url);

struct FirmwareConfig {
    std::string source_url;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};
BOOST_DESCRIBE_STRUCT(FirmwareConfig, (), (source_url, vendor_id, product_id))
json::RecordSpec json_spec(const FirmwareConfig*);

struct ValidatedFirmwareConfig {
    std::string source_url;  // trimmed
    std::string host;        // empty when the address names none
    FirmwareTargetIds target;
};
Result<ValidatedFirmwareConfig> load_firmware_config(std::string_view text);

// The upgrade's refusal when no RX83154 is listed at all.
inline constexpr std::string_view kNoFirmwareKeyboardText = "no RX83154 keyboard is connected; connect it by USB";

inline constexpr std::size_t kFirmwareDownloadCap = std::size_t{2} << 20;

// GET under the cap (declared and counted while streaming), no redirect followed, then the image
// check. `vendor_key` null: refused after the layout checks.
Result<keyboard::McubootFirmwareImage> download_firmware_image(const std::string& url,
                                                               const keyboard::FirmwareSigningKey* vendor_key);

struct Rx83154FirmwareUpgradeResult {
    std::string firmware_version;
    std::string previous_device_version;
    std::uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const Rx83154FirmwareUpgradeResult&, const Rx83154FirmwareUpgradeResult&) = default;
};
BOOST_DESCRIBE_STRUCT(Rx83154FirmwareUpgradeResult, (), (firmware_version, previous_device_version, size, sha256))
json::RecordSpec json_spec(const Rx83154FirmwareUpgradeResult*);

// The payload of "rx83154-firmware-progress".
struct FirmwareUpdateProgress {
    std::string phase;
    std::uint8_t progress = 0;  // percent, at most 100
};
BOOST_DESCRIBE_STRUCT(FirmwareUpdateProgress, (), (phase, progress))
json::RecordSpec json_spec(const FirmwareUpdateProgress*);
inline constexpr std::string_view kFirmwareProgressEvent = "rx83154-firmware-progress";

struct FirmwareUpdateNeeds {
    platform::HidBackend& hid;
    keyboard::FirmwareUpdateGate& gate;
    // Sends one progress event to the pages; never fails the update.
    std::function<void(const FirmwareUpdateProgress&)> emit_progress;
    FirmwareSource source;
    keyboard::DfuUpdateTimings timings = {};
};

class FirmwareUpdateService {
public:
    explicit FirmwareUpdateService(FirmwareUpdateNeeds needs);

    // Blocking: downloads and checks the latest image; it touches no keyboard and takes no gate.
    Result<Rx83154FirmwareUpdateInfo> update_info() const;
    // Blocking: one upgrade at a time, of the image whose SHA-256 the user confirmed.
    Result<Rx83154FirmwareUpgradeResult> upgrade(std::string_view expected_sha256);

private:
    void report(std::string_view phase, std::uint8_t percent) const;
    const keyboard::FirmwareSigningKey* vendor_key() const { return vendor_key_ ? &*vendor_key_ : nullptr; }
    Result<keyboard::McubootFirmwareImage> fetch(const ValidatedFirmwareConfig& config) const;
    Result<void> keyboard_connected(const ValidatedFirmwareConfig& config) const;

    FirmwareUpdateNeeds needs_;
    std::optional<keyboard::FirmwareSigningKey> vendor_key_;
    std::optional<std::string> vendor_key_error_;
    std::atomic<bool> upgrading_{false};
};

// `get_rx83154_firmware_update_info` and `upgrade_rx83154_firmware_from_config`, each on the
// runtime's blocking pool.
void install_firmware_page_commands(surfaces::PageCommandDispatcher& dispatcher, FirmwareUpdateService& service,
                                    Runtime& runtime);

}  // namespace orvane::voice_keyboard
