/*
 * Runs a mock BlueZ on a private D-Bus daemon, so that a real D-Bus client can be exercised
 * without Bluetooth hardware. start launches the daemon, points the system bus variable at it,
 * connects, and spawns python-dbusmock with its bluez5 template; most other methods are D-Bus
 * calls that add or change objects in that process. Setup goes from the outside in, adapter,
 * device, then microphone, because their paths nest. notify then plays the device's part, through
 * a socket or a property change depending on the intake.
 */
#include "platform/testing/bluez_mock.hpp"

#include "platform/testing/private_bus.hpp"

#include <fcntl.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/testing/changed_variable.hpp"

namespace orvane::platform::fakes {

namespace {

// Control interface that python-dbusmock offers on its objects, for adding objects and methods,
// changing properties and reading the call log.
constexpr const char* kBluezMockInterface = "org.freedesktop.DBus.Mock";
// Kept outside the instance because a failed start returns no object to ask. Success does not
// clear it, so it has meaning only after start returned null.
std::string& bluez_mock_start_error() {
    static std::string error;
    return error;
}

}  // namespace

struct BluezMock::Impl {
    pid_t daemon = -1, mock = -1;
    std::string address;
    std::unique_ptr<ChangedVariable> system_bus_variable;
    std::unique_ptr<sdbus::IConnection> bus;
    std::string characteristic_path;
    Intake intake = Intake::socket;
    // Our end of the notification socket, or -1 when there is none; the other end is handed to the
    // mock process.
    int notify_fd = -1;

    std::unique_ptr<sdbus::IProxy> proxy(const std::string& path) {
        auto p = sdbus::createProxy(*bus, "org.bluez", path);
        p->finishRegistration();
        return p;
    }
    void update(const std::string& path, const std::string& interface, std::map<std::string, sdbus::Variant> props) {
        // The call goes out when the temporary invoker is destroyed at the end of the statement,
        // and an error reply throws sdbus::Error. The mock stores the values and emits
        // PropertiesChanged, which is what a client sees.
        proxy(path)->callMethod("UpdateProperties").onInterface(kBluezMockInterface).withArguments(interface, props);
    }
};

std::string BluezMock::start_error() { return bluez_mock_start_error(); }

std::unique_ptr<BluezMock> BluezMock::start(bool with_bluez) {
    std::unique_ptr<BluezMock> mock(new BluezMock);
    mock->impl_ = std::make_unique<Impl>();
    auto& impl = *mock->impl_;
    auto daemon = start_private_bus_daemon();
    // Stored before the address check, so that on an early return the destructor has the pid to
    // stop.
    impl.daemon = daemon.pid;
    if (daemon.address.empty()) {
        bluez_mock_start_error() = "dbus-daemon gave no address";
        return nullptr;
    }
    impl.address = daemon.address;
    // Has to be set before the connection below is made, because the system bus is looked up
    // through this variable.
    impl.system_bus_variable = std::make_unique<ChangedVariable>("DBUS_SYSTEM_BUS_ADDRESS", impl.address);
    try {
        impl.bus = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& error) {
        bluez_mock_start_error() = "connect to the private bus: " + error.getMessage();
        return nullptr;
    }
    // Leaves a working bus with nobody owning org.bluez, as on a machine where BlueZ is not
    // running.
    if (!with_bluez) return mock;
    impl.mock = spawn_peer({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"});
    // The mock starts in its own process and takes time to claim the name; calls made to org.bluez
    // earlier could fail.
    if (wait_for_bus_name(*impl.bus, "org.bluez")) return mock;
    bluez_mock_start_error() = "python3-dbusmock did not claim org.bluez";
    return nullptr;
}

BluezMock::~BluezMock() {
    if (!impl_) return;
    if (impl_->notify_fd >= 0) ::close(impl_->notify_fd);
    // Our connection goes first, then the mock, and the daemon that carried both goes last. The
    // mock pid is still -1 if start gave up early or ran without BlueZ.
    impl_->bus.reset();
    stop_peer(impl_->mock);
    stop_peer(impl_->daemon);
    impl_->system_bus_variable.reset();
}

const std::string& BluezMock::bus_address() const { return impl_->address; }

void BluezMock::add_adapter(const std::string& name) {
    std::string path;
    impl_->proxy("/")
        ->callMethod("AddAdapter")
        .onInterface("org.bluez.Mock")
        .withArguments(name, std::string("orvane-test"))
        .storeResultsTo(path);
}

// The mock chooses the object path, so callers should use the returned one. The device is not
// paired.
std::string BluezMock::add_discovered_device(const std::string& address, const std::string& alias,
                                             const std::string& adapter) {
    std::string path;
    impl_->proxy("/")
        ->callMethod("AddDevice")
        .onInterface("org.bluez.Mock")
        .withArguments(adapter, address, alias)
        .storeResultsTo(path);
    return path;
}

// Builds the device object by hand instead of through AddDevice, so that its UUIDs and RSSI are
// already present when it is announced.
std::string BluezMock::add_advertiser(const std::string& address, const std::string& name,
                                      std::vector<std::string> service_uuids, std::int16_t rssi,
                                      const std::string& adapter) {
    using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;
    std::string node = "dev_" + address;
    // Object path elements allow only letters, digits and underscores: AA:BB:CC:DD:EE:FF on hci0
    // becomes /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF.
    for (char& c : node)
        if (c == ':') c = '_';
    const std::string path = "/org/bluez/" + adapter + "/" + node;
    // Each Method tuple holds a name, input signature, output signature and the Python code the
    // mock runs. Appear is not part of BlueZ; it is there for the call below.
    impl_->proxy("/")
        ->callMethod("AddObject")
        .onInterface(kBluezMockInterface)
        .withArguments(path, std::string("org.bluez.Device1"),
                       std::map<std::string, sdbus::Variant>{
                           {"Address", sdbus::Variant(address)},
                           {"Name", sdbus::Variant(name)},
                           {"Alias", sdbus::Variant(name)},
                           {"UUIDs", sdbus::Variant(service_uuids)},
                           {"RSSI", sdbus::Variant(rssi)},
                           {"Paired", sdbus::Variant(false)},
                           {"Connected", sdbus::Variant(false)},
                           {"Adapter", sdbus::Variant(sdbus::ObjectPath("/org/bluez/" + adapter))}},
                       std::vector<Method>{{"Appear", "", "", "self.object_manager_emit_added(self.path)"}});
    // The mock adds objects silently: BlueZ announces a found device on its object manager.
    impl_->proxy(path)->callMethod("Appear").onInterface("org.bluez.Device1");
    return path;
}

std::string BluezMock::add_paired_device(const std::string& address, const std::string& alias,
                                         const std::string& adapter, bool resolves_services) {
    std::string path;
    impl_->proxy("/")
        ->callMethod("AddDevice")
        .onInterface("org.bluez.Mock")
        .withArguments(adapter, address, alias)
        .storeResultsTo(path);
    // Pairing works only on a device the mock already has, so AddDevice must come first.
    impl_->proxy("/")
        ->callMethod("PairDevice")
        .onInterface("org.bluez.Mock")
        .withArguments(adapter, address, std::int32_t(0x2540));
    // Returning here keeps the template's own Connect. The code below replaces it with one that
    // sets Connected and ServicesResolved in a single update.
    if (!resolves_services) return path;
    // BlueZ resolves the services once connected.
    impl_->proxy(path)
        ->callMethod("AddMethod")
        .onInterface(kBluezMockInterface)
        .withArguments(std::string("org.bluez.Device1"), std::string("Connect"), std::string(""), std::string(""),
                       std::string("self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True), "
                                   "'ServicesResolved': dbus.Boolean(True)})"));
    return path;
}

// Adds a service with one characteristic beneath the device. Only one path and intake are
// remembered, so notify acts on the microphone added last.
std::string BluezMock::add_microphone(const std::string& device_path, Intake intake, std::vector<std::string> flags) {
    using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;
    const std::string service = device_path + "/service0010";
    const std::string characteristic = service + "/char0011";
    auto root = impl_->proxy("/");
    root->callMethod("AddObject")
        .onInterface(kBluezMockInterface)
        .withArguments(service, std::string("org.bluez.GattService1"),
                       std::map<std::string, sdbus::Variant>{
                           {"UUID", sdbus::Variant(std::string("0000fff0-0000-1000-8000-00805f9b34fb"))},
                           {"Device", sdbus::Variant(sdbus::ObjectPath(device_path))},
                           {"Primary", sdbus::Variant(true)}},
                       std::vector<Method>{});
    std::string acquire;
    // In socket mode AcquireNotify returns the stored descriptor and an MTU of 123, matching its
    // "hq" signature. Otherwise it raises NotSupported, and a client has to call StartNotify and
    // watch Value instead.
    if (intake == Intake::socket) {
        acquire = "ret = (dbus.types.UnixFd(self.notify_fd), dbus.UInt16(123))";
    } else {
        acquire =
            "raise dbus.exceptions.DBusException('Operation is not supported', name='org.bluez.Error.NotSupported')";
    }
    root->callMethod("AddObject")
        .onInterface(kBluezMockInterface)
        .withArguments(
            characteristic, std::string("org.bluez.GattCharacteristic1"),
            std::map<std::string, sdbus::Variant>{
                {"UUID", sdbus::Variant(std::string("0000fff1-0000-1000-8000-00805f9b34fb"))},
                {"Service", sdbus::Variant(sdbus::ObjectPath(service))},
                {"Flags", sdbus::Variant(flags)},
                {"Notifying", sdbus::Variant(false)},
                {"Value", sdbus::Variant(std::vector<std::uint8_t>{})}},
            std::vector<Method>{
                {"AcquireNotify", "a{sv}", "hq", acquire},
                {"StartNotify", "", "",
                 "self.UpdateProperties('org.bluez.GattCharacteristic1', {'Notifying': dbus.Boolean(True)})"},
                {"StopNotify", "", "", ""},
                {"SetNotifySocket", "h", "", "self.notify_fd = args[0].take()"},
            });
    impl_->characteristic_path = characteristic;
    impl_->intake = intake;
    if (intake == Intake::socket) {
        int pair[2];
        // SEQPACKET keeps message boundaries, so each notify arrives as one packet. If no pair can
        // be made, the characteristic is still returned, without a new socket.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
            // Must happen before a client calls AcquireNotify, whose code reads self.notify_fd.
            // adopt_fd makes the UnixFd own and close our copy of pair[1], while take() in the
            // mock keeps the received descriptor open.
            impl_->proxy(characteristic)
                ->callMethod("SetNotifySocket")
                .onInterface("org.bluez.GattCharacteristic1")
                .withArguments(sdbus::UnixFd(pair[1], sdbus::adopt_fd));
            impl_->notify_fd = pair[0];
        }
    }
    return characteristic;
}

// In socket mode true means the whole value was queued, not that a client has read it. In property
// mode a failure throws instead of returning false.
bool BluezMock::notify(const std::vector<std::uint8_t>& value) {
    if (impl_->intake == Intake::socket) {
        if (impl_->notify_fd < 0) return false;
        // MSG_NOSIGNAL turns a closed peer into a failed send, and so into false, instead of a
        // SIGPIPE that would by default end the process.
        return ::send(impl_->notify_fd, value.data(), value.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(value.size());
    }
    impl_->update(impl_->characteristic_path, "org.bluez.GattCharacteristic1", {{"Value", sdbus::Variant(value)}});
    return true;
}

void BluezMock::close_notify_socket() {
    if (impl_->notify_fd >= 0) ::close(impl_->notify_fd);
    // Keeps the destructor from closing the same number again and makes later socket-mode notify
    // calls return false.
    impl_->notify_fd = -1;
}

// The RSSI cast matters because sdbus takes the D-Bus type from the C++ type: BlueZ defines a
// 16-bit value, and a plain int would go out as 32 bits.
void BluezMock::advertise(const std::string& device_path, std::vector<std::string> service_uuids) {
    // BlueZ has the object already: it announces no new one, it only changes its properties.
    impl_->update(device_path, "org.bluez.Device1",
                  {{"UUIDs", sdbus::Variant(service_uuids)}, {"RSSI", sdbus::Variant(std::int16_t(-58))}});
}

// Replaces StartDiscovery on this adapter alone, so a test can have one adapter refuse while
// another still scans.
void BluezMock::refuse_discovery(const std::string& adapter) {
    impl_->proxy("/org/bluez/" + adapter)
        ->callMethod("AddMethod")
        .onInterface(kBluezMockInterface)
        .withArguments(std::string("org.bluez.Adapter1"), std::string("StartDiscovery"), std::string(""),
                       std::string(""),
                       std::string("raise dbus.exceptions.DBusException('Resource Not Ready', "
                                   "name='org.bluez.Error.NotReady')"));
}

// Patches only objects that exist at the time of the call, so add adapters and devices first.
// Repeated calls add up for the wrapped methods: 100 ms and then 200 ms make StartDiscovery wait
// 300 ms, while a device's GetAll is replaced and waits 200 ms. A sleep blocks the mock's main
// loop, so other requests wait as well.
void BluezMock::answer_after(std::chrono::milliseconds delay) {
    // Runs inside the mock, where every object is at hand: each method named here gets the delay
    // in front of its own code, and each device a property read of its own that waits first.
    static const std::string kSlowDown = R"(d = args[0]
def slowed(code, d=d):
    if isinstance(code, str):
        return 'time.sleep(%r)\n' % d + code
    def run(self, *a, _code=code, _d=d):
        time.sleep(_d)
        return _code(self, *a)
    return run
for obj in list(objects.values()):
    for iface, names in (('org.freedesktop.DBus.ObjectManager', ('GetManagedObjects',)),
                         ('org.bluez.Adapter1', ('SetDiscoveryFilter', 'StartDiscovery', 'StopDiscovery'))):
        for name in names:
            m = obj.methods.get(iface, {}).get(name)
            if m:
                obj.methods[iface][name] = (m[0], m[1], slowed(m[2]), m[3])
    if 'org.bluez.Device1' in obj.props:
        obj.AddMethod('org.freedesktop.DBus.Properties', 'GetAll', 's', 'a{sv}',
                      'time.sleep(%r)\nret = self.props[args[0]]' % d)
)";
    auto root = impl_->proxy("/");
    // Installing the method changes nothing yet; the delays take effect when AnswerAfter is called
    // below.
    root->callMethod("AddMethod")
        .onInterface(kBluezMockInterface)
        .withArguments(std::string(kBluezMockInterface), std::string("AnswerAfter"), std::string("d"), std::string(""),
                       kSlowDown);
    // The delay travels as seconds in a double, so 250 ms is sent as 0.25.
    root->callMethod("AnswerAfter")
        .onInterface(kBluezMockInterface)
        .withArguments(std::chrono::duration<double>(delay).count());
}

// Changes Connected alone; ServicesResolved keeps its value.
void BluezMock::drop_connection(const std::string& device_path) {
    impl_->update(device_path, "org.bluez.Device1", {{"Connected", sdbus::Variant(false)}});
}

std::string BluezMock::add_voice_keyboard(const std::string& address, Link link) {
    const std::string device = add_paired_device(address, "RX83154");
    add_microphone(device, Intake::socket);
    // Connecting comes last, so the GATT objects already exist when ServicesResolved turns true.
    if (link == Link::connected) connect(device);
    return device;
}

// Sets both properties in one update, so a client never sees the link up with services still
// pending because of this call.
void BluezMock::connect(const std::string& device_path) {
    impl_->update(device_path, "org.bluez.Device1",
                  {{"Connected", sdbus::Variant(true)}, {"ServicesResolved", sdbus::Variant(true)}});
}

// Log entries hold a time, a method name and the arguments, of which only the name is kept, in
// call order. Setup calls to mocked methods on the object count too, such as Appear or
// SetNotifySocket.
std::vector<std::string> BluezMock::calls(const std::string& path) {
    std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> log;
    impl_->proxy(path)->callMethod("GetCalls").onInterface(kBluezMockInterface).storeResultsTo(log);
    std::vector<std::string> names;
    for (const auto& call : log) names.push_back(std::get<1>(call));
    return names;
}

}  // namespace orvane::platform::fakes
