#pragma once

// What the program knows of one connected keyboard after a discovery pass, how the drivers' raw
// HID candidates become that list (stable device ids, the model table, ordering, duplicates), the
// older id form still found in stored configurations, the hardware target of a driver call, and
// which listed keyboard carries the one verified microphone. All of it is pure apart from logging.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/preferred_audio_input.hpp"
#include "base/error.hpp"
#include "keyboard/device_config.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/pcm_session.hpp"

namespace orvane::voice_keyboard {

using keyboard::KeyboardHardwareTarget;
using keyboard::KeyboardHidCandidate;
using keyboard::OrvaneKeyboardProtocolId;

inline constexpr std::string_view kOrvaneDevicesLog = "app_lib::orvane_devices";
inline constexpr std::uint16_t kRx83154VendorId = 0x28e9;
inline constexpr std::uint16_t kRx83154ProductId = 0x3000;

enum class OrvaneKeyboardTransport : std::uint8_t { usb = 0, bluetooth = 1, unknown = 2 };
// "usb", "bluetooth", "unknown"; and the log form "Usb", "Bluetooth", "Unknown".
std::string_view transport_name(OrvaneKeyboardTransport transport) noexcept;
std::string_view transport_debug_name(OrvaneKeyboardTransport transport) noexcept;
// "Zmk", "Rx83154", "AndroidTv", "Unknown".
std::string_view protocol_debug_name(OrvaneKeyboardProtocolId protocol) noexcept;

struct OrvaneKeyboardCapabilities {
    bool input_monitoring = false;
    bool keymap = false;
    bool lighting = false;
    bool battery = false;
    bool microphone = false;
    friend bool operator==(const OrvaneKeyboardCapabilities&, const OrvaneKeyboardCapabilities&) = default;
};

struct OrvaneKeyboardMicrophone {
    bool support = false;
    std::optional<std::string> uuid;
    std::optional<std::string> service_uuid;
    friend bool operator==(const OrvaneKeyboardMicrophone&, const OrvaneKeyboardMicrophone&) = default;
};

struct OrvaneKeyboardDevice {
    std::string id;
    std::string product;
    std::optional<std::string> model_id;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::unknown;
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
    // The HID path the keyboard is opened through while it stays connected; never shown.
    std::optional<std::string> runtime_hid_endpoint;

    // The physical id is known, and the untrimmed microphone uuid equals the trimmed peripheral
    // uuid given, ignoring ASCII case.
    bool matches_microphone_identity(std::string_view peripheral_uuid) const;
    friend bool operator==(const OrvaneKeyboardDevice&, const OrvaneKeyboardDevice&) = default;
};

// The record as the pages read it: camelCase, in field order, absent values as null.
std::string keyboard_device_json_text(const OrvaneKeyboardDevice& device);
std::string keyboard_device_list_json_text(std::span<const OrvaneKeyboardDevice> devices);

// A GUID in any form a GUID parser takes after its braces are stripped (hyphenated or 32 digits),
// as its lower-case hyphenated 36 characters; none for anything else.
std::optional<std::string> canonical_guid(std::string_view text);

// The debug lines a maintainer follows a keyboard through discovery by: one per raw candidate
// ("[OrvaneKeyboard] HID candidate stage=…") and one per device record ("… device candidate
// stage=…"), absent values as "-". Nothing is formatted unless debug logging is on.
void log_hid_candidate(std::string_view stage, std::size_t index, const KeyboardHidCandidate& candidate);
void log_device_candidate(std::string_view stage, std::size_t index, const OrvaneKeyboardDevice& device);

// None when the candidate has no stable identity (a Bluetooth or unknown-bus keyboard without a
// physical id or serial).
std::optional<OrvaneKeyboardDevice> keyboard_device_from_candidate(const KeyboardHidCandidate& candidate);
// Converted, ordered by vendor id, product id, device id, with repeated ids removed.
std::vector<OrvaneKeyboardDevice> build_device_list(std::span<const KeyboardHidCandidate> candidates);
// An id of the older "vid:pid[:...]" form: the only listed device with those ids, else none.
std::optional<OrvaneKeyboardDevice> resolve_legacy_device_id(std::string_view device_id,
                                                             std::span<const OrvaneKeyboardDevice> devices);
Result<KeyboardHardwareTarget> resolve_hardware_target(const OrvaneKeyboardDevice& device);
// "auto", "usb:28e9:3000", "serial:<port>", "hid-path:<path>".
std::string format_keyboard_hardware_target(const KeyboardHardwareTarget& target);

std::optional<OrvaneKeyboardDevice> select_lighting_device(const OrvaneDeviceConfig& config,
                                                           std::span<const OrvaneKeyboardDevice> devices);
OrvaneDeviceConfig device_config_for_device(OrvaneKeyboardDevice device, OrvaneDeviceConfig config);

// The keyboard microphone a dictation can use: the one verified keyboard's identity and the HID
// path of its host control.
struct KeyboardMicrophoneTarget {
    std::string device_id;
    std::string runtime_hid_endpoint;
    std::string peripheral_uuid;
    std::string service_uuid;
    friend bool operator==(const KeyboardMicrophoneTarget&, const KeyboardMicrophoneTarget&) = default;
};
keyboard::AudioDeviceIdentity audio_identity_of(const KeyboardMicrophoneTarget& target);

// The device's runtime HID endpoint when it is the RX83154 Bluetooth keyboard whose verified
// identity is the requested one; otherwise the text saying which check failed.
Result<std::string> validate_keyboard_audio_target(const OrvaneKeyboardDevice& device,
                                                   std::string_view requested_peripheral_uuid);
// The microphone target among the devices with a supported microphone; an error when there are
// several, or the one is incomplete or fails validation.
Result<std::optional<KeyboardMicrophoneTarget>> single_verified_keyboard_microphone(
    std::span<const OrvaneKeyboardDevice> devices);
// The keyboard input a pass records as forced: the only device carrying a verified microphone.
std::optional<app_settings::PreferredAudioInput> single_keyboard_audio_input(
    std::span<const OrvaneKeyboardDevice> devices);
// Marks the RX83154 Bluetooth keyboard of a retained subscription as microphone-capable; true
// when the device changed.
bool restore_microphone_from_retained_subscription(OrvaneKeyboardDevice& device,
                                                   const keyboard::AudioDeviceIdentity& retained,
                                                   bool verification_skipped);

}  // namespace orvane::voice_keyboard
