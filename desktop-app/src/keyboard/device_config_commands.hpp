#pragma once

// The pages' two commands over the stored device configuration: "get" answers the stored record
// normalised (the built-in default, as it is, when nothing usable is stored) and never writes;
// "set" normalises the given record, stores it and answers it as stored.

#include <memory>

namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::voice_keyboard {

void install_device_config_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                         std::shared_ptr<settings_store::SettingsStore> settings);

}  // namespace orvane::voice_keyboard
