#pragma once

// The ZMK slot of the driver table: keyboards running ZMK with Studio enabled, found by their
// USB HID collections (1d50:615e) and reached over their USB CDC serial port. Each operation
// opens its own connection, sends its Studio requests in order and closes it again, on success
// and failure alike; the driver keeps nothing between calls.

#include <cstdint>

#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/zmk_studio_client.hpp"
#include "platform/serial_port.hpp"

namespace orvane::keyboard {

inline constexpr std::uint16_t zmk_vendor_id = 0x1D50;
inline constexpr std::uint16_t zmk_product_id = 0x615E;

// The two behaviours a key write needs, as this keyboard numbers them.
struct ZmkKeyBehaviors {
    std::int32_t key_press_behavior_id = 0;
    std::int32_t none_behavior_id = 0;
    friend bool operator==(const ZmkKeyBehaviors&, const ZmkKeyBehaviors&) = default;
};
// Asks each behaviour's details in the keyboard's order until "&kp" and "&none" are both known.
Result<ZmkKeyBehaviors> find_zmk_key_behaviors(ZmkStudioClient& client);

class ZmkDriver final : public KeyboardProtocolDriver {
public:
    ZmkDriver(platform::HidBackend& hid, platform::SerialPorts& serial) : hid_(hid), serial_(serial) {}

    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::zmk; }
    Result<std::vector<KeyboardHidCandidate>> scan() override;
    KeyboardCapabilities capabilities() const override { return zmk_capabilities; }
    Result<KeyboardDeviceInfo> info(const KeyboardHardwareTarget&) override;
    Result<DeviceKeymap> keymap_read(const KeyboardHardwareTarget&) override;
    Result<void> keymap_write_binding(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                                      std::uint64_t key_index, const KeymapKey&, bool save) override;
    // A failure part-way leaves the keys before it written in the keyboard's unsaved working
    // keymap (nothing is undone); the error then says how many were.
    Result<void> keymap_write(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                              std::span<const KeymapWriteBinding>, bool save) override;

    // The connection a target names; the automatic target picks the one USB ZMK keyboard and its
    // one serial port.
    Result<ZmkStudioClient> open_zmk_target(const KeyboardHardwareTarget& target);

private:
    platform::HidBackend& hid_;
    platform::SerialPorts& serial_;
};

}  // namespace orvane::keyboard
