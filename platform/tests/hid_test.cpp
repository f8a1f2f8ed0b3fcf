/*
 * Checks how HID nodes and serial ports are identified, what the shipped udev rule grants, and how
 * reports travel to and from a simulated keyboard. The identification tests build a small sysfs
 * tree in a temporary directory, while the udev tests read the real rules file from the source
 * tree. In the simulator tests the order of the reports matters, because each request must have
 * its answers read before the next comparison. One test enumerates the real machine and so accepts
 * whatever it finds.
 */
#include "platform/hid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/serial_port.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, as ofstream would not. The stream is a temporary, closed
// at the end of its statement, so the file is complete when this returns.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(HidBluetoothAddress, NormalisedFromTheParentHidUevent) {
    fakes::TempDir sysfs;
    write_text(sysfs.path() / "class/hidraw/hidraw4/device/uevent",
               "DRIVER=hid-generic\nHID_ID=0005:000028E9:00003000\nHID_UNIQ=AA:bb:CC:dd:EE:01\n");
    write_text(sysfs.path() / "class/hidraw/hidraw5/device/uevent", "HID_ID=0003:000028E9:00003297\nHID_UNIQ=\n");
    EXPECT_EQ(hidraw_bluetooth_address("/dev/hidraw4", sysfs.path()), "aabbccddee01");
    EXPECT_EQ(hidraw_bluetooth_address("/dev/hidraw5", sysfs.path()), std::nullopt) << "a USB device has none";
    // Three more ways to get no address: a node that is not in the tree, a name whose end is no
    // number, and a node of another kind.
    EXPECT_EQ(hidraw_bluetooth_address("/dev/hidraw9", sysfs.path()), std::nullopt);
    EXPECT_EQ(hidraw_bluetooth_address("/dev/hidraw..", sysfs.path()), std::nullopt);
    EXPECT_EQ(hidraw_bluetooth_address("/dev/ttyACM0", sysfs.path()), std::nullopt);

    struct Case {
        const char* text;
        std::optional<std::string> normalised;
    };
    // Colons, dashes or no separators are all accepted, but twelve hex digits must remain: five
    // octets leave ten, and G is not a hex digit.
    for (const auto& c : {Case{"AA:BB:CC:DD:EE:FF", "aabbccddeeff"}, Case{"aabbccddeeff", "aabbccddeeff"},
                          Case{"aa-bb-cc-dd-ee-ff", "aabbccddeeff"}, Case{"AA:BB:CC:DD:EE", std::nullopt},
                          Case{"AA:BB:CC:DD:EE:FG", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(normalize_bluetooth_address(c.text), c.normalised) << c.text;
    }
}

TEST(SerialPorts, UsbParentsGiveTheirIdsOtherPortsNone) {
    fakes::TempDir sysfs;
    // The ids lie in the USB device's directory 1-2, while the port hangs below its interface
    // 1-2:1.0, so the lookup has to climb from the port's device link to a parent.
    const auto usb = sysfs.path() / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // Sysfs values end in a newline, which must not show up in the results. The ids are hex
    // without a prefix, 1d50 being 0x1D50.
    write_text(usb / "idVendor", "1d50\n");
    write_text(usb / "idProduct", "615e\n");
    write_text(usb / "serial", "E1A2B3\n");
    write_text(usb / "manufacturer", "ZMK Project\n");
    write_text(usb / "product", "Corne\n");
    const auto acm = usb / "1-2:1.0/tty/ttyACM0";
    fs::create_directories(acm);
    const auto serial8250 = sysfs.path() / "devices/platform/serial8250/tty/ttyS0";
    fs::create_directories(serial8250);
    fs::create_directories(sysfs.path() / "class/tty");
    fs::create_directory_symlink(acm, sysfs.path() / "class/tty/ttyACM0");
    fs::create_directory_symlink(serial8250, sysfs.path() / "class/tty/ttyS0");
    fs::create_directory_symlink(usb / "1-2:1.0", acm / "device");
    // This port has a device link, but nothing above it carries USB ids: it is listed, with those
    // fields empty.
    fs::create_directory_symlink(sysfs.path() / "devices/platform/serial8250", serial8250 / "device");
    // tty0 gets no device link and is expected to be left out, so three entries in class/tty make
    // two ports.
    fs::create_directories(sysfs.path() / "devices/virtual/tty/tty0");
    fs::create_directory_symlink(sysfs.path() / "devices/virtual/tty/tty0", sysfs.path() / "class/tty/tty0");

    auto ports = list_serial_ports(sysfs.path(), "/dev");
    ASSERT_TRUE(ports) << ports.error().message();
    ASSERT_EQ(ports->size(), 2u);
    // Read by position, so the test also relies on the order of the list, ttyACM0 before ttyS0.
    const auto& acm0 = (*ports)[0];
    EXPECT_EQ(acm0.port_name, "/dev/ttyACM0");
    EXPECT_EQ(acm0.vendor_id, 0x1D50);
    EXPECT_EQ(acm0.product_id, 0x615E);
    EXPECT_EQ(acm0.serial_number, "E1A2B3");
    EXPECT_EQ(acm0.manufacturer, "ZMK Project");
    EXPECT_EQ(acm0.product, "Corne");
    const auto& s0 = (*ports)[1];
    EXPECT_EQ(s0.port_name, "/dev/ttyS0");
    EXPECT_FALSE(s0.vendor_id);
    EXPECT_FALSE(s0.serial_number);
}

TEST(HidAccess, HintNamesTheUdevRuleThatShips) {
    const auto hint = device_access_hint("/dev/hidraw3");
    EXPECT_NE(hint.find("/dev/hidraw3"), std::string::npos);
    EXPECT_NE(hint.find("70-orvane-keyboard.rules"), std::string::npos);
    // The hint is compared with a literal file name and the file is opened through the constant,
    // so renaming only one of them fails here.
    const fs::path rules = fs::path(ORVANE_SOURCE_DIR) / "platform/linux/udev" / std::string(keyboard_udev_rule);
    std::ifstream in(rules);
    // A file that cannot be opened gives an empty text, and then the needles below are not found.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const char* needle : {"28e9", "1d50", "615e", "2717", "32b8", "uaccess"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

// One rule line of a udev rules file: its matches ("KEY==value") and its assignments.
struct UdevRule {
    // A set, so the order within the rule does not matter, and sorted, as std::ranges::includes
    // needs it below.
    std::set<std::string> matches;
    std::vector<std::string> assignments;
};

// Takes each line that is neither blank nor a comment as one whole rule, so a rule must not be
// spread over several lines.
std::vector<UdevRule> udev_rules_in(const std::string& text) {
    std::vector<UdevRule> rules;
    std::istringstream lines(text);
    // Captures key, operator and quoted value. ATTRS{idVendor}=="1d50" is later joined, without
    // the quotes, to ATTRS{idVendor}==1d50.
    const std::regex pair(R"re(([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*"([^"]*)")re");
    for (std::string line; std::getline(lines, line);) {
        // The blank test has to come first: on a blank line the position is npos, and indexing
        // with it would read out of bounds.
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        UdevRule rule;
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
            const std::string entry = (*it)[1].str() + (*it)[2].str() + (*it)[3].str();
            // Only == counts as a match. A != lands among the assignments, where the exact checks
            // of the test below reject it instead of letting it pass unseen.
            if ((*it)[2] == "==") {
                rule.matches.insert(entry);
            } else {
                rule.assignments.push_back(entry);
            }
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Every rule that gives the seat a node names one the program opens, by its ids and its USB
// interface number; a typing interface is never among them. The rest only import the interface
// number and give nothing.
TEST(HidAccess, TheUdevRuleGivesOnlyTheInterfacesTheProgramOpens) {
    const fs::path file = fs::path(ORVANE_SOURCE_DIR) / "platform/linux/udev" / std::string(keyboard_udev_rule);
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::set<std::string> rx83154_usb = {"SUBSYSTEM==hidraw", "ENV{ID_VENDOR_ID}==28e9",
                                               "ENV{ID_MODEL_ID}==3297"};
    // Takes the base by value, so each call adds its interface number to a copy and the shared ids
    // stay as they are.
    auto with = [](std::set<std::string> base, const char* extra) {
        base.insert(extra);
        return base;
    };
    const std::vector<std::pair<std::string, std::set<std::string>>> opened = {
        {"the RX83154's vendor command interface", with(rx83154_usb, "ENV{ID_USB_INTERFACE_NUM}==02")},
        {"the RX83154's firmware-update interface and its bootloader",
         with(rx83154_usb, "ENV{ID_USB_INTERFACE_NUM}==01")},
        {"the ZMK Studio serial port", {"SUBSYSTEM==tty", "ATTRS{idVendor}==1d50", "ATTRS{idProduct}==615e"}},
        {"the TV remote by its USB ids", {"KERNEL==hidraw*", "ATTRS{idVendor}==2717", "ATTRS{idProduct}==32b8"}},
        {"the TV remote by its HID device", {"KERNEL==hidraw*", "KERNELS==*:2717:32B8.*"}},
    };
    std::set<std::string> granted;
    const auto rules = udev_rules_in(text);
    ASSERT_FALSE(rules.empty());
    for (const auto& rule : rules) {
        const bool grants = std::ranges::find(rule.assignments, "TAG+=uaccess") != rule.assignments.end();
        std::string joined;
        for (const auto& m : rule.matches) joined += m + " ";
        if (!grants) {
            EXPECT_EQ(rule.assignments, (std::vector<std::string>{"IMPORT{builtin}=usb_id"})) << joined;
            continue;
        }
        EXPECT_EQ(rule.assignments.size(), 1u) << joined;
        // Finds the target whose matches are all in the rule; the comparison after it then rejects
        // any extra ones. A rule with the RX83154's ids but no interface number contains no
        // target's full set, so it ends in the failure below.
        const auto named = std::ranges::find_if(
            opened, [&](const auto& target) { return std::ranges::includes(rule.matches, target.second); });
        ASSERT_NE(named, opened.end()) << "a rule gives what the program does not open: " << joined;
        // Exactly that node: nothing left out that would widen it.
        EXPECT_EQ(rule.matches, named->second) << joined;
        granted.insert(named->first);
    }
    // Names are collected in a set, so two rules for one target count once, and the sizes agree
    // only if each target has a rule.
    EXPECT_EQ(granted.size(), opened.size());
}

TEST(HidapiBackend, EnumeratesWhatThisMachineHasWithoutError) {
    auto hid = make_hidapi_backend();
    auto devices = hid->enumerate();
    ASSERT_TRUE(devices) << devices.error().message();
    // These machines have no HID devices; whatever is listed must at least carry a path.
    for (const auto& d : *devices) EXPECT_FALSE(d.path.empty());
    auto missing = hid->open_path("/dev/hidraw-that-does-not-exist");
    EXPECT_FALSE(missing);
}

TEST(SeqpacketHid, OneReportPerPacketBothWays) {
    testing_support::Rx83154Simulator simulator;
    auto device = simulator.connect();
    ASSERT_TRUE(device);
    // The bytes not listed are zero, which fills the report to its 64 bytes.
    std::array<std::uint8_t, 64> battery{0x06, 0x1F, 0x00, 0x00, 0x02, 0x86, 0x31, 0x00};
    ASSERT_EQ(device->write(battery), 64u);
    std::array<std::uint8_t, 64> answer{};
    auto n = device->read(answer, std::chrono::milliseconds(2000));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 64u);
    EXPECT_EQ(answer[1], 0x1F);
    EXPECT_EQ(answer[7], 0x55);
    EXPECT_EQ(answer[4], 2);
    // A wait of zero only looks: no report is a successful read of 0 bytes and not an error.
    EXPECT_EQ(*device->read(answer, std::chrono::milliseconds(0)), 0u) << "nothing more is waiting";
    // A request with a wrong CRC is refused by the keyboard.
    battery[5] = 0;
    ASSERT_TRUE(device->write(battery));
    ASSERT_TRUE(device->read(answer, std::chrono::milliseconds(2000)));
    // A refused request is still answered. Byte 7 tells the two apart: 0x55 for the accepted
    // request above, 0x0F here.
    EXPECT_EQ(answer[7], 0x0F);
    EXPECT_EQ(simulator.bad_crc_count(), 1u);
}

// The simulated keyboard's firmware-update side, byte by byte as the protocol's tables give it:
// the application answers the handshake and the version query and reboots into its bootloader,
// whose node replaces the application's; the bootloader takes a 300-byte image in 62-byte data
// reports and acknowledges its one whole block, then reports the image's CRC-32.
TEST(SimulatedKeyboardFirmware, AnswersItsApplicationAndBootloaderReports) {
    using Simulator = testing_support::Rx83154Simulator;
    Simulator simulator;
    simulator.set_firmware_version({1, 2, 0x0304, 0x05060708});
    // With no delay the bootloader's node is there as soon as the reboot is answered, so the
    // checks after it need not wait.
    simulator.set_bootloader_delay(std::chrono::milliseconds(0));
    auto device = simulator.connect();
    ASSERT_TRUE(device);
    // Pads each request with zeros to a full report. The ASSERT leaves only this lambda, so the
    // test itself goes on after a failed write.
    const auto send = [&](std::vector<std::uint8_t> bytes) {
        bytes.resize(64, 0);
        ASSERT_EQ(device->write(bytes), 64u);
    };
    // Returns just the bytes received, so the comparisons below check the length of an answer too.
    // A time-out or an error gives an empty vector.
    const auto next = [&](std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        std::array<std::uint8_t, 64> buffer{};
        auto n = device->read(buffer, wait);
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n.value_or(0)));
    };
    // Asks the simulator anew each time, because the reboot changes the list.
    const auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& node : simulator.hid_nodes()) out.push_back(node.path);
        return out;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{"/dev/hidraw-sim0", "/dev/hidraw-sim-dfu"}));
    send({0x0A, 0x55});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x55}));
    send({0x0A, 0x00, 0x01});
    // Numbers go low byte first: 0x0304 comes as 04 03 and 0x05060708 as 08 07 06 05.
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x00, 0x01, 1, 2, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05}));
    send({0x0A, 0x04, 0x02});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x04, 0x02}));
    EXPECT_EQ(simulator.dfu_mode(), Simulator::DfuMode::bootloader);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/dev/hidraw-sim-boot"}));

    // The version check's payload: load address, 2.0.1+7, 300 bytes, the CRC-32 of the image.
    std::vector<std::uint8_t> image(300);
    // The cast wraps at 256, so the image is 0 to 255 and then 0 to 43. Its length, 300 or 0x012C,
    // is announced below as 2C 01 00 00.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    send({0x0A, 0x20, 0x00});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x20, 0x00}));
    // CRC-32/ISO-HDLC of those bytes: zlib.crc32(bytes(range(256)) + bytes(range(44))) is 0x3abcfcee.
    send({0x0A, 0x01, 0x00, 0x00, 0x03, 0x00, 2, 0, 1, 0, 7, 0, 0, 0, 0x2C, 0x01, 0, 0, 0xEE, 0xFC, 0xBC, 0x3A});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x01, 0x00}));
    send({0x0A, 0x02});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x02}));
    // This command is answered twice, first by an echo and then by a result. Both have to be read,
    // or the leftover would be taken for the answer to a later request.
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x02, 0x00}));
    // A report has 64 bytes, two of them the header, which leaves 62. The image takes four full
    // reports (248 bytes) and a fifth with 52, for which min keeps the end inside the image.
    for (std::size_t sent = 0; sent < image.size(); sent += 62) {
        std::vector<std::uint8_t> report{0x0A, 0x10};
        report.insert(report.end(), image.begin() + static_cast<long>(sent),
                      image.begin() + static_cast<long>(std::min<std::size_t>(sent + 62, image.size())));
        send(report);
    }
    // The fifth report completes block 0; the 44 bytes after it are not acknowledged apart.
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x10, 0x00, 0x00}));
    send({0x0A, 0x03});
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x03}));
    // The CRC also comes low byte first, EE FC BC 3A being 0x3ABCFCEE.
    EXPECT_EQ(next(), (std::vector<std::uint8_t>{0x0A, 0x03, 0x00, 0xEE, 0xFC, 0xBC, 0x3A}));
    // The last report was padded with ten zeros. Equality shows that they were not taken as part
    // of the image.
    EXPECT_EQ(simulator.received_image(), image);
    send({0x0A, 0x04, 0x00});
    // Silence is the expected result and the wait always runs to its end, so it is kept short.
    EXPECT_TRUE(next(std::chrono::milliseconds(100)).empty()) << "a reset is not answered";
    // These are the numbers sent in the version check: 2, 0, then 01 00 and 07 00 00 00, low byte
    // first.
    EXPECT_EQ(simulator.firmware_version(), (Simulator::FirmwareVersion{2, 0, 1, 7}));
}

}  // namespace
}  // namespace orvane::platform
