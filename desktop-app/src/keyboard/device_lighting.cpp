#include "keyboard/device_lighting.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/logging.hpp"
#include "orvane_keyboard/rx83154_protocol.hpp"

namespace orvane::voice_keyboard {
namespace {

using keyboard::rx83154::KeyboardLightingUpdate;

constexpr std::uint8_t kCustomEffect = 17;
constexpr std::uint8_t kOffEffect = 18;
constexpr std::uint8_t kPaletteColorMode = 1;
constexpr std::uint8_t kPaletteColorIndex = 8;
constexpr std::uint8_t kStatusKeyCount = 3;

bool is_rx83154(const OrvaneKeyboardDevice& device) { return device.protocol == OrvaneKeyboardProtocolId::rx83154; }

Result<void> require_rx83154(const OrvaneKeyboardDevice& device) {
    if (is_rx83154(device)) return {};
    return fail("RX83154 lighting mode requires an RX83154 keyboard, got " +
                std::string(protocol_debug_name(device.protocol)) + " for device " + device.id);
}

std::string speed_text(const std::optional<std::uint8_t>& speed) {
    return speed ? std::to_string(*speed) : std::string("None");
}

// The three status keys in black, each keeping the keyboard's own metadata byte.
std::vector<keyboard::KeyColor> black_status_keys() {
    std::vector<keyboard::KeyColor> keys;
    for (std::uint8_t key = 0; key < kStatusKeyCount; ++key) keys.push_back({key, 0, 0, 0});
    return keys;
}

// The main effect that matches the runtime lighting: none when the lights are off (their only
// form, effect 18, cannot be written).
std::optional<KeyboardLightingUpdate> runtime_main_effect(const OrvaneRuntimeLighting& plan,
                                                          const OrvaneLightingConfig& lighting,
                                                          std::optional<OrvaneLightingApplyPhase> phase) {
    if (plan.mode == OrvaneLightingMode::off || lighting.effect == kOffEffect) return std::nullopt;
    KeyboardLightingUpdate change;
    const std::uint8_t effect = lighting.effect && *lighting.effect < 19 ? *lighting.effect : kCustomEffect;
    change.effect = effect;
    change.brightness = std::min<std::uint8_t>(plan.brightness, 99);
    if (plan.mode == OrvaneLightingMode::blink || (effect == kCustomEffect && phase == OrvaneLightingApplyPhase::flash))
        change.speed = 2;
    if (effect == kCustomEffect) {
        change.color_mode = kPaletteColorMode;
        change.color_index = kPaletteColorIndex;
    }
    change.enabled = true;
    return change;
}

enum class RuntimeWriteStrategy : std::uint8_t { direct, sync_off, mode, matrix };

std::string_view strategy_name(RuntimeWriteStrategy strategy) {
    switch (strategy) {
        case RuntimeWriteStrategy::sync_off: return "sync-off";
        case RuntimeWriteStrategy::mode: return "mode";
        case RuntimeWriteStrategy::matrix: return "matrix";
        case RuntimeWriteStrategy::direct: break;
    }
    return "direct";
}

RuntimeWriteStrategy choose_strategy(const OrvaneKeyboardDevice& device, const OrvaneRuntimeLighting& plan,
                                     const OrvaneLightingConfig& lighting) {
    if (!is_rx83154(device)) return RuntimeWriteStrategy::direct;
    if (plan.mode == OrvaneLightingMode::off) return RuntimeWriteStrategy::sync_off;
    if (lighting.effect && *lighting.effect <= kOffEffect && *lighting.effect != kCustomEffect)
        return RuntimeWriteStrategy::mode;
    return RuntimeWriteStrategy::matrix;
}

std::optional<OrvaneLightingApplyPhase> default_phase(OrvaneLightingMode mode) {
    switch (mode) {
        case OrvaneLightingMode::blink: return OrvaneLightingApplyPhase::flash;
        case OrvaneLightingMode::off: return std::nullopt;
        case OrvaneLightingMode::pet_state:
        case OrvaneLightingMode::static_color: break;
    }
    return OrvaneLightingApplyPhase::steady;
}

std::string phase_text(std::optional<OrvaneLightingApplyPhase> phase) { return lighting_phase_debug_text(phase); }

// The key payload of one runtime lighting, by strategy.
Result<void> write_runtime_keys(keyboard::KeyboardDrivers& drivers, const OrvaneKeyboardDevice& device,
                                const KeyboardHardwareTarget& target, RuntimeWriteStrategy strategy,
                                std::span<const RuntimeKeyColor> colors, std::optional<OrvaneLightingApplyPhase> given,
                                std::optional<OrvaneLightingApplyPhase> effective, const OrvaneLightingConfig& lighting,
                                const OrvaneRuntimeLighting& plan) {
    if (strategy == RuntimeWriteStrategy::direct) {
        auto& driver = drivers.driver_for_protocol(static_cast<std::uint8_t>(device.protocol));
        for (const auto& c : colors)
            ORVANE_TRY(driver.lighting_write_key(target, c.device_key_index, c.rgb.red, c.rgb.green, c.rgb.blue));
        return {};
    }
    auto transport = ORVANE_TRY(drivers.rx83154().select_rx83154_hid_target(target));
    switch (strategy) {
        case RuntimeWriteStrategy::sync_off:
            ORVANE_TRY(keyboard::disable_rx83154_runtime_sync_lighting(transport));
            ORVANE_LOG_INFO(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] disable runtime sync lighting completed device_id={} protocol={} "
                            "lighting_phase={}",
                            device.id, protocol_debug_name(device.protocol), phase_text(given));
            return {};
        case RuntimeWriteStrategy::mode:
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] skip key payload write for native RX83154 lighting effect "
                             "device_id={} effect={} mode={}",
                             device.id, lighting.effect ? std::to_string(*lighting.effect) : std::string("None"),
                             lighting_mode_debug_name(plan.mode));
            return {};
        case RuntimeWriteStrategy::matrix: {
            ORVANE_TRY(keyboard::disable_rx83154_runtime_sync_lighting(transport));
            const auto entries = custom_key_colors_for_phase(colors, effective);
            return keyboard::rx83154_write_custom_lighting(transport, entries);
        }
        case RuntimeWriteStrategy::direct: break;
    }
    return {};
}

}  // namespace

std::string_view lighting_mode_debug_name(OrvaneLightingMode mode) noexcept {
    switch (mode) {
        case OrvaneLightingMode::pet_state: return "PetState";
        case OrvaneLightingMode::blink: return "Blink";
        case OrvaneLightingMode::off: return "Off";
        case OrvaneLightingMode::static_color: break;
    }
    return "Static";
}

std::string_view pet_state_debug_name(LightingPetState state) noexcept {
    switch (state) {
        case LightingPetState::busy: return "Busy";
        case LightingPetState::listening: return "Listening";
        case LightingPetState::pending: return "Pending";
        case LightingPetState::idle: break;
    }
    return "Idle";
}

std::string lighting_phase_debug_text(std::optional<OrvaneLightingApplyPhase> phase) {
    if (!phase) return "None";
    return *phase == OrvaneLightingApplyPhase::flash ? "Some(Flash)" : "Some(Steady)";
}

Result<void> refuse_unsupported_keyboard_protocol(const OrvaneKeyboardDevice& device) {
    switch (device.protocol) {
        case OrvaneKeyboardProtocolId::zmk:
        case OrvaneKeyboardProtocolId::rx83154: return {};
        case OrvaneKeyboardProtocolId::android_tv:
            return fail("Android TV input device " + device.id +
                        " is read-only and has no keymap or lighting protocol");
        case OrvaneKeyboardProtocolId::unknown: break;
    }
    return fail("Unsupported Orvane keyboard protocol for device " + device.id);
}

Result<OrvaneKeyboardLightingState> set_rx83154_lighting_mode_blocking(keyboard::KeyboardDrivers& drivers,
                                                                       OrvaneKeyboardDevice device,
                                                                       std::uint8_t effect) {
    // The effect is checked first: 18 is refused whatever the keyboard.
    if (effect == kOffEffect) return fail(std::string(kLightingEffect18ReadOnly));
    ORVANE_TRY(require_rx83154(device));
    const auto target = ORVANE_TRY(resolve_hardware_target(device));
    const auto shown = format_keyboard_hardware_target(target);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] set RX83154 lighting mode blocking started device_id={} target={} effect={}",
                    device.id, shown, effect);
    KeyboardLightingUpdate change;
    change.effect = effect;
    auto readout = drivers.rx83154().lighting_set(target, change);
    if (!readout) {
        ORVANE_LOG_WARN(
            kOrvaneDevicesLog,
            "[OrvaneKeyboard] set RX83154 lighting mode blocking failed device_id={} target={} effect={}: {}",
            device.id, shown, effect, readout.error().message());
        return std::unexpected(readout.error());
    }
    auto state = lighting_state_from_readout(*readout);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] set RX83154 lighting mode blocking completed device_id={} enabled={} effect={} "
                    "brightness={} speed={} color={}",
                    device.id, state.enabled, state.effect, state.brightness, state.speed, state.color);
    return state;
}

Result<OrvaneKeyboardLightingState> read_rx83154_lighting_mode_blocking(keyboard::KeyboardDrivers& drivers,
                                                                        OrvaneKeyboardDevice device) {
    ORVANE_TRY(require_rx83154(device));
    const auto target = ORVANE_TRY(resolve_hardware_target(device));
    const auto shown = format_keyboard_hardware_target(target);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] read RX83154 lighting mode blocking started device_id={} target={}", device.id,
                    shown);
    auto readout = drivers.rx83154().lighting_mode_read(target);
    if (!readout) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] read RX83154 lighting mode blocking failed device_id={} target={}: {}",
                        device.id, shown, readout.error().message());
        return std::unexpected(readout.error());
    }
    auto state = lighting_state_from_readout(*readout);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] read RX83154 lighting mode blocking completed device_id={} enabled={} effect={} "
                    "brightness={} speed={} color={}",
                    device.id, state.enabled, state.effect, state.brightness, state.speed, state.color);
    return state;
}

OrvaneRuntimeLighting build_runtime_lighting_plan(const OrvaneDeviceConfig& config, LightingPetState state) {
    OrvaneRuntimeLighting plan;
    OrvaneKeyLightingEffect effect = OrvaneKeyLightingEffect::solid;
    switch (config.lighting.mode) {
        case OrvaneLightingMode::pet_state:
        case OrvaneLightingMode::static_color: plan.mode = OrvaneLightingMode::static_color; break;
        case OrvaneLightingMode::blink:
            plan.mode = OrvaneLightingMode::blink;
            effect = OrvaneKeyLightingEffect::blink;
            break;
        case OrvaneLightingMode::off:
            plan.mode = OrvaneLightingMode::off;
            effect = OrvaneKeyLightingEffect::off;
            break;
    }
    plan.brightness = config.lighting.brightness;
    plan.pet_state = state;
    const std::uint8_t keys = config.model_id == keyboard::voice_keyboard_model_name ? 82 : 3;
    plan.keys.reserve(keys);
    for (std::uint8_t key = 0; key < keys; ++key)
        plan.keys.push_back({key, key_lighting_color(config.lighting, key, config.lighting.mode), effect});
    return plan;
}

Result<LightingRgb> parse_lighting_rgb(std::string_view text) {
    auto normal = normalize_hex_color(text);
    if (!normal) return fail("invalid Orvane lighting color: " + std::string(text));
    // The normal form is "#" and six hexadecimal digits, so each channel reads.
    const std::string_view digits = std::string_view(*normal).substr(1);
    auto channel = [&](std::size_t at) {
        return static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(at, 2)), nullptr, 16));
    };
    return LightingRgb{channel(0), channel(2), channel(4)};
}

std::vector<keyboard::Rx83154LightingEntry> custom_key_colors_for_phase(std::span<const RuntimeKeyColor> colors,
                                                                        std::optional<OrvaneLightingApplyPhase> phase) {
    std::optional<std::uint8_t> metadata;
    if (phase) metadata = *phase == OrvaneLightingApplyPhase::flash ? 1 : 0;
    std::vector<keyboard::Rx83154LightingEntry> entries;
    entries.reserve(colors.size());
    for (const auto& c : colors) entries.push_back({c.device_key_index, metadata, c.rgb});
    return entries;
}

Result<OrvaneRuntimeLighting> apply_runtime_lighting_blocking(keyboard::KeyboardDrivers& drivers, HidLightingLock& lock,
                                                              OrvaneKeyboardDevice device, OrvaneDeviceConfig config,
                                                              LightingPetState state,
                                                              std::optional<OrvaneLightingApplyPhase> phase) {
    ORVANE_TRY(refuse_unsupported_keyboard_protocol(device));
    auto plan = build_runtime_lighting_plan(config, state);
    const auto target = ORVANE_TRY(resolve_hardware_target(device));
    const auto shown = format_keyboard_hardware_target(target);
    const auto protocol = protocol_debug_name(device.protocol);
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] runtime lighting blocking started device_id={} protocol={} transport={} "
                     "target={} mode={} brightness={} pet_state={} lighting_phase={} keys={}",
                     device.id, protocol, transport_debug_name(device.transport), shown,
                     lighting_mode_debug_name(plan.mode), plan.brightness, pet_state_debug_name(state),
                     phase_text(phase), plan.keys.size());
    return lock.with_lock([&]() -> Result<OrvaneRuntimeLighting> {
        std::vector<RuntimeKeyColor> colors;
        for (std::uint8_t key = 0; key < kStatusKeyCount; ++key) {
            auto planned = std::ranges::find(plan.keys, key, &OrvaneRuntimeKeyLighting::key_index);
            if (planned == plan.keys.end()) return fail("missing Orvane lighting key " + std::to_string(key));
            const std::string_view color =
                planned->effect == OrvaneKeyLightingEffect::off ? std::string_view("#000000") : planned->color;
            colors.push_back({key, key, ORVANE_TRY(parse_lighting_rgb(color))});
        }
        const auto strategy = choose_strategy(device, plan, config.lighting);
        const auto effective = phase ? phase : default_phase(plan.mode);
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] apply runtime lighting started device_id={} protocol={} keys={} "
                         "lighting_phase={} write_metadata={} write_control={}",
                         device.id, protocol, colors.size(), phase_text(phase), phase_text(effective),
                         strategy_name(strategy));
        for (const auto& c : colors) {
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] apply lighting key device_id={} orvane_key={} device_key={} "
                             "rgb=#{:02x}{:02x}{:02x}",
                             device.id, c.key_index, c.device_key_index, c.rgb.red, c.rgb.green, c.rgb.blue);
        }
        auto device_steps = [&]() -> Result<void> {
            ORVANE_TRY(
                write_runtime_keys(drivers, device, target, strategy, colors, phase, effective, config.lighting, plan));
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] apply runtime lighting completed device_id={} protocol={}", device.id,
                             protocol);
            auto change = runtime_main_effect(plan, config.lighting, phase);
            if (!change) {
                ORVANE_LOG_INFO(kOrvaneDevicesLog,
                                "[OrvaneKeyboard] skip forbidden lighting off write device_id={} protocol={}",
                                device.id, protocol);
                return {};
            }
            ORVANE_TRY(
                drivers.driver_for_protocol(static_cast<std::uint8_t>(device.protocol)).lighting_set(target, *change));
            ORVANE_LOG_INFO(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] apply custom lighting mode completed device_id={} protocol={} effect={} "
                            "brightness={} speed={}",
                            device.id, protocol, *change->effect, *change->brightness, speed_text(change->speed));
            return {};
        };
        if (auto done = device_steps(); !done) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] runtime lighting blocking failed device_id={} protocol={} target={}: {}",
                            device.id, protocol, shown, done.error().message());
            return std::unexpected(done.error());
        }
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] runtime lighting blocking completed device_id={} protocol={} target={} "
                         "mode={} pet_state={} keys={}",
                         device.id, protocol, shown, lighting_mode_debug_name(plan.mode), pet_state_debug_name(state),
                         plan.keys.size());
        return std::move(plan);
    });
}

Result<OrvaneBacklightSettings> apply_backlight_settings_blocking(keyboard::KeyboardDrivers& drivers,
                                                                  OrvaneKeyboardDevice device, bool enabled) {
    ORVANE_TRY(refuse_unsupported_keyboard_protocol(device));
    const auto target = ORVANE_TRY(resolve_hardware_target(device));
    const auto protocol = protocol_debug_name(device.protocol);
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] apply backlight settings started device_id={} protocol={} transport={} target={} "
                    "enabled={}",
                    device.id, protocol, transport_debug_name(device.transport),
                    format_keyboard_hardware_target(target), enabled);
    if (!enabled) {
        // The keyboard's only "off" is effect 18, which it will not take: answering "off" here
        // would show a switched-off backlight over keys that stay lit.
        ORVANE_LOG_INFO(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] skip backlight disable write device_id={} protocol={} "
                        "reason=effect_18_forbidden",
                        device.id, protocol);
        return fail(std::string(kBacklightOffRefusal));
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] apply persistent lighting started device_id={} protocol={} keys={}", device.id,
                    protocol, kStatusKeyCount);
    const auto black = black_status_keys();
    if (is_rx83154(device)) {
        auto transport = ORVANE_TRY(drivers.rx83154().select_rx83154_hid_target(target));
        std::vector<keyboard::Rx83154LightingEntry> entries;
        for (const auto& key : black) entries.push_back({key.key_index, std::nullopt, {0, 0, 0}});
        ORVANE_TRY(keyboard::rx83154_write_custom_lighting(transport, entries));
    } else {
        auto& driver = drivers.driver_for_protocol(static_cast<std::uint8_t>(device.protocol));
        for (const auto& key : black) ORVANE_TRY(driver.lighting_write_key(target, key.key_index, 0, 0, 0));
    }
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] apply persistent lighting completed device_id={} protocol={}",
                    device.id, protocol);
    KeyboardLightingUpdate change;
    change.effect = kCustomEffect;
    change.color_mode = kPaletteColorMode;
    change.color_index = kPaletteColorIndex;
    change.enabled = true;
    ORVANE_TRY(drivers.driver_for_protocol(static_cast<std::uint8_t>(device.protocol)).lighting_set(target, change));
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] apply backlight settings completed device_id={} protocol={} enabled=true "
                    "effect={}",
                    device.id, protocol, kCustomEffect);
    return OrvaneBacklightSettings{.enabled = true};
}

Result<void> apply_idle_backlight_timeout_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device,
                                                   std::uint16_t timeout_seconds) {
    ORVANE_TRY(refuse_unsupported_keyboard_protocol(device));
    if (device.protocol == OrvaneKeyboardProtocolId::zmk) return {};
    const auto target = ORVANE_TRY(resolve_hardware_target(device));
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] native idle backlight timeout update started device_id={} target={} "
                    "timeout_seconds={}",
                    device.id, format_keyboard_hardware_target(target), timeout_seconds);
    KeyboardLightingUpdate change;
    change.idle_timeouts = std::array<std::uint16_t, 3>{timeout_seconds, timeout_seconds, timeout_seconds};
    ORVANE_TRY(drivers.rx83154().lighting_set(target, change));
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[OrvaneKeyboard] native idle backlight timeout update completed device_id={} timeout_seconds={}",
                    device.id, timeout_seconds);
    return {};
}

}  // namespace orvane::voice_keyboard
