// Bluetooth LE through BlueZ on the system bus. The paired devices and their GATT objects come from
// the object manager's tree; a device is opened by connecting it (Device1.Connect) and waiting for
// its services to be resolved; notifications come through the socket of AcquireNotify, read by a
// thread of their own, or, where BlueZ refuses that, through StartNotify and the characteristic's
// Value changes. A device whose Connected turns false has lost its connection. Nothing here ever
// calls Device1.Disconnect: the keyboard's HID profile shares the link. A scan's findings are read
// from the tree after it, not from its signals: a device BlueZ already knew is never announced.

#include <fcntl.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "bus_connection.hpp"
#include "platform/ble.hpp"
#include "platform/thread.hpp"

namespace orvane::platform {

namespace {

// Finds paired Bluetooth LE devices, opens them, looks up their GATT objects, subscribes to
// notifications and runs scans, by calling BlueZ over D-Bus. BluezClient answers its queries from
// an object tree fetched anew through the shared BluezBus. Its open() makes a BluezDevice together
// with a BluezDeviceState, which the signal handler writes, resolve() waits on and the watches are
// kept in. subscribe() returns one of two subscriptions, fed by a socket thread or by signals from
// the bus. D-Bus errors are caught around the calls and turned into BleError values.
constexpr const char* kBluezService = "org.bluez";
constexpr const char* kBluezObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kBluezProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBluezAdapter = "org.bluez.Adapter1";
constexpr const char* kBluezDevice = "org.bluez.Device1";
constexpr const char* kBluezGattService = "org.bluez.GattService1";
constexpr const char* kBluezGattCharacteristic = "org.bluez.GattCharacteristic1";

using BluezProperties = std::map<std::string, sdbus::Variant>;
using BluezInterfaces = std::map<std::string, BluezProperties>;
using BluezObjects = std::map<sdbus::ObjectPath, BluezInterfaces>;

// An error of a call: timeouts and a BlueZ that is not on the bus have kinds of their own.
BleError bluez_error(const sdbus::Error& error, std::string_view what) {
    // The kind decides what callers do next, not just what is shown: subscribe() tries its second
    // way only for `failed`. Names not matched below, such as "org.bluez.Error.Failed", keep that
    // kind.
    const auto& name = error.getName();
    BleErrorKind kind = BleErrorKind::failed;
    if (name == "org.freedesktop.DBus.Error.Timeout" || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.TimedOut")
        kind = BleErrorKind::timed_out;
    else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        kind = BleErrorKind::no_bluetooth;
    // Builds "what: error name: message", for instance "BlueZ Device1.Connect:
    // org.bluez.Error.Failed: ..."; the last part is dropped when the error carries no message.
    std::string message(what);
    message += ": ";
    message += name;
    if (!error.getMessage().empty()) message += ": " + error.getMessage();
    return {kind, std::move(message)};
}

// Reads one property as a T. A missing key and a value of another D-Bus type both give nothing, so
// the type asked for must be exactly the one BlueZ sends: RSSI is read as a 16-bit integer, and
// asking for 32 bits would look like a device without RSSI.
template <class T>
std::optional<T> bluez_property(const BluezProperties& properties, const std::string& key) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

// Turns "AA:BB:CC:00:11:22" into 0xaabbcc001122, four bits per digit with the first digit highest.
// Case does not matter and colons are skipped wherever they stand. Other characters, or a count of
// digits other than 12, give nothing.
std::optional<std::uint64_t> bluez_parse_address(std::string_view text) {
    std::uint64_t address = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ':') continue;
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return std::nullopt;
        // Stops at the 13th digit, so the result stays within 48 bits however long the text is.
        if (++digits > 12) return std::nullopt;
        address = (address << 4) | static_cast<std::uint64_t>(value);
    }
    if (digits != 12) return std::nullopt;
    return address;
}

// Writes the address as lower-case hex without colons, padded to twelve digits: 0x0a becomes
// "00000000000a". The buffer holds those twelve and the terminator, which is enough for what
// bluez_parse_address returns.
std::string bluez_container(std::uint64_t address) {
    char text[13];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(address));
    return text;
}

// Lowers ASCII letters only, independent of the locale. UUIDs are passed through it on both sides
// of a comparison, so that "0000180F-..." and "0000180f-..." match.
std::string bluez_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Translates BlueZ's flag names into one bit mask: {"read", "notify"} gives kGattRead |
// kGattNotify. Names not in the table are skipped, and an empty list gives 0.
std::uint32_t bluez_flags_to_properties(const std::vector<std::string>& flags) {
    static const std::map<std::string, std::uint32_t> kBits = {
        {"broadcast", kGattBroadcast}, {"read", kGattRead},     {"write-without-response", kGattWriteWithoutResponse},
        {"write", kGattWrite},         {"notify", kGattNotify}, {"indicate", kGattIndicate}};
    std::uint32_t bits = 0;
    for (const auto& flag : flags)
        if (auto it = kBits.find(flag); it != kBits.end()) bits |= it->second;
    return bits;
}

// What a device's Device1 properties say it advertises; none without a usable address.
std::optional<BleAdvertisement> bluez_advertisement(const BluezProperties& properties) {
    auto text = bluez_property<std::string>(properties, "Address");
    auto address = text ? bluez_parse_address(*text) : std::nullopt;
    if (!address) return std::nullopt;
    // Only the address is required. A missing name becomes an empty string, a missing UUID list an
    // empty one, and a missing RSSI stays empty so that it cannot be taken for a measured value.
    BleAdvertisement out{*address,
                         bluez_property<std::string>(properties, "Name").value_or(""),
                         {},
                         bluez_property<std::int16_t>(properties, "RSSI")};
    for (auto& uuid :
         bluez_property<std::vector<std::string>>(properties, "UUIDs").value_or(std::vector<std::string>{}))
        out.service_uuids.push_back(bluez_lower(uuid));
    return out;
}

// Converts a deadline for a D-Bus call and raises it to at least 1 ms. sd-bus takes a timeout of
// zero as its own default, which is far longer, so a deadline that has run out must not reach it
// as 0: both 0 ms and -5 ms become 1000 µs.
std::chrono::microseconds bluez_usec(std::chrono::milliseconds deadline) {
    return std::max(std::chrono::microseconds(1000), std::chrono::duration_cast<std::chrono::microseconds>(deadline));
}

// How long joining the system bus may take a caller (bus_connection.hpp): a bus that accepts and
// never answers then costs each caller no more, and a later caller takes the connection once it is
// there.
constexpr std::chrono::milliseconds kBluezBusJoinBound{1000};

// The shared connection, with its event loop on a thread of its own (signals and the replies of
// calls made from other threads come in there).
class BluezBus {
public:
    // Gives the one connection that the proxies here are made on. The pointer is borrowed: it is
    // valid while this BluezBus lives, which is why holders of a proxy also hold the bus. A null
    // from the join means the time ran out, while a failed attempt arrives as an exception.
    BleResult<sdbus::IConnection*> connection() {
        std::lock_guard lock(mutex_);
        try {
            sdbus::IConnection* bus = connection_.get(
                [] {
                    auto made = sdbus::createSystemBusConnection();
                    made->enterEventLoopAsync();
                    return made;
                },
                kBluezBusJoinBound);
            if (!bus) return std::unexpected(BleError{BleErrorKind::timed_out, "the system bus did not answer"});
            return bus;
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, "connect to the system bus"));
        }
    }
    ~BluezBus() {
        std::lock_guard lock(mutex_);
        try {
            if (sdbus::IConnection* bus = connection_.wait(std::chrono::microseconds::zero())) bus->leaveEventLoop();
        } catch (const sdbus::Error&) {
            // The attempt failed: no event loop runs.
        }
    }

    // Makes a proxy for one BlueZ object. Creating it does not show that the object exists; that
    // comes out with the first call. Callers that want signals must register them before
    // finishRegistration().
    BleResult<std::unique_ptr<sdbus::IProxy>> proxy(const std::string& path) {
        auto bus = connection();
        if (!bus) {
            auto error = bus.error();
            // Without a system bus there is no BlueZ to ask, so whatever kept the connection away,
            // a timeout included, is reported as no_bluetooth. The message still tells the cause.
            error.kind = BleErrorKind::no_bluetooth;
            return std::unexpected(error);
        }
        try {
            return sdbus::createProxy(**bus, kBluezService, path);
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, "BlueZ object " + path));
        }
    }

    // The whole tree, with or without an adapter.
    BleResult<BluezObjects> all_objects(std::chrono::milliseconds deadline) {
        // The object manager sits at the root path, and its single reply carries the objects with
        // their interfaces and properties.
        auto root = proxy("/");
        if (!root) return std::unexpected(root.error());
        BluezObjects objects;
        try {
            (*root)->finishRegistration();
            (*root)
                ->callMethod("GetManagedObjects")
                .onInterface(kBluezObjectManager)
                .withTimeout(bluez_usec(deadline))
                .storeResultsTo(objects);
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, "BlueZ GetManagedObjects"));
        }
        return objects;
    }

    // The tree of a BlueZ with an adapter; without one it is `no_bluetooth`.
    BleResult<BluezObjects> managed_objects(std::chrono::milliseconds deadline) {
        auto objects = all_objects(deadline);
        if (!objects) return objects;
        // BlueZ can be running with no adapter plugged in; its tree then has no Adapter1 object.
        // Reporting that as an error keeps callers from reading it as "no paired devices".
        // adapters() and scan_results() use all_objects() instead and answer with an empty list.
        const bool has_adapter = std::any_of(objects->begin(), objects->end(),
                                             [](const auto& entry) { return entry.second.contains(kBluezAdapter); });
        if (!has_adapter) return std::unexpected(BleError{BleErrorKind::no_bluetooth, "no Bluetooth adapter"});
        return objects;
    }

private:
    std::mutex mutex_;
    dbus::DeadlinedConnection connection_;
};

// What a device's signals change, read by the calls that wait for them and the watches.
struct BluezDeviceState {
    // Guards the other fields. The signal handler writes them from the bus's event loop while
    // callers read them on their own threads, so both sides must take it.
    std::mutex mutex;
    // Notified after each Device1 property change the handler deals with; the waiter checks its
    // own condition again.
    std::condition_variable changed;
    bool connected = false;
    bool services_resolved = false;
    bool closed = false;
    // Callbacks to run when the link drops, keyed by the id that the matching BluezWatch erases.
    std::map<int, std::function<void()>> watches;
    int next_watch = 0;
};

// Keeps one connection-lost callback registered for as long as it lives. It shares the state
// rather than pointing at the device, so it may be destroyed after the BluezDevice.
class BluezWatch : public BleWatch {
public:
    BluezWatch(std::shared_ptr<BluezDeviceState> state, int id) : state_(std::move(state)), id_(id) {}
    ~BluezWatch() override {
        // Takes the mutex that guards the watches, so a watch must not be destroyed while that
        // mutex is held by the same thread. The signal handler runs its callbacks after unlocking,
        // which lets a callback drop its own watch.
        std::lock_guard lock(state_->mutex);
        state_->watches.erase(id_);
    }

private:
    std::shared_ptr<BluezDeviceState> state_;
    int id_;
};

// Notifications read from the socket of AcquireNotify: one notification per read.
class BluezSocketSubscription : public BleSubscription {
public:
    // Takes over `fd`, which close() closes. The reader starts in the body, after the members and
    // the wake pipe are set up, because it uses them at once.
    BluezSocketSubscription(int fd, std::size_t mtu, std::shared_ptr<BleNotificationSink> sink) : fd_(fd) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        reader_ = std::thread([this, mtu, sink = std::move(sink)] { read_loop(mtu, *sink); });
    }
    ~BluezSocketSubscription() override { close(std::chrono::seconds(8)); }

    void close(std::chrono::milliseconds) noexcept override {
        // The first call does the work and later ones return at once, so an explicit close()
        // followed by the destructor closes the descriptors once.
        if (closed_.exchange(true)) return;
        if (wake_[1] >= 0) {
            // One byte makes the pipe readable, which ends the reader's unlimited poll.
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
        }
        // Joined before the descriptors are closed: otherwise the reader could poll a number the
        // system has already given to something else. The join also means close() must not be
        // called from inside a sink call, which runs on the reader thread.
        if (reader_.joinable()) reader_.join();
        // Closing our end is what tells BlueZ to stop notifying.
        ::close(fd_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

private:
    void read_loop(std::size_t mtu, BleNotificationSink& sink) {
        set_current_thread_name("orvane-ble-ntfy");
        // One read takes one notification, so the buffer must hold the largest. An mtu of 0 or 23
        // still gets 512 bytes, and an mtu of 517 gets 517.
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(mtu, 512));
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Waits without a time limit. When the second entry is not polled, its revents stays
            // at the 0 it was initialised with, so the test below does not mistake it for a
            // wake-up.
            const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                // A signal that interrupts the wait is no failure; poll again.
                if (errno == EINTR) continue;
                sink.on_notifications_ended("poll notify socket failed");
                return;
            }
            if (fds[1].revents) return;  // closed by us: not an end the stream reports
            // Does not block, so a wake-up with nothing to read returns to the poll, where the
            // wake pipe is watched too.
            const auto n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                // Copies the n bytes received, so the sink owns its data and the buffer can be
                // used again.
                sink.on_notification(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Reached at the end of the stream (n is 0) or on a real read error. The sink is told
            // once, as the loop ends with it.
            sink.on_notifications_ended(n == 0 ? "notify socket closed by BlueZ" : "notify socket read failed");
            return;
        }
    }

    int fd_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> closed_{false};
    std::thread reader_;
};

// Notifications as the characteristic's Value changes, after StartNotify.
class BluezValueSubscription : public BleSubscription {
public:
    // What the signal handler and the subscription have in common. The handler captures it by
    // shared pointer, so a late signal still finds a valid mutex and flag.
    struct Shared {
        std::mutex mutex;
        bool closed = false;
        std::shared_ptr<BleNotificationSink> sink;
    };
    BluezValueSubscription(std::shared_ptr<BluezBus> bus, std::unique_ptr<sdbus::IProxy> proxy,
                           std::shared_ptr<Shared> shared)
        : bus_(std::move(bus)), proxy_(std::move(proxy)), shared_(std::move(shared)) {}
    ~BluezValueSubscription() override { close(std::chrono::seconds(8)); }

    void close(std::chrono::milliseconds deadline) noexcept override {
        {
            // Closing is marked before BlueZ is asked to stop, so signals that arrive while
            // StopNotify is under way are dropped by the handler. The lock ends with this block,
            // because the handler needs the same mutex during that call.
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return;
            shared_->closed = true;
            // Gives up the reference to the sink right away; a handler already delivering holds
            // its own.
            shared_->sink.reset();
        }
        try {
            proxy_->callMethod("StopNotify").onInterface(kBluezGattCharacteristic).withTimeout(bluez_usec(deadline));
        } catch (const sdbus::Error&) {
            // Swallowed: the subscription is gone from our side either way.
        }
        // Ends the signal registration, with the mutex free and after the last call made on the
        // proxy.
        proxy_.reset();
    }

private:
    std::shared_ptr<BluezBus> bus_;  // the connection outlives the proxy on it
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::shared_ptr<Shared> shared_;
};

class BluezDevice : public BleDevice {
public:
    // Takes the proxy with its PropertiesChanged handler already registered on `state`. open()
    // sets both up first, because resolve() depends on that handler to learn that the services are
    // there.
    BluezDevice(std::shared_ptr<BluezBus> bus, std::string path, std::uint64_t address,
                std::shared_ptr<BluezDeviceState> state, std::unique_ptr<sdbus::IProxy> proxy)
        : bus_(std::move(bus)),
          path_(std::move(path)),
          address_(address),
          state_(std::move(state)),
          proxy_(std::move(proxy)) {}
    ~BluezDevice() override { close(); }

    std::uint64_t address() const override { return address_; }

    // Connects when needed and waits for the services to be resolved, until the deadline.
    BleResult<void> resolve(std::chrono::milliseconds deadline) {
        // Fixed at the start so that connecting uses up part of it: with a deadline of 10 s and a
        // Connect that takes 4 s, the wait below has 6 s left.
        const auto until = std::chrono::steady_clock::now() + deadline;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connected && state_->services_resolved) return {};
        }
        bool connected;
        {
            std::lock_guard lock(state_->mutex);
            connected = state_->connected;
        }
        if (!connected) {
            try {
                // Called with the mutex free: signals that arrive during the call need it to
                // record the new state.
                proxy_->callMethod("Connect").onInterface(kBluezDevice).withTimeout(bluez_usec(deadline));
            } catch (const sdbus::Error& error) {
                // The device may have been connected by someone else since the state was read.
                // That is the wanted outcome, so it goes on to the wait.
                if (error.getName() != "org.bluez.Error.AlreadyConnected")
                    return std::unexpected(bluez_error(error, "BlueZ Device1.Connect"));
            }
        }
        std::unique_lock lock(state_->mutex);
        // The condition is tested before sleeping, so services resolved while Connect was still
        // running are not missed. A time-out is reported as timed_out.
        if (!state_->changed.wait_until(lock, until, [&] { return state_->services_resolved; }))
            return std::unexpected(BleError{BleErrorKind::timed_out, "ServicesResolved did not come"});
        return {};
    }

    BleResult<std::vector<BleGattService>> services(std::string_view uuid, BleCacheMode mode,
                                                    std::chrono::milliseconds deadline) override {
        // Just the uncached mode connects and waits; other modes take what BlueZ has in its tree
        // now, which may be nothing for a device that was not connected yet.
        if (mode == BleCacheMode::uncached)
            if (auto resolved = resolve(deadline); !resolved) return std::unexpected(resolved.error());
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        const std::string wanted = bluez_lower(std::string(uuid));
        // Child objects have paths that begin with the device's path. The slash keeps the match to
        // real children and off a sibling whose path merely starts with the same text.
        const std::string prefix = path_ + "/";
        std::vector<BleGattService> out;
        for (const auto& [path, interfaces] : *objects) {
            auto it = interfaces.find(kBluezGattService);
            if (it == interfaces.end() || !std::string(path).starts_with(prefix)) continue;
            auto service_uuid = bluez_property<std::string>(it->second, "UUID");
            // Several services can have the same UUID, so matches are collected rather than
            // stopping at the first. The object path serves as the id by which characteristics()
            // finds them again.
            if (service_uuid && bluez_lower(*service_uuid) == wanted) out.push_back({path, wanted});
        }
        return out;
    }

    BleResult<std::vector<BleGattCharacteristic>> characteristics(const BleGattService& service, std::string_view uuid,
                                                                  BleCacheMode,
                                                                  std::chrono::milliseconds deadline) override {
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        const std::string wanted = bluez_lower(std::string(uuid));
        std::vector<BleGattCharacteristic> out;
        for (const auto& [path, interfaces] : *objects) {
            auto it = interfaces.find(kBluezGattCharacteristic);
            if (it == interfaces.end()) continue;
            // Matched through the Service property, which names the owning service's path, rather
            // than by cutting up the characteristic's own path.
            auto owner = bluez_property<sdbus::ObjectPath>(it->second, "Service");
            auto char_uuid = bluez_property<std::string>(it->second, "UUID");
            if (!owner || std::string(*owner) != service.id || !char_uuid || bluez_lower(*char_uuid) != wanted)
                continue;
            auto flags = bluez_property<std::vector<std::string>>(it->second, "Flags");
            out.push_back({path, wanted, bluez_flags_to_properties(flags.value_or(std::vector<std::string>{}))});
        }
        return out;
    }

    BleResult<std::unique_ptr<BleSubscription>> subscribe(const BleGattCharacteristic& characteristic,
                                                          std::shared_ptr<BleNotificationSink> sink,
                                                          std::chrono::milliseconds deadline) override {
        // Tries the notification socket first, and signals if BlueZ refuses that. In both cases
        // the caller gets a subscription that stops when closed or destroyed.
        auto proxy = bus_->proxy(characteristic.id);
        if (!proxy) return std::unexpected(proxy.error());
        try {
            (*proxy)->finishRegistration();
            sdbus::UnixFd fd;
            std::uint16_t mtu = 0;
            (*proxy)
                ->callMethod("AcquireNotify")
                .onInterface(kBluezGattCharacteristic)
                .withTimeout(bluez_usec(deadline))
                .withArguments(std::map<std::string, sdbus::Variant>{})
                .storeResultsTo(fd, mtu);
            // release() passes the descriptor to the subscription, since UnixFd would close it at
            // the end of the block. The sink is moved only here, after the call has succeeded, so
            // it is still there for the second way when the call throws.
            return std::make_unique<BluezSocketSubscription>(fd.release(), mtu, std::move(sink));
        } catch (const sdbus::Error& error) {
            auto refused = bluez_error(error, "BlueZ AcquireNotify");
            // A plain refusal such as "org.bluez.Error.NotSupported" goes on to StartNotify. A
            // time-out or a missing BlueZ would meet that call as well, so those are returned at
            // once.
            if (refused.kind != BleErrorKind::failed) return std::unexpected(refused);
            // BlueZ refuses the socket (a characteristic that also indicates, an older BlueZ):
            // the notifications come as changes of the characteristic's Value instead.
        }
        // A new proxy, because the signal handler has to be registered before
        // finishRegistration(), which the first one is already past.
        auto value_proxy = bus_->proxy(characteristic.id);
        if (!value_proxy) return std::unexpected(value_proxy.error());
        auto shared = std::make_shared<BluezValueSubscription::Shared>();
        shared->sink = std::move(sink);
        try {
            (*value_proxy)
                ->uponSignal("PropertiesChanged")
                .onInterface(kBluezProperties)
                .call([shared](const std::string& interface, const BluezProperties& changed,
                               const std::vector<std::string>&) {
                    // PropertiesChanged names the interface whose properties changed; changes to
                    // the object's other interfaces are not notifications.
                    if (interface != kBluezGattCharacteristic) return;
                    std::shared_ptr<BleNotificationSink> target;
                    {
                        std::lock_guard lock(shared->mutex);
                        if (shared->closed) return;
                        // Copied under the lock and called without it. The copy keeps the sink
                        // alive when close() drops the shared one meanwhile, and the free mutex
                        // lets the sink call back into code that takes it.
                        target = shared->sink;
                    }
                    // One signal may carry both properties, so the value is delivered before the
                    // end is announced.
                    if (auto value = bluez_property<std::vector<std::uint8_t>>(changed, "Value"))
                        target->on_notification(std::move(*value));
                    if (auto notifying = bluez_property<bool>(changed, "Notifying"); notifying && !*notifying)
                        target->on_notifications_ended("BlueZ stopped the notifications");
                });
            (*value_proxy)->finishRegistration();
            (*value_proxy)
                ->callMethod("StartNotify")
                .onInterface(kBluezGattCharacteristic)
                .withTimeout(bluez_usec(deadline));
        } catch (const sdbus::Error& error) {
            {
                std::lock_guard lock(shared->mutex);
                // Tells a handler that still runs to drop its signal, as the caller gets an error
                // and expects no notifications.
                shared->closed = true;
            }
            return std::unexpected(bluez_error(error, "BlueZ StartNotify"));
        }
        return std::make_unique<BluezValueSubscription>(bus_, std::move(*value_proxy), shared);
    }

    BleResult<std::unique_ptr<BleWatch>> watch_connection_lost(std::function<void()> on_lost) override {
        std::lock_guard lock(state_->mutex);
        // Counts up from 1 and does not reuse numbers, so destroying an old watch cannot erase a
        // newer one.
        const int id = ++state_->next_watch;
        // The callback runs when a later signal reports Connected as false; registering on a
        // device that is already disconnected does not call it.
        state_->watches[id] = std::move(on_lost);
        return std::make_unique<BluezWatch>(state_, id);
    }

    // Nothing to release: a service here is a path and a UUID, with no handle behind it.
    void release_service(const BleGattService&) noexcept override {}

    void close() noexcept override {
        {
            std::lock_guard lock(state_->mutex);
            // Makes repeated calls harmless: the destructor calls close() too.
            if (state_->closed) return;
            // From here on the signal handler gathers no more connection-lost callbacks, even
            // where watches are still registered.
            state_->closed = true;
        }
        proxy_.reset();  // drops the signal match; the link stays
    }

private:
    std::shared_ptr<BluezBus> bus_;
    std::string path_;
    std::uint64_t address_;
    // Shared with the signal handler and the watches, which may each outlast this object.
    std::shared_ptr<BluezDeviceState> state_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

// Keeps nothing between calls but the bus: each query reads BlueZ's tree again, so the answers
// follow pairings and connections made elsewhere. Devices are told apart by address or object
// path.
class BluezClient : public BleClient {
public:
    BleResult<std::vector<BlePairedDevice>> paired_devices(std::chrono::milliseconds deadline) override {
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        std::vector<BlePairedDevice> out;
        for (const auto& [path, interfaces] : *objects) {
            auto it = interfaces.find(kBluezDevice);
            // A device whose Paired property is missing is treated as not paired.
            if (it == interfaces.end() || !bluez_property<bool>(it->second, "Paired").value_or(false)) continue;
            BlePairedDevice device{path, std::nullopt, std::nullopt, {}};
            if (auto text = bluez_property<std::string>(it->second, "Address"))
                device.address = bluez_parse_address(*text);
            // Filled only from an address that parsed: "AA:BB:CC:00:11:22" gives "aabbcc001122". A
            // paired device without one is still listed, with both fields left unset.
            if (device.address) device.container = bluez_container(*device.address);
            // The alias is the name the user may have given; the device's own name comes next,
            // then an empty text.
            device.name = bluez_property<std::string>(it->second, "Alias")
                              .value_or(bluez_property<std::string>(it->second, "Name").value_or(""));
            out.push_back(std::move(device));
        }
        return out;
    }

    BleResult<std::optional<std::uint64_t>> address_of(std::string_view id,
                                                       std::chrono::milliseconds deadline) override {
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        auto it = objects->find(sdbus::ObjectPath(std::string(id)));
        // An id that is not a device in the tree is an error. A device that is there but has no
        // readable address is a success with no value, so callers must test for both.
        if (it == objects->end() || !it->second.contains(kBluezDevice))
            return std::unexpected(BleError{BleErrorKind::failed, "device not found: " + std::string(id)});
        auto text = bluez_property<std::string>(it->second.at(kBluezDevice), "Address");
        return text ? bluez_parse_address(*text) : std::nullopt;
    }

    BleResult<bool> connected(std::uint64_t address, std::chrono::milliseconds deadline) override {
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        for (const auto& [object, interfaces] : *objects) {
            auto it = interfaces.find(kBluezDevice);
            if (it == interfaces.end()) continue;
            auto text = bluez_property<std::string>(it->second, "Address");
            // Compared as numbers, so the way the text is written does not matter. Text that does
            // not parse gives an empty optional, which equals no address.
            if (text && bluez_parse_address(*text) == address)
                return bluez_property<bool>(it->second, "Connected").value_or(false);
        }
        // An address BlueZ does not know counts as not connected, not as an error.
        return false;
    }

    BleResult<std::unique_ptr<BleDevice>> open(std::uint64_t address, std::chrono::milliseconds deadline) override {
        // One deadline for the whole opening; the tree, the proxy and the signal registration use
        // it up before resolve() gets the rest.
        const auto until = std::chrono::steady_clock::now() + deadline;
        auto objects = bus_->managed_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        std::string path;
        // Points into `objects`, so the tree must stay unchanged and in scope until the starting
        // state has been read.
        const BluezProperties* properties = nullptr;
        for (const auto& [object, interfaces] : *objects) {
            auto it = interfaces.find(kBluezDevice);
            if (it == interfaces.end()) continue;
            auto text = bluez_property<std::string>(it->second, "Address");
            if (text && bluez_parse_address(*text) == address) {
                path = object;
                properties = &it->second;
                break;
            }
        }
        if (!properties) return std::unexpected(BleError{BleErrorKind::failed, "device not found"});

        auto state = std::make_shared<BluezDeviceState>();
        // Signals bring changes only, so the starting values are taken from the tree. With both
        // true, resolve() returns without calling Connect.
        state->connected = bluez_property<bool>(*properties, "Connected").value_or(false);
        state->services_resolved = bluez_property<bool>(*properties, "ServicesResolved").value_or(false);
        auto proxy = bus_->proxy(path);
        if (!proxy) return std::unexpected(proxy.error());
        try {
            (*proxy)
                ->uponSignal("PropertiesChanged")
                .onInterface(kBluezProperties)
                .call([state](const std::string& interface, const BluezProperties& changed,
                              const std::vector<std::string>&) {
                    if (interface != kBluezDevice) return;
                    // Filled under the lock and run after it, because a callback may destroy its
                    // watch or add one, and both take the same mutex.
                    std::vector<std::function<void()>> lost;
                    {
                        std::lock_guard lock(state->mutex);
                        if (auto resolved = bluez_property<bool>(changed, "ServicesResolved"))
                            state->services_resolved = *resolved;
                        if (auto connected = bluez_property<bool>(changed, "Connected")) {
                            state->connected = *connected;
                            if (!*connected) {
                                // Services belong to a connection. Clearing the flag here, even
                                // when the signal does not mention it, makes the next resolve()
                                // wait for them to be resolved again.
                                state->services_resolved = false;
                                if (!state->closed)
                                    for (auto& [id, callback] : state->watches) lost.push_back(callback);
                            }
                        }
                    }
                    // Sent for each Device1 change and after the mutex is free, so a waiter that
                    // wakes can take it at once.
                    state->changed.notify_all();
                    for (auto& callback : lost) callback();
                });
            (*proxy)->finishRegistration();
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, "BlueZ device " + path));
        }
        auto device = std::make_unique<BluezDevice>(bus_, path, address, state, std::move(*proxy));
        // With a deadline of 5000 ms and 1200 ms used so far, resolve() gets 3800 ms. If the time
        // is already gone it gets 1 ms, enough to succeed on a device that is ready.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // On failure the device is destroyed on return, which drops its signal registration; a
        // link that Connect made is left as it is.
        if (auto resolved = device->resolve(std::max(left, std::chrono::milliseconds(1))); !resolved)
            return std::unexpected(resolved.error());
        return device;
    }

    BleResult<std::vector<std::string>> adapters(std::chrono::milliseconds deadline) override {
        // Uses the tree without the adapter check, so a BlueZ that has none gives an empty list
        // rather than no_bluetooth.
        auto objects = bus_->all_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        std::vector<std::string> out;
        for (const auto& [path, interfaces] : *objects)
            if (interfaces.contains(kBluezAdapter)) out.push_back(path);
        return out;
    }

    BleResult<void> start_scan(std::string_view adapter, std::chrono::milliseconds deadline) override {
        // One deadline for both calls: the second gets only what the first left of it.
        const auto until = std::chrono::steady_clock::now() + deadline;
        auto proxy = bus_->proxy(std::string(adapter));
        if (!proxy) return std::unexpected(proxy.error());
        // Names the call in progress, so that the one handler below reports which of the two
        // failed.
        const char* step = "BlueZ SetDiscoveryFilter";
        try {
            (*proxy)->finishRegistration();
            // An empty filter clears one this connection set before: the discovery sees every
            // peripheral, on either transport.
            (*proxy)
                ->callMethod("SetDiscoveryFilter")
                .onInterface(kBluezAdapter)
                .withTimeout(bluez_usec(deadline))
                .withArguments(std::map<std::string, sdbus::Variant>{});
            step = "BlueZ StartDiscovery";
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // Checked here because bluez_usec would raise a spent time to 1 ms and send a call
            // that may start a scan whose reply comes too late.
            if (left <= std::chrono::milliseconds(0)) {
                return std::unexpected(
                    BleError{BleErrorKind::timed_out, "BlueZ StartDiscovery: the time to start the scan ran out"});
            }
            (*proxy)->callMethod("StartDiscovery").onInterface(kBluezAdapter).withTimeout(bluez_usec(left));
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, step));
        }
        return {};
    }

    BleResult<void> stop_scan(std::string_view adapter, std::chrono::milliseconds deadline) override {
        // BlueZ counts discovery by bus client, so the stop has to go out on the connection that
        // started the scan. Both use the shared bus_, and the proxy itself can be a new one.
        auto proxy = bus_->proxy(std::string(adapter));
        if (!proxy) return std::unexpected(proxy.error());
        try {
            (*proxy)->finishRegistration();
            (*proxy)->callMethod("StopDiscovery").onInterface(kBluezAdapter).withTimeout(bluez_usec(deadline));
        } catch (const sdbus::Error& error) {
            return std::unexpected(bluez_error(error, "BlueZ StopDiscovery"));
        }
        return {};
    }

    // BlueZ keeps a device it knows (a paired one) as an object under its adapter, and a scan only
    // changes its properties; a device first found by the scan is added there. Either way the tree
    // under the adapter is what it has seen, and the listing carries each device's properties: no
    // device is asked apart, so a slow BlueZ costs one call however many devices it lists.
    BleResult<std::vector<BleSeenPeripheral>> scan_results(std::string_view adapter,
                                                           std::chrono::milliseconds deadline) override {
        auto objects = bus_->all_objects(deadline);
        if (!objects) return std::unexpected(objects.error());
        // The slash matters with several adapters: without it "/org/bluez/hci1" would also take
        // the devices of "/org/bluez/hci10".
        const std::string prefix = std::string(adapter) + "/";
        std::vector<BleSeenPeripheral> out;
        for (const auto& [path, interfaces] : *objects) {
            auto device = interfaces.find(kBluezDevice);
            if (device == interfaces.end() || !std::string(path).starts_with(prefix)) continue;
            // A device without a usable address is still listed by its path, with an empty
            // advertisement.
            out.push_back({path, bluez_advertisement(device->second)});
        }
        return out;
    }

private:
    // Shared with opened devices and signal-based subscriptions, so the connection stays up for
    // them when the client is destroyed first.
    std::shared_ptr<BluezBus> bus_ = std::make_shared<BluezBus>();
};

}  // namespace

std::shared_ptr<BleClient> make_bluez_client() { return std::make_shared<BluezClient>(); }

}  // namespace orvane::platform
