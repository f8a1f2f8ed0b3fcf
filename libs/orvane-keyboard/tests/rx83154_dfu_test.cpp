// The firmware update over HID: the report writer and reply reader byte by byte against a scripted
// device, the device matching rules, and the whole update against the simulated keyboard (its
// application and then its bootloader) with real timers.
#include "orvane_keyboard/rx83154_dfu.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using std::chrono::milliseconds;
using testing_support::Rx83154Simulator;
using testing_support::SimulatedDfuHidBackend;

// A device that answers from a script: each read takes the next queued report (or error), and
// waits out its time-out when nothing is queued.
class ScriptedDfuDevice final : public platform::HidDevice {
public:
    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        writes.emplace_back(report.begin(), report.end());
        if (write_error) return fail(*write_error);
        return short_write.value_or(report.size());
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer, milliseconds timeout) override {
        if (replies.empty()) {
            std::this_thread::sleep_for(timeout);
            return std::size_t{0};
        }
        auto next = std::move(replies.front());
        replies.pop_front();
        if (!next) return fail(next.error().message());
        std::ranges::copy(*next, buffer.begin());
        return next->size();
    }
    std::vector<std::vector<std::uint8_t>> writes;
    std::deque<Result<std::vector<std::uint8_t>>> replies;
    std::optional<std::string> write_error;
    std::optional<std::size_t> short_write;
};

DfuDevice scripted_dfu(ScriptedDfuDevice*& raw) {
    auto device = std::make_unique<ScriptedDfuDevice>();
    raw = device.get();
    return DfuDevice{std::move(device), "/dev/hidraw-script", "RX83154", 0x28E9, 0x3297};
}

McubootFirmwareImage dfu_test_image(std::size_t size, McubootImageVersion version = {2, 0, 1, 7}) {
    McubootFirmwareImage image;
    image.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 31 + 5);
    image.crc32 = crc32_of(image.bytes);
    image.load_address = 0x30000;
    image.version = version;
    return image;
}

struct ProgressLog {
    void operator()(std::string_view phase, std::uint8_t percent) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(phase), percent);
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& [phase, percent] : events)
            if (phase != "transferring") out.push_back(phase);
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint8_t>> events;
};

DfuProgress progress_into(ProgressLog& log) {
    return [&log](std::string_view phase, std::uint8_t percent) { log(phase, percent); };
}

// ---- writer and reader ----

TEST(DfuReports, WriterPadsToSixtyFourBytesAndRefusesBadLengths) {
    ScriptedDfuDevice device;
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> too_long(65, 0x0A);
    EXPECT_EQ(write_dfu_report(device, empty).error().message(), "DFU HID report length is invalid");
    EXPECT_EQ(write_dfu_report(device, too_long).error().message(), "DFU HID report length is invalid");
    EXPECT_TRUE(device.writes.empty());

    const std::vector<std::uint8_t> handshake{0x0A, 0x55};
    ASSERT_TRUE(write_dfu_report(device, handshake));
    std::vector<std::uint8_t> expected(64, 0);
    expected[0] = 0x0A;
    expected[1] = 0x55;
    EXPECT_EQ(device.writes.back(), expected);

    device.short_write = 63;
    EXPECT_EQ(write_dfu_report(device, handshake).error().message(), "short DFU HID write: 63 < 64");
    device.write_error = "broken pipe";
    EXPECT_EQ(write_dfu_report(device, handshake).error().message(), "write DFU HID report: broken pipe");
}

TEST(DfuReports, ReaderSkipsForeignReportsAndNamesItsLabel) {
    ScriptedDfuDevice device;
    device.replies = {std::vector<std::uint8_t>{0x0A},              // too short
                      std::vector<std::uint8_t>{0x06, 0x20, 0x00},  // another report id
                      std::vector<std::uint8_t>{0x0A, 0x21, 0x00},  // another command
                      std::vector<std::uint8_t>{0x0A, 0x20, 0x07, 0x09}};
    auto reply = read_dfu_reply(device, 0x20, milliseconds(200), "DFU channel state");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (std::vector<std::uint8_t>{0x0A, 0x20, 0x07, 0x09}));

    device.replies = {std::vector<std::uint8_t>{0x0A, 0x21}};
    EXPECT_EQ(read_dfu_reply(device, 0x20, milliseconds(30), "DFU channel state").error().message(),
              "timeout waiting for DFU channel state");
    device.replies = {fail("device gone")};
    EXPECT_EQ(read_dfu_reply(device, 0x20, milliseconds(30), "DFU channel state").error().message(),
              "read DFU channel state: device gone");
}

TEST(DfuReports, CommandRepliesAreCheckedForLengthAndEcho) {
    ScriptedDfuDevice* raw = nullptr;
    DfuDevice device = scripted_dfu(raw);
    struct Row {
        std::vector<std::uint8_t> reply;
        std::string error;
    };
    // Version query with selector 1: 11 bytes at least, byte 2 echoing the selector.
    const Row version_rows[] = {
        {{0x0A, 0x00, 0x01, 1, 2, 3, 0, 45, 0, 0}, "DFU device version response is invalid"},
        {{0x0A, 0x00, 0x02, 1, 2, 3, 0, 45, 0, 0, 0}, "DFU device version response is invalid"},
    };
    for (const Row& row : version_rows) {
        raw->replies = {row.reply};
        EXPECT_EQ(dfu_read_device_version(device, 1).error().message(), row.error);
    }
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x00, 0x01, 1, 2, 0x2C, 0x01, 45, 0, 0, 1}};
    auto version = dfu_read_device_version(device, 1);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->fmt(), "1.2.300+16777261");

    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x02}, std::vector<std::uint8_t>{0x0A, 0x02, 0x09}};
    EXPECT_EQ(dfu_start_and_erase(device).error().message(), "DFU command 0x02 rejected with status 0x09");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x02}, std::vector<std::uint8_t>{0x0A, 0x02}};
    EXPECT_EQ(dfu_start_and_erase(device).error().message(), "DFU command 0x02 response is too short");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x03},
                    std::vector<std::uint8_t>{0x0A, 0x03, 0x01, 0xEF, 0xBE, 0xAD, 0xDE}};
    EXPECT_EQ(dfu_finish_and_read_crc(device).error().message(),
              "DFU command 0x03 rejected with status 0x01, device CRC32 DEADBEEF");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x03}, std::vector<std::uint8_t>{0x0A, 0x03, 0x00, 1, 2}};
    EXPECT_EQ(dfu_finish_and_read_crc(device).error().message(), "DFU CRC response is too short");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x20, 0x01}};
    EXPECT_EQ(dfu_set_channel_state(device, 0).error().message(), "DFU channel state response does not match");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x01}};
    EXPECT_EQ(dfu_check_firmware_version(device, dfu_test_image(300)).text(), "DFU command 0x01 response is too short");
    raw->replies = {std::vector<std::uint8_t>{0x0A, 0x01, 0x05}};
    EXPECT_EQ(dfu_check_firmware_version(device, dfu_test_image(300)).text(),
              "DFU command 0x01 rejected with status 0x05");
}

TEST(DfuReports, VersionCheckCarriesLoadAddressVersionLengthAndCrc) {
    McubootFirmwareImage image = dfu_test_image(0x012345, {1, 2, 0x0304, 0x05060708});
    image.crc32 = 0xA1B2C3D4;
    EXPECT_EQ(firmware_version_check_report(image),
              (std::vector<std::uint8_t>{0x0A, 0x01, 0x00, 0x00, 0x03, 0x00, 1,    2,    0x04, 0x03, 0x08,
                                         0x07, 0x06, 0x05, 0x45, 0x23, 0x01, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(DfuReports, ImageOfMoreThan65536BlocksIsRefusedBeforeAnythingIsWritten) {
    ScriptedDfuDevice* raw = nullptr;
    DfuDevice device = scripted_dfu(raw);
    McubootFirmwareImage image;
    image.bytes.resize(kDfuMaxImageBytes + 1);
    bool forced = false;
    ProgressLog log;
    EXPECT_EQ(dfu_transfer_image(progress_into(log), device, image, forced).error().message(),
              "firmware has too many DFU blocks");
    EXPECT_TRUE(raw->writes.empty());
    EXPECT_TRUE(log.events.empty());
}

// ---- device matching ----

platform::HidDeviceInfo dfu_record(std::string path, std::uint16_t vid, std::uint16_t pid, std::int32_t interface,
                                   platform::HidBusType bus, std::uint16_t usage_page = 0xFF00,
                                   std::uint16_t usage = 1) {
    platform::HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = vid;
    info.product_id = pid;
    info.interface_number = interface;
    info.bus_type = bus;
    info.usage_page = usage_page;
    info.usage = usage;
    return info;
}

TEST(DfuDeviceMatching, CollectorsSelectByTheirRulesAndEachPathOnce) {
    using Bus = platform::HidBusType;
    const std::vector<platform::HidDeviceInfo> listing = {
        dfu_record("a", 0x28E9, 0x3297, 1, Bus::usb),
        dfu_record("b", 0x28E9, 0x3297, 1, Bus::unknown),
        dfu_record("c", 0x28E9, 0x3297, 1, Bus::bluetooth),
        dfu_record("d", 0x28E9, 0x3297, 1, Bus::i2c),
        dfu_record("e", 0x28E9, 0x3297, 1, Bus::spi),
        dfu_record("f", 0x28E9, 0x3297, 0, Bus::usb),
        dfu_record("g", 0x28E9, 0x3297, -1, Bus::usb),
        dfu_record("h", 0x046D, 0xC055, 3, Bus::bluetooth),
        dfu_record("i", 0x1234, 0x5678, 0, Bus::spi, 0x008C, 0x0006),
        dfu_record("a", 0x28E9, 0x3297, 1, Bus::usb),  // a repeat of a path
        dfu_record("A", 0x28E9, 0x3297, 1, Bus::usb),  // paths compare with their case
    };
    const auto paths = [](const std::vector<platform::HidDeviceInfo>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.path);
        return out;
    };
    EXPECT_EQ(paths(collect_dfu_application_devices(listing, 0x28E9, 0x3297)),
              (std::vector<std::string>{"a", "b", "A"}));
    EXPECT_EQ(paths(collect_dfu_bootloader_devices(listing, 0x28E9, 0x3297)),
              (std::vector<std::string>{"a", "b", "h", "i", "A"}));
    EXPECT_EQ(paths(collect_dfu_bootloader_devices(listing, 0x1111, 0x2222)), (std::vector<std::string>{"h", "i"}));
    EXPECT_TRUE(collect_dfu_application_devices({}, 0x28E9, 0x3297).empty());
    EXPECT_EQ(paths(collect_dfu_application_devices(listing, 0x28E9, 0x3297)),
              paths(collect_dfu_application_devices(listing, 0x28E9, 0x3297)));
}

// ---- against the simulated keyboard ----

struct DfuBench {
    Rx83154Simulator keyboard;
    SimulatedDfuHidBackend hid{keyboard};
    FirmwareUpdateGate gate;
    ProgressLog log;

    Result<FirmwareUpdateOutcome> update(const McubootFirmwareImage& image) {
        return run_rx83154_firmware_update(hid, gate, kRx83154FirmwareVendorId, kRx83154FirmwareProductId, image,
                                           progress_into(log));
    }
    std::size_t erases() const {
        std::size_t n = 0;
        for (const auto& r : keyboard.firmware_reports()) n += r[1] == 0x02;
        return n;
    }
};

TEST(DfuTransfer, BlocksAreAcknowledgedAtTheirBoundariesAndTheLastPartialOne) {
    struct Row {
        std::size_t size;
        std::vector<std::uint16_t> acked;
        std::size_t data_reports;
    };
    const Row rows[] = {{300, {0}, 5}, {200, {0}, 4}, {512, {0, 1}, 9}, {62, {0}, 1}, {256 * 3 + 1, {0, 1, 2}, 13}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        DfuBench bench;
        bench.keyboard.enter_bootloader();
        auto device = find_dfu_device(bench.hid, kRx83154FirmwareVendorId, kRx83154FirmwareProductId, milliseconds(900),
                                      dfu_bootloader_label, DfuSearch::bootloader);
        ASSERT_TRUE(device) << device.error().message();
        const auto image = dfu_test_image(row.size);
        ASSERT_EQ(dfu_check_firmware_version(*device, image).outcome, FirmwareVersionCheck::Outcome::accepted);
        bool forced = false;
        auto done = dfu_transfer_image(progress_into(bench.log), *device, image, forced);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(bench.keyboard.acknowledged_blocks(), row.acked);
        // Its own bitwise CRC-32 agreed with zlib's, or the transfer would have failed.
        EXPECT_EQ(bench.keyboard.received_image(), image.bytes);
        std::size_t data = 0;
        for (const auto& r : bench.keyboard.firmware_reports()) data += r[1] == 0x10;
        EXPECT_EQ(data, row.data_reports);
        // The reset into the application is not answered; the keyboard takes it in its own time.
        EXPECT_TRUE(testing_support::eventually([&] {
            return bench.keyboard.firmware_version() == Rx83154Simulator::FirmwareVersion{2, 0, 1, 7};
        }));
    }
}

TEST(DfuTransfer, CrcMismatchAndLateAcknowledgementFailTheTransfer) {
    {
        DfuBench bench;
        bench.keyboard.corrupt_received_image(true);
        const auto image = dfu_test_image(300);
        auto result = bench.update(image);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message().starts_with("device CRC32 ")) << result.error().message();
        char expected[48];
        std::snprintf(expected, sizeof expected, " does not match expected %08X", image.crc32);
        EXPECT_TRUE(result.error().message().ends_with(expected)) << result.error().message();
        EXPECT_EQ(bench.keyboard.firmware_version(), Rx83154Simulator::FirmwareVersion{});
    }
    {
        DfuBench bench;
        bench.keyboard.answer_firmware_command_late(0x10, milliseconds(1700));
        auto result = bench.update(dfu_test_image(300));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "timeout waiting for data block ACK");
    }
}

TEST(DfuUpdate, UpdatesTheKeyboardThroughItsBootloaderWithEveryPhase) {
    DfuBench bench;
    bench.keyboard.set_firmware_version({1, 4, 2, 99});
    const auto image = dfu_test_image(5000, {1, 5, 0, 3});
    auto outcome = bench.update(image);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->previous_version.fmt(), "1.4.2+99");
    EXPECT_EQ(outcome->product, "RX83154");
    EXPECT_EQ(outcome->vendor_id, 0x28E9);
    EXPECT_TRUE(testing_support::eventually([&] {
        return bench.keyboard.firmware_version() == Rx83154Simulator::FirmwareVersion{1, 5, 0, 3};
    }));
    EXPECT_EQ(bench.keyboard.dfu_mode(), Rx83154Simulator::DfuMode::application);
    EXPECT_EQ(bench.log.phases(),
              (std::vector<std::string>{"device_matched", "entering_bootloader", "bootloader_connected",
                                        "checking_version", "erasing", "verifying", "rebooting", "complete"}));
    // One "transferring" per whole percent, rising, from above 20 up to 92.
    std::vector<std::uint8_t> transferring;
    for (const auto& [phase, percent] : bench.log.events)
        if (phase == "transferring") transferring.push_back(percent);
    ASSERT_FALSE(transferring.empty());
    EXPECT_LE(transferring.size(), 73u);
    EXPECT_TRUE(std::ranges::is_sorted(transferring));
    EXPECT_EQ(std::ranges::adjacent_find(transferring), transferring.end());
    EXPECT_EQ(transferring.back(), 92);
    // The gate is free again for the keyboard's other operations.
    EXPECT_TRUE(bench.gate.try_enter_device_operation());
}

TEST(DfuUpdate, StaleReportsAreDrainedBeforeTheHandshakeUpToTheirLimit) {
    {
        DfuBench bench;
        bench.keyboard.flood_on_connect(40);
        auto outcome = bench.update(dfu_test_image(300));
        ASSERT_TRUE(outcome) << outcome.error().message();
    }
    {
        DfuBench bench;
        bench.keyboard.flood_on_connect(100);
        auto outcome = bench.update(dfu_test_image(300));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "too many stale DFU HID reports before handshake");
        EXPECT_EQ(bench.keyboard.bootloader_entries(), 0u);
    }
}

TEST(DfuUpdate, OnlyOneAnsweringBootloaderIsEverFlashed) {
    {
        // A second keyboard already in its bootloader answers the handshake too.
        DfuBench bench;
        Rx83154Simulator other;
        other.enter_bootloader();
        bench.hid.add_device(Rx83154Simulator::default_bootloader_node("/dev/hidraw-other-boot"), &other,
                             SimulatedDfuHidBackend::Shown::after_reboot);
        auto outcome = bench.update(dfu_test_image(300));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(),
                  "multiple handshake-responsive RX83154 bootloader candidates found; connect exactly one RX83154 by "
                  "USB");
        EXPECT_EQ(bench.erases(), 0u);
        EXPECT_TRUE(other.received_image().empty());
    }
    {
        // A Panchip bootloader of another device, not answering, attached before the update: it
        // stops the update before the reboot.
        DfuBench bench;
        bench.hid.add_device(dfu_record("/dev/hidraw-panchip", 0x046D, 0xC055, 0, platform::HidBusType::usb), nullptr,
                             SimulatedDfuHidBackend::Shown::always);
        auto outcome = bench.update(dfu_test_image(300));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(
            outcome.error().message(),
            "another Panchip/DFU bootloader candidate is already connected; disconnect it before updating RX83154");
        EXPECT_EQ(bench.erases(), 0u);
        EXPECT_EQ(bench.keyboard.bootloader_entries(), 0u);
    }
    {
        // One listed beside the keyboard's bootloader once it rebooted: the bootloader that answered
        // is flashed, and the keyboard is back in its application, not left in its bootloader.
        DfuBench bench;
        bench.hid.add_device(dfu_record("/dev/hidraw-panchip", 0x046D, 0xC055, 0, platform::HidBusType::usb), nullptr,
                             SimulatedDfuHidBackend::Shown::after_reboot);
        const auto image = dfu_test_image(300);
        auto outcome = bench.update(image);
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(bench.erases(), 1u);
        EXPECT_EQ(bench.keyboard.received_image(), image.bytes);
        EXPECT_TRUE(testing_support::eventually(
            [&] { return bench.keyboard.dfu_mode() == Rx83154Simulator::DfuMode::application; }));
    }
}

// A version the bootloader refuses is checked again in validated force mode and written there;
// force mode is left before the reboot into the new image, and also when the second check fails.
TEST(DfuUpdate, ARejectedVersionIsWrittenInValidatedForceMode) {
    struct Row {
        bool accepted_in_force_mode;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {true, std::nullopt},
        {false, "firmware version check failed in validated force mode: DFU command 0x01 rejected with status 0x05"},
    };
    for (const Row& row : rows) {
        DfuBench bench;
        bench.keyboard.reject_firmware_version(0x05, row.accepted_in_force_mode);
        auto outcome = bench.update(dfu_test_image(300));
        EXPECT_FALSE(bench.keyboard.force_mode());
        const auto reports = bench.keyboard.firmware_reports();
        const auto enter = std::ranges::find_if(reports, [](const auto& r) { return r[1] == 0x06 && r[2] == 0x00; });
        EXPECT_NE(enter, reports.end());
        if (!row.error) {
            ASSERT_TRUE(outcome) << outcome.error().message();
            EXPECT_EQ(bench.erases(), 1u);
            const auto leave =
                std::ranges::find_if(reports, [](const auto& r) { return r[1] == 0x06 && r[2] == 0x01; });
            const auto reset =
                std::ranges::find_if(reports, [](const auto& r) { return r[1] == 0x04 && r[2] == 0x00; });
            EXPECT_LT(enter, leave);
            EXPECT_LT(leave, reset);
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), *row.error);
        EXPECT_EQ(bench.erases(), 0u);
    }
}

TEST(DfuUpdate, ProbeReadsTheVersionAndGivesWayToAnUpdate) {
    DfuBench bench;
    bench.keyboard.set_firmware_version({3, 1, 4, 1});
    auto probe = probe_dfu_device_version(bench.hid, bench.gate, kRx83154FirmwareVendorId, kRx83154FirmwareProductId);
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_EQ(probe->version.fmt(), "3.1.4+1");
    EXPECT_EQ(probe->path, "/dev/hidraw-sim-dfu");
    {
        auto held = bench.gate.enter_firmware_update();
        ASSERT_TRUE(held);
        auto refused =
            probe_dfu_device_version(bench.hid, bench.gate, kRx83154FirmwareVendorId, kRx83154FirmwareProductId);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "RX83154 firmware update is in progress");
    }
    bench.keyboard.enter_bootloader();
    auto missing = probe_dfu_device_version(bench.hid, bench.gate, kRx83154FirmwareVendorId, kRx83154FirmwareProductId);
    // The bootloader answers the handshake but not the version query.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "timeout waiting for device version");
    EXPECT_TRUE(bench.gate.enter_firmware_update());
}

}  // namespace
}  // namespace orvane::keyboard
