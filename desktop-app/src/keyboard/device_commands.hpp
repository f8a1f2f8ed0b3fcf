#pragma once

// The pages' seven commands on a connected keyboard: list the keyboards, read and write a keymap,
// read and set the RX83154 lighting mode, switch the backlight and show a pet state on the status
// keys. Each reads its arguments (a bad one is the dispatcher's argument error, before anything
// runs or is logged), logs "requested", finds the keyboard, runs its operation on the blocking pool
// and logs "completed" or "failed". A blocking task that fails answers "<operation> task failed:
// <cause>"; the page always gets its one answer.

#include <memory>

namespace orvane {
class Runtime;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::voice_keyboard {

class KeyboardDeviceOperations;
class KeyboardDiscovery;

void install_device_page_commands(surfaces::PageCommandDispatcher& dispatcher, KeyboardDeviceOperations& operations,
                                  std::shared_ptr<KeyboardDiscovery> discovery, Runtime& runtime);

}  // namespace orvane::voice_keyboard
