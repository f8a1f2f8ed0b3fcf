#pragma once

// A BlueZ for tests: a private dbus-daemon whose address this process takes as its system bus
// ($DBUS_SYSTEM_BUS_ADDRESS, so the machine's bus is never touched), with python3-dbusmock's bluez5
// template on it. The test adds adapters, paired devices and the FFF0/FFF1 microphone objects
// (the template has no GATT objects), pushes notifications through a socket pair handed out by
// AcquireNotify, or, for a BlueZ that refuses AcquireNotify, as changes of the characteristic's
// Value, and reads the calls each object received.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::fakes {

class BluezMock {
public:
    // Starts the daemon and, unless `with_bluez` is false, the mocked BlueZ; none when either
    // failed to start (the reason in `start_error`).
    static std::unique_ptr<BluezMock> start(bool with_bluez = true);
    static std::string start_error();
    ~BluezMock();
    BluezMock(const BluezMock&) = delete;
    BluezMock& operator=(const BluezMock&) = delete;

    const std::string& bus_address() const;

    void add_adapter(const std::string& name = "hci0");
    // A paired device on the adapter; its object path. Its Connect sets Connected and
    // ServicesResolved as BlueZ does, unless `resolves_services` is false: then the services are
    // never resolved.
    std::string add_paired_device(const std::string& address, const std::string& alias,
                                  const std::string& adapter = "hci0", bool resolves_services = true);
    // A device that appears on the adapter (as a scan finds it), not paired.
    std::string add_discovered_device(const std::string& address, const std::string& alias,
                                      const std::string& adapter = "hci0");

    // A device that appears advertising these services (lower-case 128-bit UUIDs), as a scan
    // finds a remote: its Device1 comes with its name, services and signal strength at once.
    std::string add_advertiser(const std::string& address, const std::string& name,
                               std::vector<std::string> service_uuids, std::int16_t rssi = -60,
                               const std::string& adapter = "hci0");

    // A device the adapter knows (a paired one) is seen advertising these services, as a scan
    // finds it: BlueZ keeps its object and only changes its properties (PropertiesChanged of
    // its UUIDs and RSSI); nothing is announced on the object manager.
    void advertise(const std::string& device_path, std::vector<std::string> service_uuids);
    // The adapter (a name given to `add_adapter`) refuses to start discovery, as a powered-off
    // one does (org.bluez.Error.NotReady).
    void refuse_discovery(const std::string& adapter);

    // From now on BlueZ answers each listing of its objects, each discovery call of an adapter and
    // each read of a device's properties (of the objects there are now) only after `delay`, one
    // call after the other, as a BlueZ busy with its radio does.
    void answer_after(std::chrono::milliseconds delay);

    enum class Intake : std::uint8_t { socket, value_changes };
    // The FFF0 service with its FFF1 characteristic under the device (`flags` as BlueZ lists
    // them). With the socket intake AcquireNotify answers one end of a socket pair; the other
    // end is what `notify` writes to. With value_changes AcquireNotify is refused.
    std::string add_microphone(const std::string& device_path, Intake intake,
                               std::vector<std::string> flags = {"read", "notify"});

    // One notification: a datagram on the socket, or a PropertiesChanged of Value.
    bool notify(const std::vector<std::uint8_t>& value);
    // BlueZ closes the notify socket.
    void close_notify_socket();
    // The device's Connected turns false.
    void drop_connection(const std::string& device_path);
    // The device connects by itself (as a keyboard that wakes up), its services resolved.
    void connect(const std::string& device_path);
    // The voice keyboard paired on hci0 (an adapter the test added) with its microphone (socket
    // intake), connected already unless told otherwise; its object path.
    enum class Link : std::uint8_t { connected, paired_only };
    std::string add_voice_keyboard(const std::string& address, Link link = Link::connected);
    // Method names the object received, in order.
    std::vector<std::string> calls(const std::string& path);

private:
    BluezMock() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::fakes
