#include <gtest/gtest.h>

#include "orvane_keyboard/tv_remote.hpp"

#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

constexpr std::uint64_t kRemoteAddress = 0xA4C138000001;

platform::fakes::FakeBleDeviceSpec advertiser(std::uint64_t address, std::string name,
                                              std::vector<std::string_view> services) {
    platform::fakes::FakeBleDeviceSpec spec;
    spec.address = address;
    spec.name = std::move(name);
    for (auto uuid : services) spec.services.push_back({std::string(uuid), {}});
    return spec;
}

KeyboardHidCandidate remote_candidate(std::string path, std::optional<std::string> product) {
    KeyboardHidCandidate candidate;
    candidate.runtime_handle = std::move(path);
    candidate.product = std::move(product);
    candidate.protocol = OrvaneKeyboardProtocolId::android_tv;
    candidate.capabilities = android_tv_capabilities;
    return candidate;
}

std::vector<std::chrono::milliseconds> waited;
void record_wait(std::chrono::milliseconds window) { waited.push_back(window); }

TEST(TvRemoteBleScan, KeepsVoiceAdvertisersAndRemoteNamesOncePerAddress) {
    platform::fakes::FakeBle ble;
    ble.add_device(
        advertiser(kRemoteAddress, "Xiaomi RC", {android_tv_voice_service_uuid, bluetooth_battery_service_uuid}));
    ble.add_device(advertiser(kRemoteAddress, "Xiaomi RC", {android_tv_voice_service_uuid}));
    ble.add_device(advertiser(0x2, "Bluetooth Remote Control", {bluetooth_hid_service_uuid}));
    ble.add_device(advertiser(0x3, "Headphones", {bluetooth_battery_service_uuid}));
    waited.clear();
    auto endpoints = scan_tv_remote_ble_endpoints(ble, tv_remote_scan_window, record_wait);
    ASSERT_TRUE(endpoints) << endpoints.error().message();
    ASSERT_EQ(endpoints->size(), 2u);
    EXPECT_EQ((*endpoints)[0].id, "A4:C1:38:00:00:01");
    EXPECT_TRUE((*endpoints)[0].has_voice_service);
    EXPECT_TRUE((*endpoints)[0].has_battery_service);
    EXPECT_EQ((*endpoints)[1].name, "Bluetooth Remote Control");
    EXPECT_FALSE((*endpoints)[1].has_voice_service);
    EXPECT_EQ(waited, std::vector{tv_remote_scan_window});
}

TEST(TvRemoteBleScan, TheOnlyRemoteBindsTheOnlyVoiceEndpoint) {
    platform::fakes::FakeBle ble;
    ble.add_device(
        advertiser(kRemoteAddress, "MI RC", {android_tv_voice_service_uuid, bluetooth_battery_service_uuid}));
    std::vector<KeyboardHidCandidate> candidates{remote_candidate("/dev/hidraw4", "Xiaomi Remote")};
    enrich_android_tv_candidates(candidates, ble, tv_remote_scan_window, record_wait);
    const auto& remote = candidates.front();
    EXPECT_EQ(remote.microphone_uuid, "A4:C1:38:00:00:01");
    EXPECT_EQ(remote.microphone_service_uuid, std::string(android_tv_voice_service_uuid));
    EXPECT_TRUE(remote.microphone_support);
    EXPECT_TRUE(remote.microphone_verified);
    EXPECT_TRUE(remote.capabilities.battery);
}

TEST(TvRemoteBleBinding, SeveralRemotesBindByAProductNameTheyAlone) {
    std::vector<KeyboardHidCandidate> candidates{remote_candidate("/a", " Xiaomi RC "), remote_candidate("/b", "Twin"),
                                                 remote_candidate("/c", "twin"), remote_candidate("/d", std::nullopt)};
    const TvRemoteBleEndpoint endpoints[] = {
        {"id-1", "xiaomi rc", true, false}, {"id-2", "Twin", true, true}, {"id-3", "Other", true, false}};
    bind_android_tv_ble_endpoints(candidates, endpoints);
    EXPECT_EQ(candidates[0].microphone_uuid, "id-1");
    EXPECT_FALSE(candidates[0].capabilities.battery);
    for (std::size_t i = 1; i < candidates.size(); ++i) EXPECT_FALSE(candidates[i].microphone_uuid) << i;
}

TEST(TvRemoteBleScan, NoBluetoothIsTheScansErrorAloneLoggedAtDebug) {
    platform::fakes::FakeBle ble;
    ble.set_no_bluetooth(true);
    EXPECT_EQ(scan_tv_remote_ble_endpoints(ble, tv_remote_scan_window, record_wait).error().message(),
              "list BLE adapters: no Bluetooth adapter");
    testing_support::LogCapture logs;
    std::vector<KeyboardHidCandidate> candidates{remote_candidate("/dev/hidraw4", "Xiaomi Remote")};
    const auto before = candidates;
    enrich_android_tv_candidates(candidates, ble, tv_remote_scan_window, record_wait);
    EXPECT_EQ(candidates.front().microphone_uuid, before.front().microphone_uuid);
    EXPECT_EQ(candidates.size(), 1u);
    const auto lines = testing_support::LogCapture::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().first, log::Level::debug);
    EXPECT_EQ(lines.front().second, "[AndroidTv] remote scan failed: list BLE adapters: no Bluetooth adapter");
}

// The same scan over BlueZ (python3-dbusmock's template on a private bus), with two adapters of
// which the first refuses to discover. The remote is paired on the second: BlueZ has its object
// before the scan and only refreshes what it advertises while the scan runs, as it does for a
// known device; a headset found new beside it is no remote. The remote is kept, bound to the
// listed HID remote with its battery, and each discovery started is stopped again.
TEST(TvRemoteBleScan, OverBluezAPairedRemoteSeenBySomeAdapterIsListedAndBound) {
    auto mock = platform::fakes::BluezMock::start();
    ASSERT_TRUE(mock) << platform::fakes::BluezMock::start_error();
    mock->add_adapter("hci0");
    mock->add_adapter("hci1");
    mock->refuse_discovery("hci0");
    const auto remote = mock->add_paired_device("A4:C1:38:00:00:01", "Living room", "hci1");
    auto ble = platform::make_bluez_client();
    int windows = 0;
    const auto advertise_during_the_window = [&](std::chrono::milliseconds window) {
        EXPECT_EQ(window, tv_remote_scan_window);
        ++windows;
        mock->advertise(remote,
                        {std::string(android_tv_voice_service_uuid), std::string(bluetooth_battery_service_uuid)});
        mock->add_advertiser("11:22:33:44:55:66", "Headphones", {std::string(bluetooth_battery_service_uuid)}, -60,
                             "hci1");
    };
    auto endpoints = scan_tv_remote_ble_endpoints(*ble, tv_remote_scan_window, advertise_during_the_window);
    ASSERT_TRUE(endpoints) << endpoints.error().message();
    EXPECT_EQ(windows, 1);
    ASSERT_EQ(endpoints->size(), 1u);
    EXPECT_EQ(endpoints->front().id, "A4:C1:38:00:00:01");
    EXPECT_EQ(endpoints->front().name, "Living room");
    EXPECT_TRUE(endpoints->front().has_voice_service);
    EXPECT_TRUE(endpoints->front().has_battery_service);
    EXPECT_EQ(mock->calls("/org/bluez/hci0"), (std::vector<std::string>{"SetDiscoveryFilter", "StartDiscovery"}));
    EXPECT_EQ(mock->calls("/org/bluez/hci1"),
              (std::vector<std::string>{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));

    std::vector<KeyboardHidCandidate> candidates{remote_candidate("/dev/hidraw4", "Xiaomi Remote")};
    bind_android_tv_ble_endpoints(candidates, *endpoints);
    EXPECT_EQ(candidates.front().microphone_uuid, "A4:C1:38:00:00:01");
    EXPECT_TRUE(candidates.front().capabilities.battery);
}

// Without an adapter there is nothing to scan; without BlueZ the scan alone fails. Either way the
// HID candidate stays as it was.
TEST(TvRemoteBleScan, OverBluezWithoutAnAdapterNothingIsFoundWithoutBluezTheScanFails) {
    for (const bool with_bluez : {true, false}) {
        SCOPED_TRACE(with_bluez ? "BlueZ without an adapter" : "no BlueZ");
        auto mock = platform::fakes::BluezMock::start(with_bluez);
        ASSERT_TRUE(mock) << platform::fakes::BluezMock::start_error();
        auto ble = platform::make_bluez_client();
        auto endpoints = scan_tv_remote_ble_endpoints(*ble, tv_remote_scan_window, record_wait);
        if (with_bluez) {
            ASSERT_TRUE(endpoints) << endpoints.error().message();
            EXPECT_TRUE(endpoints->empty());
        } else {
            ASSERT_FALSE(endpoints);
            EXPECT_TRUE(endpoints.error().message().starts_with("list BLE adapters: ")) << endpoints.error().message();
        }
        std::vector<KeyboardHidCandidate> candidates{remote_candidate("/dev/hidraw4", "Xiaomi Remote")};
        enrich_android_tv_candidates(candidates, *ble, tv_remote_scan_window, record_wait);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_FALSE(candidates.front().microphone_uuid);
    }
}

// Each adapter scans in turn; one that cannot start is passed over, while findings that cannot be
// read fail the whole scan, so that no remote binds even where another adapter saw it.
TEST(TvRemoteBleScan, AdaptersAreScannedInTurnAndUnreadableFindingsFailTheScan) {
    using platform::fakes::FakeBleAdapter;
    using platform::fakes::FakeBleFault;
    const FakeBleFault fails{FakeBleFault::Mode::fail, "refused"};
    struct Case {
        const char* what;
        std::vector<FakeBleAdapter> adapters;
        std::optional<std::string> error;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a refusing adapter is skipped",
         {{"hci0", fails, {}}, {"hci1", {}, {}}},
         std::nullopt,
         {"adapters", "start scan hci0", "start scan hci1", "stop scan hci1", "scan results hci1"}},
        {"a listing that fails",
         {{"hci1", {}, {}}, {"hci0", {}, fails}},
         "list BLE scan results: refused",
         {"adapters", "start scan hci1", "stop scan hci1", "scan results hci1", "start scan hci0", "stop scan hci0",
          "scan results hci0"}},
    };
    for (const auto& c : cases) {
        platform::fakes::FakeBle ble;
        ble.set_adapters(c.adapters);
        auto spec = advertiser(kRemoteAddress, "Remote", {android_tv_voice_service_uuid});
        spec.id = "/r";
        spec.adapter = "hci1";
        ble.add_device(spec);
        waited.clear();
        auto endpoints = scan_tv_remote_ble_endpoints(ble, tv_remote_scan_window, record_wait);
        if (c.error) {
            ASSERT_FALSE(endpoints) << c.what;
            EXPECT_EQ(endpoints.error().message(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(endpoints) << c.what << ": " << endpoints.error().message();
            ASSERT_EQ(endpoints->size(), 1u) << c.what;
            EXPECT_EQ(endpoints->front().id, "A4:C1:38:00:00:01") << c.what;
        }
        EXPECT_EQ(ble.calls(), c.calls) << c.what;
        std::vector<KeyboardHidCandidate> candidates{remote_candidate("/dev/hidraw4", "Remote")};
        enrich_android_tv_candidates(candidates, ble, tv_remote_scan_window, record_wait);
        EXPECT_EQ(candidates.front().microphone_uuid.has_value(), !c.error) << c.what;
    }
}

// A BlueZ slow to answer holds the scan no longer than its one deadline. With many devices listed
// none is asked apart (what each advertises comes with the listing, so every remote is still
// found); with many adapters whose every call is slow, the calls share the scan's bound, and once
// it has passed no further adapter is started, while each one started is told to stop.
TEST(TvRemoteBleScan, OverASlowBluezTheScanKeepsOneDeadline) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        int adapters, devices;
        std::chrono::milliseconds delay, calls_bound;
        std::size_t remotes;  // endpoints found
        int most_started;     // adapters asked to start discovering, at the most
    };
    const Case cases[] = {
        {"40 devices whose property reads are slow", 1, 40, 150ms, 3000ms, 40, 1},
        {"4 adapters whose every call is slow", 4, 1, 250ms, 900ms, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto mock = platform::fakes::BluezMock::start();
        ASSERT_TRUE(mock) << platform::fakes::BluezMock::start_error();
        std::vector<std::string> devices;
        for (int a = 0; a < c.adapters; ++a) {
            mock->add_adapter("hci" + std::to_string(a));
            for (int d = 0; d < c.devices; ++d) {
                char address[32];
                std::snprintf(address, sizeof address, "A4:C1:38:00:%02X:%02X", a, d);
                devices.push_back(mock->add_advertiser(address, "Mi Remote " + std::to_string(d),
                                                       {std::string(android_tv_voice_service_uuid)}, -60,
                                                       "hci" + std::to_string(a)));
            }
        }
        mock->answer_after(c.delay);
        auto ble = platform::make_bluez_client();
        auto endpoints = scan_tv_remote_ble_endpoints(
            *ble, 1ms, [](std::chrono::milliseconds) {}, c.calls_bound);
        // Past the deadline the scan either fails on its findings or ends with what it found.
        if (c.remotes) {
            ASSERT_TRUE(endpoints) << endpoints.error().message();
        }
        if (endpoints) {
            EXPECT_EQ(endpoints->size(), c.remotes);
        } else {
            EXPECT_TRUE(endpoints.error().message().starts_with("list BLE scan results: "))
                << endpoints.error().message();
        }
        int started = 0;
        for (int a = 0; a < c.adapters; ++a) {
            const auto calls = mock->calls("/org/bluez/hci" + std::to_string(a));
            const auto starts = std::count(calls.begin(), calls.end(), "StartDiscovery");
            started += static_cast<int>(starts);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopDiscovery"), starts) << "hci" << a;
        }
        EXPECT_LE(started, c.most_started);
        for (const auto& device : devices) {
            const auto calls = mock->calls(device);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetAll"), 0) << device;
        }
    }
}

// The names go in as the enrichment found them: trimmed, a blank one clearing the name, the last
// for an index winning, one past the list dropped.
TEST(CandidateDisplayNames, NamesAreWrittenBelowTheListsEnd) {
    struct Case {
        const char* what;
        CandidateDisplayNames names;
        std::optional<std::string> first, second;
    };
    const Case cases[] = {
        {"trimmed", {{"  Living room  ", 0}}, "Living room", "kept"},
        {"blank clears", {{"Set", 1}, {" \t", 1}}, std::nullopt, std::nullopt},
        {"last wins", {{"One", 0}, {"Two", 0}}, "Two", "kept"},
        {"past the end", {{"Gone", 2}}, std::nullopt, "kept"},
        {"none", {}, std::nullopt, "kept"},
    };
    for (const auto& c : cases) {
        std::vector<KeyboardHidCandidate> candidates{remote_candidate("/a", "A"), remote_candidate("/b", "B")};
        candidates[1].display_name = "kept";
        filter_names_below_index(candidates, c.names);
        EXPECT_EQ(candidates[0].display_name, c.first) << c.what;
        EXPECT_EQ(candidates[1].display_name, c.second) << c.what;
        EXPECT_EQ(candidates[0].product, "A") << c.what;
    }
}

// BlueZ names the paired devices behind the Bluetooth candidates' containers (its alias), in any
// letter case of the container; an unknown container gets no name.
TEST(CandidateDisplayNames, OverBluezThePairedDevicesAliasNamesItsCandidate) {
    auto mock = platform::fakes::BluezMock::start();
    ASSERT_TRUE(mock) << platform::fakes::BluezMock::start_error();
    mock->add_adapter();
    mock->add_paired_device("A4:C1:38:00:00:01", "Living room remote");
    auto ble = platform::make_bluez_client();
    const std::vector<std::pair<std::string, std::size_t>> pairs{{"A4C138000001", 1}, {"0123456789ab", 2}};
    EXPECT_EQ(bluetooth_display_names(*ble, pairs), (CandidateDisplayNames{{"Living room remote", 1}}));
}

}  // namespace
}  // namespace orvane::keyboard
