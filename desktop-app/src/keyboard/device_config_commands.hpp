#pragma once

// The pages' two commands over the stored device configuration: "get" answers the stored record
// normalised (the built-in default, as it is, when nothing usable is stored) and never writes;
// "set" normalises the given record, stores it and answers it as stored.

#include <expected>
#include <memory>

#include "keyboard/device_config.hpp"
#include "surfaces/page_call.hpp"

namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
struct CommandInvocation;
}  // namespace orvane::surfaces

namespace orvane::voice_keyboard {

void install_device_config_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                         std::shared_ptr<settings_store::SettingsStore> settings);

// The backlight command's "settings" argument; a missing or unreadable one is the dispatcher's
// argument error, naming the argument and the command.
std::expected<OrvaneBacklightSettings, surfaces::Json> read_backlight_settings_argument(
    const surfaces::CommandInvocation& call);

}  // namespace orvane::voice_keyboard
