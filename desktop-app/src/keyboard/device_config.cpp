#include "keyboard/device_config.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"

namespace orvane::voice_keyboard {

// Every spelling a pet state is read from, each state's spellings in alphabetical order: the
// reader's unknown-variant text lists them in this order.
enum class PetStateSpelling : std::uint8_t { celebrate, error, idle, sleep, busy, thinking, listening, pending };
BOOST_DESCRIBE_ENUM(PetStateSpelling, celebrate, error, idle, sleep, busy, thinking, listening, pending)
json::EnumSpec json_spec(const PetStateSpelling*) { return json::EnumSpec("PetState"); }

namespace {

constexpr std::string_view kDefaultProductName = "Orvane";
constexpr std::string_view kOffColor = "#000000";
constexpr std::uint8_t kBrightnessCeiling = 100;
constexpr std::uint8_t kEffectLimit = 19;
constexpr std::uint8_t kPreviewFlashSpeed = 2;
constexpr std::array<std::string_view, 3> kDefaultKeyColors{"#00ff00", "#ffd700", "#cc0000"};
constexpr std::array<LightingPetState, 4> kLightingStateOrder{LightingPetState::idle, LightingPetState::listening,
                                                              LightingPetState::busy, LightingPetState::pending};

std::string_view default_state_color(LightingPetState state) {
    switch (state) {
        case LightingPetState::idle: return kDefaultStaticColor;
        case LightingPetState::busy: return "#f8fafc";
        case LightingPetState::listening:
        case LightingPetState::pending: break;
    }
    return "#f59e0b";
}

std::string_view trimmed(std::string_view text) { return utf8::trim_white_space(text); }

bool is_blank(std::string_view text) { return trimmed(text).empty(); }

const OrvanePetStateColor* first_for(std::span<const OrvanePetStateColor> colors, LightingPetState state) {
    auto it = std::ranges::find(colors, state, &OrvanePetStateColor::state);
    return it == colors.end() ? nullptr : &*it;
}

// Step 11: the four pet-state colours, the first entry of a state deciding.
std::vector<OrvanePetStateColor> normalized_pet_state_colors(std::span<const OrvanePetStateColor> given) {
    std::vector<OrvanePetStateColor> out;
    for (LightingPetState state : kLightingStateOrder) {
        std::optional<std::string> color;
        if (const auto* entry = first_for(given, state)) color = normalize_hex_color(entry->color);
        out.push_back({state, color ? std::move(*color) : std::string(default_state_color(state))});
    }
    return out;
}

std::string default_key_color(std::uint8_t key_index, std::string_view static_color) {
    return std::string(key_index < kDefaultKeyColors.size() ? kDefaultKeyColors[key_index] : static_color);
}

}  // namespace

bool json_read(json::Reader& r, json::NodeRef n, LightingPetState& out) {
    PetStateSpelling spelling{};
    if (!json::read(r, n, spelling)) return false;
    switch (spelling) {
        case PetStateSpelling::celebrate:
        case PetStateSpelling::error:
        case PetStateSpelling::idle:
        case PetStateSpelling::sleep: out = LightingPetState::idle; break;
        case PetStateSpelling::busy:
        case PetStateSpelling::thinking: out = LightingPetState::busy; break;
        case PetStateSpelling::listening: out = LightingPetState::listening; break;
        case PetStateSpelling::pending: out = LightingPetState::pending; break;
    }
    return true;
}

void json_write(json::Sink& s, const LightingPetState& state) {
    switch (state) {
        case LightingPetState::idle: s.string("idle"); return;
        case LightingPetState::busy: s.string("busy"); return;
        case LightingPetState::listening: s.string("listening"); return;
        case LightingPetState::pending: s.string("pending"); return;
    }
}

json::EnumSpec json_spec(const OrvaneLightingMode*) {
    return json::EnumSpec("OrvaneLightingMode").rename("static_color", "static");
}

json::RecordSpec json_spec(const OrvanePetStateColor*) { return json::RecordSpec("OrvanePetStateColor"); }

json::RecordSpec json_spec(const OrvaneKeyLightingConfig*) {
    return json::RecordSpec("OrvaneKeyLightingConfig").camel_case().field("pet_state_colors", {.defaulted = true});
}

json::RecordSpec json_spec(const OrvaneLightingConfig*) {
    return json::RecordSpec("OrvaneLightingConfig")
        .camel_case()
        .field("static_color", {.defaulted = true})
        .field("preview_flash_speed", {.defaulted = true})
        .field("pet_state_colors", {.defaulted = true})
        .field("key_colors", {.defaulted = true});
}

void json_write(json::Sink& s, const OrvaneLightingConfig& lighting) {
    s.begin_object();
    s.key("mode");
    json::write(s, lighting.mode);
    s.key("brightness");
    json::write(s, lighting.brightness);
    if (lighting.effect) {
        s.key("effect");
        json::write(s, *lighting.effect);
    }
    s.key("staticColor");
    json::write(s, lighting.static_color);
    s.key("previewFlashSpeed");
    json::write(s, lighting.preview_flash_speed);
    s.key("petStateColors");
    json::write(s, lighting.pet_state_colors);
    s.key("keyColors");
    json::write(s, lighting.key_colors);
    s.end_object();
}

json::RecordSpec json_spec(const OrvaneDeviceConfig*) {
    return json::RecordSpec("OrvaneDeviceConfig").camel_case().field("product", {.defaulted = true});
}

json::RecordSpec json_spec(const OrvaneBacklightSettings*) { return json::RecordSpec("OrvaneBacklightSettings"); }

std::string_view default_device_accent_color() noexcept { return kDefaultStaticColor; }

std::vector<OrvanePetStateColor> default_pet_state_colors(std::span<const LightingPetState> states) {
    std::vector<OrvanePetStateColor> out;
    out.reserve(states.size());
    for (LightingPetState state : states) out.push_back({state, std::string(default_state_color(state))});
    return out;
}

std::vector<OrvanePetStateColor> default_pet_state_colors() { return default_pet_state_colors(kLightingStateOrder); }

std::vector<OrvaneKeyLightingConfig> default_key_lighting_configs(std::uint8_t first, std::uint8_t end,
                                                                  std::string_view static_color,
                                                                  std::span<const OrvanePetStateColor> pet_colors) {
    std::vector<OrvaneKeyLightingConfig> out;
    for (unsigned i = first; i < end; ++i) {
        const auto key = static_cast<std::uint8_t>(i);
        out.push_back({key, default_key_color(key, static_color), key_state_colors({}, pet_colors)});
    }
    return out;
}

OrvaneLightingConfig default_orvane_lighting_config() {
    OrvaneLightingConfig lighting;
    lighting.mode = OrvaneLightingMode::static_color;
    lighting.brightness = 80;
    lighting.static_color = std::string(kDefaultStaticColor);
    lighting.preview_flash_speed = kPreviewFlashSpeed;
    lighting.pet_state_colors = default_pet_state_colors();
    lighting.key_colors = default_key_lighting_configs(0, 3, kDefaultStaticColor, lighting.pet_state_colors);
    return lighting;
}

OrvaneDeviceConfig default_orvane_device_config() {
    OrvaneDeviceConfig config;
    config.enabled = false;
    config.product = std::string(kDefaultProductName);
    config.model_id = std::string(keyboard::zmk_board_model_name);
    config.key_mode = OrvaneKeyMode::keymap;
    config.key_bindings = {
        {0, keyboard::KeyActionKey{"F13"}}, {1, keyboard::KeyActionKey{"F14"}}, {2, keyboard::KeyActionKey{"F15"}}};
    config.lighting = default_orvane_lighting_config();
    return config;
}

std::optional<std::string> normalize_hex_color(std::string_view text) {
    text = trimmed(text);
    if (text.size() != 7 || text.front() != '#') return std::nullopt;
    std::string out = "#";
    for (char c : text.substr(1)) {
        if (c >= '0' && c <= '9') {
            out.push_back(c);
        } else if (c >= 'a' && c <= 'f') {
            out.push_back(c);
        } else if (c >= 'A' && c <= 'F') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::vector<OrvanePetStateColor> key_state_colors(std::span<const OrvanePetStateColor> own,
                                                  std::span<const OrvanePetStateColor> pet_colors) {
    std::vector<OrvanePetStateColor> out;
    for (LightingPetState state : kLightingStateOrder) {
        if (const auto* entry = first_for(own, state)) {
            if (auto color = normalize_hex_color(entry->color)) {
                out.push_back({state, std::move(*color)});
                continue;
            }
        }
        if (const auto* shared = first_for(pet_colors, state)) {
            out.push_back(*shared);
        } else {
            out.push_back({state, std::string(default_state_color(state))});
        }
    }
    return out;
}

std::string key_lighting_color(const OrvaneLightingConfig& lighting, std::uint8_t key_index, OrvaneLightingMode mode) {
    if (mode == OrvaneLightingMode::off) return std::string(kOffColor);
    auto entry = std::ranges::find(lighting.key_colors, key_index, &OrvaneKeyLightingConfig::key_index);
    if (entry != lighting.key_colors.end() && entry->static_color) {
        if (auto color = normalize_hex_color(*entry->static_color)) return std::move(*color);
    }
    return normalize_hex_color(lighting.static_color).value_or(std::string(kDefaultStaticColor));
}

OrvaneDeviceConfig normalize_orvane_device_config(OrvaneDeviceConfig config) {
    OrvaneDeviceConfig out;
    out.enabled = config.enabled;
    out.key_mode = config.key_mode;
    if (config.selected_device_id) {
        const std::string_view id = trimmed(*config.selected_device_id);
        if (!id.empty()) out.selected_device_id = std::string(id);
    }
    out.product = is_blank(config.product) ? std::string(kDefaultProductName) : std::move(config.product);
    out.model_id = is_blank(config.model_id) ? std::string(keyboard::zmk_board_model_name) : std::move(config.model_id);
    out.key_bindings = keyboard::complete_key_bindings(out.model_id, out.key_mode, std::move(config.key_bindings));

    const OrvaneLightingConfig& given = config.lighting;
    OrvaneLightingConfig& lighting = out.lighting;
    lighting.static_color = normalize_hex_color(given.static_color).value_or(std::string(kDefaultStaticColor));
    // The pet-state mode is kept as the static one, so its state colours are never shown.
    lighting.mode = given.mode == OrvaneLightingMode::pet_state ? OrvaneLightingMode::static_color : given.mode;
    lighting.brightness = std::min(given.brightness, kBrightnessCeiling);
    if (given.effect && *given.effect < kEffectLimit) lighting.effect = given.effect;
    lighting.preview_flash_speed = kPreviewFlashSpeed;
    lighting.preview_flash_duration_seconds.reset();
    lighting.preview_flash_count.reset();
    lighting.pet_state_colors = normalized_pet_state_colors(given.pet_state_colors);

    const unsigned key_count = keyboard::stored_config_key_count(out.model_id);
    std::vector<OrvaneKeyLightingConfig> keys =
        default_key_lighting_configs(0, 3, lighting.static_color, lighting.pet_state_colors);
    for (const OrvaneKeyLightingConfig& entry : given.key_colors) {
        if (entry.key_index >= key_count) continue;
        std::optional<std::string> color;
        if (entry.static_color) color = normalize_hex_color(*entry.static_color);
        if (!color) color = default_key_color(entry.key_index, lighting.static_color);
        auto states = key_state_colors(entry.pet_state_colors, lighting.pet_state_colors);
        auto existing = std::ranges::find(keys, entry.key_index, &OrvaneKeyLightingConfig::key_index);
        if (existing != keys.end()) {
            existing->static_color = std::move(color);
            existing->pet_state_colors = std::move(states);
        } else {
            keys.push_back({entry.key_index, std::move(color), std::move(states)});
        }
    }
    std::ranges::stable_sort(keys, {}, &OrvaneKeyLightingConfig::key_index);
    lighting.key_colors = std::move(keys);
    return out;
}

}  // namespace orvane::voice_keyboard
