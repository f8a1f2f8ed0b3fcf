#pragma once

// The linked input device as stored under "input_device_profile_linkage" and exchanged with the
// pages: which HID device, and which of its keys runs which shortcut action; the status the pages
// see; and the firmware update's progress event.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "orvane_keyboard/input_monitor.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut/types.hpp"

namespace orvane::input_linkage {

struct HidTrigger {
    std::uint32_t usage_page = 0;
    std::uint32_t usage = 0;
    friend bool operator==(const HidTrigger&, const HidTrigger&) = default;
    friend auto operator<=>(const HidTrigger&, const HidTrigger&) = default;
};
BOOST_DESCRIBE_STRUCT(HidTrigger, (), (usage_page, usage))
json::RecordSpec json_spec(const HidTrigger*);

struct InputDeviceIdentity {
    std::string device_id;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> transport;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::optional<std::string> physical_device_id;
    std::optional<std::string> diagnostic_path;
    friend bool operator==(const InputDeviceIdentity&, const InputDeviceIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(InputDeviceIdentity, (),
                      (device_id, vendor_id, product_id, transport, product, serial_number, physical_device_id,
                       diagnostic_path))
json::RecordSpec json_spec(const InputDeviceIdentity*);

// A link's action: read from its stored form (the legacy single target converted to steps),
// written as the action record.
struct LinkedShortcutAction {
    shortcut::ShortcutAction action;
    friend bool operator==(const LinkedShortcutAction&, const LinkedShortcutAction&) = default;
};
bool json_read(json::Reader& reader, json::NodeRef node, LinkedShortcutAction& out);
void json_write(json::Sink& sink, const LinkedShortcutAction& action);

struct InputDeviceLink {
    std::string slot_id;
    std::vector<HidTrigger> triggers;
    LinkedShortcutAction action;
    friend bool operator==(const InputDeviceLink&, const InputDeviceLink&) = default;
};
BOOST_DESCRIBE_STRUCT(InputDeviceLink, (), (slot_id, triggers, action))
json::RecordSpec json_spec(const InputDeviceLink*);

struct InputDeviceLinkageConfig {
    bool enabled = false;
    std::string profile_id;
    InputDeviceIdentity device;
    std::vector<InputDeviceLink> links;
    friend bool operator==(const InputDeviceLinkageConfig&, const InputDeviceLinkageConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(InputDeviceLinkageConfig, (), (enabled, profile_id, device, links))
json::RecordSpec json_spec(const InputDeviceLinkageConfig*);

enum class InputDeviceLinkagePhase : std::uint8_t { disabled, starting, active, error };
BOOST_DESCRIBE_ENUM(InputDeviceLinkagePhase, disabled, starting, active, error)
json::EnumSpec json_spec(const InputDeviceLinkagePhase*);

struct InputDeviceLinkageStatus {
    InputDeviceLinkagePhase phase = InputDeviceLinkagePhase::disabled;
    std::optional<std::string> profile_id;
    std::optional<std::string> device_id;
    std::optional<std::string> message;
    friend bool operator==(const InputDeviceLinkageStatus&, const InputDeviceLinkageStatus&) = default;
};
BOOST_DESCRIBE_STRUCT(InputDeviceLinkageStatus, (), (phase, profile_id, device_id, message))
json::RecordSpec json_spec(const InputDeviceLinkageStatus*);

struct InputDeviceLinkageSnapshot {
    std::optional<InputDeviceLinkageConfig> config;
    InputDeviceLinkageStatus status;
};
BOOST_DESCRIBE_STRUCT(InputDeviceLinkageSnapshot, (), (config, status))
json::RecordSpec json_spec(const InputDeviceLinkageSnapshot*);

// Trimmed ids, sorted and deduplicated triggers, each action checked as a device input's; the
// first failure's text.
Result<InputDeviceLinkageConfig> validate_input_device_linkage_config(InputDeviceLinkageConfig config);

// The stored linkage; a missing or unreadable value is none.
std::optional<InputDeviceLinkageConfig> load_input_device_linkage_config(const settings_store::SettingsStore& settings);
Result<void> save_input_device_linkage_setting(settings_store::SettingsStore& settings,
                                               const InputDeviceLinkageConfig& config);
Result<void> remove_input_device_linkage_setting(settings_store::SettingsStore& settings);

keyboard::InputDeviceIdentity monitor_identity(const InputDeviceIdentity& identity);

}  // namespace orvane::input_linkage

namespace orvane::settings_store {
template <>
struct SettingCodec<input_linkage::InputDeviceLinkageConfig> {
    static std::optional<input_linkage::InputDeviceLinkageConfig> decode(const nlohmann::json& value);
    static Result<void> encode(const input_linkage::InputDeviceLinkageConfig& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
