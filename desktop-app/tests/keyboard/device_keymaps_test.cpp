/*
 * Checks reading and writing key bindings on two kinds of simulated keyboard, and what is answered
 * when a keymap cannot be had. The RX83154 tests build the driver table over a simulated HID
 * backend, scan for the device, call a blocking function and then look at the simulator's memory
 * and request log. The ZMK keymap tests take a device record built by hand, and those that need a
 * live keyboard reach a ZMK simulator through a pty pair. The last test compares the capability
 * answers of the device list, the driver and the keymap commands on a USB and a Bluetooth link.
 */
#include "keyboard/device_keymaps.hpp"

#include <gtest/gtest.h>

#include "keyboard/audio_discovery.hpp"
#include "llm/small_services.hpp"
#include "orvane_keyboard/key_actions.hpp"
#include "orvane_keyboard/tv_remote.hpp"
#include "orvane_keyboard/zmk_driver.hpp"
#include "orvane_keyboard/zmk_studio_client.hpp"
#include "platform/serial_port.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"

namespace orvane::voice_keyboard {
namespace {

using keyboard::KeyActionDisabled;
using keyboard::KeyActionKey;
using keyboard::OrvaneKeyBinding;
using keyboard::OrvaneKeymapSource;
using testing_support::LogCapture;

// Serves two roles: the bindings handed to the profile writes, and the expected content of the ZMK
// default keymap. Changing a key here therefore also changes what the fallback test demands.
std::vector<OrvaneKeyBinding> f13_to_f15() {
    return {{0, KeyActionKey{"F13"}}, {1, KeyActionKey{"F14"}}, {2, KeyActionKey{"F15"}}};
}

// Built by hand, so no scan has to run first. The id matters to the tests: it shows up in the
// expected refusal and in the expected log line. The transport is the field the callers vary,
// because it decides whether the Studio link is tried.
OrvaneKeyboardDevice zmk_keyboard(OrvaneKeyboardTransport transport) {
    OrvaneKeyboardDevice d;
    d.id = "zmk-corne";
    d.product = "Corne";
    d.protocol = OrvaneKeyboardProtocolId::zmk;
    d.transport = transport;
    d.vendor_id = keyboard::zmk_vendor_id;
    d.product_id = keyboard::zmk_product_id;
    return d;
}

// The simulated RX83154 on USB, through the program's driver table.
struct SimulatedKeymapKeyboard : ::testing::Test {
    // The members below are already built when this body runs, so the scan can use them. at(0)
    // throws on an empty list, which stops a test here instead of letting it run with a blank
    // device.
    SimulatedKeymapKeyboard() {
        auto candidates = scan_hid_candidates(hid_lock, scan);
        rx = build_device_list(*candidates).at(0);
    }
    // Declaration order is construction order: the backend takes the simulator, the driver table
    // takes the backend, and the scan takes the table. Moving one above what it is built from
    // would hand it an object that does not exist yet.
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    keyboard::KeyboardDrivers drivers{hid};
    DriverCandidateScan scan{drivers};
    HidEnumerationLock hid_lock;
    OrvaneKeyboardDevice rx;
};

TEST_F(SimulatedKeymapKeyboard, AnEditedKeyLandsInTheKeyboardAndReadsBack) {
    auto read = read_keymap_blocking(drivers, rx);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->source, OrvaneKeymapSource::device);
    EXPECT_TRUE(read->writable);
    // Must hold before key 5 is indexed below; the model has keys 0 to 81.
    ASSERT_EQ(read->key_bindings.size(), 82u);
    auto edited = *read;
    edited.key_bindings[5].action = KeyActionKey{"F20"};
    auto written = write_keymap_blocking(drivers, rx, edited);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->key_bindings[5].action, (keyboard::OrvaneKeyAction{KeyActionKey{"F20"}}));
    // F20 is keyboard-page usage 0x6f, stored as kind 0x10, no modifiers, the usage.
    const auto memory = keyboard.keymap();
    // Each key takes three bytes, so key 5 starts at 5 * 3 = 15 and ends before 18. Looking at the
    // raw memory shows that the write arrived, independently of what the driver reports.
    EXPECT_EQ((std::vector<std::uint8_t>(memory.begin() + 15, memory.begin() + 18)),
              (std::vector<std::uint8_t>{0x10, 0x00, 0x6f}));
    auto again = read_keymap_blocking(drivers, rx);
    ASSERT_TRUE(again);
    // Compares the whole list, so a write that disturbed a neighbour of key 5 would show here as
    // well.
    EXPECT_EQ(again->key_bindings, written->key_bindings);
}

TEST_F(SimulatedKeymapKeyboard, WritesAreCheckedBeforeTheKeyboardIsTouched) {
    auto read = read_keymap_blocking(drivers, rx);
    ASSERT_TRUE(read);
    // Drops the requests of the read above, so the log checked at the end holds just what the
    // write attempts caused.
    keyboard.clear_requests();
    struct Case {
        std::string_view name;
        // Turns the valid keymap read from the keyboard into one that must be refused.
        std::function<void(OrvaneKeyboardKeymap&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"a key beyond the model",
         [](auto& k) {
             // Index 82 is the first one past the end, as the keys run from 0 to 81.
             k.key_bindings.push_back({82, KeyActionKey{"A"}});
         },
         "Orvane key index out of range: 82 >= 82"},
        {"a control-pad action", [](auto& k) { k.key_bindings[4].action = keyboard::KeyActionConfirm{}; },
         "unsupported Orvane keymap action for key 4"},
        // A keymap shown from a fallback is never written back, whatever it holds.
        {"a fallback keymap", [](auto& k) { k.source = OrvaneKeymapSource::default_keymap; },
         "This keymap is a local fallback draft; reconnect the device before writing."},
        {"a keymap not writable", [](auto& k) { k.writable = false; },
         "This keymap is a local fallback draft; reconnect the device before writing."},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case; otherwise the extra key of the first case would still be
        // there in the later ones and could cause their refusal.
        auto keymap = *read;
        c.change(keymap);
        auto written = write_keymap_blocking(drivers, rx, keymap);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().message(), c.error) << c.name;
    }
    // Other commands are tolerated here; what must be absent is 0x18, the keymap write. Checking
    // the error text alone would miss a write that was sent before the refusal.
    for (const auto& r : keyboard.requests()) EXPECT_NE(r.command, 0x18) << "no keymap write reached the keyboard";
}

TEST_F(SimulatedKeymapKeyboard, TheProfileKeymapWriteWritesItsLayerWithoutReadingBack) {
    keyboard.clear_requests();
    // Three bindings are passed for an 82-key layer, so this differs from the full keymap write
    // above, which starts from a keymap read from the device.
    auto written = write_profile_keymap_blocking(drivers, rx, 0, f13_to_f15());
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->key_count, 82);
    // The answer carries the three bindings passed in beside the model's key count of 82, where a
    // read returns 82 bindings.
    EXPECT_EQ(written->key_bindings.size(), 3u);
    EXPECT_EQ(written->model_id, "RX83154-Zentrova");
    const auto memory = keyboard.keymap();
    // Three keys of three bytes each make nine. The usages 0x68, 0x69 and 0x6a are F13, F14 and
    // F15, each behind kind 0x10 and an empty modifier byte.
    EXPECT_EQ((std::vector<std::uint8_t>(memory.begin(), memory.begin() + 9)),
              (std::vector<std::uint8_t>{0x10, 0, 0x68, 0x10, 0, 0x69, 0x10, 0, 0x6a}));
    std::size_t writes = 0;
    // The comparison adds 1 for a keymap write and 0 for other commands; the three bindings give
    // three writes.
    for (const auto& r : keyboard.requests()) writes += r.command == 0x18;
    EXPECT_EQ(writes, 3u);

    // The model has one layer, so 0 is the sole valid index and 1 is already out of range, hence
    // "1 >= 1" in the message.
    auto layer_one = write_profile_keymap_blocking(drivers, rx, 1, f13_to_f15());
    ASSERT_FALSE(layer_one);
    EXPECT_EQ(layer_one.error().message(), "Orvane keymap layer out of range: 1 >= 1");
}

TEST_F(SimulatedKeymapKeyboard, RemotesAndUnknownKeyboardsHaveNoKeymap) {
    // A copy of the working device with just its protocol changed. The ids still match the
    // simulator, so the refusal must come from the protocol field.
    auto remote = rx;
    remote.protocol = OrvaneKeyboardProtocolId::android_tv;
    EXPECT_EQ(read_keymap_blocking(drivers, remote).error().message(),
              "Android TV input device " + rx.id + " is read-only and has no keymap or lighting protocol");
    remote.protocol = OrvaneKeyboardProtocolId::unknown;
    // The empty binding list does not matter here: the answer is about the protocol.
    EXPECT_EQ(write_profile_keymap_blocking(drivers, remote, 0, {}).error().message(),
              "Unsupported Orvane keyboard protocol for device " + rx.id);
}

// A ZMK keyboard off USB has no Studio link: the built-in keymap, marked as such, with nothing
// sent and nothing logged.
TEST(ZmkKeymapFallback, AKeyboardOffUsbShowsTheDefaultKeymap) {
    // Needed to construct the HID backend; the device under test is the ZMK record, not this
    // keyboard.
    testing_support::Rx83154Simulator unused;
    testing_support::SimulatedHidBackend hid{unused, {}};
    keyboard::KeyboardDrivers drivers{hid};
    // An unknown transport is treated like Bluetooth: the fallback is shown without reporting a
    // failed attempt.
    for (auto transport : {OrvaneKeyboardTransport::bluetooth, OrvaneKeyboardTransport::unknown}) {
        // Created before the read and anew in each pass, at debug level, so that even a low-level
        // ZMK line from the read would be caught by the check at the end of the loop.
        LogCapture log(log::Level::debug);
        const auto keymap = read_zmk_keymap_with_fallback(drivers, zmk_keyboard(transport));
        EXPECT_EQ(keymap.source, OrvaneKeymapSource::default_keymap);
        EXPECT_FALSE(keymap.writable);
        EXPECT_EQ(keymap.model_id, "Orvane-ZMK");
        EXPECT_EQ(keymap.key_count, 3);
        EXPECT_EQ(keymap.message, std::string(kZmkNoPortMessage));
        EXPECT_EQ(keymap.key_bindings, f13_to_f15());
        EXPECT_TRUE(LogCapture::starting_with("[OrvaneKeyboard] ZMK").empty());
    }
    // Reading falls back to a default, but writing does not: a profile write off USB is an error,
    // so the caller cannot take it for saved.
    auto profile =
        write_profile_keymap_blocking(drivers, zmk_keyboard(OrvaneKeyboardTransport::bluetooth), 0, f13_to_f15());
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message(), "Keyboard Profile keymap write is not available for Zmk device zmk-corne");
}

TEST(ZmkKeymapFallback, TheAdapterAnswersTheKeymapCommandsCapabilities) {
    testing_support::Rx83154Simulator unused;
    testing_support::SimulatedHidBackend hid{unused, {}};
    keyboard::KeyboardDrivers drivers{hid};
    for (auto transport : {OrvaneKeyboardTransport::usb, OrvaneKeyboardTransport::bluetooth}) {
        const auto device = zmk_keyboard(transport);
        auto adapter = keyboard_protocol_adapter(drivers, device);
        ASSERT_TRUE(adapter);
        // The keymap commands' answer is keyed by the transport's name, the adapter's by the
        // device record. Comparing them on both links catches a change made to one and not the
        // other; the values themselves are pinned by the last test in this file.
        const auto reported = llm::zmk_keymap_capabilities(transport_name(transport));
        const auto capabilities = (*adapter)->capabilities(device);
        // Index 1 of the flags is whether the keymap can be written.
        EXPECT_EQ(capabilities.flags[1], reported.keymap_writable);
        EXPECT_EQ(capabilities.key_count, reported.key_count);
        EXPECT_EQ(capabilities.layer_count, reported.layer_count);
    }
}

// The HID side of the simulated ZMK keyboard: its USB collection.
class ZmkCollectionHid final : public platform::HidBackend {
public:
    // Reports one fixed collection. Usage page 0x0001 with usage 0x0006 is the HID standard's
    // generic desktop keyboard.
    Result<std::vector<platform::HidDeviceInfo>> enumerate() override {
        platform::HidDeviceInfo d;
        d.path = "/dev/hidraw-zmk";
        d.vendor_id = keyboard::zmk_vendor_id;
        d.product_id = keyboard::zmk_product_id;
        d.serial_number = "E1A2B3";
        d.product = "Corne";
        d.usage_page = 0x0001;
        d.usage = 0x0006;
        d.bus_type = platform::HidBusType::usb;
        return std::vector{d};
    }
    // Opening fails on purpose: the keymap traffic in these tests has to go over the serial port,
    // and an attempt over HID would surface as this error.
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
        return fail("not opened here: " + path);
    }
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }
};

// The simulated ZMK keyboard behind a socat pty pair, as its USB CDC port.
struct ZmkKeymapOverPty : ::testing::Test {
    // Done in SetUp because the ASSERT macros return from the function and cannot be used in a
    // constructor. The order is fixed: the pty pair must exist before the simulator serves one
    // end, and the other end's name is needed for the port list that the ZMK driver gets.
    void SetUp() override {
        auto started = testing_support::SocatPtyPair::start(dir.path());
        ASSERT_TRUE(started) << started.error().message();
        pair = std::move(*started);
        ASSERT_TRUE(zmk.serve(pair->keyboard_end()));
        // The listing is fake but the opening is real. The port carries the ZMK vendor and product
        // ids, so it can be matched to the keyboard, while the callback opens the pty through the
        // Linux serial code at Studio's baud rate.
        serial.emplace(std::vector{platform::fakes::usb_serial_port(pair->host_end(), keyboard::zmk_vendor_id,
                                                                    keyboard::zmk_product_id)},
                       [this](const std::string& name) {
                           platform::SerialPortSettings settings;
                           settings.baud_rate = keyboard::zmk_studio_baud_rate;
                           return system->open(name, settings);
                       });
        // The RX and Android TV sides get a HID backend of their own, so the ZMK collection is
        // visible to the ZMK driver alone.
        drivers.emplace(rx_hid, std::make_unique<keyboard::ZmkDriver>(zmk_hid, *serial),
                        std::make_unique<keyboard::AndroidTvDriver>(rx_hid));
    }
    // Members are destroyed from the bottom up: the drivers go before the ports and backends they
    // were built on, the ZMK simulator before the pty pair it serves, and the temporary directory
    // last. Keep this order when adding a member.
    platform::fakes::TempDir dir;
    std::unique_ptr<testing_support::SocatPtyPair> pair;
    testing_support::ZmkKeyboardSimulator zmk;
    std::unique_ptr<platform::SerialPorts> system = platform::make_linux_serial_ports();
    std::optional<platform::fakes::FakeSerialPorts> serial;
    ZmkCollectionHid zmk_hid;
    testing_support::Rx83154Simulator rx;
    testing_support::SimulatedHidBackend rx_hid{rx, {}};
    std::optional<keyboard::KeyboardDrivers> drivers;
};

TEST_F(ZmkKeymapOverPty, ReadWriteAndTheProfileWriteSaveOnTheKeyboard) {
    const auto device = zmk_keyboard(OrvaneKeyboardTransport::usb);
    auto read = read_keymap_blocking(*drivers, device);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->source, OrvaneKeymapSource::device);
    EXPECT_TRUE(read->writable);
    // The simulator's starting keymap. Its third key is disabled, which must read back as an
    // action of its own rather than as a missing binding.
    EXPECT_EQ(read->key_bindings, (std::vector<OrvaneKeyBinding>{
                                      {0, KeyActionKey{"A"}}, {1, KeyActionKey{"B"}}, {2, KeyActionDisabled{}}}));

    auto edited = *read;
    edited.key_bindings[1].action = KeyActionKey{"F14"};
    auto written = write_keymap_blocking(*drivers, device, edited);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->key_bindings[1].action, (keyboard::OrvaneKeyAction{KeyActionKey{"F14"}}));
    // The simulator keeps a working and a saved keymap. An edit that was applied but not saved
    // would leave the two different.
    EXPECT_EQ(zmk.saved_keymap().at(0).bindings, zmk.working_keymap().at(0).bindings) << "saved on the keyboard";

    auto profile = write_profile_keymap_blocking(*drivers, device, 0, f13_to_f15());
    ASSERT_TRUE(profile) << profile.error().message();
    auto back = read_keymap_blocking(*drivers, device);
    ASSERT_TRUE(back);
    // Replaces the earlier state completely: A, the F14 just written to key 1 and the disabled key
    // become F13, F14 and F15.
    EXPECT_EQ(back->key_bindings, f13_to_f15());
    EXPECT_EQ(zmk.saved_keymap().at(0).bindings, zmk.working_keymap().at(0).bindings);
}

TEST_F(ZmkKeymapOverPty, AFailedReadShowsTheDefaultKeymapWithItsCause) {
    // The port still opens, but the keyboard gives no answer, so the read fails after the link is
    // up.
    zmk.stay_silent(true);
    LogCapture log(log::Level::warn);
    const auto keymap = read_zmk_keymap_with_fallback(*drivers, zmk_keyboard(OrvaneKeyboardTransport::usb));
    EXPECT_EQ(keymap.source, OrvaneKeymapSource::default_keymap);
    EXPECT_FALSE(keymap.writable);
    ASSERT_TRUE(keymap.message);
    // The start and the end of the message are fixed; the cause between them is left open, so its
    // wording may change without breaking this test.
    EXPECT_TRUE(keymap.message->starts_with("ZMK Studio USB CDC keymap read failed: ")) << *keymap.message;
    EXPECT_TRUE(keymap.message->ends_with(". Showing the default keymap.")) << *keymap.message;
    const auto lines = LogCapture::starting_with(
        "[OrvaneKeyboard] ZMK Studio USB CDC keymap read failed device_id=zmk-corne vid=1d50 pid=615e: ");
    // The failure is logged once, with the ids in hexadecimal without a prefix.
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace orvane::voice_keyboard

namespace orvane::voice_keyboard {
namespace {

// One ZMK keyboard's HID collection on the bus a row names.
class ZmkOneLinkHid final : public platform::HidBackend {
public:
    explicit ZmkOneLinkHid(platform::HidBusType bus) : bus_(bus) {}
    Result<std::vector<platform::HidDeviceInfo>> enumerate() override {
        platform::HidDeviceInfo d;
        d.path = "/dev/hidraw-zmk";
        d.vendor_id = keyboard::zmk_vendor_id;
        d.product_id = keyboard::zmk_product_id;
        d.serial_number = "E1A2B3";
        d.product = "Corne";
        d.usage_page = 0x0001;
        d.usage = 0x0006;
        d.bus_type = bus_;
        return std::vector{d};
    }
    // Opening always fails, so the scan in the test below has to succeed on the enumerated record
    // alone.
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
        return fail("not opened here: " + path);
    }
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    platform::HidBusType bus_;
};

// What the pages are told about a ZMK keyboard, from three places: the device list's capability
// record (built from the driver's scan), the driver's own answer, and the keymap commands'
// answer. They agree on every link; the keymap is writable only where Studio's USB serial link is.
TEST(ZmkCapabilityAgreement, TheDeviceRecordTheDriverAndTheKeymapAnswerAgreeOnEachLink) {
    struct Row {
        platform::HidBusType bus;
        OrvaneKeyboardTransport transport;
        // Expected for the keymap commands and the adapter; the driver's own keymap flag stays
        // true on both links.
        bool keymap_writable;
    };
    const Row rows[] = {
        {platform::HidBusType::usb, OrvaneKeyboardTransport::usb, true},
        {platform::HidBusType::bluetooth, OrvaneKeyboardTransport::bluetooth, false},
    };
    // One expected value for both rows: the driver says what the keyboard kind supports, not what
    // the current link permits.
    const keyboard::KeyboardCapabilities driver_answer{
        .input_monitoring = true, .keymap = true, .lighting = false, .battery = false};
    for (const Row& row : rows) {
        const std::string link(transport_name(row.transport));
        ZmkOneLinkHid hid(row.bus);
        // No ports are listed and opening fails, yet the USB row still expects a writable keymap.
        // The answers thus follow the transport and do not depend on a port being found.
        platform::fakes::FakeSerialPorts serial(
            std::vector<platform::SerialPortInfo>{},
            [](const std::string&) -> std::expected<std::unique_ptr<platform::SerialPort>, platform::SerialOpenError> {
                return std::unexpected(platform::SerialOpenError{platform::SerialOpenErrorKind::no_device, "none"});
            });
        auto owned = std::make_unique<keyboard::ZmkDriver>(hid, serial);
        // Taken before the pointer is moved into the table. The move passes on ownership but
        // leaves the driver where it is, so the reference holds while the table lives.
        keyboard::ZmkDriver& driver = *owned;
        testing_support::Rx83154Simulator unused;
        testing_support::SimulatedHidBackend rx_hid{unused, {}};
        keyboard::KeyboardDrivers drivers(rx_hid, std::move(owned),
                                          std::make_unique<keyboard::AndroidTvDriver>(rx_hid));

        EXPECT_EQ(driver.capabilities(), driver_answer) << link;
        const auto candidates = driver.scan();
        ASSERT_TRUE(candidates) << candidates.error().message();
        // Must pass before front() is called, which is undefined on an empty list.
        ASSERT_EQ(candidates->size(), 1u) << link;
        EXPECT_EQ(candidates->front().capabilities, driver_answer) << link;
        const auto devices = build_device_list(*candidates);
        ASSERT_EQ(devices.size(), 1u) << link;
        const auto& device = devices.front();
        EXPECT_EQ(device.transport, row.transport);
        const std::string record = keyboard_device_json_text(device);
        // Matches one unbroken stretch of the JSON, so the order of the fields counts too. The
        // microphone field is in the record but not in the driver's answer.
        EXPECT_NE(record.find(R"("capabilities":{"inputMonitoring":true,"keymap":true,"lighting":false,)"
                              R"("battery":false,"microphone":false})"),
                  std::string::npos)
            << record;

        const auto reported = llm::zmk_keymap_capabilities(link);
        EXPECT_EQ(reported.first_flag, driver_answer.input_monitoring) << link;
        EXPECT_EQ(reported.keymap_writable, row.keymap_writable) << link;
        // An implication: a writable keymap requires that the driver claims a keymap at all. On
        // Bluetooth the left side is already true, so nothing more is asked there.
        EXPECT_TRUE(!reported.keymap_writable || driver_answer.keymap) << link;
        EXPECT_EQ(reported.per_key_lighting, driver_answer.lighting) << link;
        EXPECT_EQ(device.supports_per_key_lighting, reported.per_key_lighting) << link;
        // Wrapping the expected count in an optional makes a device without a key count fail the
        // comparison.
        EXPECT_EQ(device.key_count, std::optional<std::uint8_t>(reported.key_count)) << link;

        auto adapter = keyboard_protocol_adapter(drivers, device);
        ASSERT_TRUE(adapter) << link;
        const auto commands = (*adapter)->capabilities(device);
        // In the adapter's flags, index 0 is input monitoring, 1 a writable keymap and 3 lighting.
        EXPECT_EQ(commands.flags[0], driver_answer.input_monitoring) << link;
        EXPECT_EQ(commands.flags[1], row.keymap_writable) << link;
        EXPECT_EQ(commands.flags[3], driver_answer.lighting) << link;
        EXPECT_EQ(commands.key_count, device.key_count.value_or(0)) << link;
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
