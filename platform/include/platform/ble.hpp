#pragma once

// Bluetooth LE as a central: the paired devices, opening one by its address, its GATT services and
// characteristics by UUID, a characteristic's notifications, the loss of its connection, and each
// adapter's discovery with what the peripherals it has seen advertise. On Linux it is BlueZ on the
// system bus (`make_bluez_client`); tests use the double in platform/testing/ble_fakes.hpp.
//
// Every call that waits on the stack takes its own deadline and answers `timed_out` when it passes.
// A machine without a Bluetooth stack or adapter answers `no_bluetooth` (the adapter list alone
// answers an empty list), so that callers can go on without Bluetooth instead of reporting a fault.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

enum class BleErrorKind : std::uint8_t {
    no_bluetooth,  // no Bluetooth stack on the bus, or no adapter
    timed_out,     // the call's deadline passed first
    failed,        // the stack or the peer answered with an error
};

struct BleError {
    BleErrorKind kind = BleErrorKind::failed;
    std::string message;
};

template <class T>
using BleResult = std::expected<T, BleError>;

// GATT characteristic properties, as the Bluetooth stack reports them in one bit each.
inline constexpr std::uint32_t kGattBroadcast = 0x01;
inline constexpr std::uint32_t kGattRead = 0x02;
inline constexpr std::uint32_t kGattWriteWithoutResponse = 0x04;
inline constexpr std::uint32_t kGattWrite = 0x08;
inline constexpr std::uint32_t kGattNotify = 0x10;
inline constexpr std::uint32_t kGattIndicate = 0x20;

struct BlePairedDevice {
    std::string id;                        // the stack's handle (BlueZ: the device's object path)
    std::optional<std::uint64_t> address;  // low 48 bits; none when the stack's text does not parse
    // The device's container: its address as 12 lower-case hexadecimal digits, the form in which
    // the HID side names a Bluetooth keyboard's container.
    std::optional<std::string> container;
    std::string name;
};

// Where the services come from: a fresh resolution by the stack, or what it already knows.
enum class BleCacheMode : std::uint8_t { cached = 0, uncached = 1 };

struct BleGattService {
    std::string id;    // the stack's handle
    std::string uuid;  // lower-case 128-bit form
};

struct BleGattCharacteristic {
    std::string id;
    std::string uuid;
    std::uint32_t properties = 0;  // kGatt* bits
};

// Receives the notifications of one subscription, on a thread of the backend. Neither call may
// block: the stack's delivery waits on them.
class BleNotificationSink {
public:
    virtual ~BleNotificationSink() = default;
    virtual void on_notification(std::vector<std::uint8_t> value) noexcept = 0;
    // No further notification will come (the stack closed the stream); `reason` says why.
    virtual void on_notifications_ended(std::string_view reason) noexcept = 0;
};

// A live notification stream. Closing turns the notifications off (bounded by the deadline),
// stops the delivery to the sink and drops every signal match; failures are swallowed. Closing
// twice does nothing; destroying an open subscription closes it with an 8 s deadline.
class BleSubscription {
public:
    virtual ~BleSubscription() = default;
    virtual void close(std::chrono::milliseconds deadline) noexcept = 0;
};

// Dropping it stops the watch.
class BleWatch {
public:
    virtual ~BleWatch() = default;
};

// One opened device. Closing it releases this handle only: it never disconnects the link, which
// may carry the device's other profiles (a keyboard's HID).
class BleDevice {
public:
    virtual ~BleDevice() = default;
    virtual std::uint64_t address() const = 0;
    virtual BleResult<std::vector<BleGattService>> services(std::string_view uuid, BleCacheMode mode,
                                                            std::chrono::milliseconds deadline) = 0;
    virtual BleResult<std::vector<BleGattCharacteristic>> characteristics(const BleGattService& service,
                                                                          std::string_view uuid, BleCacheMode mode,
                                                                          std::chrono::milliseconds deadline) = 0;
    // Subscribes to the characteristic's notifications; they go to `sink` until the subscription
    // is closed or the stack ends them.
    virtual BleResult<std::unique_ptr<BleSubscription>> subscribe(const BleGattCharacteristic& characteristic,
                                                                  std::shared_ptr<BleNotificationSink> sink,
                                                                  std::chrono::milliseconds deadline) = 0;
    // `on_lost` runs (on a thread of the backend, without blocking) when the device's connection
    // is lost.
    virtual BleResult<std::unique_ptr<BleWatch>> watch_connection_lost(std::function<void()> on_lost) = 0;
    virtual void release_service(const BleGattService& service) noexcept = 0;
    virtual void close() noexcept = 0;
};

struct BleAdvertisement {
    std::uint64_t address = 0;
    std::string name;
    std::vector<std::string> service_uuids;  // lower-case 128-bit form
    std::optional<std::int16_t> rssi;
};

// A peripheral of an adapter's scan results, by its handle, with what it advertises; none when the
// stack holds no usable properties for it (no address).
struct BleSeenPeripheral {
    std::string id;
    std::optional<BleAdvertisement> advertisement;
};

class BleClient {
public:
    virtual ~BleClient() = default;
    virtual BleResult<std::vector<BlePairedDevice>> paired_devices(std::chrono::milliseconds deadline) = 0;
    // The address of the device behind a handle of `paired_devices`; none when it has no usable one.
    virtual BleResult<std::optional<std::uint64_t>> address_of(std::string_view id,
                                                               std::chrono::milliseconds deadline) = 0;
    // Whether the device with this address is connected now (BlueZ: its Device1.Connected); false
    // for a device the stack does not know. Asks only: it never connects.
    virtual BleResult<bool> connected(std::uint64_t address, std::chrono::milliseconds deadline) = 0;
    // Opens the device by its address and makes sure it is connected with its services resolved.
    virtual BleResult<std::unique_ptr<BleDevice>> open(std::uint64_t address, std::chrono::milliseconds deadline) = 0;

    // The adapters, in the stack's order, by their handles (BlueZ: object paths). A stack without
    // an adapter answers an empty list; a missing stack `no_bluetooth`.
    virtual BleResult<std::vector<std::string>> adapters(std::chrono::milliseconds deadline) = 0;
    // Starts discovery on one adapter with no filter of ours: every peripheral in range is seen.
    virtual BleResult<void> start_scan(std::string_view adapter, std::chrono::milliseconds deadline) = 0;
    virtual BleResult<void> stop_scan(std::string_view adapter, std::chrono::milliseconds deadline) = 0;
    // The peripherals the adapter has seen, with what each advertises, in one call: those its
    // scans found and those it knew already (a paired device stays known, and a scan only
    // refreshes what it advertises).
    virtual BleResult<std::vector<BleSeenPeripheral>> scan_results(std::string_view adapter,
                                                                   std::chrono::milliseconds deadline) = 0;
};

// The 128-bit form of a 16-bit UUID on the Bluetooth base UUID: 0xfff0 gives
// "0000fff0-0000-1000-8000-00805f9b34fb".
std::string ble_uuid16(std::uint16_t value);

// BlueZ on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Made without touching the bus: a
// missing bus or BlueZ shows in the first call as `no_bluetooth`.
std::shared_ptr<BleClient> make_bluez_client();

}  // namespace orvane::platform
