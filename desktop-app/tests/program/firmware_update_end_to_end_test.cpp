// The firmware update in the assembled program (the assembly `orvane` and `orvane --headless`
// share), driven through a real command bridge: the simulated keyboard on the test build's
// simulator socket, a loopback HTTPS source and the test's vendor key named by the test build's
// variables. The Devices section's two commands offer the image, flash the confirmed one with
// every phase sent to the page, and log what they did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app_core/app_identity.hpp"
#include "app_core/async_runtime.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "bridge_fixture.hpp"
#include "firmware_source.hpp"
#include "platform/directories.hpp"
#include "platform/hid.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "program/program.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app {
namespace {

using surfaces::Json;

TEST(FirmwareUpdateProgram, TheAssembledProgramFlashesTheConfirmedImageOnTheSimulatedKeyboard) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    testing_support::LogCapture log;
    voice_keyboard::firmware_testing::FirmwareSourceFixture source;
    platform::fakes::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    testing_support::Rx83154Simulator keyboard;
    keyboard.set_firmware_version({1, 4, 2, 99});
    // Its bootloader refuses the version at first, as it does a reinstall: the image goes in
    // through validated force mode.
    keyboard.reject_firmware_version(0x05, true);
    const std::string socket = (home.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    ::setenv("ORVANE_HID_SIMULATOR_SOCKET", socket.c_str(), 1);
    ::setenv("ORVANE_RX83154_FIRMWARE_SOURCE_URL", source.url("/releases/" + source.latest).c_str(), 1);
    ::setenv("ORVANE_RX83154_FIRMWARE_VENDOR_KEY", source.vendor_key_file().c_str(), 1);
    ::setenv("ORVANE_RX83154_FIRMWARE_CA_FILE", source.ca_file().c_str(), 1);

    // Kept for the life of the test process: the runtime's jobs may still reach the registry.
    auto* registry = new StateRegistry;
    auto* program = assemble_program({
                                         .runtime = bounded_async_runtime(),
                                         .registry = *registry,
                                         .main_thread = make_serial_thread_poster("orvane-firmware-test"),
                                         .settings = std::make_shared<settings_store::SettingsStore>(
                                             platform::make_app_directories(std::string(kAppIdentifier))),
                                         .secrets = std::make_shared<platform::fakes::MemorySecretStore>(),
                                         .directories = platform::make_app_directories(std::string(kAppIdentifier)),
                                     })
                        .release();
    for (const char* name : {"ORVANE_HID_SIMULATOR_SOCKET", "ORVANE_RX83154_FIRMWARE_SOURCE_URL",
                             "ORVANE_RX83154_FIRMWARE_VENDOR_KEY", "ORVANE_RX83154_FIRMWARE_CA_FILE"})
        ::unsetenv(name);

    auto* page = new commands::testing::BridgeFixture;
    program->pages.bind(page->bridge);
    program->page_commands.install(page->bridge);
    page->call("plugin:event|listen", {{"event", voice_keyboard::kFirmwareProgressEvent}, {"handler", 7}});
    const auto call = [&](const std::string& command, Json args) {
        return page->call_until_answered(command, std::move(args));
    };

    // The offer reaches the page with its members in their own order, not in byte order.
    const auto info_text = page->reply_text_until_answered("get_rx83154_firmware_update_info");
    ASSERT_TRUE(info_text);
    const Json info = Json::parse(*info_text);
    ASSERT_EQ(info.value("ok", false), true) << info.dump();
    const std::string sha = info.at("value").at("sha256");
    EXPECT_EQ(*info_text, R"({"ok":true,"value":{"firmwareVersion":"1.5.0+3","size":)" +
                              std::to_string(info.at("value").at("size").get<std::uint64_t>()) + R"(,"sha256":")" +
                              sha + R"(","sourceHost":"127.0.0.1","vendorId":10473,"productId":12951}})");
    const Json upgraded = call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", sha}});
    ASSERT_EQ(upgraded.value("ok", false), true) << upgraded.dump();
    EXPECT_EQ(upgraded.at("value").at("previousDeviceVersion"), "1.4.2+99");
    EXPECT_TRUE(testing_support::eventually([&] {
        return keyboard.firmware_version() == testing_support::Rx83154Simulator::FirmwareVersion{1, 5, 0, 3};
    }));

    const auto reports = keyboard.firmware_reports();
    EXPECT_TRUE(std::ranges::any_of(reports, [](const auto& r) { return r[1] == 0x06 && r[2] == 0x00; }));
    EXPECT_TRUE(std::ranges::any_of(reports, [](const auto& r) { return r[1] == 0x06 && r[2] == 0x01; }));
    EXPECT_FALSE(keyboard.force_mode());

    std::vector<std::string> phases;
    std::size_t transferring = 0;
    page->loop.run_pending();
    for (const auto& [label, message] : page->events.delivered) {
        if (message.value("event", "") != voice_keyboard::kFirmwareProgressEvent) continue;
        const std::string phase = message.at("payload").at("phase");
        if (phase == "transferring")
            ++transferring;
        else
            phases.push_back(phase);
    }
    EXPECT_EQ(phases.back(), "complete");
    EXPECT_EQ(phases.size(), 11u);
    EXPECT_GE(transferring, 1u);
    EXPECT_LE(transferring, 73u);
    const auto messages = testing_support::LogCapture::messages();
    const auto logged = [&](std::string_view text) {
        return std::ranges::any_of(messages, [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[RX83154Firmware] latest image version=1.5.0+3")) << ::testing::PrintToString(messages);
    EXPECT_TRUE(logged("[RX83154Firmware] phase=complete progress=100"));
    EXPECT_TRUE(logged("[RX83154Firmware] firmware 1.5.0+3 written over 1.4.2+99"));
}

}  // namespace
}  // namespace orvane::app
