/*
 * Builds a keyboard test bench in one struct, with real modules on top and simulated or faked
 * hardware underneath. The constructor hands one set of surface tables to the device module and
 * the control module, then installs the page commands on the bridge, so a test can call a command
 * through `page` and watch its effect on `keyboard`. Members are passed to later ones by
 * reference, so their declaration order is also the order in which they must come to life.
 */
#pragma once

// The keyboard's two modules over the simulated RX83154, installed into tables of their own and
// reached through a real command bridge: what the module and device-command tests share.

#include "app_settings/preferred_audio_input.hpp"
#include "base/runtime.hpp"
#include "bridge_fixture.hpp"
#include "keyboard/module.hpp"
#include "keyboard/software_remap.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard::keyboard_testing {

struct KeyboardModuleRig {
    KeyboardModuleRig() {
        // The constructor body runs after the members are built, so both modules and all five
        // tables already exist here.
        surfaces::Surfaces tables{page_commands, rpc, router, setup, exit_tasks};
        devices.install(tables);
        control.install(tables);
        page_commands.install(page.bridge);
    }
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    // Runs each piece of work at once on the calling thread.
    surfaces::PageCommandDispatcher page_commands{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{.before = [](std::string_view, const surfaces::Json&) { return std::nullopt; },
                                 .after = [](std::string_view, const surfaces::Json&, const surfaces::Json&) {}}};
    surfaces::ProcedureRouter router;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    std::shared_ptr<SoftwareRemapRuntimeState> remap = std::make_shared<SoftwareRemapRuntimeState>();
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    platform::fakes::FakeBle bluetooth;
    // Starts with an empty port list, so no serial keyboard is present.
    platform::fakes::FakeSerialPorts serial{std::vector<platform::SerialPortInfo>{}, nullptr};
    platform::fakes::TempDir home;
    // A second directory keeps the audio preference in a settings store apart from the one the
    // devices use under `home`.
    platform::fakes::TempDir settings_home;
    std::shared_ptr<app_settings::PreferredAudioInputService> audio_input =
        std::make_shared<app_settings::PreferredAudioInputService>(
            std::make_shared<settings_store::SettingsStore>(
                std::make_shared<platform::fakes::FakeAppDirectories>(settings_home.path())),
            std::make_shared<app_settings::PreferredAudioInputRoutingState>(), nullptr,
            [] { return std::chrono::steady_clock::now(); });
    KeyboardDevices devices{{.runtime = runtime,
                             .hid = hid,
                             .serial = serial,
                             .ble = bluetooth,
                             .settings = std::make_shared<settings_store::SettingsStore>(
                                 std::make_shared<platform::fakes::FakeAppDirectories>(home.path())),
                             .preferred_audio_input = audio_input}};
    commands::testing::BridgeFixture page;
    // Stays below `devices`, `remap` and `page`, which it is given; being last, it is also
    // destroyed first.
    KeyboardControl control{{.runtime = runtime,
                             .devices = devices,
                             .software_remap = remap,
                             .pages = page.bridge,
                             .firmware_source = built_in_firmware_source()}};
};

}  // namespace orvane::voice_keyboard::keyboard_testing
