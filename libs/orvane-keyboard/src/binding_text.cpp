#include "orvane_keyboard/binding_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "orvane_keyboard/zmk_studio_client.hpp"

namespace orvane::keyboard {

namespace {

std::string zmk_ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ZMK's names of the keyboard page (7), by usage id.
std::optional<std::string> zmk_keyboard_usage_name(std::uint32_t id) {
    if (id >= 4 && id <= 29) return std::string(1, static_cast<char>('A' + (id - 4)));
    if (id >= 30 && id <= 39) return fmt::format("N{}", id == 39 ? 0 : id - 29);
    if (id >= 58 && id <= 69) return fmt::format("F{}", id - 57);
    static constexpr std::array<std::string_view, 10> from40{"ENTER", "ESC",   "BSPC", "TAB",  "SPACE",
                                                             "MINUS", "EQUAL", "LBKT", "RBKT", "BSLH"};
    static constexpr std::array<std::string_view, 7> from51{"SEMI", "SQT", "GRAVE", "COMMA", "DOT", "SLASH", "CAPS"};
    static constexpr std::array<std::string_view, 9> from74{"HOME",  "PG_UP", "DEL",  "END", "PG_DN",
                                                            "RIGHT", "LEFT",  "DOWN", "UP"};
    static constexpr std::array<std::string_view, 8> from224{"LCTRL", "LSHFT", "LALT", "LGUI",
                                                             "RCTRL", "RSHFT", "RALT", "RGUI"};
    if (id >= 40 && id <= 49) return std::string(from40[id - 40]);
    if (id >= 51 && id <= 57) return std::string(from51[id - 51]);
    if (id >= 74 && id <= 82) return std::string(from74[id - 74]);
    if (id >= 224 && id <= 231) return std::string(from224[id - 224]);
    return std::nullopt;
}

std::optional<std::string_view> zmk_consumer_usage_name(std::uint32_t id) {
    switch (id) {
        case 0xB5: return "C_NEXT";
        case 0xB6: return "C_PREV";
        case 0xB7: return "C_STOP";
        case 0xCD: return "C_PP";
        case 0xE2: return "C_MUTE";
        case 0xE9: return "C_VOL_UP";
        case 0xEA: return "C_VOL_DN";
        default: return std::nullopt;
    }
}

std::string zmk_behavior_code(std::int32_t id, const std::string& display_name) {
    if (display_name.empty()) return fmt::format("behavior:{}", id);
    const auto lower = zmk_ascii_lower(display_name);
    struct Alias {
        std::string_view names[4];
        std::string_view code;
    };
    static constexpr Alias aliases[] = {
        {{"kp", "&kp", "keypress", "key press"}, "&kp"},    {{"mo", "&mo", "momentary layer", ""}, "&mo"},
        {{"tog", "&tog", "toggle layer", ""}, "&tog"},      {{"none", "&none", "", ""}, "&none"},
        {{"trans", "&trans", "transparent", ""}, "&trans"},
    };
    for (const auto& alias : aliases)
        for (auto name : alias.names)
            if (!name.empty() && lower == name) return std::string(alias.code);
    return display_name;
}

}  // namespace

std::string describe_rx83154_binding(const rx83154::Rx83154KeymapEntry& entry) {
    const auto b1 = entry.data[0];
    const auto b2 = entry.data[1];
    const auto d = static_cast<std::uint16_t>(b1 | b2 << 8);
    switch (entry.kind) {
        case 0x10: return fmt::format("kb 0x{:02x} 0x{:02x}", b1, b2);
        case 0x11: return fmt::format("kb-tap 0x{:02x} 0x{:02x}", b1, b2);
        case 0x20: return fmt::format("media 0x{:04x}", d);
        case 0x30: return fmt::format("system 0x{:04x}", d);
        case 0x40: return fmt::format("mouse 0x{:02x}", b1);
        case 0x50: return fmt::format("macro {} mode=0x{:02x}", b1, b2);
        case 0x51: return fmt::format("macro {} count={}", b1, b2);
        case 0x60: return fmt::format("function 0x{:04x}", d);
        case 0x61: return "text-output";
        case 0x70: return fmt::format("fn-combo 0x{:04x}", d);
        default: return fmt::format("type=0x{:02x} data=0x{:04x}", entry.kind, d);
    }
}

ZmkBehaviorCatalog build_zmk_behavior_catalog(ZmkStudioClient& client, std::span<const ZmkBehaviorBinding> bindings) {
    std::set<std::int32_t> ids;
    for (const auto& b : bindings) ids.insert(b.behavior_id);
    ZmkBehaviorCatalog catalog;
    for (const auto id : ids) {
        auto details = zmk_get_behavior_details(client, static_cast<std::uint32_t>(id));
        if (details) catalog.emplace(id, std::move(*details));
    }
    return catalog;
}

std::string zmk_hid_usage_name(std::uint32_t usage) {
    const std::uint32_t page = usage >> 16;
    const std::uint32_t id = usage & 0xFFFF;
    if (page == 7) {
        if (auto name = zmk_keyboard_usage_name(id)) return *name;
        return fmt::format("HID_KEYBOARD(0x{:04x})", id);
    }
    if (page == 12) {
        if (auto name = zmk_consumer_usage_name(id)) return std::string(*name);
        return fmt::format("HID_CONSUMER(0x{:04x})", id);
    }
    return fmt::format("HID(0x{:04x}:0x{:04x})", page, id);
}

std::optional<std::string> describe_zmk_parameter(std::span<const ZmkParameterSet> sets, int parameter,
                                                  std::uint32_t value) {
    for (const auto& set : sets) {
        const auto& descriptions = parameter == 1 ? set.param1 : set.param2;
        for (const auto& d : descriptions) {
            if (std::holds_alternative<ZmkParameterNil>(d.value_type)) {
                if (value == 0) return std::nullopt;
            } else if (const auto* constant = std::get_if<ZmkParameterConstant>(&d.value_type)) {
                if (value == constant->value) return d.name;
            } else if (const auto* range = std::get_if<ZmkParameterRange>(&d.value_type)) {
                const auto signed_value = static_cast<std::int32_t>(value);
                if (range->min <= signed_value && signed_value <= range->max) return fmt::format("{}", signed_value);
            } else if (std::holds_alternative<ZmkParameterHidUsage>(d.value_type)) {
                return zmk_hid_usage_name(value);
            } else if (std::holds_alternative<ZmkParameterLayerId>(d.value_type)) {
                return fmt::format("layer:{}", value);
            }
        }
    }
    if (value == 0) return std::nullopt;
    return fmt::format("0x{:08x}", value);
}

std::string describe_zmk_binding(const ZmkBehaviorBinding& binding, const ZmkBehaviorCatalog& catalog) {
    const auto found = catalog.find(binding.behavior_id);
    if (found == catalog.end())
        return fmt::format("behavior:{} 0x{:08x} 0x{:08x}", binding.behavior_id, binding.param1, binding.param2);
    const auto& details = found->second;
    std::string text = zmk_behavior_code(binding.behavior_id, details.display_name);
    for (const auto& [number, value] : {std::pair{1, binding.param1}, std::pair{2, binding.param2}}) {
        if (auto part = describe_zmk_parameter(details.metadata, number, value)) {
            text += ' ';
            text += *part;
        }
    }
    return text;
}

}  // namespace orvane::keyboard
