// Finding the keyboard's microphone among the paired devices, over the Bluetooth double.
#include "orvane_keyboard/ble_discovery.hpp"

#include <gtest/gtest.h>

#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::fake_microphone_service;
using platform::fakes::FakeBle;
using platform::fakes::FakeBleDeviceSpec;
using platform::fakes::FakeBleFault;
using testing_support::LogCapture;

constexpr std::uint64_t kDiscoveryKeyboardA = 0x111111111111ULL;
constexpr std::uint64_t kDiscoveryKeyboardB = 0x222222222222ULL;
constexpr std::uint64_t kDiscoveryHeadset = 0x333333333333ULL;

FakeBleDeviceSpec discovery_microphone_device(std::uint64_t address, std::string container = "") {
    return {.address = address, .container = std::move(container), .services = {fake_microphone_service()}};
}

TEST(MergeAepsByAddress, KeepsTheFirstUnlessOnlyALaterOneHasAContainer) {
    using R = PairedBleAep;
    const std::vector<R> records = {
        {1, "a1", std::nullopt},     {1, "a2", "c-a2"},
        {1, "a3", "c-a3"},                                                // the second replaces, the third not
        {2, "b1", "c-b1"},           {2, "b2", "c-b2"},                   // both have one: the first stays
        {std::nullopt, "x1", "c-x"}, {std::nullopt, "x2", std::nullopt},  // no address: all stay
    };
    EXPECT_EQ(
        merge_aeps_by_address(records),
        (std::vector<R>{
            {1, "a2", "c-a2"}, {2, "b1", "c-b1"}, {std::nullopt, "x1", "c-x"}, {std::nullopt, "x2", std::nullopt}}));
}

TEST(VerifiedDiscovery, ScopesByContainerCaseInsensitivelyAndVerifiesOnlyTheScoped) {
    LogCapture capture(log::Level::debug);
    FakeBle ble;
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardA, "aaaa-container"));
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardB, "bbbb-container"));
    auto found = verified_discovery(ble, {"BBBB-CONTAINER"}, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<VerifiedBleEndpoint>{
                          {"bbbb-container", "22:22:22:22:22:22", "0000fff0-0000-1000-8000-00805f9b34fb"}}));
    EXPECT_EQ(ble.count_calls("open 11"), 0);
    EXPECT_EQ(LogCapture::starting_with("RX83154 BlueZ verified discovery completed").size(), 1u);
}

TEST(VerifiedDiscovery, FallbackOnlyWhenNothingIsInANonEmptyScopeAndItIsAllowed) {
    struct Row {
        std::string_view name;
        std::vector<std::string> scope;
        bool allow_fallback;
        bool scoped_device_fails;
        std::size_t endpoints;
        bool warned;
    };
    const Row rows[] = {
        {"nothing matches, fallback allowed", {"elsewhere"}, true, false, 2, true},
        {"nothing matches, no fallback", {"elsewhere"}, false, false, 0, false},
        {"a scoped candidate fails: no fallback", {"aaaa"}, true, true, 0, false},
        {"empty scope: the first pass already probes", {}, false, false, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(log::Level::debug);
        FakeBle ble;
        auto a = discovery_microphone_device(kDiscoveryKeyboardA, "aaaa");
        if (row.scoped_device_fails) a.services.clear();
        ble.add_device(a);
        ble.add_device(discovery_microphone_device(kDiscoveryKeyboardB, "bbbb"));
        auto found = verified_discovery(ble, row.scope, row.allow_fallback);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->size(), row.endpoints);
        EXPECT_EQ(LogCapture::starting_with("RX83154 BlueZ discovery found no BLE AEP matching").size(),
                  row.warned ? 1u : 0u);
        if (row.endpoints > 0) {
            EXPECT_EQ(LogCapture::starting_with("RX83154 BlueZ discovery: probing fallback BLE candidate").size(), 2u);
        }
    }
}

TEST(VerifiedDiscovery, ResolvesMissingAddressesSortsAndDedupes) {
    LogCapture capture(log::Level::debug);
    FakeBle ble;
    // Listed out of order; the last has no address in its record and is opened by id to learn it.
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardB, "zz"));
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardA, "aa"));
    ble.add_device({.id = "/org/bluez/hci0/dev_noaddr", .address_by_id = kDiscoveryHeadset, .container = "mm"});
    ble.add_device({.id = "/org/bluez/hci0/dev_zero", .address_by_id = 0, .container = "nn"});
    auto found = verified_discovery(ble, {}, false);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].container, "aa");
    EXPECT_EQ((*found)[1].container, "zz");
    EXPECT_EQ(ble.count_calls("address_of"), 2);
    EXPECT_EQ(LogCapture::starting_with("RX83154 BlueZ discovery: paired BLE AEP has no usable address container_id=nn")
                  .size(),
              1u);
    // A device with an address but no container is labelled by its address text.
    FakeBle bare;
    bare.add_device({.address = kDiscoveryKeyboardA, .no_container = true, .services = {fake_microphone_service()}});
    auto labelled = verified_discovery(bare, {}, false);
    ASSERT_TRUE(labelled);
    ASSERT_EQ(labelled->size(), 1u);
    EXPECT_EQ(labelled->front().container, "11:11:11:11:11:11");
}

TEST(VerifiedDiscovery, EnumerationFailuresEndTheSearchWithTheirKind) {
    struct Row {
        std::string_view name;
        std::function<void(FakeBle&)> setup;
        MicDiscoveryFailure::Kind kind;
        std::string_view text;
    };
    const Row rows[] = {
        {"no Bluetooth", [](FakeBle& ble) { ble.set_no_bluetooth(true); }, MicDiscoveryFailure::Kind::no_bluetooth,
         "enumerate paired BlueZ BLE association endpoints: no Bluetooth adapter"},
        {"times out", [](FakeBle& ble) { ble.set_paired_fault({FakeBleFault::Mode::hang}); },
         MicDiscoveryFailure::Kind::other, "enumerate paired BlueZ BLE association endpoints timed out"},
        {"fails",
         [](FakeBle& ble) {
             ble.set_paired_fault({FakeBleFault::Mode::fail, "bus gone"});
         },
         MicDiscoveryFailure::Kind::other, "enumerate paired BlueZ BLE association endpoints: bus gone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeBle ble;
        row.setup(ble);
        const auto start = ble.clock.now();
        auto found = verified_discovery(ble, {"x"}, true, {.now = ble.clock.as_function()});
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, row.kind);
        EXPECT_EQ(found.error().text, row.text);
        if (row.kind == MicDiscoveryFailure::Kind::other && row.text.ends_with("timed out")) {
            EXPECT_EQ(ble.clock.now() - start, std::chrono::seconds(8));
        }
    }
}

TEST(DiscoverKeyboardMicrophones, TheHidCandidatesAddressScopesTheSearch) {
    LogCapture capture(log::Level::debug);
    FakeBle ble;
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardA));
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardB));
    auto found = discover_keyboard_microphones(ble, {std::string("22:22:22:22:22:22")});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<VerifiedBleEndpoint>{
                          {"222222222222", "22:22:22:22:22:22", "0000fff0-0000-1000-8000-00805f9b34fb"}}));
    EXPECT_EQ(ble.count_calls("open 11"), 0);  // the other paired device is never connected to

    // An address that matches no paired device probes nothing else.
    FakeBle other;
    other.add_device(discovery_microphone_device(kDiscoveryKeyboardA));
    auto none = discover_keyboard_microphones(other, {std::string("44:44:44:44:44:44"), std::nullopt});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(other.count_calls("open "), 0);
}

TEST(DiscoverKeyboardMicrophones, ProbesOnlyForASingleCandidateWithoutAddressAndLogsTheBinding) {
    struct Row {
        std::string_view name;
        std::vector<std::optional<std::string>> candidates;
        std::size_t endpoints;
        int opens;
    };
    const Row rows[] = {
        {"one candidate without address", {std::nullopt}, 1, 1},
        {"two candidates without address", {std::nullopt, std::nullopt}, 0, 0},
        {"no candidate", {}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(log::Level::debug);
        FakeBle ble;
        ble.add_device(discovery_microphone_device(kDiscoveryKeyboardA));
        ble.add_device({.address = kDiscoveryHeadset, .name = "Headset"});  // no microphone endpoint
        auto found = discover_keyboard_microphones(ble, row.candidates);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->size(), row.endpoints);
        EXPECT_EQ(ble.count_calls("open 11"), row.opens);
        const auto bound = LogCapture::starting_with("RX83154 BlueZ discovery: fallback probe bound");
        EXPECT_EQ(bound.size(), row.endpoints);
        if (!bound.empty()) {
            EXPECT_EQ(bound[0],
                      "RX83154 BlueZ discovery: fallback probe bound BLE endpoint address=11:11:11:11:11:11 "
                      "container=111111111111");
        }
        if (row.candidates.empty()) {
            EXPECT_TRUE(ble.calls().empty());
        }
    }
}

TEST(DiscoverKeyboardMicrophones, OneLogLinePerVerifiedEndpointOrTheFailureKind) {
    LogCapture capture(log::Level::info);
    FakeBle ble;
    ble.add_device(discovery_microphone_device(kDiscoveryKeyboardA));
    log_discovered_microphones(discover_keyboard_microphones(ble, {std::string("111111111111")}));
    FakeBle absent;
    absent.set_no_bluetooth(true);
    const auto failed = discover_keyboard_microphones(absent, {std::string("111111111111")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, MicDiscoveryFailure::Kind::no_bluetooth);
    log_discovered_microphones(failed);
    EXPECT_EQ(LogCapture::messages(),
              (std::vector<std::string>{
                  "RX83154 verified keyboard microphone endpoint container=111111111111 peripheral=11:11:11:11:11:11 "
                  "service=0000fff0-0000-1000-8000-00805f9b34fb",
                  "RX83154 keyboard microphone discovery failed kind=no_bluetooth error=enumerate paired BlueZ BLE "
                  "association endpoints: no Bluetooth adapter"}));
}

}  // namespace
}  // namespace orvane::keyboard
