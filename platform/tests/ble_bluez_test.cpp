// The BlueZ backend against python3-dbusmock's bluez5 template on a private bus: paired devices,
// the open, the GATT objects, both notification intakes, connection loss, teardown without a
// disconnect, the scan's findings, and a machine without Bluetooth.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/ble.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/eventually.hpp"

namespace orvane::platform {
namespace {

using fakes::BluezMock;
using testing_support::eventually;

// kBluezKeyboardText as a number, first octet highest, so D4:F0:A1:B2:C3:E5 is 0xD4F0A1B2C3E5. The
// client takes the number and the mock takes the text, so the two must change together.
constexpr std::uint64_t kBluezKeyboard = 0xD4F0A1B2C3E5ULL;
constexpr const char* kBluezKeyboardText = "D4:F0:A1:B2:C3:E5";

// Keeps what a subscription delivers for the test to look at. A mutex guards both fields, so the
// backend may deliver from a thread of its own while the test polls.
class BluezRecordingSink : public BleNotificationSink {
public:
    void on_notification(std::vector<std::uint8_t> value) noexcept override {
        std::lock_guard lock(mutex_);
        // Each notification stays an element of its own, so a test can see that two 123-byte
        // frames came as two and not as one run of 246 bytes.
        values_.push_back(std::move(value));
    }
    void on_notifications_ended(std::string_view reason) noexcept override {
        std::lock_guard lock(mutex_);
        // The reason is only a view, so its text is copied here, before the call returns and the
        // characters behind it may go.
        ended_ = std::string(reason);
    }
    // Hands out a copy made under the lock: a reference would be read outside it while more frames
    // arrive. Two calls are two snapshots and may differ.
    std::vector<std::vector<std::uint8_t>> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::optional<std::string> ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> values_;
    // Empty until an end is reported, which tells a stream that never ended from one that ended
    // with an empty reason.
    std::optional<std::string> ended_;
};

// The members are destroyed in reverse order, so the rig lets go of its client before the mock
// that the client talks to.
struct BluezRig {
    std::unique_ptr<BluezMock> mock = BluezMock::start();
    std::string device, characteristic;
    std::shared_ptr<BleClient> ble;

    explicit BluezRig(BluezMock::Intake intake) {
        // A constructor cannot use ASSERT, so a mock that did not start leaves ble null. Each test
        // must check rig.mock before it uses anything else of the rig.
        if (!mock) return;
        mock->add_adapter();
        // A second paired device, so that finding the keyboard means choosing it and not just
        // taking the only one there.
        mock->add_paired_device("11:22:33:44:55:66", "Headset");
        device = mock->add_paired_device(kBluezKeyboardText, "RX83154");
        characteristic = mock->add_microphone(device, intake);
        // Made last, when the adapter, the devices and the characteristic are already there to be
        // found.
        ble = make_bluez_client();
    }
};

// Opens the keyboard and finds its notifying FFF1, as the keyboard library does.
struct BluezOpenedMicrophone {
    std::unique_ptr<BleDevice> device;
    BleGattCharacteristic characteristic;
};
// Records the failure and returns nullopt, as ASSERT works only in functions returning void. The
// caller has to assert on the result to stop its own test.
std::optional<BluezOpenedMicrophone> open_bluez_microphone(BleClient& ble) {
    auto device = ble.open(kBluezKeyboard, std::chrono::seconds(8));
    if (!device) {
        ADD_FAILURE() << device.error().message;
        return std::nullopt;
    }
    auto services = (*device)->services(ble_uuid16(0xfff0), BleCacheMode::uncached, std::chrono::seconds(8));
    // Exactly one match is wanted: with none, front() would be undefined, and with two it would be
    // an arbitrary pick.
    if (!services || services->size() != 1) {
        ADD_FAILURE() << "FFF0 not found";
        return std::nullopt;
    }
    auto characteristics = (*device)->characteristics(services->front(), ble_uuid16(0xfff1), BleCacheMode::cached,
                                                      std::chrono::seconds(8));
    if (!characteristics || characteristics->size() != 1) {
        ADD_FAILURE() << "FFF1 not found";
        return std::nullopt;
    }
    return BluezOpenedMicrophone{std::move(*device), characteristics->front()};
}

TEST(BluezBackend, ListsPairedDevicesWithTheirAddressAsContainer) {
    BluezRig rig(BluezMock::Intake::socket);
    ASSERT_TRUE(rig.mock) << BluezMock::start_error();
    auto paired = rig.ble->paired_devices(std::chrono::seconds(8));
    ASSERT_TRUE(paired) << paired.error().message;
    ASSERT_EQ(paired->size(), 2u);
    // Looked up by name because the order of the list is not part of what is tested.
    auto keyboard = std::find_if(paired->begin(), paired->end(), [](const auto& d) { return d.name == "RX83154"; });
    ASSERT_NE(keyboard, paired->end());
    EXPECT_EQ(keyboard->id, rig.device);
    EXPECT_EQ(keyboard->address, kBluezKeyboard);
    // The container is the address in lower case without its colons, D4:F0:A1:B2:C3:E5 giving
    // d4f0a1b2c3e5.
    EXPECT_EQ(keyboard->container, "d4f0a1b2c3e5");
    auto address = rig.ble->address_of(rig.device, std::chrono::seconds(8));
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, kBluezKeyboard);
}

TEST(BluezBackend, SocketNotificationsConnectionLossAndTeardownWithoutDisconnect) {
    BluezRig rig(BluezMock::Intake::socket);
    ASSERT_TRUE(rig.mock) << BluezMock::start_error();
    auto microphone = open_bluez_microphone(*rig.ble);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->characteristic.uuid, "0000fff1-0000-1000-8000-00805f9b34fb");
    // Compared as a whole and not bit by bit, so a flag too many fails as surely as a missing one.
    EXPECT_EQ(microphone->characteristic.properties, kGattRead | kGattNotify);

    // Atomic because the callback may run on another thread, and declared before the watch because
    // the callback holds a reference to it: on any return the watch is destroyed first.
    std::atomic<int> lost{0};
    auto watch = microphone->device->watch_connection_lost([&] { lost++; });
    ASSERT_TRUE(watch);
    auto sink = std::make_shared<BluezRecordingSink>();
    auto subscription = microphone->device->subscribe(microphone->characteristic, sink, std::chrono::seconds(8));
    ASSERT_TRUE(subscription) << subscription.error().message;

    const std::vector<std::uint8_t> first(123, 0x11), second(123, 0x22), empty;
    ASSERT_TRUE(rig.mock->notify(first));
    ASSERT_TRUE(rig.mock->notify(second));
    // A notification reaches the sink some time after notify() returns, so the test waits for the
    // count before it compares contents. The two fill bytes differ, so swapped frames would show.
    ASSERT_TRUE(eventually([&] { return sink->values().size() == 2; }));
    EXPECT_EQ(sink->values(), (std::vector<std::vector<std::uint8_t>>{first, second}));

    rig.mock->drop_connection(rig.device);
    ASSERT_TRUE(eventually([&] { return lost.load() == 1; }));

    (*subscription)->close(std::chrono::seconds(8));
    // Taken down from the inside out: first the subscription, then the watch, and last the device
    // that both came from.
    watch->reset();
    microphone->device->close();
    // Read only after everything is closed, so that a Disconnect made by any of the three steps
    // would be in the list.
    const auto calls = rig.mock->calls(rig.device);
    // Finding Connect shows that the log does record this device's calls. Without it, the missing
    // Disconnect below could just mean an empty log.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Connect"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "Disconnect"), calls.end());
    EXPECT_FALSE(sink->ended());  // our own close is not an end of the stream
}

// The opposite of the close in the test above: here the other side ends the stream, and the sink
// has to be told, with the reason.
TEST(BluezBackend, ANotifySocketClosedByBluezEndsTheStream) {
    BluezRig rig(BluezMock::Intake::socket);
    ASSERT_TRUE(rig.mock) << BluezMock::start_error();
    auto microphone = open_bluez_microphone(*rig.ble);
    ASSERT_TRUE(microphone);
    auto sink = std::make_shared<BluezRecordingSink>();
    auto subscription = microphone->device->subscribe(microphone->characteristic, sink, std::chrono::seconds(8));
    ASSERT_TRUE(subscription);
    rig.mock->close_notify_socket();
    ASSERT_TRUE(eventually([&] { return sink->ended().has_value(); }));
    EXPECT_EQ(*sink->ended(), "notify socket closed by BlueZ");
}

TEST(BluezBackend, RefusedAcquireNotifyFallsBackToValueChanges) {
    BluezRig rig(BluezMock::Intake::value_changes);
    ASSERT_TRUE(rig.mock) << BluezMock::start_error();
    auto microphone = open_bluez_microphone(*rig.ble);
    ASSERT_TRUE(microphone);
    auto sink = std::make_shared<BluezRecordingSink>();
    auto subscription = microphone->device->subscribe(microphone->characteristic, sink, std::chrono::seconds(8));
    ASSERT_TRUE(subscription) << subscription.error().message;
    const std::vector<std::uint8_t> frame(123, 0x5a);
    ASSERT_TRUE(rig.mock->notify(frame));
    ASSERT_TRUE(eventually([&] { return sink->values().size() == 1; }));
    EXPECT_EQ(sink->values().front(), frame);
    (*subscription)->close(std::chrono::seconds(8));
    const auto calls = rig.mock->calls(rig.characteristic);
    // The whole list in order: AcquireNotify is tried once, StartNotify follows its refusal, and
    // StopNotify comes from the close. Read before the close, the list would lack its last entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"AcquireNotify", "StartNotify", "StopNotify"}));
}

TEST(BluezBackend, ServicesNeverResolvedIsATimeoutOfTheOpen) {
    auto mock = BluezMock::start();
    ASSERT_TRUE(mock) << BluezMock::start_error();
    mock->add_adapter();
    // Set up without the rig, whose keyboard takes the default for the last argument. The false
    // here is what keeps the services from resolving.
    const auto device = mock->add_paired_device(kBluezKeyboardText, "RX83154", "hci0", false);
    // The test has to sit out this whole deadline, so it is far shorter than the 8 seconds used
    // where an answer is expected.
    auto open = make_bluez_client()->open(kBluezKeyboard, std::chrono::milliseconds(300));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().kind, BleErrorKind::timed_out);
    const auto calls = mock->calls(device);
    // The single Connect shows that the open got as far as connecting, so the time ran out in the
    // wait that follows it.
    EXPECT_EQ(calls, std::vector<std::string>{"Connect"});
}

// A scan over two adapters, the first refusing to discover: each adapter's findings are the devices
// under it, the paired one it knew before the scan (whose advertisement the scan only refreshes,
// with no announcement of a new object) and the one the scan found, each with what it advertises.
TEST(BluezBackend, ScanResultsAreTheDevicesTheAdapterHasSeenTheKnownOnesIncluded) {
    auto mock = BluezMock::start();
    ASSERT_TRUE(mock) << BluezMock::start_error();
    mock->add_adapter("hci0");
    mock->add_adapter("hci1");
    mock->refuse_discovery("hci0");
    mock->add_paired_device("11:22:33:44:55:66", "Headset", "hci0");
    const auto remote = mock->add_paired_device("A4:C1:38:00:00:01", "Xiaomi RC", "hci1");
    auto ble = make_bluez_client();
    const auto adapters = ble->adapters(std::chrono::seconds(8));
    ASSERT_TRUE(adapters) << adapters.error().message;
    EXPECT_EQ(*adapters, (std::vector<std::string>{"/org/bluez/hci0", "/org/bluez/hci1"}));

    // The refused adapter is asked first, so the scan on hci1 also shows that one refusal leaves
    // the client usable.
    const auto refused = ble->start_scan("/org/bluez/hci0", std::chrono::seconds(8));
    ASSERT_FALSE(refused);
    // Only the start is compared: the call that failed, then the D-Bus error name. Whatever text
    // follows may vary.
    EXPECT_TRUE(refused.error().message.starts_with("BlueZ StartDiscovery: org.bluez.Error.NotReady"))
        << refused.error().message;
    ASSERT_TRUE(ble->start_scan("/org/bluez/hci1", std::chrono::seconds(8)));
    // Both this advertisement and the new device below must come between the start and the stop,
    // while the scan is running.
    mock->advertise(remote, {"ab5e0001-5a21-4f05-bc7d-af01f617b664"});
    const auto found =
        mock->add_advertiser("C0:FF:EE:00:00:02", "Bt Remote", {"0000180F-0000-1000-8000-00805F9B34FB"}, -70, "hci1");
    ASSERT_TRUE(ble->stop_scan("/org/bluez/hci1", std::chrono::seconds(8)));
    // Exact and in order: the filter is set before discovery starts, and the one stop belongs to
    // the one start.
    EXPECT_EQ(mock->calls("/org/bluez/hci1"),
              (std::vector<std::string>{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));

    auto seen = ble->scan_results("/org/bluez/hci1", std::chrono::seconds(8));
    ASSERT_TRUE(seen) << seen.error().message;
    struct Case {
        std::string peripheral;
        std::uint64_t address;
        std::string name;
        std::vector<std::string> services;
    };
    // The second device advertises its UUID in upper case and is expected in lower case. Addresses
    // are packed as above, A4:C1:38:00:00:01 giving 0xA4C138000001.
    const Case cases[] = {
        {remote, 0xA4C138000001ULL, "Xiaomi RC", {"ab5e0001-5a21-4f05-bc7d-af01f617b664"}},
        {found, 0xC0FFEE000002ULL, "Bt Remote", {"0000180f-0000-1000-8000-00805f9b34fb"}},
    };
    // The mock holds three devices but the headset is under hci0, so a count of two shows that
    // another adapter's devices stay out.
    ASSERT_EQ(seen->size(), std::size(cases));
    for (const auto& c : cases) {
        const auto listed =
            std::find_if(seen->begin(), seen->end(), [&](const auto& s) { return s.id == c.peripheral; });
        ASSERT_NE(listed, seen->end()) << c.peripheral;
        // The advertisement is optional, so it is asserted before the lines below dereference it.
        ASSERT_TRUE(listed->advertisement) << c.peripheral;
        EXPECT_EQ(listed->advertisement->address, c.address) << c.peripheral;
        EXPECT_EQ(listed->advertisement->name, c.name) << c.peripheral;
        EXPECT_EQ(listed->advertisement->service_uuids, c.services) << c.peripheral;
    }
}

// Starting a scan is two calls to BlueZ under the one deadline it is given: over a BlueZ that
// answers each call late, a deadline that holds one call but not two ends in a time-out of the
// second, not in a start that took twice the time given.
TEST(BluezBackend, StartingAScanKeepsItsOneDeadlineOverASlowBluez) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::chrono::milliseconds deadline;
        bool started;
    };
    // Each answer takes 300 ms. Of 450 ms the first call leaves 150, too little for the second;
    // 1500 ms covers the 600 that both need.
    const Case cases[] = {
        {"time for one call", 450ms, false},
        {"time for both", 1500ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mock for each case, so a scan started in one cannot affect the next.
        auto mock = BluezMock::start();
        ASSERT_TRUE(mock) << BluezMock::start_error();
        mock->add_adapter("hci0");
        mock->answer_after(300ms);
        auto ble = make_bluez_client();
        const auto started = ble->start_scan("/org/bluez/hci0", c.deadline);
        EXPECT_EQ(started.has_value(), c.started) << (started ? "" : started.error().message);
        if (!started) {
            EXPECT_EQ(started.error().kind, BleErrorKind::timed_out) << started.error().message;
            // The name in the message places the time-out in the second call, as
            // SetDiscoveryFilter goes before StartDiscovery.
            EXPECT_TRUE(started.error().message.starts_with("BlueZ StartDiscovery")) << started.error().message;
        }
    }
}

TEST(BluezBackend, ConnectedReadsTheDevicesConnectedWithoutConnectingIt) {
    BluezRig rig(BluezMock::Intake::socket);
    ASSERT_TRUE(rig.mock) << BluezMock::start_error();
    // An error comes back as false, which alone would satisfy the EXPECT_FALSE checks below. The
    // expectation inside makes such an error fail the test all the same.
    const auto connected = [&](std::uint64_t address) {
        auto answer = rig.ble->connected(address, std::chrono::seconds(8));
        EXPECT_TRUE(answer) << answer.error().message;
        return answer && *answer;
    };
    // Paired but not connected, then connected by the keyboard, then gone again.
    EXPECT_FALSE(connected(kBluezKeyboard));
    // Connects from the mock's side and not through the client, so it must not be logged as a
    // Connect call, or the count of zero at the end would not hold.
    rig.mock->connect(rig.device);
    EXPECT_TRUE(connected(kBluezKeyboard));
    rig.mock->drop_connection(rig.device);
    EXPECT_FALSE(connected(kBluezKeyboard));
    // A device BlueZ does not know.
    EXPECT_FALSE(connected(0x0102030405A6ULL));
    // Asking never connects.
    const auto calls = rig.mock->calls(rig.device);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 0);
}

TEST(BluezBackend, NoAdapterOrNoBluezIsNoBluetooth) {
    {
        // BlueZ is running here but has no adapter. The second block starts the bus alone, without
        // BlueZ.
        auto mock = BluezMock::start();
        ASSERT_TRUE(mock) << BluezMock::start_error();
        auto paired = make_bluez_client()->paired_devices(std::chrono::seconds(8));
        ASSERT_FALSE(paired);
        EXPECT_EQ(paired.error().kind, BleErrorKind::no_bluetooth);
        EXPECT_EQ(paired.error().message, "no Bluetooth adapter");
        // The adapter list alone is an answer: there is none.
        auto adapters = make_bluez_client()->adapters(std::chrono::seconds(8));
        ASSERT_TRUE(adapters) << adapters.error().message;
        EXPECT_TRUE(adapters->empty());
    }
    {
        auto bus_only = BluezMock::start(false);
        ASSERT_TRUE(bus_only) << BluezMock::start_error();
        auto paired = make_bluez_client()->paired_devices(std::chrono::seconds(8));
        ASSERT_FALSE(paired);
        EXPECT_EQ(paired.error().kind, BleErrorKind::no_bluetooth) << paired.error().message;
        auto open = make_bluez_client()->open(kBluezKeyboard, std::chrono::seconds(8));
        ASSERT_FALSE(open);
        EXPECT_EQ(open.error().kind, BleErrorKind::no_bluetooth);
        auto connected = make_bluez_client()->connected(kBluezKeyboard, std::chrono::seconds(8));
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().kind, BleErrorKind::no_bluetooth);
        auto adapters = make_bluez_client()->adapters(std::chrono::seconds(8));
        // The same call succeeded with an empty list above, where BlueZ was there to give it. With
        // nobody to ask, it is an error.
        ASSERT_FALSE(adapters);
        EXPECT_EQ(adapters.error().kind, BleErrorKind::no_bluetooth);
    }
}

}  // namespace
}  // namespace orvane::platform
