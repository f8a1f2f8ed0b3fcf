#pragma once

// The keyboard operations other parts of the program await: a keyboard looked up by its id, the
// work-mode profile's keymap written to it, the profile's status lights, the keyboard's own idle
// backlight timeout, and the device commands' blocking bodies. Each keyboard exchange runs as one
// task on the blocking pool; a task that throws or is dropped is answered with "<operation> task
// failed: <cause>", never left hanging. The program makes one and hands it to whoever lights or
// writes the keyboard.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "keyboard/device_config.hpp"
#include "keyboard/device_lighting.hpp"
#include "keyboard/discovered_devices.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"
#include "orvane_keyboard/key_actions.hpp"

namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::config {
enum class WorkModeStatusBacklightPattern;
}

namespace orvane::voice_keyboard {

class HidEnumerationLock;
class KeyboardCandidateScan;

// The keyboards a cached discovery pass lists (a list younger than 30 s is reused).
using CachedKeyboardListing = std::function<asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>>()>;

struct KeyboardDeviceOperationsNeeds {
    Runtime& runtime;
    keyboard::KeyboardDrivers& drivers;
    HidEnumerationLock& hid_lock;
    KeyboardCandidateScan& scan;
    // Where the device configuration is stored.
    std::shared_ptr<settings_store::SettingsStore> settings;
    CachedKeyboardListing cached_devices;
};

enum class StatusLightingOutcome : std::uint8_t { applied, no_supported_device };

class KeyboardDeviceOperations {
public:
    explicit KeyboardDeviceOperations(KeyboardDeviceOperationsNeeds needs) : needs_(std::move(needs)) {}
    KeyboardDeviceOperations(const KeyboardDeviceOperations&) = delete;
    KeyboardDeviceOperations& operator=(const KeyboardDeviceOperations&) = delete;

    asio::awaitable<Result<OrvaneKeyboardDevice>> find_keyboard_device(std::string device_id);
    // The same lookup for a body already on the blocking pool.
    Result<OrvaneKeyboardDevice> find_keyboard_device_blocking(std::string_view device_id);

    // The profile's bindings written to the keyboard the request names.
    asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request);

    // The configured keyboard's own idle backlight timeout: true when set, false when skipped (no
    // RX83154 keyboard with per-key lighting, or a protocol without the setting). `source` names
    // the caller in the log.
    asio::awaitable<Result<bool>> apply_native_idle_backlight_timeout(std::string source,
                                                                      std::uint16_t timeout_seconds);

    // The status lights: `request` (a device configuration whose lighting the caller set) shown
    // on the configured keyboard for `state`, flashing or steady as `pattern` says.
    asio::awaitable<Result<StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string source, OrvaneDeviceConfig request, config::WorkModeStatusBacklightPattern pattern,
        LightingPetState state);

    // Runs `body` on the blocking pool; a body that throws (or is dropped) answers `failure_prefix`
    // followed by the cause.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(const char* failure_prefix, F body) {
        try {
            co_return co_await needs_.runtime.spawn_blocking(std::move(body));
        } catch (const std::exception& e) {
            co_return fail(std::string(failure_prefix) + e.what());
        }
    }

    keyboard::KeyboardDrivers& drivers() { return needs_.drivers; }
    HidLightingLock& lighting_lock() { return lighting_lock_; }

private:
    KeyboardDeviceOperationsNeeds needs_;
    HidLightingLock lighting_lock_;
};

}  // namespace orvane::voice_keyboard
