#include "orvane_keyboard/rx83154_dfu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <thread>

#include "orvane_keyboard/rx83154_transaction.hpp"

namespace orvane::keyboard {

namespace {

using DfuClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kDfuVersionQuery = 0x00;
constexpr std::uint8_t kDfuVersionCheck = 0x01;
constexpr std::uint8_t kDfuStart = 0x02;
constexpr std::uint8_t kDfuFinish = 0x03;
constexpr std::uint8_t kDfuReset = 0x04;
constexpr std::uint8_t kDfuForceMode = 0x06;
constexpr std::uint8_t kDfuData = 0x10;
constexpr std::uint8_t kDfuChannelState = 0x20;
constexpr std::uint8_t kDfuHandshake = 0x55;
constexpr std::size_t kDfuStaleReadLimit = 64;
constexpr milliseconds kDfuSearchPause{250};

bool dfu_application_interface(const platform::HidDeviceInfo& d, std::uint16_t vendor_id, std::uint16_t product_id) {
    return d.vendor_id == vendor_id && d.product_id == product_id && d.interface_number == 1 &&
           (d.bus_type == platform::HidBusType::unknown || d.bus_type == platform::HidBusType::usb);
}

// The Panchip bootloader's own identities, whatever the keyboard's ids.
bool dfu_bootloader_identity(const platform::HidDeviceInfo& d) {
    return (d.vendor_id == 0x046D && d.product_id == 0xC055) || (d.usage_page == 0x008C && d.usage == 0x0006);
}

template <class Selects>
std::vector<platform::HidDeviceInfo> dfu_collect(std::span<const platform::HidDeviceInfo> devices, Selects selects) {
    std::vector<platform::HidDeviceInfo> kept;
    std::set<std::string, std::less<>> seen;
    for (const auto& d : devices) {
        if (!selects(d)) continue;
        if (!seen.insert(d.path).second) continue;
        kept.push_back(d);
    }
    return kept;
}

void dfu_put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void dfu_put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t dfu_le32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

Result<void> dfu_command(DfuDevice& device, std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> report(bytes);
    return write_dfu_report(*device.handle, report);
}

// Reads with no wait until nothing is left, so the handshake's answer is not mistaken for an old one.
Result<void> dfu_drain_stale(platform::HidDevice& device) {
    std::array<std::uint8_t, kDfuReportSize> buffer{};
    for (std::size_t reads = 0;; ++reads) {
        auto got = device.read(buffer, milliseconds(0));
        if (!got) return fail("flush stale DFU HID report: " + got.error().message());
        if (*got == 0) return {};
        if (reads + 1 >= kDfuStaleReadLimit) return fail("too many stale DFU HID reports before handshake");
    }
}

Result<void> dfu_handshake(platform::HidDevice& device) {
    ORVANE_TRY(dfu_drain_stale(device));
    const std::array<std::uint8_t, 2> handshake{kDfuReportId, kDfuHandshake};
    ORVANE_TRY(write_dfu_report(device, handshake));
    ORVANE_TRY(read_dfu_reply(device, kDfuHandshake, milliseconds(500), "DFU handshake"));
    return {};
}

// One command whose reply is examined by the caller.
Result<std::vector<std::uint8_t>> dfu_exchange(DfuDevice& device, std::vector<std::uint8_t> report, milliseconds limit,
                                               std::string_view label) {
    ORVANE_TRY(write_dfu_report(*device.handle, report));
    return read_dfu_reply(*device.handle, report[1], limit, label);
}

// "transferring" runs from 20 to 92 as the bytes go out.
std::uint8_t dfu_transfer_percent(std::uint64_t sent, std::uint64_t total) {
    const std::uint64_t percent = 20 + (sent * 72) / total;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, 92));
}

}  // namespace

std::vector<platform::HidDeviceInfo> collect_dfu_application_devices(std::span<const platform::HidDeviceInfo> devices,
                                                                     std::uint16_t vendor_id,
                                                                     std::uint16_t product_id) {
    return dfu_collect(devices, [&](const auto& d) { return dfu_application_interface(d, vendor_id, product_id); });
}

std::vector<platform::HidDeviceInfo> collect_dfu_bootloader_devices(std::span<const platform::HidDeviceInfo> devices,
                                                                    std::uint16_t vendor_id, std::uint16_t product_id) {
    return dfu_collect(devices, [&](const auto& d) {
        return dfu_application_interface(d, vendor_id, product_id) || dfu_bootloader_identity(d);
    });
}

Result<void> write_dfu_report(platform::HidDevice& device, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kDfuReportSize) return fail("DFU HID report length is invalid");
    std::array<std::uint8_t, kDfuReportSize> report{};
    std::ranges::copy(bytes, report.begin());
    auto written = device.write(report);
    if (!written) return fail("write DFU HID report: " + written.error().message());
    if (*written != kDfuReportSize) return fail(fmt::format("short DFU HID write: {} < {}", *written, kDfuReportSize));
    return {};
}

Result<std::vector<std::uint8_t>> read_dfu_reply(platform::HidDevice& device, std::uint8_t command,
                                                 std::chrono::milliseconds limit, std::string_view label) {
    const auto deadline = DfuClock::now() + limit;
    std::array<std::uint8_t, kDfuReportSize> buffer{};
    for (;;) {
        const auto remaining = deadline - DfuClock::now();
        if (remaining <= DfuClock::duration::zero()) return fail(fmt::format("timeout waiting for {}", label));
        // Below a millisecond but not over: still one short wait.
        auto wait = std::chrono::duration_cast<milliseconds>(remaining);
        if (wait.count() == 0) wait = milliseconds(1);
        wait = std::min(wait, milliseconds(std::numeric_limits<std::int32_t>::max()));
        buffer.fill(0);
        auto got = device.read(buffer, wait);
        if (!got) return fail(fmt::format("read {}: {}", label, got.error().message()));
        if (*got < 2 || buffer[0] != kDfuReportId || buffer[1] != command) continue;
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(*got));
    }
}

Result<DfuDevice> find_dfu_device(platform::HidBackend& hid, std::uint16_t vendor_id, std::uint16_t product_id,
                                  std::chrono::milliseconds limit, std::string_view label, DfuSearch search) {
    const auto deadline = DfuClock::now() + limit;
    std::optional<std::string> last_error;
    for (;;) {
        auto listing = hid.enumerate();
        if (!listing) return std::unexpected(listing.error());
        const auto candidates = search == DfuSearch::application
                                    ? collect_dfu_application_devices(*listing, vendor_id, product_id)
                                    : collect_dfu_bootloader_devices(*listing, vendor_id, product_id);
        std::optional<DfuDevice> found;
        for (const auto& candidate : candidates) {
            auto handle = hid.open_path(candidate.path);
            if (!handle) {
                last_error = fmt::format("open {}: {}", label, handle.error().message());
                continue;
            }
            if (auto shaken = dfu_handshake(**handle); !shaken) {
                last_error = shaken.error().message();
                continue;
            }
            if (found)
                return fail(fmt::format(
                    "multiple handshake-responsive {} candidates found; connect exactly one RX83154 by USB", label));
            found = DfuDevice{std::move(*handle), candidate.path, candidate.product, candidate.vendor_id,
                              candidate.product_id};
        }
        if (found) return std::move(*found);
        if (DfuClock::now() >= deadline) {
            if (last_error) return fail(*last_error);
            return fail(fmt::format("no {} found; connect one RX83154 by USB", label));
        }
        std::this_thread::sleep_for(kDfuSearchPause);
    }
}

Result<void> ensure_no_other_bootloader_candidate(platform::HidBackend& hid, std::uint16_t vendor_id,
                                                  std::uint16_t product_id) {
    auto listing = hid.enumerate();
    if (!listing) return std::unexpected(listing.error());
    const auto foreign = std::ranges::count_if(*listing, [&](const platform::HidDeviceInfo& d) {
        return !dfu_application_interface(d, vendor_id, product_id) && dfu_bootloader_identity(d);
    });
    if (foreign != 0)
        return fail(
            "another Panchip/DFU bootloader candidate is already connected; disconnect it before updating RX83154");
    return {};
}

Result<McubootImageVersion> dfu_read_device_version(DfuDevice& device, std::uint8_t selector) {
    const auto reply = ORVANE_TRY(
        dfu_exchange(device, {kDfuReportId, kDfuVersionQuery, selector}, milliseconds(600), "device version"));
    if (reply.size() < 11 || reply[2] != selector) return fail("DFU device version response is invalid");
    return McubootImageVersion{reply[3], reply[4], static_cast<std::uint16_t>(reply[5] | reply[6] << 8),
                               dfu_le32(reply, 7)};
}

Result<void> dfu_reboot_to_bootloader(DfuDevice& device) {
    ORVANE_TRY(dfu_command(device, {kDfuReportId, kDfuReset, 0x02}));
    // The keyboard resets: whether its acknowledgement gets out first does not matter.
    (void)read_dfu_reply(*device.handle, kDfuReset, milliseconds(300), "bootloader reset ACK");
    return {};
}

Result<void> dfu_reset(DfuDevice& device, DfuResetTarget target) {
    const std::uint8_t argument = target == DfuResetTarget::application ? 0x00 : 0x01;
    return dfu_command(device, {kDfuReportId, kDfuReset, argument});
}

Result<void> dfu_start_and_erase(DfuDevice& device) {
    ORVANE_TRY(dfu_command(device, {kDfuReportId, kDfuStart}));
    ORVANE_TRY(read_dfu_reply(*device.handle, kDfuStart, milliseconds(500), "DFU start ACK"));
    const auto result = ORVANE_TRY(read_dfu_reply(*device.handle, kDfuStart, milliseconds(5000), "DFU erase result"));
    if (result.size() < 3) return fail(fmt::format("DFU command 0x{:02x} response is too short", kDfuStart));
    if (result[2] != 0)
        return fail(fmt::format("DFU command 0x{:02x} rejected with status 0x{:02x}", kDfuStart, result[2]));
    return {};
}

Result<std::uint32_t> dfu_finish_and_read_crc(DfuDevice& device) {
    ORVANE_TRY(dfu_command(device, {kDfuReportId, kDfuFinish}));
    ORVANE_TRY(read_dfu_reply(*device.handle, kDfuFinish, milliseconds(500), "DFU finish ACK"));
    const auto result = ORVANE_TRY(read_dfu_reply(*device.handle, kDfuFinish, milliseconds(5000), "DFU CRC result"));
    if (result.size() < 7) return fail("DFU CRC response is too short");
    const std::uint32_t crc = dfu_le32(result, 3);
    if (result[2] != 0)
        return fail(fmt::format("DFU command 0x03 rejected with status 0x{:02x}, device CRC32 {:08X}", result[2], crc));
    return crc;
}

Result<void> dfu_set_channel_state(DfuDevice& device, std::uint8_t state) {
    const auto reply = ORVANE_TRY(
        dfu_exchange(device, {kDfuReportId, kDfuChannelState, state}, milliseconds(500), "DFU channel state"));
    if (reply.size() < 3 || reply[2] != state) return fail("DFU channel state response does not match");
    return {};
}

Result<void> dfu_set_force_mode(DfuDevice& device, ForceMode mode) {
    const std::uint8_t argument = mode == ForceMode::enter ? 0x00 : 0x01;
    ORVANE_TRY(
        dfu_exchange(device, {kDfuReportId, kDfuForceMode, argument}, milliseconds(500), "DFU force-mode state"));
    return {};
}

std::string FirmwareVersionCheck::text() const {
    switch (outcome) {
        case Outcome::accepted: return "accepted";
        case Outcome::rejected: return fmt::format("DFU command 0x01 rejected with status 0x{:02x}", status);
        case Outcome::failed: return error;
    }
    return error;
}

std::vector<std::uint8_t> firmware_version_check_report(const McubootFirmwareImage& image) {
    std::vector<std::uint8_t> report{kDfuReportId, kDfuVersionCheck};
    dfu_put_le32(report, image.load_address);
    report.push_back(image.version.major);
    report.push_back(image.version.minor);
    dfu_put_le16(report, image.version.revision);
    dfu_put_le32(report, image.version.build);
    dfu_put_le32(report, static_cast<std::uint32_t>(image.bytes.size()));
    dfu_put_le32(report, image.crc32);
    return report;
}

FirmwareVersionCheck dfu_check_firmware_version(DfuDevice& device, const McubootFirmwareImage& image) {
    using Outcome = FirmwareVersionCheck::Outcome;
    auto reply =
        dfu_exchange(device, firmware_version_check_report(image), milliseconds(800), "firmware version check");
    if (!reply) return {Outcome::failed, 0, reply.error().message()};
    if (reply->size() < 3) return {Outcome::failed, 0, "DFU command 0x01 response is too short"};
    if ((*reply)[2] == 0) return {Outcome::accepted, 0, {}};
    return {Outcome::rejected, (*reply)[2], {}};
}

Result<void> dfu_transfer_image(const DfuProgress& progress, DfuDevice& device, const McubootFirmwareImage& image,
                                bool& forced) {
    const std::vector<std::uint8_t>& bytes = image.bytes;
    const std::uint64_t total = bytes.size();
    // Block indices are 16-bit, so an image of more than 65536 blocks cannot be acknowledged; it
    // is refused before anything is erased.
    if (total == 0 || total > kDfuMaxImageBytes) return fail("firmware has too many DFU blocks");
    progress("erasing", 18);
    ORVANE_TRY(dfu_start_and_erase(device));
    std::uint64_t sent = 0;
    std::uint64_t acked = 0;
    std::optional<std::uint8_t> shown;
    std::vector<std::uint8_t> report;
    report.reserve(kDfuReportSize);
    while (sent < total) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kDfuChunkSize, total - sent));
        report.assign({kDfuReportId, kDfuData});
        report.insert(report.end(), bytes.begin() + static_cast<long>(sent),
                      bytes.begin() + static_cast<long>(sent + chunk));
        ORVANE_TRY(write_dfu_report(*device.handle, report));
        sent += chunk;
        const std::uint64_t blocks = sent / kDfuBlockSize;
        if (sent == total || blocks > acked) {
            // The last partial block is acknowledged with its own index when no boundary was crossed.
            const std::uint64_t last = (sent == total && blocks == acked) ? 1 : 0;
            const std::uint64_t expected = blocks + last - 1;
            if (expected > 0xFFFF) return fail("firmware has too many DFU blocks");
            const auto ack = ORVANE_TRY(read_dfu_reply(*device.handle, kDfuData, milliseconds(1500), "data block ACK"));
            if (ack.size() < 4) return fail("DFU data block acknowledgement is too short");
            const std::uint16_t index = static_cast<std::uint16_t>(ack[2] | ack[3] << 8);
            if (index != expected) return fail(fmt::format("DFU acknowledged block {}, expected {}", index, expected));
            acked = blocks + last;
        } else {
            std::this_thread::sleep_for(milliseconds(1));
        }
        // One event per whole percent, not one per report.
        const std::uint8_t percent = dfu_transfer_percent(sent, total);
        if (shown != percent) {
            shown = percent;
            progress("transferring", percent);
        }
    }
    progress("verifying", 94);
    const std::uint32_t device_crc = ORVANE_TRY(dfu_finish_and_read_crc(device));
    if (device_crc != image.crc32)
        return fail(fmt::format("device CRC32 {:08X} does not match expected {:08X}", device_crc, image.crc32));
    if (forced) {
        ORVANE_TRY(dfu_set_force_mode(device, ForceMode::leave));
        forced = false;
    }
    progress("rebooting", 98);
    ORVANE_TRY(dfu_reset(device, DfuResetTarget::application));
    progress("complete", 100);
    return {};
}

Result<FirmwareUpdateOutcome> run_rx83154_firmware_update(platform::HidBackend& hid, FirmwareUpdateGate& gate,
                                                          std::uint16_t vendor_id, std::uint16_t product_id,
                                                          const McubootFirmwareImage& image,
                                                          const DfuProgress& progress,
                                                          const DfuUpdateTimings& timings) {
    auto held = gate.enter_firmware_update();
    if (!held) return std::unexpected(held.error());
    FirmwareUpdateOutcome outcome;
    {
        DfuDevice application = ORVANE_TRY(find_dfu_device(hid, vendor_id, product_id, timings.application_search,
                                                           dfu_application_label, DfuSearch::application));
        outcome.previous_version = ORVANE_TRY(dfu_read_device_version(application, 1));
        outcome.product = application.product;
        outcome.vendor_id = application.vendor_id;
        outcome.product_id = application.product_id;
        progress("device_matched", 5);
        ORVANE_TRY(ensure_no_other_bootloader_candidate(hid, vendor_id, product_id));
        progress("entering_bootloader", 8);
        ORVANE_TRY(dfu_reboot_to_bootloader(application));
    }  // the application's node goes away with the reboot
    std::this_thread::sleep_for(timings.reboot_pause);
    DfuDevice bootloader = ORVANE_TRY(find_dfu_device(hid, vendor_id, product_id, timings.bootloader_search,
                                                      dfu_bootloader_label, DfuSearch::bootloader));
    // The one bootloader that answered the handshake is flashed; a device beside it that did not
    // answer is not touched.
    progress("bootloader_connected", 12);
    (void)dfu_set_channel_state(bootloader, 0);
    progress("checking_version", 15);
    bool forced = false;
    const FirmwareVersionCheck check = dfu_check_firmware_version(bootloader, image);
    switch (check.outcome) {
        case FirmwareVersionCheck::Outcome::accepted: break;
        case FirmwareVersionCheck::Outcome::failed: return fail("firmware version check failed: " + check.text());
        case FirmwareVersionCheck::Outcome::rejected: {
            // The bootloader refuses this version (the same or an older one, which the user
            // confirmed): its validated force mode takes it once the image checks out there.
            if (auto entered = dfu_set_force_mode(bootloader, ForceMode::enter); !entered)
                return fail(
                    fmt::format("firmware version check was rejected with status 0x{:02x}; enabling validated force "
                                "mode failed: {}",
                                check.status, entered.error().message()));
            forced = true;
            const FirmwareVersionCheck again = dfu_check_firmware_version(bootloader, image);
            if (again.outcome != FirmwareVersionCheck::Outcome::accepted) {
                (void)dfu_set_force_mode(bootloader, ForceMode::leave);
                return fail("firmware version check failed in validated force mode: " + again.text());
            }
            break;
        }
    }
    if (auto transferred = dfu_transfer_image(progress, bootloader, image, forced); !transferred) {
        if (forced) (void)dfu_set_force_mode(bootloader, ForceMode::leave);
        return std::unexpected(transferred.error());
    }
    return outcome;
}

Result<DfuVersionProbeResult> probe_dfu_device_version(platform::HidBackend& hid, FirmwareUpdateGate& gate,
                                                       std::uint16_t vendor_id, std::uint16_t product_id,
                                                       std::chrono::milliseconds limit) {
    auto shared = gate.try_enter_device_operation();
    if (!shared) return std::unexpected(shared.error());
    DfuDevice device =
        ORVANE_TRY(find_dfu_device(hid, vendor_id, product_id, limit, dfu_application_label, DfuSearch::application));
    const McubootImageVersion version = ORVANE_TRY(dfu_read_device_version(device, 1));
    return DfuVersionProbeResult{device.path, version};
}

}  // namespace orvane::keyboard
