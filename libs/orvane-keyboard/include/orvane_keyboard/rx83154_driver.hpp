#pragma once

// The RX83154 slot of the driver table: its scan over the HID listing, and each operation as one
// open of the command interface, the commands it needs, and the close.

#include <optional>
#include <span>
#include <vector>

#include "orvane_keyboard/driver.hpp"

namespace orvane::keyboard {

inline constexpr std::uint16_t rx83154_vendor_id = 0x28E9;
inline constexpr std::uint16_t rx83154_usb_product_id = 0x3297;
inline constexpr std::uint16_t rx83154_bluetooth_product_id = 0x3000;

struct Rx83154KeymapWriteEntry {
    std::uint64_t key_index = 0;
    Rx83154KeyBinding raw;
};

struct Rx83154LightingEntry {
    std::uint64_t key_index = 0;
    std::optional<std::uint8_t> metadata;  // absent: keep the keyboard's own
    rx83154::Rgb color;
};

// Each key written, then each read back and compared; one exchange for the whole list.
Result<void> write_rx83154_keymap_verified(Rx83154HidTransport& transport,
                                           std::span<const Rx83154KeymapWriteEntry> entries);
// Each key's metadata kept (unless given), written and read back before the next.
Result<void> rx83154_write_custom_lighting(Rx83154HidTransport& transport,
                                           std::span<const Rx83154LightingEntry> entries);
Result<std::array<std::uint8_t, 4>> read_custom_lighting_slot(Rx83154HidTransport& transport,
                                                              const Rx83154Exchange& exchange, std::uint64_t key_index,
                                                              std::uint16_t address, std::string_view stage);
Result<rx83154::Rx83154DeviceInfo> read_rx83154_device_info(Rx83154HidTransport& transport);
Result<std::vector<Rx83154KeymapWriteEntry>> rx83154_keymap_write_entries(std::span<const KeymapWriteBinding> bindings);
Result<void> check_rx83154_keymap_write_args(const KeymapLayerSelector& layer, bool save);
Result<void> disable_rx83154_runtime_sync_lighting(Rx83154HidTransport& transport);

// The keymap's display text of one stored binding: its key-name form, else its bytes.
std::string rx83154_binding_label(const Rx83154KeyBinding& raw, const std::optional<KeymapKey>& key);

class Rx83154Driver final : public KeyboardProtocolDriver {
public:
    Rx83154Driver(platform::HidBackend& hid, Rx83154Locks& locks) : hid_(hid), locks_(locks) {}

    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::rx83154; }
    Result<std::vector<KeyboardHidCandidate>> scan() override;
    KeyboardCapabilities capabilities() const override { return rx83154_capabilities; }
    Result<KeyboardDeviceInfo> info(const KeyboardHardwareTarget&) override;
    Result<DeviceKeymap> keymap_read(const KeyboardHardwareTarget&) override;
    Result<void> keymap_write_binding(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                                      std::uint64_t key_index, const KeymapKey&, bool save) override;
    Result<void> keymap_write(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                              std::span<const KeymapWriteBinding>, bool save) override;
    Result<void> lighting_write_key(const KeyboardHardwareTarget&, std::uint64_t key_index, std::uint8_t red,
                                    std::uint8_t green, std::uint8_t blue) override;
    Result<void> lighting_write_keys(const KeyboardHardwareTarget&, std::span<const KeyColor>) override;
    Result<KeyColorReading> lighting_read_key(const KeyboardHardwareTarget&, std::uint64_t key_index) override;
    Result<rx83154::Rx83154LightingReadout> lighting_mode_read(const KeyboardHardwareTarget&) override;
    Result<rx83154::Rx83154LightingReadout> lighting_set(const KeyboardHardwareTarget&,
                                                         const rx83154::KeyboardLightingUpdate&) override;
    Result<rx83154::Rx83154BatteryStatus> battery_read(const KeyboardHardwareTarget&) override;

    // The open command interface a target names.
    Result<Rx83154HidTransport> select_rx83154_hid_target(const KeyboardHardwareTarget& target);

private:
    platform::HidBackend& hid_;
    Rx83154Locks& locks_;
};

}  // namespace orvane::keyboard
