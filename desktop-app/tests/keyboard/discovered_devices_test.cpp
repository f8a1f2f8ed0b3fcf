// The device records from the drivers' candidates: ids, the model table, the list's order and
// repeats, older ids, hardware targets, and the one verified keyboard microphone.
#include "keyboard/discovered_devices.hpp"

#include <gtest/gtest.h>

namespace orvane::voice_keyboard {
namespace {

KeyboardHidCandidate rx_bluetooth_candidate(std::string physical = "dc2c26010203") {
    KeyboardHidCandidate c;
    c.protocol = OrvaneKeyboardProtocolId::rx83154;
    c.transport = "bluetooth";
    c.vendor_id = kRx83154VendorId;
    c.product_id = kRx83154ProductId;
    c.physical_device_id = std::move(physical);
    c.runtime_handle = "/dev/hidraw4";
    c.usages = {"ff60:0061", "0001:0006"};
    c.capabilities = keyboard::rx83154_capabilities;
    return c;
}

OrvaneKeyboardDevice verified_keyboard(std::string physical = "dc2c26010203",
                                       std::string peripheral = "DC:2C:26:01:02:03") {
    auto c = rx_bluetooth_candidate(std::move(physical));
    c.microphone_support = true;
    c.microphone_uuid = std::move(peripheral);
    c.microphone_service_uuid = std::string(app_settings::kKeyboardMicrophoneServiceUuid);
    return *keyboard_device_from_candidate(c);
}

TEST(KeyboardDeviceIds, FromCandidates) {
    struct Case {
        std::string_view name;
        std::string transport;
        OrvaneKeyboardProtocolId protocol;
        std::optional<std::string> physical;
        std::optional<std::string> serial;
        std::optional<std::string> expected_id;  // none: dropped
        std::optional<std::string> expected_physical_field;
    };
    const std::string guid_upper = "{7D9C2B1A-3E4F-4A5B-8C6D-0E1F2A3B4C5D}";
    const Case cases[] = {
        {"usb without identity", "usb", OrvaneKeyboardProtocolId::rx83154, std::nullopt, std::nullopt,
         "28e9:3000:usb:singleton", std::nullopt},
        {"bluetooth without identity", "bluetooth", OrvaneKeyboardProtocolId::rx83154, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"guid in braces", "bluetooth", OrvaneKeyboardProtocolId::rx83154, guid_upper, std::nullopt,
         "28e9:3000:bluetooth:physical:7d9c2b1a-3e4f-4a5b-8c6d-0e1f2a3b4c5d", guid_upper},
        {"linux address", "bluetooth", OrvaneKeyboardProtocolId::rx83154, " dc2c26010203 ", std::nullopt,
         "28e9:3000:bluetooth:physical:dc2c26010203", "dc2c26010203"},
        {"braces only", "bluetooth", OrvaneKeyboardProtocolId::rx83154, "{}", " SN1 ", "28e9:3000:bluetooth:serial:SN1",
         "{}"},
        {"spaces only", "usb", OrvaneKeyboardProtocolId::rx83154, "   ", std::nullopt, "28e9:3000:usb:singleton",
         std::nullopt},
        {"unknown bus with serial", "i2c", OrvaneKeyboardProtocolId::zmk, std::nullopt, "Z1",
         "28e9:3000:unknown:serial:Z1", std::nullopt},
    };
    for (const Case& c : cases) {
        auto candidate = rx_bluetooth_candidate();
        candidate.transport = c.transport;
        candidate.protocol = c.protocol;
        candidate.physical_device_id = c.physical;
        candidate.serial = c.serial;
        auto device = keyboard_device_from_candidate(candidate);
        ASSERT_EQ(device.has_value(), c.expected_id.has_value()) << c.name;
        if (!device) continue;
        EXPECT_EQ(device->id, *c.expected_id) << c.name;
        EXPECT_EQ(device->physical_device_id, c.expected_physical_field) << c.name;
    }
}

TEST(KeyboardDeviceIds, ModelTableAndFields) {
    struct Case {
        OrvaneKeyboardProtocolId protocol;
        std::string bus;
        std::uint16_t vid, pid;
        std::string model, product;
        std::optional<std::uint8_t> keys;
        bool configurable, per_key;
    };
    const Case cases[] = {
        {OrvaneKeyboardProtocolId::rx83154, "bluetooth", 0x28e9, 0x3000, "RX83154-Zentrova", "Orvane", 82, true, true},
        {OrvaneKeyboardProtocolId::zmk, "usb", 0x1d50, 0x615e, "Orvane-ZMK", "Orvane", 3, true, false},
        {OrvaneKeyboardProtocolId::zmk, "bluetooth", 0x1d50, 0x615e, "Orvane-ZMK", "Orvane", 3, false, false},
        {OrvaneKeyboardProtocolId::android_tv, "bluetooth", 0x2717, 0x32b8, "Xiaomi-Bluetooth-Remote-2-Pro", "Xiaomi",
         std::nullopt, false, false},
        {OrvaneKeyboardProtocolId::android_tv, "bluetooth", 0x2717, 0x0001, "Android-TV-Remote", "Xiaomi", std::nullopt,
         false, false},
        {OrvaneKeyboardProtocolId::unknown, "usb", 1, 2, "Android-TV-Remote", "Xiaomi", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        auto candidate = rx_bluetooth_candidate();
        candidate.protocol = c.protocol;
        candidate.transport = c.bus;
        candidate.vendor_id = c.vid;
        candidate.product_id = c.pid;
        auto d = keyboard_device_from_candidate(candidate);
        ASSERT_TRUE(d) << c.model;
        EXPECT_EQ(d->model_id, c.model);
        EXPECT_EQ(d->product, c.product) << c.model;
        EXPECT_EQ(d->key_count, c.keys) << c.model;
        EXPECT_EQ(d->configurable, c.configurable) << c.model << " " << c.bus;
        EXPECT_EQ(d->supports_per_key_lighting, c.per_key) << c.model;
        EXPECT_EQ(d->usage_page, 0xff60) << c.model;
        EXPECT_EQ(d->usage, 0x61) << c.model;
    }
}

TEST(KeyboardDeviceIds, LabelsFromTheCandidateTexts) {
    struct Case {
        std::optional<std::string> manufacturer, product, display;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "RX83154-Zentrova"},
        {" Zentrova ", " Voice KB ", std::nullopt, "Zentrova Voice KB"},
        {"MANUFACTURER", "Voice KB", std::nullopt, "Voice KB"},
        {"Zentrova", "Voice KB", " Desk keyboard ", "Desk keyboard"},
    };
    for (const Case& c : cases) {
        auto candidate = rx_bluetooth_candidate();
        candidate.manufacturer = c.manufacturer;
        candidate.product = c.product;
        candidate.display_name = c.display;
        EXPECT_EQ(keyboard_device_from_candidate(candidate)->display_name, c.expected);
    }
}

// The expected forms are /usr/bin/python3's str(uuid.UUID(text)); what it refuses is none here.
TEST(KeyboardDeviceIds, GuidCanonicalForm) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"7D9C2B1A-3E4F-4A5B-8C6D-0E1F2A3B4C5D", "7d9c2b1a-3e4f-4a5b-8c6d-0e1f2a3b4c5d"},
        {"7d9c2b1a3e4f4a5b8c6d0e1f2a3b4c5d", "7d9c2b1a-3e4f-4a5b-8c6d-0e1f2a3b4c5d"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"7D9C2B1A-3E4F-4A5B-8C6D-0E1F2A3B4C5", std::nullopt},
        {"7D9C2B1A-3E4F-4A5B-8C6D-0E1F2A3B4C5G", std::nullopt},
        {"dc2c26010203", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_guid(text), expected) << text;
}

TEST(KeyboardDeviceList, OrdersAndDropsRepeatedIds) {
    auto second = rx_bluetooth_candidate("aa0000000002");
    auto first = rx_bluetooth_candidate("aa0000000001");
    auto repeat = first;
    repeat.runtime_handle = "/dev/hidraw9";
    auto zmk = rx_bluetooth_candidate();
    zmk.protocol = OrvaneKeyboardProtocolId::zmk;
    zmk.transport = "usb";
    zmk.vendor_id = 0x1d50;
    const std::vector<KeyboardHidCandidate> candidates{second, first, repeat, zmk};
    const auto devices = build_device_list(candidates);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].vendor_id, 0x1d50);
    EXPECT_EQ(devices[1].id, "28e9:3000:bluetooth:physical:aa0000000001");
    EXPECT_EQ(devices[1].runtime_hid_endpoint, "/dev/hidraw4");  // the first of the run stays
    EXPECT_EQ(devices[2].id, "28e9:3000:bluetooth:physical:aa0000000002");
    EXPECT_TRUE(build_device_list({}).empty());
}

TEST(KeyboardDeviceList, LegacyIds) {
    auto one = *keyboard_device_from_candidate(rx_bluetooth_candidate("aa0000000001"));
    auto two = *keyboard_device_from_candidate(rx_bluetooth_candidate("aa0000000002"));
    auto zmk_candidate = rx_bluetooth_candidate();
    zmk_candidate.protocol = OrvaneKeyboardProtocolId::zmk;
    zmk_candidate.vendor_id = 0x1d50;
    zmk_candidate.product_id = 0x615e;
    auto zmk = *keyboard_device_from_candidate(zmk_candidate);
    const std::vector<OrvaneKeyboardDevice> single{one, zmk};
    const std::vector<OrvaneKeyboardDevice> both{one, two, zmk};
    struct Case {
        std::string_view id;
        const std::vector<OrvaneKeyboardDevice>* list;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"28e9:3000", &single, one.id},
        {"28E9:+3000:old-serial", &single, one.id},
        {"0x28e9:3000", &single, std::nullopt},
        {"28e9:3000", &both, std::nullopt},
        {"1d50:615e:usb:singleton", &single, std::nullopt},
        {"28e9", &single, std::nullopt},
        {"28e9:13000", &single, std::nullopt},
        {"1D50:615E", &both, zmk.id},
    };
    for (const Case& c : cases) {
        auto found = resolve_legacy_device_id(c.id, *c.list);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected) << c.id;
    }
}

TEST(KeyboardDeviceList, HardwareTargets) {
    auto rx = verified_keyboard();
    auto rx_no_path = rx;
    rx_no_path.runtime_hid_endpoint.reset();
    auto zmk_bt = rx;
    zmk_bt.protocol = OrvaneKeyboardProtocolId::zmk;
    auto zmk_usb = zmk_bt;
    zmk_usb.transport = OrvaneKeyboardTransport::usb;
    auto tv = rx;
    tv.protocol = OrvaneKeyboardProtocolId::android_tv;
    auto unknown = rx;
    unknown.protocol = OrvaneKeyboardProtocolId::unknown;
    const std::pair<const OrvaneKeyboardDevice*, std::string> cases[] = {
        {&rx, "hid-path:/dev/hidraw4"},
        {&zmk_usb, "usb:28e9:3000"},
        {&rx_no_path, "missing runtime HID endpoint for stable device identity: " + rx.id},
        {&zmk_bt, "ZMK Studio keymap access requires a USB CDC RPC endpoint for this build."},
        {&tv, "Android TV input device " + rx.id + " does not support keymap or lighting writes"},
        {&unknown, "Unsupported Orvane keyboard protocol for device " + rx.id},
    };
    for (const auto& [device, expected] : cases) {
        auto target = resolve_hardware_target(*device);
        EXPECT_EQ(target ? format_keyboard_hardware_target(*target) : target.error().message(), expected);
    }
    EXPECT_EQ(format_keyboard_hardware_target(keyboard::AutomaticTarget{}), "auto");
    EXPECT_EQ(format_keyboard_hardware_target(keyboard::SerialPortTarget{"/dev/ttyACM0"}), "serial:/dev/ttyACM0");
}

TEST(KeyboardMicrophoneTarget, ValidationTexts) {
    auto ok = verified_keyboard();
    auto usb = ok;
    usb.transport = OrvaneKeyboardTransport::usb;
    auto no_physical = ok;
    no_physical.physical_device_id.reset();
    auto no_path = ok;
    no_path.runtime_hid_endpoint.reset();
    const std::pair<const OrvaneKeyboardDevice*, std::string> cases[] = {
        {&ok, "/dev/hidraw4"},
        {&usb, "resolved keyboard audio target is not the RX83154 Bluetooth device: device_id=" + ok.id +
                   " protocol=Rx83154 transport=Usb vid=28e9 pid=3000"},
        {&no_physical, "resolved keyboard audio target has no stable physical device identity: device_id=" + ok.id},
        {&no_path, "resolved keyboard audio target has no current runtime HID endpoint: device_id=" + ok.id},
    };
    for (const auto& [device, expected] : cases) {
        auto endpoint = validate_keyboard_audio_target(*device, " dc:2c:26:01:02:03 ");
        EXPECT_EQ(endpoint ? *endpoint : endpoint.error().message(), expected);
    }
    auto other = validate_keyboard_audio_target(ok, "AA:BB:CC:DD:EE:FF");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "resolved keyboard audio target does not match verified BLE identity: device_id=" + ok.id +
                  " physical_device_id=dc2c26010203 discovered_peripheral_uuid=DC:2C:26:01:02:03 "
                  "requested_peripheral_uuid=AA:BB:CC:DD:EE:FF");
}

TEST(KeyboardMicrophoneTarget, OneVerifiedKeyboardIsTheInput) {
    const auto input_of = [](std::vector<OrvaneKeyboardDevice> devices) {
        return single_keyboard_audio_input(devices);
    };
    auto upper_service = verified_keyboard();
    upper_service.microphone.service_uuid = "0000FFF0-0000-1000-8000-00805F9B34FB";
    auto short_service = verified_keyboard();
    short_service.microphone.service_uuid = "FFF0";
    auto spaced = verified_keyboard();
    spaced.microphone.uuid = " DC:2C:26:01:02:03 ";
    auto no_physical = verified_keyboard();
    no_physical.physical_device_id.reset();

    auto input = input_of({verified_keyboard()});
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, app_settings::PreferredAudioInput(app_settings::KeyboardAudioInput{
                          verified_keyboard().id, "RX83154-Zentrova", "DC:2C:26:01:02:03",
                          std::string(app_settings::kKeyboardMicrophoneServiceUuid)}));
    EXPECT_TRUE(input_of({upper_service}));
    EXPECT_TRUE(input_of({short_service}));
    EXPECT_FALSE(input_of({spaced}));
    EXPECT_FALSE(input_of({no_physical}));
    EXPECT_FALSE(input_of({verified_keyboard("aa0000000001"), verified_keyboard("aa0000000002")}));
    EXPECT_FALSE(input_of({}));
}

TEST(KeyboardMicrophoneTarget, SingleVerifiedMicrophone) {
    auto one = verified_keyboard();
    auto target = single_verified_keyboard_microphone(std::vector{one});
    ASSERT_TRUE(target && *target);
    EXPECT_EQ(**target, (KeyboardMicrophoneTarget{one.id, "/dev/hidraw4", "DC:2C:26:01:02:03",
                                                  std::string(app_settings::kKeyboardMicrophoneServiceUuid)}));
    auto no_uuid = one;
    no_uuid.microphone.uuid = "  ";
    auto no_service = one;
    no_service.microphone.service_uuid.reset();
    const std::pair<std::vector<OrvaneKeyboardDevice>, std::string> failing[] = {
        {{verified_keyboard("aa0000000001"), verified_keyboard("aa0000000002")},
         "multiple verified RX83154 microphones cannot share one audio subscription"},
        {{no_uuid}, "verified RX83154 microphone has no peripheral UUID"},
        {{no_service}, "verified RX83154 microphone has no service UUID"},
    };
    for (const auto& [devices, text] : failing) {
        auto answer = single_verified_keyboard_microphone(devices);
        ASSERT_FALSE(answer) << text;
        EXPECT_EQ(answer.error().message(), text);
    }
    auto usb = one;
    usb.transport = OrvaneKeyboardTransport::usb;
    auto none = single_verified_keyboard_microphone(std::vector{usb});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(KeyboardMicrophoneTarget, RestoredFromTheRetainedSubscription) {
    auto device = *keyboard_device_from_candidate(rx_bluetooth_candidate());
    const keyboard::AudioDeviceIdentity retained{device.id, "/dev/hidraw4", "DC:2C:26:01:02:03", "fff0"};
    auto other = retained;
    other.device_id = "28e9:3000:bluetooth:physical:ffffffffffff";
    EXPECT_FALSE(restore_microphone_from_retained_subscription(device, other, true));
    EXPECT_TRUE(restore_microphone_from_retained_subscription(device, retained, true));
    EXPECT_TRUE(device.microphone.support);
    EXPECT_TRUE(device.capabilities.microphone);
    EXPECT_EQ(device.microphone.uuid, "DC:2C:26:01:02:03");
    EXPECT_EQ(device.microphone.service_uuid, "fff0");
    EXPECT_FALSE(restore_microphone_from_retained_subscription(device, retained, false));  // already supported
}

TEST(KeyboardDeviceList, SelectsTheLightingDevice) {
    auto zmk_candidate = rx_bluetooth_candidate();
    zmk_candidate.protocol = OrvaneKeyboardProtocolId::zmk;
    zmk_candidate.vendor_id = 0x1d50;
    auto zmk = *keyboard_device_from_candidate(zmk_candidate);
    auto rx = verified_keyboard();
    auto anonymous = rx;
    anonymous.transport = OrvaneKeyboardTransport::unknown;
    anonymous.vendor_id = 0;
    anonymous.product_id = 0;
    anonymous.usage_page.reset();
    anonymous.usage.reset();
    OrvaneDeviceConfig config;
    EXPECT_EQ(select_lighting_device(config, std::vector{zmk, rx})->id, rx.id);
    EXPECT_FALSE(select_lighting_device(config, std::vector{anonymous}));
    config.selected_device_id = "28e9:3000";
    EXPECT_EQ(select_lighting_device(config, std::vector{zmk, rx})->id, rx.id);
    config.selected_device_id = zmk.id;
    EXPECT_FALSE(select_lighting_device(config, std::vector{zmk}));
}

TEST(KeyboardDeviceList, ConfigForTheDevice) {
    auto device = verified_keyboard();
    OrvaneDeviceConfig config;
    config.product = "Mine";
    device.product = "   ";
    auto chosen = device_config_for_device(device, config);
    EXPECT_EQ(chosen.selected_device_id, device.id);
    EXPECT_TRUE(chosen.enabled);
    EXPECT_EQ(chosen.product, "Mine");
    EXPECT_EQ(chosen.model_id, "RX83154-Zentrova");
}

TEST(KeyboardDeviceList, JsonForm) {
    auto device = verified_keyboard();
    device.serial_number.reset();
    EXPECT_EQ(keyboard_device_json_text(device),
              R"({"deviceId":"28e9:3000:bluetooth:physical:dc2c26010203","product":"Orvane",)"
              R"("modelId":"RX83154-Zentrova","protocol":"rx83154","displayName":"RX83154-Zentrova",)"
              R"("serialNumber":null,"physicalDeviceId":"dc2c26010203","vendorId":10473,"productId":12288,)"
              R"("usagePage":65376,"usage":97,"transport":"bluetooth","configurable":true,"keyCount":82,)"
              R"("supportsPerKeyLighting":true,"capabilities":{"inputMonitoring":true,"keymap":true,)"
              R"("lighting":true,"battery":true,"microphone":true},"microphone":{"support":true,)"
              R"("uuid":"DC:2C:26:01:02:03","serviceUuid":"0000fff0-0000-1000-8000-00805f9b34fb"}})");
}

}  // namespace
}  // namespace orvane::voice_keyboard
