#include "keyboard/device_operations.hpp"

#include "base/logging.hpp"
#include "config/stored_forms.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_keymaps.hpp"

namespace orvane::voice_keyboard {

asio::awaitable<Result<OrvaneKeyboardDevice>> KeyboardDeviceOperations::find_keyboard_device(std::string device_id) {
    auto job = [this, device_id] { return find_keyboard_device_blocking(device_id); };
    co_return co_await run_blocking("find Orvane HID device task failed: ", std::move(job));
}

Result<OrvaneKeyboardDevice> KeyboardDeviceOperations::find_keyboard_device_blocking(std::string_view device_id) {
    return voice_keyboard::find_keyboard_device_blocking(needs_.hid_lock, needs_.scan, device_id);
}

asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> KeyboardDeviceOperations::write_profile_keymap(
    keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) {
    const std::uint8_t layer = request.layer.value_or(0);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] Keyboard Profile keymap write requested device_id={} layer={} bindings={}",
                    request.device_id, layer, request.key_bindings.size());
    auto device = co_await find_keyboard_device(request.device_id);
    if (!device) co_return std::unexpected(device.error());
    const std::string id = device->id;
    const auto protocol = device->protocol;
    auto& drivers = needs_.drivers;
    auto job = [&drivers, device = std::move(*device), layer, bindings = std::move(request.key_bindings)]() mutable {
        return write_profile_keymap_blocking(drivers, std::move(device), layer, std::move(bindings));
    };
    auto written = co_await run_blocking("write Keyboard Profile keymap task failed: ", std::move(job));
    if (!written) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] Keyboard Profile keymap write failed device_id={} protocol={}: {}", id,
                        protocol_debug_name(protocol), written.error().message());
        co_return written;
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] Keyboard Profile keymap write completed device_id={} protocol={} source={} "
                    "writable={} key_count={} layer={} bindings={}",
                    id, protocol_debug_name(protocol), keymap_source_debug_name(written->source), written->writable,
                    written->key_count, written->layer, written->key_bindings.size());
    co_return written;
}

asio::awaitable<Result<bool>> KeyboardDeviceOperations::apply_native_idle_backlight_timeout(
    std::string source, std::uint16_t timeout_seconds) {
    const auto config = normalize_orvane_device_config(
        load_orvane_device_config(*needs_.settings).value_or(default_orvane_device_config()));
    auto devices = co_await needs_.cached_devices();
    if (!devices) co_return std::unexpected(devices.error());
    auto chosen = select_lighting_device(config, *devices);
    if (!chosen) {
        // No keyboard to light is no fault: the log file keeps it, the terminal is not told.
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] native idle backlight timeout skipped source={} reason=no_supported_device "
                         "selected_device_id={}",
                         source, config.selected_device_id.value_or("-"));
        co_return false;
    }
    if (chosen->protocol != OrvaneKeyboardProtocolId::rx83154) {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] native idle backlight timeout skipped source={} reason=unsupported_protocol "
                         "device_id={} protocol={}",
                         source, chosen->id, protocol_debug_name(chosen->protocol));
        co_return false;
    }
    const std::string id = chosen->id;
    auto& drivers = needs_.drivers;
    auto job = [&drivers, device = std::move(*chosen), timeout_seconds]() mutable -> Result<std::monostate> {
        ORVANE_TRY(apply_idle_backlight_timeout_blocking(drivers, std::move(device), timeout_seconds));
        return std::monostate{};
    };
    auto applied = co_await run_blocking("set native idle backlight timeout task failed: ", std::move(job));
    if (!applied) co_return std::unexpected(applied.error());
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] native idle backlight timeout applied source={} device_id={} timeout_seconds={}",
                    source, id, timeout_seconds);
    co_return true;
}

asio::awaitable<Result<StatusLightingOutcome>> KeyboardDeviceOperations::apply_status_runtime_lighting(
    std::string source, OrvaneDeviceConfig request, config::WorkModeStatusBacklightPattern pattern,
    LightingPetState state) {
    auto devices = co_await needs_.cached_devices();
    if (!devices) co_return std::unexpected(devices.error());
    auto chosen = select_lighting_device(request, *devices);
    if (!chosen) {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] runtime lighting skipped source={} reason=no_supported_device "
                         "selected_device_id={}",
                         source, request.selected_device_id.value_or("-"));
        co_return StatusLightingOutcome::no_supported_device;
    }
    // The lighting is the caller's; the keyboard's identity is the chosen one's.
    auto effective = device_config_for_device(*chosen, std::move(request));
    const auto phase = pattern == config::WorkModeStatusBacklightPattern::flash ? OrvaneLightingApplyPhase::flash
                                                                                : OrvaneLightingApplyPhase::steady;
    const std::string id = chosen->id;
    auto& drivers = needs_.drivers;
    auto& lock = lighting_lock_;
    auto job = [&drivers, &lock, device = std::move(*chosen), effective = std::move(effective), state,
                phase]() mutable {
        return apply_runtime_lighting_blocking(drivers, lock, std::move(device), std::move(effective), state, phase);
    };
    auto lit = co_await run_blocking("apply Orvane runtime lighting task failed: ", std::move(job));
    if (!lit) co_return std::unexpected(lit.error());
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] runtime lighting applied source={} device_id={} mode={} state={}", source, id,
                    lighting_mode_debug_name(lit->mode), pet_state_debug_name(state));
    co_return StatusLightingOutcome::applied;
}

}  // namespace orvane::voice_keyboard
