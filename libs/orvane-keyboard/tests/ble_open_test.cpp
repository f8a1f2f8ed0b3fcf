// The verified open over the Bluetooth double: two attempts, uncached then cached, exactly one
// notifying FFF1 in one FFF0, every wait bounded to 8 s.
#include "orvane_keyboard/ble_open.hpp"

#include <gtest/gtest.h>

#include "orvane_keyboard/ble_endpoint.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::fake_microphone_service;
using platform::fakes::FakeBle;
using platform::fakes::FakeBleFault;
using BleFaultMode = FakeBleFault::Mode;

constexpr std::uint64_t kOpenKeyboard = 0xC0FFEE123456ULL;

std::vector<std::string> ble_open_warnings() {
    return testing_support::LogCapture::starting_with("RX83154 BlueZ target GATT endpoint was not verified");
}

TEST(VerifiedOpen, FindsTheSingleNotifyingFff1) {
    FakeBle ble;
    ble.add_device({.address = kOpenKeyboard, .services = {fake_microphone_service()}});
    auto endpoint = open_verified_endpoint(ble, kOpenKeyboard, false);
    ASSERT_TRUE(endpoint) << endpoint.error();
    EXPECT_EQ(endpoint->service.uuid, kRx83154MicServiceUuid);
    EXPECT_EQ(endpoint->characteristic.uuid, kRx83154MicCharacteristicUuid);
    EXPECT_EQ(ble.calls(), (std::vector<std::string>{"open C0:FF:EE:12:34:56",
                                                     "services 0000fff0-0000-1000-8000-00805f9b34fb uncached",
                                                     "characteristics 0000fff1-0000-1000-8000-00805f9b34fb uncached"}));
    for (auto deadline : ble.deadlines()) EXPECT_EQ(deadline, std::chrono::seconds(8));
    close_gatt_endpoint(*endpoint);
    EXPECT_EQ(ble.count_calls("close device"), 1);
}

TEST(VerifiedOpen, RefusesWhatIsNotExactlyOneNotifyingFff1) {
    struct Row {
        std::string_view name;
        std::vector<platform::fakes::FakeGattService> services;
    };
    const Row rows[] = {
        {"two FFF0 services", {fake_microphone_service(), fake_microphone_service()}},
        {"FFF1 without notify", {fake_microphone_service(platform::kGattRead | platform::kGattIndicate)}},
        {"no FFF0", {}},
        {"FFF0 without FFF1", {{platform::ble_uuid16(0xfff0), {{platform::ble_uuid16(0xfff2)}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::LogCapture capture(log::Level::debug);
        FakeBle ble;
        ble.add_device({.address = kOpenKeyboard, .services = row.services});
        auto endpoint = open_verified_endpoint(ble, kOpenKeyboard, false);
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(endpoint.error(),
                  "open verified RX83154 BlueZ endpoint C0:FF:EE:12:34:56: FFF0/FFF1 Notify endpoint was not found");
        EXPECT_EQ(ble.count_calls("open "), 2);
        EXPECT_EQ(ble.count_calls("close device"), 2);  // each attempt's device is released
        EXPECT_EQ(ble_open_warnings().size(), 1u);
    }
}

TEST(VerifiedOpen, ConnectNeverResolvingTimesOutAfter8SecondsEachAttempt) {
    testing_support::LogCapture capture(log::Level::debug);
    FakeBle ble;
    ble.add_device(
        {.address = kOpenKeyboard, .services = {fake_microphone_service()}, .open_fault = {BleFaultMode::hang}});
    const auto start = ble.clock.now();
    auto endpoint = open_verified_endpoint(ble, kOpenKeyboard, false);
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error(),
              "open verified RX83154 BlueZ endpoint C0:FF:EE:12:34:56: open BlueZ BLE address "
              "timed out");
    EXPECT_EQ(ble.clock.now() - start, std::chrono::seconds(16));
    EXPECT_EQ(
        ble_open_warnings(),
        (std::vector<std::string>{"RX83154 BlueZ target GATT endpoint was not verified; reopening same address once "
                                  "address=C0:FF:EE:12:34:56 diagnostic=open BlueZ BLE address timed out"}));
}

TEST(VerifiedOpen, AttemptsAndModesFollowWhatEachFailureSays) {
    struct Row {
        std::string_view name;
        platform::fakes::FakeBleDeviceSpec spec;
        bool fallback_probe;
        bool verified;
        int opens;
        std::string_view error_tail;
    };
    auto spec = [](auto&& tweak) {
        platform::fakes::FakeBleDeviceSpec s{.address = kOpenKeyboard, .services = {fake_microphone_service()}};
        tweak(s);
        return s;
    };
    const Row rows[] = {
        {"an uncached failure is forgotten when the cache finds it", spec([](auto& s) {
             s.uncached_fault = {BleFaultMode::fail, "uncached broke"};
         }),
         false, true, 1, ""},
        {"only the cache knows the services", spec([](auto& s) { s.services_only_cached = true; }), false, true, 1, ""},
        {"a first failed open is retried once", spec([](auto& s) {
             s.open_fault = {BleFaultMode::fail, "busy", 1};
         }),
         false, true, 2, ""},
        {"a probe that finds nothing is not retried", spec([](auto& s) { s.services.clear(); }), true, false, 1,
         "FFF0/FFF1 Notify endpoint was not found"},
        {"a probe whose query failed is retried, the mode error carried", spec([](auto& s) {
             s.cached_fault = {BleFaultMode::fail, "cache broke"};
             s.services.clear();
         }),
         true, false, 2, "query RX83154 BlueZ FFF0 services: cache broke"},
        {"a hanging query times out", spec([](auto& s) {
             s.uncached_fault = {BleFaultMode::hang};
             s.cached_fault = {BleFaultMode::hang};
         }),
         false, false, 2, "query RX83154 BlueZ FFF0 services timed out"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::LogCapture capture(log::Level::debug);
        FakeBle ble;
        ble.add_device(row.spec);
        auto endpoint = open_verified_endpoint(ble, kOpenKeyboard, row.fallback_probe);
        EXPECT_EQ(endpoint.has_value(), row.verified) << (endpoint ? "" : endpoint.error());
        EXPECT_EQ(ble.count_calls("open "), row.opens);
        if (!row.verified) {
            EXPECT_EQ(endpoint.error(),
                      "open verified RX83154 BlueZ endpoint C0:FF:EE:12:34:56: " + std::string(row.error_tail));
        }
        // A probe announces its reopen at debug level, never as a warning.
        if (row.fallback_probe) {
            EXPECT_TRUE(ble_open_warnings().empty());
        }
    }
}

}  // namespace
}  // namespace orvane::keyboard
