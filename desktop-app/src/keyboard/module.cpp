#include "keyboard/module.hpp"

#include <boost/asio/post.hpp>

#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "keyboard/device_config_commands.hpp"
#include "keyboard/software_remap.hpp"
#include "orvane_keyboard/ble_discovery.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/tv_remote.hpp"
#include "orvane_keyboard/zmk_driver.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr std::string_view kKeyboardModuleLog = "keyboard";

}  // namespace

KeyboardDevices::KeyboardDevices(KeyboardDevicesNeeds needs)
    : needs_(needs),
      drivers_(std::make_unique<keyboard::KeyboardDrivers>(
          needs.hid, std::make_unique<keyboard::ZmkDriver>(needs.hid, needs.serial),
          std::make_unique<keyboard::AndroidTvDriver>(needs.hid))) {}

KeyboardDevices::~KeyboardDevices() = default;

void KeyboardDevices::log_discovery_pass() {
    const keyboard::DiscoveryPass pass = drivers_->run_discovery_pass();
    for (const keyboard::DiscoveryPassLine& line : pass.lines) {
        ORVANE_LOG_INFO(kKeyboardModuleLog, "[Keyboard] {}", keyboard::format_discovery_pass_line(line));
    }
    std::vector<std::optional<std::string>> addresses;
    for (const keyboard::KeyboardHidCandidate& candidate : pass.candidates) {
        if (candidate.protocol == keyboard::OrvaneKeyboardProtocolId::rx83154)
            addresses.push_back(candidate.bluetooth_address);
    }
    keyboard::log_discovered_microphones(keyboard::discover_keyboard_microphones(needs_.ble, addresses));
}

void KeyboardDevices::install(surfaces::Surfaces& surfaces) {
    install_device_config_page_commands(surfaces.page_commands, needs_.settings);
}

KeyboardControl::KeyboardControl(KeyboardControlNeeds needs)
    : needs_(std::move(needs)),
      firmware_(std::make_unique<FirmwareUpdateService>(FirmwareUpdateNeeds{
          .hid = needs_.devices.drivers().hid(),
          .gate = needs_.devices.drivers().firmware_update_gate(),
          .emit_progress =
              [&pages = needs_.pages](const FirmwareUpdateProgress& progress) {
                  pages.emit_from_any_thread(std::string(kFirmwareProgressEvent), json::to_value(progress));
              },
          .source = needs_.firmware_source})) {}

void KeyboardControl::install(surfaces::Surfaces& surfaces) {
    // One discovery pass at start, each protocol's count or error on a line of its own. It opens
    // and asks devices, so it runs on the blocking pool and the start goes on without it.
    surfaces.setup.supervise_keyboard_audio_connection = [this]() -> Result<void> {
        boost::asio::post(needs_.runtime.blocking_executor(),
                          [&devices = needs_.devices] { devices.log_discovery_pass(); });
        return {};
    };
    surfaces.page_commands.provide_now(
        "get_software_remap_config",
        [remap = needs_.software_remap](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
            return software_remap_state_json(software_remap_state_snapshot(*remap));
        });
    install_firmware_page_commands(surfaces.page_commands, *firmware_, needs_.runtime);
}

}  // namespace orvane::voice_keyboard
