#pragma once

// Android TV remotes: which HID devices look like one, the semantic keys their usages stand for
// (one table for every remote, one override for Xiaomi's), and the driver that lists them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/input_monitor.hpp"
#include "platform/ble.hpp"

namespace orvane::keyboard {

enum class TvRemoteNamedKey : std::uint8_t {
    voice,
    back,
    tv,
    power,
    select,
    up,
    down,
    left,
    right,
    home,
    menu,
    volume_up,
    volume_down,
    mute,
    play_pause,
};
struct TvRemoteCustomKey {
    std::string name;
    friend bool operator==(const TvRemoteCustomKey&, const TvRemoteCustomKey&) = default;
};
using TvRemoteKey = std::variant<TvRemoteNamedKey, TvRemoteCustomKey>;

// "voice", "volume-up", ...; a custom key's own text.
std::string_view tv_remote_key_name(const TvRemoteKey& key) noexcept;

struct TvRemoteSemanticKeyEvent {
    std::string key_name;
    InputDeviceIdentity device;
    HidInputEvent raw;
    TvRemoteKey key;
};

inline constexpr std::uint16_t xiaomi_remote_vendor_id = 0x2717;
inline constexpr std::uint16_t xiaomi_remote_product_id = 0x32B8;

std::optional<TvRemoteKey> tv_remote_key_for_usage(const HidInputEvent& event);
std::optional<TvRemoteKey> xiaomi_remote_key_for_usage(const HidInputEvent& event);
std::optional<TvRemoteSemanticKeyEvent> tv_remote_semantic_event(const InputDeviceIdentity& device,
                                                                 HidInputEvent event);

// Trimmed and ASCII lower-cased, the name holds one of the remote name words.
bool looks_like_android_tv_remote(std::string_view name);

inline constexpr std::string_view android_tv_voice_service_uuid = "ab5e0001-5a21-4f05-bc7d-af01f617b664";
inline constexpr std::string_view bluetooth_hid_service_uuid = "00001812-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view bluetooth_battery_service_uuid = "0000180f-0000-1000-8000-00805f9b34fb";

// One Bluetooth LE peripheral kept by the remote scan.
struct TvRemoteBleEndpoint {
    std::string id;
    std::optional<std::string> name;
    bool has_voice_service = false;
    bool has_battery_service = false;
};

// How long the remote scan's calls to the Bluetooth stack may take together, its windows apart.
inline constexpr std::chrono::milliseconds tv_remote_scan_calls_bound{8000};

// Scans each adapter for `window` (`wait` passes it; an adapter that cannot start is skipped),
// then, from the peripherals it has seen and what the listing says each advertises, keeps each
// advertiser of the voice service or with a remote's name, once per address. The whole scan has
// one deadline, its windows and `calls_bound` after its start: past it no further adapter is
// started. No Bluetooth fails with "list BLE adapters: <cause>", an adapter's unreadable findings
// (the deadline passed included) with "list BLE scan results: <cause>".
Result<std::vector<TvRemoteBleEndpoint>> scan_tv_remote_ble_endpoints(
    platform::BleClient& ble, std::chrono::milliseconds window,
    const std::function<void(std::chrono::milliseconds)>& wait,
    std::chrono::milliseconds calls_bound = tv_remote_scan_calls_bound);
// Binds remotes to voice endpoints: the only one to the only one, otherwise by a product name
// that one remote and one endpoint share. Never fails.
void bind_android_tv_ble_endpoints(std::vector<KeyboardHidCandidate>& candidates,
                                   std::span<const TvRemoteBleEndpoint> endpoints);
// The remote half of the candidate enrichment: when a remote was listed, the scan and the binding.
// A failed scan binds nothing and is logged at debug.
void enrich_android_tv_candidates(std::vector<KeyboardHidCandidate>& candidates, platform::BleClient& ble,
                                  std::chrono::milliseconds window,
                                  const std::function<void(std::chrono::milliseconds)>& wait);
inline constexpr std::chrono::milliseconds tv_remote_scan_window{3000};

// Names for candidates, each with the index of its candidate in the list.
using CandidateDisplayNames = std::vector<std::pair<std::string, std::size_t>>;
// The Bluetooth stack's own names of the paired devices behind `pairs` (a container id with its
// candidate's index, as `bluetooth_container_pairs` gives them): BlueZ's alias, which the user
// may have set. A stack that cannot be asked names nothing.
CandidateDisplayNames bluetooth_display_names(platform::BleClient& ble,
                                              std::span<const std::pair<std::string, std::size_t>> pairs);
// The discovery's enrichment of the drivers' candidates: the display-name lookup of the Bluetooth
// candidates and, when a remote was listed, the remote scan and binding. Answers the names found,
// which `filter_names_below_index` writes into the list once the other bindings have run.
CandidateDisplayNames enrich_keyboard_candidates(std::vector<KeyboardHidCandidate>& candidates,
                                                 std::vector<std::pair<std::string, std::size_t>> pairs,
                                                 bool has_android_tv, platform::BleClient& ble,
                                                 std::chrono::milliseconds window,
                                                 const std::function<void(std::chrono::milliseconds)>& wait);
// Each name, trimmed, becomes the display name of the candidate at its index (an index past the
// list is dropped; a blank name clears the display name; the last name for an index wins).
void filter_names_below_index(std::vector<KeyboardHidCandidate>& candidates, CandidateDisplayNames names);

// Bluetooth HID collections whose product name looks like a remote, one candidate per path, in
// ascending byte order of the path.
Result<std::vector<KeyboardHidCandidate>> scan_android_tv_hid_remotes(platform::HidBackend& hid);

// The `android_tv` slot of the driver table: it lists remotes and supports nothing else.
class AndroidTvDriver final : public KeyboardProtocolDriver {
public:
    explicit AndroidTvDriver(platform::HidBackend& hid) : hid_(hid) {}
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::android_tv; }
    Result<std::vector<KeyboardHidCandidate>> scan() override { return scan_android_tv_hid_remotes(hid_); }
    KeyboardCapabilities capabilities() const override { return android_tv_capabilities; }

private:
    platform::HidBackend& hid_;
};

}  // namespace orvane::keyboard
