#include "keyboard/discovered_devices.hpp"

#include <gtest/gtest.h>

#include "orvane_keyboard/device_keymap_records.hpp"

namespace orvane::voice_keyboard {
namespace {

TEST(DiscoveredDeviceForm, EveryKeyWrittenInItsOrder) {
    OrvaneKeyboardDevice bare;
    bare.id = "2717:32b8:bluetooth:AA";
    bare.product = "Xiaomi";
    bare.protocol = keyboard::OrvaneKeyboardProtocolId::android_tv;
    bare.display_name = "Remote";
    bare.vendor_id = 0x2717;
    bare.product_id = 0x32b8;
    bare.transport = OrvaneKeyboardTransport::bluetooth;
    EXPECT_EQ(keyboard_device_json_text(bare),
              R"({"deviceId":"2717:32b8:bluetooth:AA","product":"Xiaomi","modelId":null,"protocol":"android_tv",)"
              R"("displayName":"Remote","serialNumber":null,"physicalDeviceId":null,"vendorId":10007,)"
              R"("productId":12984,"usagePage":null,"usage":null,"transport":"bluetooth","configurable":false,)"
              R"("keyCount":null,"supportsPerKeyLighting":false,"capabilities":{"inputMonitoring":false,)"
              R"("keymap":false,"lighting":false,"battery":false,"microphone":false},)"
              R"("microphone":{"support":false,"uuid":null,"serviceUuid":null}})");

    OrvaneKeyboardDevice full = bare;
    full.model_id = "RX83154-Zentrova";
    full.protocol = keyboard::OrvaneKeyboardProtocolId::unknown;
    full.serial_number = "S1";
    full.usage_page = 0xff00;
    full.usage = 1;
    full.transport = OrvaneKeyboardTransport::unknown;
    full.key_count = 82;
    full.capabilities = {true, true, true, true, true};
    full.microphone = {true, "AA:BB", "0000fff0-0000-1000-8000-00805f9b34fb"};
    const std::string text = keyboard_device_json_text(full);
    for (std::string_view part :
         {R"("modelId":"RX83154-Zentrova","protocol":"unknown")", R"("usagePage":65280)", R"("transport":"unknown")",
          R"("keyCount":82)", R"("microphone":{"support":true,"uuid":"AA:BB","serviceUuid":"0000fff0)"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

}  // namespace
}  // namespace orvane::voice_keyboard
