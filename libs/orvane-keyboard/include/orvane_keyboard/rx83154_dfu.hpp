#pragma once

// The RX83154's firmware update over HID: a small command protocol in 64-byte reports with id
// 0x0A, spoken first by the keyboard's application (handshake, version query, reboot into the
// bootloader) and then by its bootloader (version check, erase, 62-byte data reports acknowledged
// per 256-byte block, finish with the device's CRC-32, reset). Every call blocks; the program runs
// them on its blocking pool, with the firmware-update gate held for writing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/firmware_image.hpp"
#include "orvane_keyboard/image_version.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

class FirmwareUpdateGate;

inline constexpr std::uint8_t kDfuReportId = 0x0A;
inline constexpr std::size_t kDfuReportSize = 64;
inline constexpr std::size_t kDfuChunkSize = 62;
inline constexpr std::size_t kDfuBlockSize = 256;
// Block indices are 16-bit: 65536 blocks of 256 bytes at most.
inline constexpr std::uint64_t kDfuMaxImageBytes = std::uint64_t{65536} * kDfuBlockSize;
// The firmware source's keyboard: 0x28E9:0x3297.
inline constexpr std::uint16_t kRx83154FirmwareVendorId = 10473;
inline constexpr std::uint16_t kRx83154FirmwareProductId = 12951;

// The device records a search may try: the keyboard's firmware interface (its ids, interface 1,
// USB or an unknown bus), and for the bootloader also the Panchip bootloader's own identities
// (046d:c055, or usage page 0x008c with usage 0x0006). Each path once, the first in list order.
std::vector<platform::HidDeviceInfo> collect_dfu_application_devices(std::span<const platform::HidDeviceInfo> devices,
                                                                     std::uint16_t vendor_id, std::uint16_t product_id);
std::vector<platform::HidDeviceInfo> collect_dfu_bootloader_devices(std::span<const platform::HidDeviceInfo> devices,
                                                                    std::uint16_t vendor_id, std::uint16_t product_id);

// A keyboard that answered the handshake, owned by one caller; dropping it closes the handle.
struct DfuDevice {
    std::unique_ptr<platform::HidDevice> handle;
    std::string path;
    std::optional<std::string> product;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

enum class DfuSearch : std::uint8_t { application, bootloader };
inline constexpr std::string_view dfu_application_label = "matching RX83154 USB application device";
inline constexpr std::string_view dfu_bootloader_label = "RX83154 bootloader";

// Writes one report (1 to 64 bytes given, the rest zeros).
Result<void> write_dfu_report(platform::HidDevice& device, std::span<const std::uint8_t> bytes);
// The first reply to `command` before the limit; other reports are skipped.
Result<std::vector<std::uint8_t>> read_dfu_reply(platform::HidDevice& device, std::uint8_t command,
                                                 std::chrono::milliseconds limit, std::string_view label);

// The one device that answers the handshake, passes every 250 ms until `limit`.
Result<DfuDevice> find_dfu_device(platform::HidBackend& hid, std::uint16_t vendor_id, std::uint16_t product_id,
                                  std::chrono::milliseconds limit, std::string_view label, DfuSearch search);
// Refused while a Panchip bootloader of another device is attached.
Result<void> ensure_no_other_bootloader_candidate(platform::HidBackend& hid, std::uint16_t vendor_id,
                                                  std::uint16_t product_id);

Result<McubootImageVersion> dfu_read_device_version(DfuDevice& device, std::uint8_t selector);
Result<void> dfu_reboot_to_bootloader(DfuDevice& device);
enum class DfuResetTarget : std::uint8_t { application, stay };
Result<void> dfu_reset(DfuDevice& device, DfuResetTarget target);
Result<void> dfu_start_and_erase(DfuDevice& device);
Result<std::uint32_t> dfu_finish_and_read_crc(DfuDevice& device);
Result<void> dfu_set_channel_state(DfuDevice& device, std::uint8_t state);
enum class ForceMode : std::uint8_t { enter, leave };
Result<void> dfu_set_force_mode(DfuDevice& device, ForceMode mode);

// The bootloader's answer to command 0x01.
struct FirmwareVersionCheck {
    enum class Outcome : std::uint8_t { accepted, rejected, failed };
    Outcome outcome = Outcome::failed;
    std::uint8_t status = 0;
    std::string error;
    // "DFU command 0x01 rejected with status 0x05", the error as it is, or "accepted".
    std::string text() const;
};
// The 22-byte report of the version check: load address, version, file length and CRC-32.
std::vector<std::uint8_t> firmware_version_check_report(const McubootFirmwareImage& image);
FirmwareVersionCheck dfu_check_firmware_version(DfuDevice& device, const McubootFirmwareImage& image);

// Phase and percent, as the pages show them; called on the transfer's thread.
using DfuProgress = std::function<void(std::string_view phase, std::uint8_t percent)>;

// Erases, sends the image, checks the device's CRC-32, leaves force mode when `forced` (clearing
// it), and reboots the keyboard into the new image. "transferring" is reported each time its
// whole percent changes.
Result<void> dfu_transfer_image(const DfuProgress& progress, DfuDevice& device, const McubootFirmwareImage& image,
                                bool& forced);

struct FirmwareUpdateOutcome {
    McubootImageVersion previous_version;
    std::optional<std::string> product;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// Timings of one update; the defaults are the keyboard's.
struct DfuUpdateTimings {
    std::chrono::milliseconds application_search{900};
    std::chrono::milliseconds reboot_pause{550};
    std::chrono::milliseconds bootloader_search{10'000};
};

// One whole update, under the gate held for writing: the application device, its version, no
// foreign bootloader, the reboot, the one bootloader that answers, the version check (a version
// the bootloader refuses is checked again in validated force mode), the transfer. The devices are
// closed and the gate released on every path.
Result<FirmwareUpdateOutcome> run_rx83154_firmware_update(platform::HidBackend& hid, FirmwareUpdateGate& gate,
                                                          std::uint16_t vendor_id, std::uint16_t product_id,
                                                          const McubootFirmwareImage& image,
                                                          const DfuProgress& progress,
                                                          const DfuUpdateTimings& timings = {});

// The version of the firmware a keyboard runs, asked through its firmware interface under the
// gate's shared side (refused at once while an update runs).
struct DfuVersionProbeResult {
    std::optional<std::string> path;
    McubootImageVersion version;
};
Result<DfuVersionProbeResult> probe_dfu_device_version(
    platform::HidBackend& hid, FirmwareUpdateGate& gate, std::uint16_t vendor_id, std::uint16_t product_id,
    std::chrono::milliseconds limit = std::chrono::milliseconds(700));

}  // namespace orvane::keyboard
