#include "keyboard/device_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_config_commands.hpp"
#include "keyboard/device_keymaps.hpp"
#include "keyboard/device_lighting.hpp"
#include "keyboard/device_operations.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;
using surfaces::ReplyFn;

CommandResult error_answer(const Error& error) { return std::unexpected(Json(error.message())); }

// The blocking body's own answer, or what its task died of.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> on_blocking_pool(Runtime& runtime, F body) {
    try {
        co_return co_await runtime.spawn_blocking(std::move(body));
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

// Runs the command's coroutine on the runtime and gives its answer to the page; one that throws
// still answers.
void answer_with(Runtime& runtime, asio::awaitable<CommandResult> work, ReplyFn reply) {
    asio::co_spawn(
        runtime.executor(),
        [](asio::awaitable<CommandResult> work, ReplyFn reply) -> asio::awaitable<void> {
            CommandResult answer = std::unexpected(Json("keyboard command failed"));
            try {
                answer = co_await std::move(work);
            } catch (const std::exception& e) {
                answer = std::unexpected(Json(std::string("keyboard command failed: ") + e.what()));
            }
            reply(std::move(answer));
        }(std::move(work), std::move(reply)),
        asio::detached);
}

std::string keymap_pairs(const keyboard::OrvaneKeyboardKeymap& keymap) {
    return fmt::format("source={} writable={} key_count={} layer={} bindings={}",
                       keymap_source_debug_name(keymap.source), keymap.writable, keymap.key_count, keymap.layer,
                       keymap.key_bindings.size());
}

std::string lighting_pairs(const OrvaneKeyboardLightingState& state) {
    return fmt::format("enabled={} effect={} brightness={} speed={} color={}", state.enabled, state.effect,
                       state.brightness, state.speed, state.color);
}

struct DeviceCommandContext {
    KeyboardDeviceOperations& operations;
    Runtime& runtime;
};

asio::awaitable<CommandResult> read_keymap_command(DeviceCommandContext c, std::string device_id) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap read requested device_id={}", device_id);
    auto device = co_await c.operations.find_keyboard_device(device_id);
    if (!device) co_return error_answer(device.error());
    const std::string id = device->id;
    const auto protocol = protocol_debug_name(device->protocol);
    auto job = [&drivers = c.operations.drivers(), device = std::move(*device)]() mutable {
        return read_keymap_blocking(drivers, std::move(device));
    };
    auto keymap = co_await on_blocking_pool(c.runtime, std::move(job));
    if (!keymap) co_return std::unexpected(Json("read Orvane keymap task failed: " + keymap.error()));
    if (!*keymap) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap read failed device_id={} protocol={}: {}", id,
                        protocol, keymap->error().message());
        co_return error_answer(keymap->error());
    }
    const auto& read = **keymap;
    if (read.source != keyboard::OrvaneKeymapSource::device || !read.writable) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] keymap read returned fallback display data device_id={} protocol={} {} "
                        "message={}",
                        id, protocol, keymap_pairs(read), read.message.value_or("-"));
    } else {
        ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap read completed device_id={} protocol={} {}", id,
                        protocol, keymap_pairs(read));
    }
    co_return json::to_value(read);
}

// The whole command on the blocking pool, the answer given from there: the lookup and the write
// block, and a coroutine on the runtime in between would only add two thread hops to wait for them.
CommandResult write_keymap_blocking_answer(DeviceCommandContext c, const std::string& device_id,
                                           keyboard::OrvaneKeyboardKeymap keymap) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] keymap write requested device_id={} layer={} bindings={} source={} writable={}",
                    device_id, keymap.layer, keymap.key_bindings.size(), keymap_source_debug_name(keymap.source),
                    keymap.writable);
    auto device = c.operations.find_keyboard_device_blocking(device_id);
    if (!device) return error_answer(device.error());
    const std::string id = device->id;
    const auto protocol = protocol_debug_name(device->protocol);
    auto written = write_keymap_blocking(c.operations.drivers(), std::move(*device), std::move(keymap));
    if (!written) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap write failed device_id={} protocol={}: {}", id,
                        protocol, written.error().message());
        return error_answer(written.error());
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap write completed device_id={} protocol={} {}", id,
                    protocol, keymap_pairs(*written));
    return json::to_value(*written);
}

void write_keymap_on_blocking_pool(DeviceCommandContext c, std::string device_id, keyboard::OrvaneKeyboardKeymap keymap,
                                   ReplyFn reply) {
    asio::post(c.runtime.blocking_executor(),
               [c, device_id = std::move(device_id), keymap = std::move(keymap), reply = std::move(reply)]() mutable {
                   CommandResult answer = std::unexpected(Json("write Orvane keymap task failed"));
                   try {
                       answer = write_keymap_blocking_answer(c, device_id, std::move(keymap));
                   } catch (const std::exception& e) {
                       answer = std::unexpected(Json(std::string("write Orvane keymap task failed: ") + e.what()));
                   }
                   reply(std::move(answer));
               });
}

asio::awaitable<CommandResult> read_lighting_mode_command(DeviceCommandContext c, std::string device_id) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode read requested device_id={}", device_id);
    auto device = co_await c.operations.find_keyboard_device(device_id);
    if (!device) co_return error_answer(device.error());
    const std::string id = device->id;
    auto job = [&drivers = c.operations.drivers(), device = std::move(*device)]() mutable {
        return read_rx83154_lighting_mode_blocking(drivers, std::move(device));
    };
    auto state = co_await on_blocking_pool(c.runtime, std::move(job));
    if (!state) co_return std::unexpected(Json("read RX83154 lighting mode task failed: " + state.error()));
    if (!*state) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode read failed device_id={}: {}", id,
                        state->error().message());
        co_return error_answer(state->error());
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode read completed device_id={} {}", id,
                    lighting_pairs(**state));
    co_return json::to_value(**state);
}

asio::awaitable<CommandResult> set_lighting_mode_command(DeviceCommandContext c, std::string device_id,
                                                         std::uint8_t effect) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode set requested device_id={} effect={}",
                    device_id, effect);
    auto device = co_await c.operations.find_keyboard_device(device_id);
    if (!device) co_return error_answer(device.error());
    const std::string id = device->id;
    auto job = [&drivers = c.operations.drivers(), device = std::move(*device), effect]() mutable {
        return set_rx83154_lighting_mode_blocking(drivers, std::move(device), effect);
    };
    auto state = co_await on_blocking_pool(c.runtime, std::move(job));
    if (!state) co_return std::unexpected(Json("set RX83154 lighting mode task failed: " + state.error()));
    if (!*state) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode set failed device_id={}: {}", id,
                        state->error().message());
        co_return error_answer(state->error());
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 lighting mode set completed device_id={} {}", id,
                    lighting_pairs(**state));
    co_return json::to_value(**state);
}

asio::awaitable<CommandResult> backlight_command(DeviceCommandContext c, std::string device_id, bool enabled) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] backlight settings requested device_id={} enabled={}",
                    device_id, enabled);
    auto device = co_await c.operations.find_keyboard_device(device_id);
    if (!device) co_return error_answer(device.error());
    const std::string id = device->id;
    const auto protocol = protocol_debug_name(device->protocol);
    auto job = [&drivers = c.operations.drivers(), device = std::move(*device), enabled]() mutable {
        return apply_backlight_settings_blocking(drivers, std::move(device), enabled);
    };
    auto settings = co_await on_blocking_pool(c.runtime, std::move(job));
    if (!settings) co_return std::unexpected(Json("apply Orvane backlight settings task failed: " + settings.error()));
    if (!*settings) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] backlight settings failed device_id={} protocol={}: {}",
                        id, protocol, settings->error().message());
        co_return error_answer(settings->error());
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] backlight settings completed device_id={} protocol={} enabled={}", id, protocol,
                    (*settings)->enabled);
    co_return json::to_value(**settings);
}

asio::awaitable<CommandResult> runtime_lighting_command(DeviceCommandContext c, std::string device_id,
                                                        OrvaneDeviceConfig config, LightingPetState state,
                                                        std::optional<OrvaneLightingApplyPhase> phase) {
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] runtime lighting requested device_id={} pet_state={} lighting_phase={}",
                    device_id, pet_state_debug_name(state), lighting_phase_debug_text(phase));
    auto device = co_await c.operations.find_keyboard_device(device_id);
    if (!device) co_return error_answer(device.error());
    const std::string id = device->id;
    const auto protocol = protocol_debug_name(device->protocol);
    config = normalize_orvane_device_config(std::move(config));
    const auto requested_mode = lighting_mode_debug_name(config.lighting.mode);
    const auto brightness = config.lighting.brightness;
    auto job = [&drivers = c.operations.drivers(), &lock = c.operations.lighting_lock(), device = std::move(*device),
                config = std::move(config), state, phase]() mutable {
        return apply_runtime_lighting_blocking(drivers, lock, std::move(device), std::move(config), state, phase);
    };
    auto lit = co_await on_blocking_pool(c.runtime, std::move(job));
    if (!lit) co_return std::unexpected(Json("apply Orvane runtime lighting task failed: " + lit.error()));
    if (!*lit) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] runtime lighting failed device_id={} protocol={} requested_mode={}: {}", id,
                        protocol, requested_mode, lit->error().message());
        co_return error_answer(lit->error());
    }
    const auto& applied = **lit;
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] runtime lighting completed device_id={} protocol={} requested_mode={} "
                    "brightness={} applied_mode={} pet_state={} keys={}",
                    id, protocol, requested_mode, brightness, lighting_mode_debug_name(applied.mode),
                    pet_state_debug_name(applied.pet_state), applied.keys.size());
    co_return json::to_value(applied);
}

asio::awaitable<CommandResult> discover_command(std::shared_ptr<KeyboardDiscovery> discovery) {
    auto devices = co_await discovery->run_device_discovery(DeviceDiscoveryMode::DetachedRouting);
    if (!devices) co_return error_answer(devices.error());
    co_return json::parse_tree(keyboard_device_list_json_text(*devices));
}

// Reads the arguments with `read`; on success hands the coroutine it makes to the runtime.
template <class Read>
surfaces::PageCommandDispatcher::TaskBody device_command(Runtime& runtime, Read read) {
    return [&runtime, read = std::move(read)](CommandInvocation call, ReplyFn reply) {
        auto work = read(call);
        if (!work) {
            reply(std::unexpected(std::move(work.error())));
            return;
        }
        answer_with(runtime, std::move(*work), std::move(reply));
    };
}

using Work = std::expected<asio::awaitable<CommandResult>, Json>;

}  // namespace

void install_device_page_commands(surfaces::PageCommandDispatcher& dispatcher, KeyboardDeviceOperations& operations,
                                  std::shared_ptr<KeyboardDiscovery> discovery, Runtime& runtime) {
    const DeviceCommandContext c{operations, runtime};
    using surfaces::read_argument;
    dispatcher.provide_task(
        "discover_orvane_devices",
        device_command(runtime, [discovery](const CommandInvocation&) -> Work { return discover_command(discovery); }));
    dispatcher.provide_task("read_orvane_keymap", device_command(runtime, [c](const CommandInvocation& call) -> Work {
                                auto id = read_argument<std::string>(call, "deviceId");
                                if (!id) return std::unexpected(id.error());
                                return read_keymap_command(c, std::move(*id));
                            }));
    dispatcher.provide_task("write_orvane_keymap", [c](CommandInvocation call, ReplyFn reply) {
        auto id = read_argument<std::string>(call, "deviceId");
        if (!id) return reply(std::unexpected(id.error()));
        auto keymap = read_argument<keyboard::OrvaneKeyboardKeymap>(call, "keymap");
        if (!keymap) return reply(std::unexpected(keymap.error()));
        write_keymap_on_blocking_pool(c, std::move(*id), std::move(*keymap), std::move(reply));
    });
    dispatcher.provide_task("read_rx83154_lighting_mode",
                            device_command(runtime, [c](const CommandInvocation& call) -> Work {
                                auto id = read_argument<std::string>(call, "deviceId");
                                if (!id) return std::unexpected(id.error());
                                return read_lighting_mode_command(c, std::move(*id));
                            }));
    dispatcher.provide_task("set_rx83154_lighting_mode",
                            device_command(runtime, [c](const CommandInvocation& call) -> Work {
                                auto id = read_argument<std::string>(call, "deviceId");
                                if (!id) return std::unexpected(id.error());
                                auto effect = read_argument<std::uint8_t>(call, "effect");
                                if (!effect) return std::unexpected(effect.error());
                                return set_lighting_mode_command(c, std::move(*id), *effect);
                            }));
    dispatcher.provide_task("apply_orvane_backlight_settings",
                            device_command(runtime, [c](const CommandInvocation& call) -> Work {
                                auto id = read_argument<std::string>(call, "deviceId");
                                if (!id) return std::unexpected(id.error());
                                auto settings = read_backlight_settings_argument(call);
                                if (!settings) return std::unexpected(settings.error());
                                return backlight_command(c, std::move(*id), settings->enabled);
                            }));
    dispatcher.provide_task(
        "apply_orvane_runtime_lighting", device_command(runtime, [c](const CommandInvocation& call) -> Work {
            auto id = read_argument<std::string>(call, "deviceId");
            if (!id) return std::unexpected(id.error());
            auto config = read_argument<OrvaneDeviceConfig>(call, "config");
            if (!config) return std::unexpected(config.error());
            auto state = read_argument<LightingPetState>(call, "petState");
            if (!state) return std::unexpected(state.error());
            auto phase = surfaces::read_optional_argument<OrvaneLightingApplyPhase>(call, "lightingPhase");
            if (!phase) return std::unexpected(phase.error());
            return runtime_lighting_command(c, std::move(*id), std::move(*config), *state, *phase);
        }));
}

}  // namespace orvane::voice_keyboard
