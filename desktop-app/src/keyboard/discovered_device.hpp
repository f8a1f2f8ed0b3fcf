#pragma once

// A keyboard found by discovery, as the pages receive it from `discover_orvane_devices`: written
// only, every key always present (an absent value as null). The device management's own view of
// a keyboard for keymaps is `keyboard::OrvaneKeyboardDevice`; this is what the pages see.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.hpp"
#include "orvane_keyboard/keymap_records.hpp"

namespace orvane::voice_keyboard {

enum class OrvaneKeyboardTransport : std::uint8_t { usb, bluetooth, unknown };
BOOST_DESCRIBE_ENUM(OrvaneKeyboardTransport, usb, bluetooth, unknown)
json::EnumSpec json_spec(const OrvaneKeyboardTransport*);

struct OrvaneKeyboardCapabilities {
    bool input_monitoring = false;
    bool keymap = false;
    bool lighting = false;
    bool battery = false;
    bool microphone = false;
    friend bool operator==(const OrvaneKeyboardCapabilities&, const OrvaneKeyboardCapabilities&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyboardCapabilities, (), (input_monitoring, keymap, lighting, battery, microphone))
json::RecordSpec json_spec(const OrvaneKeyboardCapabilities*);

struct OrvaneKeyboardMicrophone {
    bool support = false;
    std::optional<std::string> uuid;
    std::optional<std::string> service_uuid;
    friend bool operator==(const OrvaneKeyboardMicrophone&, const OrvaneKeyboardMicrophone&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyboardMicrophone, (), (support, uuid, service_uuid))
json::RecordSpec json_spec(const OrvaneKeyboardMicrophone*);

struct OrvaneKeyboardDevice {
    std::string device_id;
    std::string product;
    std::optional<std::string> model_id;
    keyboard::OrvaneKeyboardProtocolId protocol = keyboard::OrvaneKeyboardProtocolId::unknown;
    std::string display_name;
    std::optional<std::string> serial_number;
    std::optional<std::string> physical_device_id;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::uint16_t> usage_page;
    std::optional<std::uint16_t> usage;
    OrvaneKeyboardTransport transport = OrvaneKeyboardTransport::unknown;
    bool configurable = false;
    std::optional<std::uint8_t> key_count;
    bool supports_per_key_lighting = false;
    OrvaneKeyboardCapabilities capabilities;
    OrvaneKeyboardMicrophone microphone;
    friend bool operator==(const OrvaneKeyboardDevice&, const OrvaneKeyboardDevice&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyboardDevice, (),
                      (device_id, product, model_id, protocol, display_name, serial_number, physical_device_id,
                       vendor_id, product_id, usage_page, usage, transport, configurable, key_count,
                       supports_per_key_lighting, capabilities, microphone))
json::RecordSpec json_spec(const OrvaneKeyboardDevice*);

}  // namespace orvane::voice_keyboard
