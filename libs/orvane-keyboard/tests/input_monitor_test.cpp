/*
 * Follows remote-control input from raw HID reports to routed key edges. Reports are parsed into
 * usage events, the device identity and usage give a key name, and the monitor matches names
 * against trigger rules and calls back with the rule's index and direction. The monitor tests
 * queue reports in a scripted HID device and run on a virtual clock, whose pause callback is where
 * a test sends more input, stops the run or unplugs the device. Remote scanning, endpoint lookup
 * and the TV remote simulator are checked with the same helpers.
 */
#include "orvane_keyboard/input_monitor.hpp"

#include <gtest/gtest.h>

#include "orvane_keyboard/tv_remote.hpp"
#include "platform/testing/scripted_hid.hpp"
#include "platform/testing/tv_remote_simulator.hpp"

namespace orvane::keyboard {
namespace {

using Bytes = std::vector<std::uint8_t>;

using platform::testing::ScriptedReportHid;

// Virtual time: each pause moves it on at once; `on_pause` lets a test act while the monitor idles.
class StepMonitorClock final : public MonitorClock {
public:
    // Time stands still except in sleep_for, so a run reaches its end only by pausing, and a 24
    // hour duration costs no real time.
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::milliseconds pause) override {
        // Recorded and added to the time before the callback runs, so the callback's argument
        // counts from 1 and includes the current pause.
        pauses.push_back(pause);
        now_ += pause;
        if (on_pause) on_pause(pauses.size());
    }
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(std::size_t)> on_pause;

private:
    std::chrono::steady_clock::time_point now_{};
};

// The default ids equal those of remote_identity, so a collection and an identity made without
// arguments match each other.
platform::HidDeviceInfo remote_collection(std::string path, std::uint16_t vid = 0x1234, std::uint16_t pid = 0x5678,
                                          platform::HidBusType bus = platform::HidBusType::bluetooth,
                                          std::optional<std::string> serial = std::nullopt) {
    return platform::testing::scripted_remote_collection(std::move(path), vid, pid, bus, std::move(serial));
}

// Transport and serial number stay unset, so the endpoint is looked up by vendor and product id
// alone until a test adds more.
InputDeviceIdentity remote_identity(std::uint16_t vid = 0x1234, std::uint16_t pid = 0x5678) {
    InputDeviceIdentity identity;
    identity.device_id = "remote-1";
    identity.vendor_id = vid;
    identity.product_id = pid;
    return identity;
}

// `rule` is the index into the trigger list. The comparison operator lets a test compare a whole
// sequence of edges at once.
struct RoutedEdge {
    std::size_t rule;
    bool pressed;
    friend bool operator==(const RoutedEdge&, const RoutedEdge&) = default;
};

// The edges are kept apart from the count, so they can still be read when the monitor ends in an
// error.
struct MonitorRun {
    Result<std::uint64_t> count;
    std::vector<RoutedEdge> routed;
};

// Runs the monitor to its end with a poll interval of 10 ms. The routing callback writes to the
// local `run` by reference, which holds because the monitor reports its edges before it returns.
MonitorRun run_scripted_monitor(ScriptedReportHid& hid, std::vector<std::string> triggers, StepMonitorClock& clock,
                                std::atomic<bool>& stop, std::chrono::milliseconds duration = std::chrono::seconds(1),
                                InputDeviceIdentity identity = remote_identity()) {
    MonitorRun run;
    DeviceInputRouting routing{std::move(triggers), [&](std::size_t rule, bool pressed) {
                                   run.routed.push_back({rule, pressed});
                               }};
    run.count =
        monitor_device_input(hid, {std::move(identity), duration, std::chrono::milliseconds(10)}, stop, routing, clock);
    return run;
}

// The length picks the form: 2 bytes are a consumer usage, 3 the same behind a report id, 8 a
// keyboard report and 9 that behind an id. Usages are low byte first, so 03 23 02 is id 3 and
// 0x0223. In a keyboard report the first key slot that is not zero counts, and the modifier byte
// is ignored. Other lengths give page 0 and an unknown press state.
TEST(HidInputReport, FourFormsAndTheRest) {
    struct Row {
        Bytes report;
        bool has_id;
        std::uint8_t id;
        std::uint32_t page;
        std::uint32_t usage;
        std::uint8_t press;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {{0xE9, 0x00}, false, 0, 12, 0xE9, hid_press_pressed, "volume_up"},
        {{0x00, 0x00}, false, 0, 12, 0, hid_press_released, std::nullopt},
        {{0x03, 0x23, 0x02}, true, 3, 12, 0x223, hid_press_pressed, "home"},
        {{0x01, 0x02, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00}, true, 1, 7, 0x28, hid_press_pressed, "select"},
        {{0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00}, false, 0, 7, 0x29, hid_press_pressed, "back"},
        {{0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0, 7, 0x3E, hid_press_pressed, "f5"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0, 7, 0, hid_press_released, std::nullopt},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, false, 0, 0, 0, hid_press_unknown, std::nullopt},
        {{}, false, 0, 0, 0, hid_press_unknown, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.report));
        const auto event = parse_hid_input_report(42, row.report);
        EXPECT_EQ(event.has_report_id, row.has_id);
        EXPECT_EQ(event.report_id, row.id);
        EXPECT_EQ(event.usage_page, row.page);
        EXPECT_EQ(event.usage, row.usage);
        EXPECT_EQ(event.press_state, row.press);
        // An unknown form is inactive as well, so `active` alone does not tell it from a release.
        EXPECT_EQ(event.active, row.usage != 0);
        EXPECT_EQ(event.key_name, row.name);
        EXPECT_EQ(event.timestamp_ms, 42u);
        // Holds for the empty report too: the event then has an empty report, not an absent one.
        EXPECT_EQ(event.report, row.report);
    }
}

// A report longer than the capacity is cut to it, and it still matches none of the known forms.
TEST(HidInputReport, KeepsAtMostTheReadBuffer) {
    const Bytes huge(100000, 0xAB);
    const auto event = parse_hid_input_report(0, huge);
    ASSERT_TRUE(event.report);
    EXPECT_EQ(event.report->size(), hid_input_report_capacity);
    EXPECT_EQ(event.usage_page, 0u);
}

// Builds an event without raw bytes. Usage 0 becomes a release, as it does in the parser.
HidInputEvent usage_event(std::uint32_t page, std::uint32_t usage) {
    HidInputEvent event;
    event.usage_page = page;
    event.usage = usage;
    event.press_state = usage != 0 ? hid_press_pressed : hid_press_released;
    return event;
}

// Each usage is looked up under two identities. Page 7 usage 0x3E is f5 by default but voice for
// the special vendor and product ids, which also name 0x35 and 0xF1. The page matters: 0x35 on
// page 12 has no name. Names here use hyphens, while the parser's own key_name uses underscores,
// as in volume_up.
TEST(TvRemoteKeys, GenericAndXiaomiTables) {
    struct Row {
        std::uint32_t page;
        std::uint32_t usage;
        std::optional<std::string> generic;
        std::optional<std::string> xiaomi;
    };
    const Row rows[] = {
        {7, 0x28, "select", "select"},
        {7, 0x58, "select", "select"},
        {7, 0x29, "back", "back"},
        {7, 0x2A, "back", "back"},
        {12, 0x224, "back", "back"},
        {7, 0x3E, "f5", "voice"},
        {7, 0x35, std::nullopt, "tv"},
        {7, 0xF1, std::nullopt, "back"},
        {7, 0x66, "power", "power"},
        {7, 0x4F, "right", "right"},
        {7, 0x52, "up", "up"},
        {12, 0xCF, "voice", "voice"},
        {12, 0xE9, "volume-up", "volume-up"},
        {12, 0xEA, "volume-down", "volume-down"},
        {12, 0xCD, "play-pause", "play-pause"},
        {12, 0x223, "home", "home"},
        {12, 0x40, "menu", "menu"},
        {12, 0xE2, "mute", "mute"},
        {12, 0x35, std::nullopt, std::nullopt},
        {7, 0, std::nullopt, std::nullopt},
        {12, 0, std::nullopt, std::nullopt},
        {1, 0x28, std::nullopt, std::nullopt},
        {9, 0xCF, std::nullopt, std::nullopt},
        {12, 0xFFFFFFFF, std::nullopt, std::nullopt},
    };
    const auto xiaomi = remote_identity(xiaomi_remote_vendor_id, xiaomi_remote_product_id);
    const auto other = remote_identity();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.page << ":" << row.usage);
        auto generic = tv_remote_semantic_event(other, usage_event(row.page, row.usage));
        auto mi = tv_remote_semantic_event(xiaomi, usage_event(row.page, row.usage));
        EXPECT_EQ(generic ? std::optional(generic->key_name) : std::nullopt, row.generic);
        EXPECT_EQ(mi ? std::optional(mi->key_name) : std::nullopt, row.xiaomi);
        if (mi) {
            // The semantic event carries the identity and the raw event along with the name.
            EXPECT_EQ(mi->device, xiaomi);
            EXPECT_EQ(mi->raw.usage, row.usage);
        }
    }
    // Without an identity the default table applies, and f5 comes back as a custom key that
    // carries its text.
    EXPECT_EQ(tv_remote_key_for_usage(usage_event(7, 0x3E)), TvRemoteKey{TvRemoteCustomKey{"f5"}});
}

// Surrounding spaces and letter case do not count. The word remote alone is not enough; the
// accepted names have a further word with it.
TEST(TvRemoteNames, RemoteNameWords) {
    const std::pair<std::string, bool> rows[] = {
        {"Xiaomi RC", true},
        {"  MI Remote  ", true},
        {"\xE5\xB0\x8F\xE7\xB1\xB3\xE9\x81\xA5\xE6\x8E\xA7\xE5\x99\xA8", true},
        {"Bluetooth Remote", true},
        {"BT REMOTE 2", true},
        {"Universal Remote Control", true},
        {"Logitech K380", false},
        {"remote", false},
        {"", false},
    };
    for (const auto& [name, expected] : rows) EXPECT_EQ(looks_like_android_tv_remote(name), expected) << name;
}

// A candidate needs the Bluetooth bus and a product name that looks like a remote, so the USB,
// keyboard and nameless collections drop out, each for one reason.
TEST(TvRemoteScan, BluetoothRemotesGroupedByPath) {
    auto second_usage = remote_collection("/dev/hidraw5");
    second_usage.usage_page = 7;
    second_usage.usage = 6;
    auto usb_remote = remote_collection("/dev/hidraw1", 1, 2, platform::HidBusType::usb);
    auto keyboard = remote_collection("/dev/hidraw2");
    keyboard.product = "Keychron K2";
    auto nameless = remote_collection("/dev/hidraw3");
    nameless.product.reset();
    // The path ending in hidraw5 is listed three times, twice with the same usage, and before
    // hidraw4. The scan must return one candidate per path, sorted by path.
    ScriptedReportHid hid({remote_collection("/dev/hidraw5"), usb_remote, keyboard, nameless, second_usage,
                           remote_collection("/dev/hidraw4", 0x2717, 0x32B8), remote_collection("/dev/hidraw5")});
    auto candidates = scan_android_tv_hid_remotes(hid);
    ASSERT_TRUE(candidates);
    ASSERT_EQ(candidates->size(), 2u);
    EXPECT_EQ((*candidates)[0].runtime_handle, "/dev/hidraw4");
    const auto& remote = (*candidates)[1];
    EXPECT_EQ(remote.configurable_target, "--protocol android_tv --path /dev/hidraw5");
    EXPECT_EQ(remote.transport, "bluetooth");
    // Page and usage as four hex digits each, sorted, with the repeated pair merged.
    EXPECT_EQ(remote.usages, (std::vector<std::string>{"0007:0006", "000c:0001"}));
    EXPECT_EQ(remote.protocol, OrvaneKeyboardProtocolId::android_tv);
    EXPECT_EQ(remote.capabilities, android_tv_capabilities);
    EXPECT_FALSE(remote.microphone_support);
}

// Both ids must match, and transport or serial number narrow the result further. The two
// collections on one path count as one endpoint, so with ids 1 and 1 the ambiguity is between
// hidraw2 and hidraw3.
TEST(HidEndpointResolution, ByIdentity) {
    ScriptedReportHid hid({remote_collection("/dev/hidraw2", 1, 1, platform::HidBusType::usb, "A"),
                           remote_collection("/dev/hidraw2", 1, 1, platform::HidBusType::usb, "A"),
                           remote_collection("/dev/hidraw3", 1, 1, platform::HidBusType::bluetooth, "B"),
                           remote_collection("/dev/hidraw4", 0x2717, 0x32B8)});
    struct Row {
        std::uint16_t vid;
        std::optional<std::string> transport;
        std::optional<std::string> serial;
        std::string expected;  // a path, or an error
    };
    // Filters are trimmed, and the transport ignores case. An empty transport is still a filter
    // and matches nothing, unlike an unset one. The last row has a vendor id that is present, but
    // with another product id.
    const Row rows[] = {
        {1, std::nullopt, std::nullopt,
         "multiple current HID endpoints match stable device identity 0001:0001; serial or physical identity is "
         "required"},
        {1, " USB ", std::nullopt, "/dev/hidraw2"},
        {1, std::nullopt, " B ", "/dev/hidraw3"},
        {1, "", std::nullopt, "no current HID endpoint matches stable device identity 0001:0001"},
        {1, std::nullopt, "C", "no current HID endpoint matches stable device identity 0001:0001"},
        {0x2717, std::nullopt, std::nullopt, "no current HID endpoint matches stable device identity 2717:0001"},
    };
    for (const auto& row : rows) {
        auto identity = remote_identity(row.vid, 1);
        identity.transport = row.transport;
        identity.serial_number = row.serial;
        auto path = resolve_hid_endpoint_by_identity(hid, identity);
        EXPECT_EQ(path ? *path : path.error().message(), row.expected);
    }
}

// The hint depends on the wording of the system's error; other errors pass through with just the
// path in front.
TEST(HidOpenError, MacosRefusalGetsTheHint) {
    EXPECT_EQ(hid_open_error_text("/dev/hidraw1", "Permission denied"),
              "open HID path /dev/hidraw1: Permission denied");
    EXPECT_NE(hid_open_error_text("p", "IOKit Privilege Violation").find("macOS denied Input Monitoring access"),
              std::string::npos);
}

// A report holds the whole state of the key, so a different usage ends the previous press even
// without a release in between. With two equal triggers the first one wins, so index 1 never
// appears.
TEST(DeviceInputMonitor, PressAndUsageZeroReleaseRouteTheFirstMatchingRule) {
    ScriptedReportHid hid({remote_collection("/dev/hidraw7")});
    hid.send({0x23, 0x02});                    // home
    hid.send({0x00, 0x00});                    // key up
    hid.send({0x01, 0x02, 0x03, 0x04, 0x05});  // unknown form: counted only
    hid.send({0xCF, 0x00});                    // voice
    hid.send({0xE9, 0x00});                    // volume-up (no rule) replaces it: voice went up
    hid.send({0x00, 0x00});
    hid.send({0xCF, 0x00});  // voice, held
    StepMonitorClock clock;
    clock.on_pause = [&](std::size_t n) {
        // The 30th pause of 10 ms ends at 300 ms, well within the one second run, so the release
        // is still read.
        if (n == 30) hid.send({0x00, 0x00});
    };
    std::atomic<bool> stop = false;
    auto run = run_scripted_monitor(hid, {"home", "home", "voice"}, clock, stop);
    ASSERT_TRUE(run.count) << run.count.error().message();
    // Seven reports queued up front and one sent in the pause. The unknown form counts although it
    // routes nothing.
    EXPECT_EQ(*run.count, 8u);
    // Home gives the first pair. Voice goes down and is ended by volume-up, which has no rule of
    // its own. The second voice press lasts until the release from the pause.
    EXPECT_EQ(run.routed,
              (std::vector<RoutedEdge>{{0, true}, {0, false}, {2, true}, {2, false}, {2, true}, {2, false}}));
    // The device stays open for the whole run and is not opened again for each poll.
    EXPECT_EQ(hid.opens(), 1u);
}

// The flag is raised within the third pause and must be seen before a fourth, even with 24 hours
// left to run.
TEST(DeviceInputMonitor, StopWhileIdleEndsWithinOnePause) {
    ScriptedReportHid hid({remote_collection("/dev/hidraw7")});
    hid.send({0x23, 0x02});
    StepMonitorClock clock;
    std::atomic<bool> stop = false;
    clock.on_pause = [&](std::size_t n) {
        if (n == 3) stop = true;
    };
    auto run = run_scripted_monitor(hid, {"home"}, clock, stop, std::chrono::hours(24));
    ASSERT_TRUE(run.count);
    EXPECT_EQ(*run.count, 1u);
    EXPECT_EQ(clock.pauses.size(), 3u);
}

// The pairs are interval and expected pause: 100 ms is capped to 20, while 5 stays 5. The cap
// bounds how long a stop request can wait.
TEST(DeviceInputMonitor, PauseIsThePollIntervalUpTo20Ms) {
    for (auto [interval, pause] : {std::pair{100, 20}, std::pair{5, 5}}) {
        ScriptedReportHid hid({remote_collection("/dev/hidraw7")});
        StepMonitorClock clock;
        std::atomic<bool> stop = false;
        // No rules and an empty callback: no report is queued, so there is nothing to route.
        DeviceInputRouting routing{{}, {}};
        auto count = monitor_device_input(
            hid, {remote_identity(), std::chrono::milliseconds(60), std::chrono::milliseconds(interval)}, stop, routing,
            clock);
        ASSERT_TRUE(count);
        ASSERT_FALSE(clock.pauses.empty());
        EXPECT_EQ(clock.pauses.front(), std::chrono::milliseconds(pause));
    }
}

// A missing identity, a zero duration and ids that match no device each end in an error with its
// own text.
TEST(DeviceInputMonitor, FailuresEndTheMonitor) {
    ScriptedReportHid hid({remote_collection("/dev/hidraw7")});
    StepMonitorClock clock;
    std::atomic<bool> stop = false;
    DeviceInputRouting routing{{"home"}, [](std::size_t, bool) { FAIL() << "routed after a failure"; }};
    EXPECT_EQ(
        monitor_device_input(hid, {std::nullopt, std::chrono::seconds(1)}, stop, routing, clock).error().message(),
        "semantic device input monitoring requires a selected physical device");
    EXPECT_EQ(monitor_device_input(hid, {remote_identity(), std::chrono::milliseconds(0)}, stop, routing, clock)
                  .error()
                  .message(),
              "input monitor duration must be greater than zero");
    EXPECT_EQ(run_scripted_monitor(hid, {"home"}, clock, stop, std::chrono::seconds(1), remote_identity(9, 9))
                  .count.error()
                  .message(),
              "no current HID endpoint matches stable device identity 0009:0009");
}

TEST(DeviceInputMonitor, UnpluggedMidReadIsAReadError) {
    ScriptedReportHid hid({remote_collection("/dev/hidraw7")});
    hid.send({0x23, 0x02});
    StepMonitorClock clock;
    clock.on_pause = [&](std::size_t n) {
        // By the second pause the queued press has been read and routed, so the unplugging hits a
        // read that follows it.
        if (n == 2) hid.unplug();
    };
    std::atomic<bool> stop = false;
    auto run = run_scripted_monitor(hid, {"home"}, clock, stop, std::chrono::hours(24));
    ASSERT_FALSE(run.count);
    EXPECT_TRUE(run.count.error().message().starts_with("read HID input report: ")) << run.count.error().message();
    // The edge routed before the failure stays, and no release follows it when the read fails.
    EXPECT_EQ(run.routed, (std::vector<RoutedEdge>{{0, true}}));
}

// The TV remote simulator's reports, written from the remote's tables, hold the report layouts'
// own vectors, and the host reads each of its keys back as that key, press and release.
TEST(TvRemoteSimulatorReports, MatchTheReportLayoutsAndReadBackAsTheirKeys) {
    using Simulator = testing_support::TvRemoteSimulator;
    EXPECT_EQ(Simulator::key_report({12, 0xE9}, true, false), (Bytes{0xE9, 0x00}));
    EXPECT_EQ(Simulator::key_report({12, 0xE9}, false, false), (Bytes{0x00, 0x00}));
    // With ids, keyboard reports use 1 and consumer reports 2, and the id comes before the same
    // bytes as without it.
    EXPECT_EQ(Simulator::key_report({7, 0x28}, true, true), (Bytes{0x01, 0x00, 0x00, 0x28, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Simulator::key_report({12, 0x223}, true, true), (Bytes{0x02, 0x23, 0x02}));
    const auto remote = remote_identity(xiaomi_remote_vendor_id, xiaomi_remote_product_id);
    for (const char* key : {"voice", "back", "tv", "power", "select", "up", "down", "left", "right", "home", "menu",
                            "volume-up", "volume-down", "mute", "play-pause"}) {
        const auto usage = Simulator::usage_of(key);
        // Stops here for a name the simulator does not know, since the usage is dereferenced
        // below.
        ASSERT_TRUE(usage) << key;
        // Both forms are tried for each key, so the host has to read the same name with and
        // without a report id.
        for (const bool with_id : {true, false}) {
            auto down = parse_hid_input_report(0, Simulator::key_report(*usage, true, with_id));
            EXPECT_EQ(down.press_state, hid_press_pressed) << key;
            auto semantic = tv_remote_semantic_event(remote, down);
            ASSERT_TRUE(semantic) << key << " with_id=" << with_id;
            EXPECT_EQ(semantic->key_name, key);
            auto up = parse_hid_input_report(0, Simulator::key_report(*usage, false, with_id));
            // A release carries no usage, so the host learns only that a key went up; which one
            // has to be remembered from the press.
            EXPECT_EQ(up.usage, 0u) << key;
            EXPECT_EQ(up.press_state, hid_press_released) << key;
        }
    }
    // The host's default table can give the name f5, but the simulated remote has no such key.
    EXPECT_FALSE(Simulator::usage_of("f5"));
}

}  // namespace
}  // namespace orvane::keyboard
