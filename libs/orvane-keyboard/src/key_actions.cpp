#include "orvane_keyboard/key_actions.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "orvane_keyboard/keys.hpp"

namespace orvane::keyboard {
namespace {

constexpr std::uint8_t kVoiceKeyboardKeyCount = 82;
constexpr std::uint8_t kZmkBoardKeyCount = 3;

OrvaneKeyAction template_action(OrvaneKeyMode mode, std::uint8_t key_index) {
    if (mode == OrvaneKeyMode::control_pad) {
        switch (key_index) {
            case 0: return KeyActionActivate{};
            case 1: return KeyActionConfirm{};
            case 2: return KeyActionCancel{};
            default: return KeyActionDisabled{};
        }
    }
    switch (key_index) {
        case 0: return KeyActionKey{"F13"};
        case 1: return KeyActionKey{"F14"};
        case 2: return KeyActionKey{"F15"};
        default: return KeyActionDisabled{};
    }
}

}  // namespace

json::EnumSpec json_spec(const OrvaneKeyMode*) { return json::EnumSpec("OrvaneKeyMode"); }

json::RecordSpec json_spec(const OrvaneKeyboardProfileKeymapWriteRequest*) {
    return json::RecordSpec("OrvaneKeyboardProfileKeymapWriteRequest").camel_case();
}

std::uint8_t stored_config_key_count(std::string_view model_id) noexcept {
    return model_id == voice_keyboard_model_name ? kVoiceKeyboardKeyCount : kZmkBoardKeyCount;
}

std::vector<OrvaneKeyBinding> default_keymap_bindings(OrvaneKeyMode mode, std::uint8_t key_count) {
    std::vector<OrvaneKeyBinding> out;
    out.reserve(key_count);
    for (unsigned i = 0; i < key_count; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        out.push_back({index, template_action(mode, index)});
    }
    return out;
}

std::optional<OrvaneKeyAction> canonicalize_keymap_action(const OrvaneKeyAction& action) {
    std::vector<std::string> names;
    if (const auto* key = std::get_if<KeyActionKey>(&action)) {
        names.push_back(key->name);
    } else if (const auto* chord = std::get_if<KeyActionChord>(&action)) {
        names = chord->names;
    } else if (std::holds_alternative<KeyActionDisabled>(action)) {
        return KeyActionDisabled{};
    } else {
        return std::nullopt;
    }
    auto canonical = canonicalize_keymap_chord(names);
    if (!canonical) return std::nullopt;
    if (canonical->empty()) return KeyActionDisabled{};
    if (canonical->size() == 1) return KeyActionKey{std::move(canonical->front())};
    return KeyActionChord{std::move(*canonical)};
}

std::optional<OrvaneKeyAction> keymap_action_for_mode(const OrvaneKeyAction& action, OrvaneKeyMode mode) {
    if (mode == OrvaneKeyMode::keymap) return canonicalize_keymap_action(action);
    if (std::holds_alternative<KeyActionKey>(action) || std::holds_alternative<KeyActionChord>(action))
        return std::nullopt;
    return action;
}

std::vector<OrvaneKeyBinding> complete_key_bindings(std::string_view model_id, OrvaneKeyMode mode,
                                                    std::vector<OrvaneKeyBinding> bindings) {
    std::vector<OrvaneKeyBinding> out = default_keymap_bindings(mode, stored_config_key_count(model_id));
    for (OrvaneKeyBinding& slot : out) {
        // Only the first binding of a key counts, even when it is refused and a later one would pass.
        auto given = std::ranges::find(bindings, slot.key_index, &OrvaneKeyBinding::key_index);
        if (given == bindings.end()) continue;
        if (auto allowed = keymap_action_for_mode(given->action, mode)) slot.action = std::move(*allowed);
    }
    return out;
}

Result<std::vector<OrvaneKeyBinding>> validate_keymap_for_write(std::string_view model_id, std::uint8_t key_count,
                                                                std::vector<OrvaneKeyBinding> bindings) {
    unsigned count = key_count;
    if (model_id == voice_keyboard_model_name) count = kVoiceKeyboardKeyCount;
    if (model_id == zmk_board_model_name) count = kZmkBoardKeyCount;
    std::vector<OrvaneKeyBinding> out;
    for (OrvaneKeyBinding& binding : bindings) {
        if (binding.key_index >= count)
            return fail(fmt::format("Orvane key index out of range: {} >= {}", binding.key_index, count));
        auto canonical = canonicalize_keymap_action(binding.action);
        if (!canonical) return fail(fmt::format("unsupported Orvane keymap action for key {}", binding.key_index));
        auto earlier = std::ranges::find(out, binding.key_index, &OrvaneKeyBinding::key_index);
        if (earlier != out.end()) {
            earlier->action = std::move(*canonical);
        } else {
            out.push_back({binding.key_index, std::move(*canonical)});
        }
    }
    std::ranges::stable_sort(out, {}, &OrvaneKeyBinding::key_index);
    return out;
}

}  // namespace orvane::keyboard
