/*
 * Checks the ZMK driver in two settings. The first tests give it canned HID and serial listings
 * and an opener that refuses, so the error text and the list of opened names show which port was
 * picked and why. The fixture tests send real bytes through a pty pair to a simulated keyboard,
 * whose request log and working and saved keymaps are then compared with what the driver was asked
 * to do. Writes land in the working keymap, and a separate save request carries them to the saved
 * one.
 */
#include "orvane_keyboard/zmk_driver.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/fakes.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::FakeSerialPorts;
using platform::fakes::usb_serial_port;
using testing_support::ZmkKeyboardSimulator;
using SimBinding = ZmkKeyboardSimulator::Binding;

// The HID listing a test gives.
class ZmkListedHid final : public platform::HidBackend {
public:
    // Takes a Result so that a table row can hand over either a list of devices or a failed
    // listing.
    explicit ZmkListedHid(Result<std::vector<platform::HidDeviceInfo>> listing) : listing_(std::move(listing)) {}
    Result<std::vector<platform::HidDeviceInfo>> enumerate() override { return listing_; }
    // The driver is expected to reach the keyboard through its serial port, so an attempt to open
    // a HID path comes back as an error carrying the path.
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
        return fail("no HID device is opened here: " + path);
    }
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    Result<std::vector<platform::HidDeviceInfo>> listing_;
};

// Builds one HID collection. The serial number and the product strings are fixed, so entries
// differ just in what the arguments change, and several entries with one path look like one device
// with several usages.
platform::HidDeviceInfo zmk_collection(std::string path, platform::HidBusType bus, std::uint16_t page,
                                       std::uint16_t usage, std::uint16_t product_id = zmk_product_id) {
    platform::HidDeviceInfo d;
    d.path = std::move(path);
    d.vendor_id = zmk_vendor_id;
    d.product_id = product_id;
    d.serial_number = "E1A2B3";
    d.manufacturer = "ZMK Project";
    d.product = "Corne";
    d.usage_page = page;
    d.usage = usage;
    d.bus_type = bus;
    return d;
}

// Fails each open with "not here". The fake still records the requested name, so a test learns the
// chosen port from opened() and finds this text at the end of the driver's error.
FakeSerialPorts::Opener zmk_refusing_opener() {
    return [](const std::string&) -> std::expected<std::unique_ptr<platform::SerialPort>, platform::SerialOpenError> {
        return std::unexpected(platform::SerialOpenError{platform::SerialOpenErrorKind::no_device, "not here"});
    };
}

TEST(ZmkDriverScan, CollectionsOfOneKeyboardGroupIntoOneCandidate) {
    using platform::HidBusType;
    // Three entries share one path, one of them twice with the same usage, and become a single USB
    // candidate. The Bluetooth entry makes a second one. The last has product id 0x1234 and is
    // dropped, so five entries give two candidates.
    ZmkListedHid hid(std::vector<platform::HidDeviceInfo>{
        zmk_collection("/dev/hidraw2", HidBusType::usb, 0x000C, 0x0001),
        zmk_collection("/dev/hidraw2", HidBusType::usb, 0x0001, 0x0006),
        zmk_collection("/dev/hidraw2", HidBusType::usb, 0x0001, 0x0006),
        zmk_collection("/dev/hidraw7", HidBusType::bluetooth, 0x0001, 0x0006),
        zmk_collection("/dev/hidraw9", HidBusType::usb, 0x0001, 0x0006, 0x1234),
    });
    FakeSerialPorts serial(std::vector<platform::SerialPortInfo>{}, zmk_refusing_opener());
    ZmkDriver driver(hid, serial);
    auto found = driver.scan();
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 2u);
    // The Bluetooth candidate comes first although its entry stands after the USB ones, so the
    // result does not follow the order of the listing.
    const auto& bluetooth = (*found)[0];
    const auto& usb = (*found)[1];
    EXPECT_EQ(bluetooth.transport, "bluetooth");
    EXPECT_EQ(usb.transport, "usb");
    // The usages come out ascending and without repeats, as lower-case hex of four digits each:
    // 000c:0001 was listed first but stands second, and the doubled 0001:0006 appears once.
    EXPECT_EQ(usb.usages, (std::vector<std::string>{"0001:0006", "000c:0001"}));
    // The target names the USB ids and not the hidraw path, which is given separately as the
    // runtime handle.
    EXPECT_EQ(usb.configurable_target, "--protocol zmk --usb 1d50:615e");
    EXPECT_EQ(usb.runtime_handle, "/dev/hidraw2");
    EXPECT_EQ(usb.serial, "E1A2B3");
    EXPECT_EQ(usb.product, "Corne");
    EXPECT_EQ(usb.manufacturer, "ZMK Project");
    EXPECT_EQ(usb.protocol, OrvaneKeyboardProtocolId::zmk);
    EXPECT_EQ(usb.capabilities, zmk_capabilities);
    EXPECT_FALSE(usb.microphone_support);
    EXPECT_FALSE(usb.display_name);
    EXPECT_EQ(serial.opened().size(), 0u) << "a scan opens no port";

    // An empty listing is a successful scan with no candidates, not an error.
    ZmkListedHid none(std::vector<platform::HidDeviceInfo>{});
    ZmkDriver empty(none, serial);
    auto nothing = empty.scan();
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(ZmkDriverTarget, TheAutomaticTargetAndTheOtherForms) {
    using platform::HidBusType;
    // One keyboard seen as two collections at two paths. The rows below expect the automatic
    // target to take it as one keyboard, not as an ambiguous choice.
    const auto usb_keyboard =
        std::vector<platform::HidDeviceInfo>{zmk_collection("/dev/hidraw2", HidBusType::usb, 0x0001, 0x0006),
                                             zmk_collection("/dev/hidraw3", HidBusType::usb, 0x000C, 0x0001)};
    const auto bluetooth_only =
        std::vector<platform::HidDeviceInfo>{zmk_collection("/dev/hidraw7", HidBusType::bluetooth, 0x0001, 0x0006)};
    auto acm = [](const char* name) { return usb_serial_port(name, zmk_vendor_id, zmk_product_id); };
    // Both listings are Results so that either can fail. The opened names are compared exactly: an
    // empty list says the call ended before it tried a port.
    struct Case {
        const char* what;
        Result<std::vector<platform::HidDeviceInfo>> hid;
        Result<std::vector<platform::SerialPortInfo>> ports;
        KeyboardHardwareTarget target;
        std::string error;
        std::vector<std::string> opened;
    };
    // The rows fix how a port is chosen. With one port, ttyACM1 shares the vendor id but has
    // product id 1, so ttyACM0 is the single match. With two matches the automatic target refuses
    // and lists both, while explicit USB ids take the first listed. A /dev/cu. name wins over its
    // /dev/tty. twin even when listed second. A Bluetooth keyboard does not count for the
    // automatic target, even with a matching port present.
    const Case cases[] = {
        {"no ZMK keyboard",
         std::vector<platform::HidDeviceInfo>{},
         std::vector<platform::SerialPortInfo>{},
         AutomaticTarget{},
         "no Orvane USB HID candidate found; run scan and serial-list",
         {}},
        {"a keyboard over Bluetooth only",
         bluetooth_only,
         std::vector{acm("/dev/ttyACM0")},
         AutomaticTarget{},
         "no Orvane USB HID candidate found; run scan and serial-list",
         {}},
        {"one port",
         usb_keyboard,
         std::vector{acm("/dev/ttyACM0"), usb_serial_port("/dev/ttyACM1", 0x1D50, 1)},
         AutomaticTarget{},
         "open ZMK Studio serial port /dev/ttyACM0: not here",
         {"/dev/ttyACM0"}},
        {"two ports",
         usb_keyboard,
         std::vector{acm("/dev/ttyACM0"), acm("/dev/ttyACM1")},
         AutomaticTarget{},
         "multiple serial ports match 1d50:615e: /dev/ttyACM0, /dev/ttyACM1. Pass --port <path>.",
         {}},
        {"a /dev/cu. name is preferred",
         usb_keyboard,
         std::vector{acm("/dev/tty.usbmodem1"), acm("/dev/cu.usbmodem1")},
         AutomaticTarget{},
         "open ZMK Studio serial port /dev/cu.usbmodem1: not here",
         {"/dev/cu.usbmodem1"}},
        {"no port falls back to the USB ids",
         usb_keyboard,
         std::vector<platform::SerialPortInfo>{},
         AutomaticTarget{},
         "No ZMK Studio USB CDC serial port found for 1d50:615e",
         {}},
        {"the serial listing fails",
         usb_keyboard,
         fail("list serial ports: Permission denied"),
         AutomaticTarget{},
         "list serial ports: Permission denied",
         {}},
        {"the HID listing fails",
         fail("open HID API: no hidraw"),
         std::vector<platform::SerialPortInfo>{},
         AutomaticTarget{},
         "open HID API: no hidraw",
         {}},
        {"a HID path",
         usb_keyboard,
         std::vector<platform::SerialPortInfo>{},
         HidPathTarget{"/dev/hidraw2"},
         "ZMK target does not support HID --path",
         {}},
        {"a port",
         std::vector<platform::HidDeviceInfo>{},
         std::vector<platform::SerialPortInfo>{},
         SerialPortTarget{"/dev/ttyACM5"},
         "open ZMK Studio serial port /dev/ttyACM5: not here",
         {"/dev/ttyACM5"}},
        {"USB ids",
         std::vector<platform::HidDeviceInfo>{},
         std::vector{acm("/dev/ttyACM0"), acm("/dev/ttyACM1")},
         UsbIdTarget{zmk_vendor_id, zmk_product_id},
         "open ZMK Studio serial port /dev/ttyACM0: not here",
         {"/dev/ttyACM0"}},
    };
    // The fakes are built anew for each row, so opened() holds the names from that row alone. The
    // refusing opener makes even a well-chosen port end in an error, hence the ASSERT_FALSE for
    // all rows.
    for (const auto& c : cases) {
        ZmkListedHid hid(c.hid);
        FakeSerialPorts serial(c.ports, zmk_refusing_opener());
        ZmkDriver driver(hid, serial);
        auto info = driver.info(c.target);
        ASSERT_FALSE(info) << c.what;
        EXPECT_EQ(info.error().message(), c.error) << c.what;
        EXPECT_EQ(serial.opened(), c.opened) << c.what;
    }
}

// The driver against the simulated keyboard over a socat pty pair, listed as the one USB ZMK
// keyboard with its one serial port.
struct ZmkDriverOverPty : ::testing::Test {
    // The order matters: the pty pair must exist before the keyboard can serve its far end, and
    // the near end's name is needed for the port listing. A failed ASSERT here ends SetUp, and
    // googletest then skips the test body.
    void SetUp() override {
        auto started = testing_support::SocatPtyPair::start(dir.path());
        ASSERT_TRUE(started) << started.error().message();
        pair = std::move(*started);
        ASSERT_TRUE(keyboard.serve(pair->keyboard_end()));
        // The listing is fake but the open is real: the pty's name is given the ZMK ids, so the
        // driver picks it as it would a keyboard, and the opener passes the name on to the Linux
        // serial ports.
        serial.emplace(std::vector{usb_serial_port(pair->host_end(), zmk_vendor_id, zmk_product_id)},
                       [this](const std::string& name) {
                           platform::SerialPortSettings settings;
                           settings.baud_rate = zmk_studio_baud_rate;
                           return system->open(name, settings);
                       });
        driver.emplace(hid, *serial);
    }
    // Picks the logged requests of one kind. The numbers are the protobuf field numbers of the
    // request: 4 is behaviours, with 1 for the list and 2 for the details, and 5 is the keymap,
    // with 4 for the save.
    std::vector<ZmkKeyboardSimulator::Request> requests_of(std::uint32_t subsystem, std::uint32_t member) const {
        std::vector<ZmkKeyboardSimulator::Request> out;
        for (const auto& r : keyboard.requests())
            if (r.subsystem == subsystem && r.member == member) out.push_back(r);
        return out;
    }

    // Members are destroyed in reverse order, so the driver goes first, then the ports, and the
    // keyboard, the pty pair and its directory last. Keep the driver below whatever it was built
    // from.
    platform::fakes::TempDir dir;
    std::unique_ptr<testing_support::SocatPtyPair> pair;
    ZmkKeyboardSimulator keyboard;
    std::unique_ptr<platform::SerialPorts> system = platform::make_linux_serial_ports();
    ZmkListedHid hid{std::vector<platform::HidDeviceInfo>{
        zmk_collection("/dev/hidraw2", platform::HidBusType::usb, 0x0001, 0x0006)}};
    // These two are optional because they can be built only in SetUp, once the pty's name is
    // known.
    std::optional<FakeSerialPorts> serial;
    std::optional<ZmkDriver> driver;
};

TEST_F(ZmkDriverOverPty, InfoGivesTheNameAndTheSerialInHex) {
    auto info = driver->info(AutomaticTarget{});
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "Corne");
    // The keyboard sends the bytes E1 A2 B3, which are printed as lower-case hex. The HID listing
    // has the same serial in capitals, so this value cannot be a plain copy from there.
    EXPECT_EQ(info->serial_number, "e1a2b3");
    EXPECT_EQ(info->protocol, OrvaneKeyboardProtocolId::zmk);
    EXPECT_FALSE(info->rx83154);
}

TEST_F(ZmkDriverOverPty, TheKeymapReadsWithReadableNamesAskingEachBehaviourOnce) {
    // With the details of behaviour 2 held back, the read must still succeed and fall back to a
    // raw label for that binding. A write in the same state fails, as a later test shows.
    keyboard.withhold_details_of(2);
    auto keymap = driver->keymap_read(AutomaticTarget{});
    ASSERT_TRUE(keymap) << keymap.error().message();
    EXPECT_EQ(keymap->protocol, OrvaneKeyboardProtocolId::zmk);
    ASSERT_EQ(keymap->layers.size(), 2u);
    std::vector<std::string> labels;
    // The labels of both layers go into one list, three from each. The third shows the fallback:
    // the behaviour id, then both parameters as eight hex digits.
    for (const auto& layer : keymap->layers)
        for (const auto& b : layer.bindings) labels.push_back(b.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"&kp A", "&kp B", "behavior:2 0x00000001 0x00000000", "&trans", "&none",
                                                "&kp C"}));
    const auto& lower = keymap->layers[1];
    EXPECT_EQ(lower.name, "Lower");
    EXPECT_EQ(lower.layer_id, 1u);
    EXPECT_EQ(lower.index, 1u);
    EXPECT_EQ(lower.bindings[2].key_index, 2u);
    EXPECT_EQ(lower.bindings[2].key, (std::optional<KeymapKey>{KeymapKeyName{"C"}}));
    // The raw binding is kept beside the readable key: behaviour 1 with 0x070006, two above the
    // 0x070004 that stands for A.
    EXPECT_EQ(lower.bindings[2].raw, (DeviceKeyBinding{ZmkKeyBinding{1, 0x070006, 0}}));
    // Behaviour 1 is used by three of the six bindings but is asked for once, and the withheld
    // behaviour 2 is not asked again after its refusal.
    std::vector<std::uint32_t> asked;
    for (const auto& r : requests_of(4, 2)) asked.push_back(r.behavior_id);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2, 3, 4})) << "one request per distinct behaviour, ascending";
}

TEST_F(ZmkDriverOverPty, WritesWithAndWithoutTheSave) {
    ASSERT_TRUE(driver->keymap_write_binding(AutomaticTarget{}, KeymapLayerIndex{1}, 1,
                                             KeymapChord{{"LeftControl", "X"}}, false));
    // A chord becomes one key press parameter: the modifier sits in the top byte, 0x01 for
    // LeftControl, above 0x07001B for X, which makes 0x0107001B.
    const SimBinding ctrl_x{1, 0x01000000 + 0x07001B, 0};
    EXPECT_EQ(keyboard.working_keymap()[1].bindings[1], ctrl_x);
    EXPECT_EQ(keyboard.saved_keymap()[1].bindings[1], (SimBinding{3, 0, 0})) << "not saved";
    // With the save flag off, no save request is sent.
    EXPECT_TRUE(requests_of(5, 4).empty());

    // The positions may have gaps: key 1 is left out and stays as it was. A disabled key is
    // written as the none behaviour, id 3 here, with both parameters zero.
    const std::vector<KeymapWriteBinding> two{{0, KeymapDisabled{}}, {2, KeymapKeyName{"B"}}};
    ASSERT_TRUE(driver->keymap_write(AutomaticTarget{}, KeymapLayerId{0}, two, true));
    const auto saved = keyboard.saved_keymap();
    EXPECT_EQ(saved[0].bindings[0], (SimBinding{3, 0, 0}));
    EXPECT_EQ(saved[0].bindings[2], (SimBinding{1, 0x070005, 0}));
    EXPECT_EQ(saved[1].bindings[1], ctrl_x) << "the save keeps what was written before it";
    // The count covers the whole test: none for the first write and one for the two keys of the
    // second, so a save is sent per call and not per key.
    EXPECT_EQ(requests_of(5, 4).size(), 1u);
}

TEST_F(ZmkDriverOverPty, AWriteFailingAtTheThirdKeyLeavesTwoUnsaved) {
    // The third binding request is answered with error code 1, the code that the message below
    // repeats.
    keyboard.refuse_binding_at(3, 1);
    const std::vector<KeymapWriteBinding> three{
        {0, KeymapKeyName{"X"}}, {1, KeymapKeyName{"Y"}}, {2, KeymapKeyName{"Z"}}};
    auto written = driver->keymap_write(AutomaticTarget{}, KeymapLayerIndex{0}, three, true);
    ASSERT_FALSE(written);
    // The tail tells the caller that the keyboard is left half changed. A write that fails at its
    // first key has no such tail, as the refusal table in the next test shows.
    EXPECT_EQ(written.error().message(),
              "set layer binding failed: 1 (2 of 3 key(s) were written before this and stay unsaved on the keyboard)");
    const auto working = keyboard.working_keymap();
    EXPECT_EQ(working[0].bindings[0], (SimBinding{1, 0x07001B, 0}));
    EXPECT_EQ(working[0].bindings[1], (SimBinding{1, 0x07001C, 0}));
    // The refused key keeps its old binding, the momentary layer with parameter 1. Nothing rolls
    // back the two keys before it.
    EXPECT_EQ(working[0].bindings[2], (SimBinding{2, 1, 0}));
    // A newly made simulator gives the starting keymap to compare with, so its content need not be
    // repeated here.
    EXPECT_EQ(keyboard.saved_keymap(), ZmkKeyboardSimulator().saved_keymap());
    EXPECT_TRUE(requests_of(5, 4).empty()) << "no save after a failure";
}

TEST_F(ZmkDriverOverPty, WriteRefusalsAndTheirTexts) {
    // A row changes the keyboard through its arrange function just before the write, then names
    // the layer to write to and the exact error expected.
    struct Case {
        const char* what;
        std::function<void(ZmkKeyboardSimulator&)> arrange;
        KeymapLayerSelector layer;
        std::string error;
    };
    // An index is checked against the layers that were read, so 3 is refused by the driver itself,
    // while an unknown layer id is passed on and refused by the keyboard with code 1. The write
    // also needs the details of each listed behaviour, so it fails on behaviour 2 although the key
    // Q does not use it.
    const Case cases[] = {
        {"a layer index past the layers", [](ZmkKeyboardSimulator&) {}, KeymapLayerIndex{3},
         "layer index out of range: 3"},
        {"a layer id the keyboard does not have", [](ZmkKeyboardSimulator&) {}, KeymapLayerId{9},
         "set layer binding failed: 1"},
        {"a refused save", [](ZmkKeyboardSimulator& k) { k.refuse_save_with(2); }, KeymapLayerIndex{0},
         "save ZMK Studio keymap changes failed: 2"},
        {"no none behaviour",
         [](ZmkKeyboardSimulator& k) {
             // The key press is present, but a plain key still cannot be written without &none:
             // both behaviours are looked up before the write.
             k.set_behaviors({{7, "  Key Press ", ZmkKeyboardSimulator::Param::hid_usage}});
         },
         KeymapLayerIndex{0}, "ZMK behavior &none was not found"},
        {"no key press behaviour",
         [](ZmkKeyboardSimulator& k) {
             k.set_behaviors({{3, "&NONE"}});
         },
         KeymapLayerIndex{0}, "ZMK behavior &kp was not found"},
        {"a behaviour without details", [](ZmkKeyboardSimulator& k) { k.withhold_details_of(2); }, KeymapLayerIndex{0},
         "read ZMK behavior details 2: ZMK Studio meta response: Response { response_type: "
         "Some(SimpleError(RpcNotFound)) }"},
    };
    for (const auto& c : cases) {
        // One keyboard serves all rows, so the keymap, the refused save and the behaviours are put
        // back before each row is arranged. Otherwise a refused save would carry over into the
        // rows after it.
        ZmkKeyboardSimulator fresh;
        keyboard.set_keymap(fresh.saved_keymap());
        keyboard.refuse_save_with(std::nullopt);
        keyboard.set_behaviors({{1, "Key Press", ZmkKeyboardSimulator::Param::hid_usage},
                                {2, "Momentary Layer", ZmkKeyboardSimulator::Param::layer_id},
                                {3, "None"},
                                {4, "Transparent"}});
        c.arrange(keyboard);
        keyboard.clear_requests();
        // The save is asked for in each row so that the refused save can be reached. The other
        // rows fail before that.
        auto written = driver->keymap_write_binding(AutomaticTarget{}, c.layer, 0, KeymapKeyName{"Q"}, true);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().message(), c.error) << c.what;
    }
    // The index is checked before any behaviour is asked.
    keyboard.clear_requests();
    ASSERT_FALSE(driver->keymap_write_binding(AutomaticTarget{}, KeymapLayerIndex{3}, 0, KeymapKeyName{"Q"}, false));
    EXPECT_TRUE(requests_of(4, 1).empty());

    // Display names are trimmed and compared without case.
    keyboard.set_behaviors({{7, "  Key Press ", ZmkKeyboardSimulator::Param::hid_usage}, {8, " None"}});
    ASSERT_TRUE(driver->keymap_write_binding(AutomaticTarget{}, KeymapLayerIndex{0}, 0, KeymapKeyName{"Q"}, false));
    // The behaviour id is the one the keyboard reports for the name, here 7 instead of the usual
    // 1. A fixed id would write the wrong behaviour.
    EXPECT_EQ(keyboard.working_keymap()[0].bindings[0], (SimBinding{7, 0x070014, 0}));
}

TEST_F(ZmkDriverOverPty, AnEmptyWriteOpensNothingEvenWithTheSave) {
    // With no keys the call succeeds before it looks for a port, so the save flag has no effect
    // either: earlier unsaved changes stay unsaved.
    ASSERT_TRUE(driver->keymap_write(AutomaticTarget{}, KeymapLayerIndex{0}, {}, true));
    EXPECT_TRUE(serial->opened().empty());
    EXPECT_TRUE(keyboard.requests().empty());
}

TEST_F(ZmkDriverOverPty, TheDriverTableServesZmkThroughThisDriver) {
    // A second driver over the fixture's listing and port, because the table takes ownership. The
    // fixture's own driver makes no call in this test, so the two do not compete for the port.
    auto owned = std::make_unique<ZmkDriver>(hid, *serial);
    KeyboardDrivers drivers(
        hid, std::move(owned),
        std::make_unique<NotBuiltDriver>(OrvaneKeyboardProtocolId::android_tv, android_tv_capabilities));
    auto pass = drivers.run_discovery_pass();
    ASSERT_EQ(pass.lines.size(), 3u);
    EXPECT_EQ(format_discovery_pass_line(pass.lines[0]), "keyboard discovery zmk: 1 device(s)");
    // Position 0 is ZMK, as the keymap and the text of the refusal below both show.
    auto keymap = drivers.driver_for_protocol(0).keymap_read(AutomaticTarget{});
    ASSERT_TRUE(keymap) << keymap.error().message();
    EXPECT_EQ(keymap->layers[0].bindings[0].label, "&kp A");
    EXPECT_EQ(drivers.driver_for_protocol(0).lighting_read_key(AutomaticTarget{}, 0).error().message(),
              "protocol zmk does not support lighting-read");
}

// Turns a result of whatever type into text. An operation that wrongly succeeds gives "accepted",
// which cannot match the expected refusal, so the comparison fails.
template <class T>
std::string refusal(const Result<T>& result) {
    return result ? std::string("accepted") : result.error().message();
}

TEST(ZmkDriverCapabilities, KeymapAndInputOnlyWithOrWithoutADevice) {
    const std::vector<platform::HidDeviceInfo> none;
    const std::vector<platform::HidDeviceInfo> one = {
        zmk_collection("/dev/hidraw0", platform::HidBusType::usb, 0x0001, 0x0006)};
    // The same checks run with no keyboard and with one, since the capabilities belong to the
    // protocol and must not depend on what is plugged in.
    for (const auto* listing : {&none, &one}) {
        ZmkListedHid hid(*listing);
        FakeSerialPorts serial(std::vector<platform::SerialPortInfo>{}, zmk_refusing_opener());
        ZmkDriver driver(hid, serial);
        const KeyboardCapabilities expected{
            .input_monitoring = true, .keymap = true, .lighting = false, .battery = false};
        EXPECT_EQ(driver.capabilities(), expected);
        // Asked twice, because a first call must not change what the next one answers.
        EXPECT_EQ(driver.capabilities(), expected);
        // The operations the flags leave out are refused by name, whatever is connected.
        struct Row {
            const char* operation;
            // The operations return different Result types, so each is wrapped to give a string
            // and fit one table. The lambdas refer to the driver and target of this pass of the
            // loop, and are called before it ends.
            std::function<std::string()> call;  // the refusal's text
        };
        const AutomaticTarget target;
        const Row rows[] = {
            {"battery-read", [&] { return refusal(driver.battery_read(target)); }},
            {"lighting-set", [&] { return refusal(driver.lighting_set(target, {})); }},
            {"lighting-read-mode", [&] { return refusal(driver.lighting_mode_read(target)); }},
            {"lighting-read", [&] { return refusal(driver.lighting_read_key(target, 0)); }},
            {"lighting-write", [&] { return refusal(driver.lighting_write_key(target, 0, 1, 2, 3)); }},
        };
        for (const Row& row : rows) {
            EXPECT_EQ(row.call(), std::string("protocol zmk does not support ") + row.operation);
        }
    }
}

}  // namespace
}  // namespace orvane::keyboard
