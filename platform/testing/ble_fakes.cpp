/*
 * Simulates a Bluetooth LE stack in memory, so that code using GATT services, notifications and
 * scans can run without a radio. A test configures devices, adapters and faults on FakeBle; the
 * code under test opens a device and works through the device, subscription and watch handles.
 * FakeBle and its handles share one State behind a mutex, which also logs calls and deadlines for
 * the test to read. Notification sinks and connection-lost callbacks run after that mutex is
 * released, because it is not recursive and they may call back in.
 */
#include "platform/testing/ble_fakes.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace orvane::platform::fakes {

std::string fake_ble_address_text(std::uint64_t address) {
    // Six pairs of digits, five colons and the terminator make 18 characters. Bits above the low
    // 48 are masked off: 0x0A1B2C3D4E5F gives 0A:1B:2C:3D:4E:5F.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned((address >> 40) & 0xff),
                  unsigned((address >> 32) & 0xff), unsigned((address >> 24) & 0xff), unsigned((address >> 16) & 0xff),
                  unsigned((address >> 8) & 0xff), unsigned(address & 0xff));
    return text;
}

FakeGattService fake_microphone_service(std::uint32_t fff1_properties) {
    return {ble_uuid16(0xfff0), {{ble_uuid16(0xfff1), fff1_properties}}};
}

// Held through shared_ptr, so a handle destroyed after the FakeBle can still lock and record its
// call. The methods in here do not lock; their callers hold the mutex already.
struct FakeBle::State {
    // Points at the clock inside the FakeBle, which State does not keep alive, so a hang fault
    // needs that FakeBle to exist still.
    FakeBleClock* clock = nullptr;
    mutable std::mutex mutex;
    std::vector<FakeBleDeviceSpec> devices;
    FakeBleFault paired_fault;
    // Checked by paired_devices, connected, open and adapters, ahead of any configured fault.
    bool no_bluetooth = false;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> deadlines;
    // One sink per address: a second subscribe on the same device replaces the first sink.
    std::map<std::uint64_t, std::shared_ptr<BleNotificationSink>> sinks;
    std::map<std::uint64_t, std::map<int, std::function<void()>>> watches;
    int next_watch = 0;
    // Addresses dropped by lose_connection and not successfully opened since.
    std::set<std::uint64_t> disconnected;

    // Calls without a deadline, such as watch, add nothing to deadlines, so the two lists do not
    // line up by position.
    void record(std::string call, std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
        calls.push_back(std::move(call));
        if (deadline) deadlines.push_back(*deadline);
    }
    // Applies a fault under the lock; a hang moves the clock past the deadline.
    std::optional<BleError> hit(FakeBleFault& fault, std::chrono::milliseconds deadline) {
        // times counts the failures left: 2 fails two calls and lets the third through, 0 is
        // spent, and a negative value never runs out.
        if (fault.mode == FakeBleFault::Mode::none || fault.times == 0) return std::nullopt;
        if (fault.times > 0) --fault.times;
        if (fault.mode == FakeBleFault::Mode::hang) {
            clock->advance(deadline);
            return BleError{BleErrorKind::timed_out, "timed out"};
        }
        return BleError{BleErrorKind::failed, fault.message};
    }
    std::vector<FakeBleAdapter> adapters{FakeBleAdapter{}};

    FakeBleAdapter* find_adapter(std::string_view id) {
        for (auto& adapter : adapters)
            if (adapter.id == id) return &adapter;
        return nullptr;
    }
    // The pointer leads into the devices vector, which add_device may reallocate, so use it only
    // while the lock is held. A device without an address never matches, and among duplicates the
    // first wins.
    FakeBleDeviceSpec* find(std::uint64_t address) {
        for (auto& device : devices)
            if (device.address == address) return &device;
        return nullptr;
    }
};

std::shared_ptr<FakeBle::State> FakeBle::make_state() { return std::make_shared<State>(); }

FakeBle::FakeBle() { state_->clock = &clock; }

namespace {

class FakeBleWatchHandle : public BleWatch {
public:
    FakeBleWatchHandle(std::shared_ptr<FakeBle::State> state, std::uint64_t address, int id)
        : state_(std::move(state)), address_(address), id_(id) {}
    ~FakeBleWatchHandle() override;

private:
    std::shared_ptr<FakeBle::State> state_;
    std::uint64_t address_;
    int id_;
};

class FakeBleSubscriptionHandle : public BleSubscription {
public:
    FakeBleSubscriptionHandle(std::shared_ptr<FakeBle::State> state, std::uint64_t address)
        : state_(std::move(state)), address_(address) {}
    // A holder that never closed explicitly still gets one unsubscribe logged, with a deadline of
    // 8 seconds. After an explicit close the closed_ flag makes this do nothing.
    ~FakeBleSubscriptionHandle() override { close(std::chrono::seconds(8)); }
    void close(std::chrono::milliseconds deadline) noexcept override {
        std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        state_->record("unsubscribe", deadline);
        state_->sinks.erase(address_);
    }

private:
    std::shared_ptr<FakeBle::State> state_;
    std::uint64_t address_;
    bool closed_ = false;
};

// Stores only the address and looks the device up again on each call, so no pointer into State
// outlives the lock. Destroying the handle without close logs nothing, which lets a test notice a
// missing close.
class FakeBleDeviceHandle : public BleDevice {
public:
    FakeBleDeviceHandle(std::shared_ptr<FakeBle::State> state, std::uint64_t address)
        : state_(std::move(state)), address_(address) {}
    std::uint64_t address() const override { return address_; }

    BleResult<std::vector<BleGattService>> services(std::string_view uuid, BleCacheMode mode,
                                                    std::chrono::milliseconds deadline) override {
        std::lock_guard lock(state_->mutex);
        const bool uncached = mode == BleCacheMode::uncached;
        state_->record("services " + std::string(uuid) + (uncached ? " uncached" : " cached"), deadline);
        auto* spec = state_->find(address_);
        if (!spec) return std::unexpected(BleError{BleErrorKind::failed, "device not found"});
        // Cached and uncached lookups have separate faults, so a test can fail one and let the
        // other succeed.
        if (auto error = state_->hit(uncached ? spec->uncached_fault : spec->cached_fault, deadline))
            return std::unexpected(*error);
        std::vector<BleGattService> out;
        // An empty list here is a success, not an error, and it comes after the fault check.
        if (uncached && spec->services_only_cached) return out;
        // The id carries the position in the full service list, not among the matches: if only the
        // third service matches, its id is service2.
        for (std::size_t i = 0; i < spec->services.size(); ++i)
            if (spec->services[i].uuid == uuid) out.push_back({"service" + std::to_string(i), spec->services[i].uuid});
        return out;
    }

    BleResult<std::vector<BleGattCharacteristic>> characteristics(const BleGattService& service, std::string_view uuid,
                                                                  BleCacheMode mode,
                                                                  std::chrono::milliseconds deadline) override {
        std::lock_guard lock(state_->mutex);
        state_->record(
            "characteristics " + std::string(uuid) + (mode == BleCacheMode::uncached ? " uncached" : " cached"),
            deadline);
        auto* spec = state_->find(address_);
        if (!spec) return std::unexpected(BleError{BleErrorKind::failed, "device not found"});
        // Skips the seven letters of the prefix that services() wrote, so service2 gives index 2.
        // An id of another form can throw here, and an index past the end throws in at() below.
        const auto index = std::stoul(service.id.substr(7));
        std::vector<BleGattCharacteristic> out;
        const auto& chars = spec->services.at(index).characteristics;
        for (std::size_t i = 0; i < chars.size(); ++i)
            if (chars[i].uuid == uuid)
                out.push_back({service.id + "/char" + std::to_string(i), chars[i].uuid, chars[i].properties});
        return out;
    }

    // The characteristic is not examined, since sinks are kept per device. A fault returns before
    // the sink is stored and leaves an earlier one in place.
    BleResult<std::unique_ptr<BleSubscription>> subscribe(const BleGattCharacteristic&,
                                                          std::shared_ptr<BleNotificationSink> sink,
                                                          std::chrono::milliseconds deadline) override {
        std::lock_guard lock(state_->mutex);
        state_->record("subscribe", deadline);
        auto* spec = state_->find(address_);
        if (!spec) return std::unexpected(BleError{BleErrorKind::failed, "device not found"});
        if (auto error = state_->hit(spec->subscribe_fault, deadline)) return std::unexpected(*error);
        state_->sinks[address_] = std::move(sink);
        return std::make_unique<FakeBleSubscriptionHandle>(state_, address_);
    }

    BleResult<std::unique_ptr<BleWatch>> watch_connection_lost(std::function<void()> on_lost) override {
        std::lock_guard lock(state_->mutex);
        state_->record("watch");
        // Ids start at 1 and rise across all devices, so a handle removes its own callback and no
        // other.
        const int id = ++state_->next_watch;
        state_->watches[address_][id] = std::move(on_lost);
        return std::make_unique<FakeBleWatchHandle>(state_, address_, id);
    }

    // Leaves only a trace in the call log; later lookups still find the service.
    void release_service(const BleGattService&) noexcept override {
        std::lock_guard lock(state_->mutex);
        state_->record("release service");
    }
    // Logs once however often it is called. Sinks and watches stay until their own handles go.
    void close() noexcept override {
        std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        state_->record("close device");
    }

private:
    std::shared_ptr<FakeBle::State> state_;
    std::uint64_t address_;
    bool closed_ = false;
};

FakeBleWatchHandle::~FakeBleWatchHandle() {
    std::lock_guard lock(state_->mutex);
    state_->record("unwatch");
    state_->watches[address_].erase(id_);
}

}  // namespace

void FakeBle::add_device(FakeBleDeviceSpec spec) {
    // A device without an id gets a path with the colons kept, such as
    // /org/bluez/hci0/dev_0A:1B:2C:3D:4E:5F, or one ending in dev_none if it has no address.
    if (spec.id.empty())
        spec.id = "/org/bluez/hci0/dev_" + (spec.address ? fake_ble_address_text(*spec.address) : "none");
    std::lock_guard lock(state_->mutex);
    state_->devices.push_back(std::move(spec));
}

void FakeBle::set_paired_fault(FakeBleFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->paired_fault = std::move(fault);
}

void FakeBle::set_no_bluetooth(bool absent) {
    std::lock_guard lock(state_->mutex);
    state_->no_bluetooth = absent;
}

void FakeBle::set_adapters(std::vector<FakeBleAdapter> adapters) {
    std::lock_guard lock(state_->mutex);
    state_->adapters = std::move(adapters);
}

bool FakeBle::notify(std::uint64_t address, std::vector<std::uint8_t> value) {
    std::shared_ptr<BleNotificationSink> sink;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->sinks.find(address);
        if (it == state_->sinks.end()) return false;
        // This copy keeps the sink alive if the subscription is closed between the unlock and the
        // call below.
        sink = it->second;
    }
    sink->on_notification(std::move(value));
    return true;
}

bool FakeBle::end_notifications(std::uint64_t address, std::string reason) {
    std::shared_ptr<BleNotificationSink> sink;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->sinks.find(address);
        if (it == state_->sinks.end()) return false;
        sink = std::move(it->second);
        // Removed before the sink is told, so subscribed() is already false inside its callback
        // and later notify calls return false. The subscription handle is still open, and closing
        // it still logs unsubscribe.
        state_->sinks.erase(it);
    }
    sink->on_notifications_ended(reason);
    return true;
}

void FakeBle::lose_connection(std::uint64_t address) {
    std::vector<std::function<void()>> fire;
    {
        std::lock_guard lock(state_->mutex);
        state_->disconnected.insert(address);
        // Copied so the callbacks can run unlocked: one may destroy its own watch, whose
        // destructor takes this mutex and changes this map. The watches stay registered, so a
        // second loss fires them again.
        for (auto& [id, callback] : state_->watches[address]) fire.push_back(callback);
    }
    for (auto& callback : fire) callback();
}

bool FakeBle::subscribed(std::uint64_t address) const {
    std::lock_guard lock(state_->mutex);
    return state_->sinks.contains(address);
}

std::vector<std::string> FakeBle::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Compares only the start of each entry: "services" counts cached and uncached lookups together,
// and "start scan hci1" would count hci10 as well.
int FakeBle::count_calls(std::string_view prefix) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->calls.begin(), state_->calls.end(),
                                          [&](const std::string& call) { return call.starts_with(prefix); }));
}

std::vector<std::chrono::milliseconds> FakeBle::deadlines() const {
    std::lock_guard lock(state_->mutex);
    return state_->deadlines;
}

BleResult<std::vector<BlePairedDevice>> FakeBle::paired_devices(std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("paired", deadline);
    if (state_->no_bluetooth) return std::unexpected(BleError{BleErrorKind::no_bluetooth, "no Bluetooth adapter"});
    if (auto error = state_->hit(state_->paired_fault, deadline)) return std::unexpected(*error);
    std::vector<BlePairedDevice> out;
    for (const auto& spec : state_->devices) {
        BlePairedDevice device{spec.id, spec.address, std::nullopt, spec.name};
        // An explicit container wins. Otherwise it is the address as 12 lower-case hex digits, so
        // 0x0A1B2C3D4E5F gives 0a1b2c3d4e5f. With no_container set or no address it stays unset.
        if (!spec.container.empty()) {
            device.container = spec.container;
        } else if (spec.address && !spec.no_container) {
            char text[13];
            std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(*spec.address));
            device.container = text;
        }
        out.push_back(std::move(device));
    }
    return out;
}

BleResult<std::optional<std::uint64_t>> FakeBle::address_of(std::string_view id, std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("address_of " + std::string(id), deadline);
    // address_by_id overrides the address for this lookup alone. If neither is set, the call
    // succeeds with an empty optional, unlike the error for an unknown id.
    for (const auto& spec : state_->devices)
        if (spec.id == id) return spec.address_by_id ? spec.address_by_id : spec.address;
    return std::unexpected(BleError{BleErrorKind::failed, "no such device"});
}

BleResult<bool> FakeBle::connected(std::uint64_t address, std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("connected " + fake_ble_address_text(address), deadline);
    if (state_->no_bluetooth) return std::unexpected(BleError{BleErrorKind::no_bluetooth, "no Bluetooth adapter"});
    // A known device counts as connected even if it was never opened; lose_connection turns this
    // false until the next successful open.
    return state_->find(address) != nullptr && !state_->disconnected.contains(address);
}

BleResult<std::unique_ptr<BleDevice>> FakeBle::open(std::uint64_t address, std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("open " + fake_ble_address_text(address), deadline);
    if (state_->no_bluetooth) return std::unexpected(BleError{BleErrorKind::no_bluetooth, "no Bluetooth adapter"});
    auto* spec = state_->find(address);
    if (!spec) return std::unexpected(BleError{BleErrorKind::failed, "device not found"});
    if (auto error = state_->hit(spec->open_fault, deadline)) return std::unexpected(*error);
    // Comes after the fault check, so a failed open leaves a lost device disconnected.
    state_->disconnected.erase(address);
    return std::make_unique<FakeBleDeviceHandle>(state_, address);
}

BleResult<std::vector<std::string>> FakeBle::adapters(std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("adapters", deadline);
    if (state_->no_bluetooth) return std::unexpected(BleError{BleErrorKind::no_bluetooth, "no Bluetooth adapter"});
    std::vector<std::string> out;
    for (const auto& adapter : state_->adapters) out.push_back(adapter.id);
    return out;
}

// Keeps no scanning state: scan_results answers whether or not a scan was started, so a test has
// to check the order through calls().
BleResult<void> FakeBle::start_scan(std::string_view adapter, std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("start scan " + std::string(adapter), deadline);
    auto* found = state_->find_adapter(adapter);
    if (!found) return std::unexpected(BleError{BleErrorKind::failed, "no such adapter"});
    if (auto error = state_->hit(found->start_fault, deadline)) return std::unexpected(*error);
    return {};
}

// Succeeds for any adapter name, known or not.
BleResult<void> FakeBle::stop_scan(std::string_view adapter, std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("stop scan " + std::string(adapter), deadline);
    return {};
}

BleResult<std::vector<BleSeenPeripheral>> FakeBle::scan_results(std::string_view adapter,
                                                                std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->record("scan results " + std::string(adapter), deadline);
    auto* found = state_->find_adapter(adapter);
    if (!found) return std::unexpected(BleError{BleErrorKind::failed, "no such adapter"});
    if (auto error = state_->hit(found->results_fault, deadline)) return std::unexpected(*error);
    std::vector<BleSeenPeripheral> out;
    for (const auto& spec : state_->devices) {
        if (spec.adapter != adapter) continue;
        BleSeenPeripheral seen{spec.id, std::nullopt};
        // A device without an address is still listed, but carries no advertisement.
        if (spec.address) {
            seen.advertisement = BleAdvertisement{*spec.address, spec.name, {}, std::nullopt};
            for (const auto& service : spec.services) seen.advertisement->service_uuids.push_back(service.uuid);
        }
        out.push_back(std::move(seen));
    }
    return out;
}

}  // namespace orvane::platform::fakes
