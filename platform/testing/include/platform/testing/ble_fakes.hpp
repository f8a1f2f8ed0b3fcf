#pragma once

// A Bluetooth LE stack in memory, behind platform/ble.hpp: paired devices with their GATT services
// and characteristics, notifications pushed by the test, a connection the test can drop, and a
// fake clock that a call's deadline advances when the test makes the call hang.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble.hpp"

namespace orvane::platform::fakes {

// Time that only moves when a hanging call lets its deadline pass, or the test advances it.
class FakeBleClock {
public:
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    std::function<std::chrono::steady_clock::time_point()> as_function() const {
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
};

struct FakeGattCharacteristic {
    std::string uuid;
    std::uint32_t properties = kGattNotify;
};

struct FakeGattService {
    std::string uuid;
    std::vector<FakeGattCharacteristic> characteristics;
};

// How one operation of a device answers: normally, with an error, or by hanging past its deadline.
struct FakeBleFault {
    enum class Mode : std::uint8_t { none, fail, hang };
    Mode mode = Mode::none;
    std::string message = "fake failure";
    int times = -1;  // how many calls it hits; -1 for all
};

struct FakeBleDeviceSpec {
    std::string id;                              // default: "/org/bluez/hci0/dev_" + address
    std::optional<std::uint64_t> address;        // none: the paired record has no address
    std::optional<std::uint64_t> address_by_id;  // what `address_of` answers (default: `address`)
    std::string name = "RX83154";
    std::string container;      // the paired record's container; empty: the address's form
    bool no_container = false;  // the paired record has none
    std::vector<FakeGattService> services;
    FakeBleFault open_fault;
    FakeBleFault uncached_fault;  // the services query in uncached mode
    FakeBleFault cached_fault;
    FakeBleFault subscribe_fault;
    bool services_only_cached = false;  // an uncached query finds nothing, a cached one the services
    std::string adapter = "hci0";       // the adapter whose scan results list it
};

// An adapter whose scans the test can make fail to start, or fail to list what they saw.
struct FakeBleAdapter {
    std::string id = "hci0";
    FakeBleFault start_fault;
    FakeBleFault results_fault;
};

// The FFF0 service with one notifying FFF1: the keyboard's microphone endpoint.
FakeGattService fake_microphone_service(std::uint32_t fff1_properties = kGattNotify);

class FakeBle : public BleClient {
public:
    FakeBle();
    FakeBle(const FakeBle&) = delete;
    FakeBle& operator=(const FakeBle&) = delete;

    FakeBleClock clock;

    void add_device(FakeBleDeviceSpec spec);
    void set_paired_fault(FakeBleFault fault);
    void set_no_bluetooth(bool absent);
    // The adapters, in order (by default one, "hci0").
    void set_adapters(std::vector<FakeBleAdapter> adapters);

    // Delivers a notification to the live subscription of the device; false when there is none.
    bool notify(std::uint64_t address, std::vector<std::uint8_t> value);
    // The stack ends the notifications of the device (as BlueZ closing the notify socket).
    bool end_notifications(std::uint64_t address, std::string reason = "notify socket closed");
    // The device's connection drops: every watch of it fires, and it reads as not connected until
    // it is opened again.
    void lose_connection(std::uint64_t address);
    bool subscribed(std::uint64_t address) const;

    // Everything asked of the stack, in order: "paired", "open AA:..", "services <uuid> uncached",
    // "characteristics <uuid> cached", "subscribe", "unsubscribe", "watch", "unwatch",
    // "release service", "close device", "address_of <id>", "connected AA:..", "adapters",
    // "start scan <adapter>", "stop scan <adapter>", "scan results <adapter>".
    std::vector<std::string> calls() const;
    int count_calls(std::string_view prefix) const;
    // The deadlines passed to the calls, in order.
    std::vector<std::chrono::milliseconds> deadlines() const;

    BleResult<std::vector<BlePairedDevice>> paired_devices(std::chrono::milliseconds deadline) override;
    BleResult<std::optional<std::uint64_t>> address_of(std::string_view id,
                                                       std::chrono::milliseconds deadline) override;
    BleResult<bool> connected(std::uint64_t address, std::chrono::milliseconds deadline) override;
    BleResult<std::unique_ptr<BleDevice>> open(std::uint64_t address, std::chrono::milliseconds deadline) override;
    BleResult<std::vector<std::string>> adapters(std::chrono::milliseconds deadline) override;
    BleResult<void> start_scan(std::string_view adapter, std::chrono::milliseconds deadline) override;
    BleResult<void> stop_scan(std::string_view adapter, std::chrono::milliseconds deadline) override;
    BleResult<std::vector<BleSeenPeripheral>> scan_results(std::string_view adapter,
                                                           std::chrono::milliseconds deadline) override;

    // Internal to the double's device objects.
    struct State;

private:
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

std::string fake_ble_address_text(std::uint64_t address);

}  // namespace orvane::platform::fakes
