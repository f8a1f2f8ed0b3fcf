/*
 * Runs the keyboard driver table, its discovery pass and the free functions that sort and bind HID
 * candidates against a simulated RX83154 and a simulated HID backend. The table tests build a
 * KeyboardDrivers over that backend, either with its default slots or with zmk and android_tv
 * drivers passed in, and compare results and error texts. The binding and classification tests
 * call free functions on hand-made records and need no drivers. Where they are used, simulator,
 * backend and drivers are declared in that order, so destruction runs in reverse and what a driver
 * was built on outlives it.
 */
#include "orvane_keyboard/driver.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane_keyboard/rx83154_driver.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using testing_support::LogCapture;
using testing_support::Rx83154Simulator;
using testing_support::SimulatedHidBackend;

// A kind whose scan fails, as a ZMK scan does without access to its serial ports.
class FailingScanDriver final : public KeyboardProtocolDriver {
public:
    // Reports the zmk id, which is the name the discovery line of this failing scan is expected to
    // carry.
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::zmk; }
    // Counts the call before failing, so a test can tell a scan that was skipped from one that ran
    // and failed.
    Result<std::vector<KeyboardHidCandidate>> scan() override {
        ++scans;
        return fail("list serial ports: Permission denied");
    }
    KeyboardCapabilities capabilities() const override { return zmk_capabilities; }
    int scans = 0;
};

// A sysfs tree with one hidraw node whose HID device has a Bluetooth address.
void write_hidraw_uevent(const std::filesystem::path& root, const std::string& node, const std::string& uniq) {
    // The scan looks the node up by name, so `node` has to equal the last part of the device path
    // the backend lists.
    const auto dir = root / "class" / "hidraw" / node / "device";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a scan can read it. HID_UNIQ holds the address as given, with colons and capitals;
    // the discovery test expects it back as twelve lower-case digits without separators.
    std::ofstream(dir / "uevent") << "DRIVER=hid-generic\nHID_ID=0005:000028E9:00003000\nHID_NAME=RX83154\n"
                                  << "HID_PHYS=00:1a:7d:da:71:13\nHID_UNIQ=" << uniq << "\nMODALIAS=hid:b0005\n";
}

// Built from the backend alone, the table still answers for slots 0 and 7: they keep their
// protocol id and, for android_tv, its capabilities, and refuse operations with an error instead
// of crashing. Slot 1 is the RX83154 one.
TEST(KeyboardDriverTable, SlotsOfKindsNotBuiltAnswerDoesNotSupport) {
    Rx83154Simulator simulator;
    SimulatedHidBackend backend(simulator);
    KeyboardDrivers drivers(backend);
    auto& zmk = drivers.driver_for_protocol(0);
    auto& tv = drivers.driver_for_protocol(7);
    EXPECT_EQ(zmk.protocol_id(), OrvaneKeyboardProtocolId::zmk);
    EXPECT_EQ(tv.protocol_id(), OrvaneKeyboardProtocolId::android_tv);
    EXPECT_EQ(drivers.driver_for_protocol(1).capabilities(), rx83154_capabilities);
    EXPECT_EQ(tv.capabilities(), android_tv_capabilities);
    // The target names no device. The refusals must come before a target is resolved, which the
    // count of opens at the end confirms.
    const KeyboardHardwareTarget any = AutomaticTarget{};
    EXPECT_EQ(tv.info(any).error().message(), "protocol android_tv does not support info");
    EXPECT_EQ(tv.keymap_read(any).error().message(), "protocol android_tv does not support keymap-read");
    // The operation in the text is not simply the method's name: lighting_read_key answers as
    // lighting-read and lighting_mode_read as lighting-read-mode.
    EXPECT_EQ(zmk.lighting_read_key(any, 0).error().message(), "protocol zmk does not support lighting-read");
    EXPECT_EQ(zmk.lighting_mode_read(any).error().message(), "protocol zmk does not support lighting-read-mode");
    EXPECT_EQ(zmk.lighting_set(any, {}).error().message(), "protocol zmk does not support lighting-set");
    EXPECT_EQ(tv.battery_read(any).error().message(), "protocol android_tv does not support battery-read");
    // Lists run entry by entry: empty succeeds, one entry fails with the single write's text.
    EXPECT_TRUE(tv.keymap_write(any, KeymapLayerIndex{0}, {}, false));
    // One binding is enough to reach the write of a single entry, which the empty list before it
    // never gets to.
    const std::vector<KeymapWriteBinding> one{{0, KeymapKeyName{"A"}}};
    EXPECT_EQ(tv.keymap_write(any, KeymapLayerIndex{0}, one, false).error().message(),
              "protocol android_tv does not support keymap-write");
    EXPECT_TRUE(zmk.lighting_write_keys(any, {}));
    const std::vector<KeyColor> colors{{0, 1, 2, 3}};
    EXPECT_EQ(zmk.lighting_write_keys(any, colors).error().message(), "protocol zmk does not support lighting-write");
    // Neither the refusals nor the empty lists may have touched a device.
    EXPECT_EQ(backend.opens(), 0u);
}

// One driver's error must stay in its own line of the pass and not end the pass or drop what the
// others found.
TEST(KeyboardDiscovery, OneFailingScanKeepsTheOtherProtocolsCandidates) {
    Rx83154Simulator simulator;
    platform::fakes::TempDir sysfs;
    write_hidraw_uevent(sysfs.path(), "hidraw-sim1", "AA:BB:CC:DD:EE:0F");
    SimulatedHidBackend backend(simulator, {SimulatedHidBackend::simulated_usb_keyboard("/dev/hidraw-sim0"),
                                            SimulatedHidBackend::simulated_bluetooth_keyboard("/dev/hidraw-sim1")});
    // Set before the pass, so that the Bluetooth candidate's address is read from the temporary
    // tree.
    backend.set_sysfs_root(sysfs.path());
    auto failing = std::make_unique<FailingScanDriver>();
    // Taken before the move below hands ownership to the table. The pointer is good only as long
    // as `drivers` lives.
    auto* zmk = failing.get();
    KeyboardDrivers drivers(
        backend, std::move(failing),
        std::make_unique<NotBuiltDriver>(OrvaneKeyboardProtocolId::android_tv, android_tv_capabilities));
    LogCapture logs;
    auto pass = drivers.run_discovery_pass();
    // One line for each of the three drivers, the failed one included, in the order zmk, rx83154,
    // android_tv.
    ASSERT_EQ(pass.lines.size(), 3u);
    EXPECT_EQ(format_discovery_pass_line(pass.lines[0]),
              "keyboard discovery zmk: failed: list serial ports: Permission denied");
    EXPECT_EQ(format_discovery_pass_line(pass.lines[1]), "keyboard discovery rx83154: 2 device(s)");
    EXPECT_EQ(format_discovery_pass_line(pass.lines[2]), "keyboard discovery android_tv: 0 device(s)");
    ASSERT_EQ(pass.candidates.size(), 2u);
    const auto& usb = pass.candidates[0];
    const auto& bt = pass.candidates[1];
    EXPECT_EQ(usb.runtime_handle, "/dev/hidraw-sim0");
    EXPECT_EQ(usb.transport, "usb");
    // The temporary tree has no entry for the USB node, and its candidate carries no physical id.
    EXPECT_FALSE(usb.physical_device_id);
    EXPECT_EQ(bt.transport, "bluetooth");
    EXPECT_EQ(bt.physical_device_id, "aabbccddee0f");
    EXPECT_EQ(bt.bluetooth_address, "aabbccddee0f");

    // The old contract: the candidates survive, and the failure is in the log.
    auto listed = drivers.discover_keyboard_devices(std::nullopt);
    EXPECT_EQ(listed.size(), 2u);
    // The capture spans both the pass and the listing, so a total of one means that the two do not
    // both log the failure.
    EXPECT_EQ(LogCapture::starting_with("keyboard discovery zmk: failed").size(), 1u);
    // A filter of rx83154 runs that scan alone.
    const int before = zmk->scans;
    EXPECT_EQ(drivers.discover_keyboard_devices(OrvaneKeyboardProtocolId::rx83154).size(), 2u);
    // The counter is checked because a needless zmk scan would fail and leave the same two
    // candidates, so the list alone could not show it.
    EXPECT_EQ(zmk->scans, before);
}

// The empty braces make a backend that lists no devices. The lines then carry a count of zero, so
// finding nothing reads as a success.
TEST(KeyboardDiscovery, NoDevicesIsAnEmptySuccess) {
    Rx83154Simulator simulator;
    SimulatedHidBackend backend(simulator, {});
    KeyboardDrivers drivers(backend);
    auto pass = drivers.run_discovery_pass();
    EXPECT_TRUE(pass.candidates.empty());
    for (const auto& line : pass.lines) EXPECT_EQ(line.count, std::size_t{0});
}

// Builds an RX83154 candidate with its Bluetooth ids; either argument may be absent. The transport
// is written with a capital here while discovery writes it in lower case, so the functions under
// test have to compare it without regard to case.
KeyboardHidCandidate bluetooth_rx(std::optional<std::string> container, std::optional<std::string> address) {
    KeyboardHidCandidate c;
    c.protocol = OrvaneKeyboardProtocolId::rx83154;
    c.vendor_id = 0x28E9;
    c.product_id = 0x3000;
    c.transport = "Bluetooth";
    c.physical_device_id = std::move(container);
    c.bluetooth_address = std::move(address);
    return c;
}

// Endpoint addresses are written with colons and capitals and candidate addresses without, so a
// match needs both brought to one form. The lone endpoint is guessed for the lone keyboard only if
// that keyboard has no address; a known address that differs rules the guess out.
TEST(KeyboardBleBinding, EndpointsBindByAddressAndTheGuessOnlyWithoutOne) {
    struct Case {
        const char* name;
        std::vector<KeyboardHidCandidate> candidates;
        std::vector<VerifiedBleEndpoint> endpoints;
        // Expected outcome by candidate position. Its size drives the check loop, so it needs one
        // entry per candidate.
        std::vector<bool> bound;
    };
    const VerifiedBleEndpoint first{"", "AA:BB:CC:DD:EE:01"};
    const VerifiedBleEndpoint second{"", "AA:BB:CC:DD:EE:02"};
    const std::vector<Case> cases{
        {"each keyboard its own microphone",
         {bluetooth_rx("aabbccddee01", "aabbccddee01"), bluetooth_rx("aabbccddee02", "aabbccddee02")},
         {second, first},
         {true, true}},
        {"a keyboard with a known address never gets another's microphone",
         {bluetooth_rx("aabbccddee01", "aabbccddee01")},
         {second},
         {false}},
        {"without an address the only endpoint goes to the only keyboard",
         {bluetooth_rx(std::nullopt, std::nullopt)},
         {first},
         {true}},
        {"two endpoints and no match bind nothing",
         {bluetooth_rx(std::nullopt, std::nullopt)},
         {first, second},
         {false}},
        {"containers differing only in case belong to nobody",
         {bluetooth_rx("ABC", std::nullopt), bluetooth_rx("abc", std::nullopt)},
         {VerifiedBleEndpoint{"abc", "AA:BB:CC:DD:EE:01"}},
         {false, false}},
    };
    // Copied by value, since the binder writes into the candidates and the table is const.
    for (auto c : cases) {
        bind_ble_endpoint_to_hid_candidate(c.candidates, c.endpoints);
        for (std::size_t i = 0; i < c.bound.size(); ++i) {
            // The verified and support flags are expected to change together.
            EXPECT_EQ(c.candidates[i].microphone_verified, c.bound[i]) << c.name << " #" << i;
            EXPECT_EQ(c.candidates[i].microphone_support, c.bound[i]) << c.name << " #" << i;
        }
    }
    std::vector<KeyboardHidCandidate> pair{bluetooth_rx("aabbccddee01", "aabbccddee01"),
                                           bluetooth_rx("aabbccddee02", "aabbccddee02")};
    // Listed in the reverse order of the keyboards: pairing by position would give the first
    // keyboard the address ending in 02 and fail the checks below.
    const std::vector<VerifiedBleEndpoint> both{second, first};
    bind_ble_endpoint_to_hid_candidate(pair, both);
    EXPECT_EQ(pair[0].microphone_uuid, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(pair[1].microphone_uuid, "AA:BB:CC:DD:EE:02");
    EXPECT_EQ(pair[0].microphone_service_uuid, "0000fff0-0000-1000-8000-00805f9b34fb");

    // A USB keyboard of the Bluetooth id loses what it had and gets nothing back.
    auto usb = bluetooth_rx(std::nullopt, std::nullopt);
    usb.transport = "usb";
    // Old marks are set first, so the test sees whether the binder clears them and not just
    // whether it refrains from setting them.
    usb.microphone_verified = usb.microphone_support = true;
    usb.microphone_uuid = "old";
    std::vector<KeyboardHidCandidate> only{usb};
    // A lone endpoint and a lone candidate without an address is the very setup in which the guess
    // applies, so only the transport can keep this one unbound.
    bind_ble_endpoint_to_hid_candidate(only, std::vector<VerifiedBleEndpoint>{first});
    EXPECT_FALSE(only[0].microphone_verified);
    EXPECT_FALSE(only[0].microphone_uuid);
}

TEST(KeyboardClassification, SharedRules) {
    std::vector<platform::HidDeviceInfo> devices(3);
    devices[0].bus_type = platform::HidBusType::usb;
    devices[0].vendor_id = 0x1D50;
    devices[0].product_id = 0x615E;
    // Same ids as the USB record but on Bluetooth, so the single id pair expected below shows that
    // this record adds no second one.
    devices[1] = devices[0];
    devices[1].bus_type = platform::HidBusType::bluetooth;
    devices[2].bus_type = platform::HidBusType::spi;
    auto summaries = hid_device_summaries(devices);
    EXPECT_EQ(summaries[1].transport, "bluetooth");
    EXPECT_EQ(summaries[2].transport, "spi");
    EXPECT_EQ(zmk_usb_id_pairs(summaries).size(), 1u);
    const std::vector<std::string> ports{"/dev/ttyACM0", "/dev/cu.usbmodem1", "/dev/cu.x"};
    // Once a /dev/cu. port is present the others are dropped, and those kept stay in their order.
    EXPECT_EQ(prefer_dev_cu_ports(ports), (std::vector<std::string>{"/dev/cu.usbmodem1", "/dev/cu.x"}));

    auto command = SimulatedHidBackend::simulated_usb_keyboard();
    EXPECT_TRUE(rx83154_command_interface(command));
    command.bus_type = platform::HidBusType::i2c;
    EXPECT_FALSE(rx83154_command_interface(command));
    // The bus has to go back to USB first, or the i2c refusal would hide what the usage page and
    // usage decide.
    command.bus_type = platform::HidBusType::usb;
    command.usage_page = 0xFF55;
    command.usage = 0x0202;
    // On this page usage 0x0202 selects interface 2, while 0x0201 is refused although nothing else
    // differs.
    EXPECT_EQ(rx83154_command_interface(command)->interface_number, 2);
    command.usage = 0x0201;
    EXPECT_FALSE(rx83154_command_interface(command));

    std::vector<KeyboardHidCandidate> listed{bluetooth_rx("x", std::nullopt), bluetooth_rx(std::nullopt, std::nullopt)};
    listed[1].physical_device_id = "y";
    listed[1].transport = "usb";
    // The USB entry has a container too, yet yields no pair.
    EXPECT_EQ(bluetooth_container_pairs(listed), (std::vector<std::pair<std::string, std::size_t>>{{"x", 0}}));
    EXPECT_TRUE(is_rx83154_bluetooth_candidate(listed[0]));
    EXPECT_TRUE(initialize_windows_runtime_mta());
    EXPECT_TRUE(initialize_windows_runtime_mta()) << "a second start on one thread succeeds too";
    EXPECT_FALSE(is_rx83154_bluetooth_candidate(listed[1]));
}

}  // namespace
}  // namespace orvane::keyboard
