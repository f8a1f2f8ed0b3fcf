#include "keyboard_edition/edition_profile.hpp"

#include "base/json/record.hpp"
#include "base/utf8.hpp"
#include "keyboard/remap_rules.hpp"

namespace orvane::keyboard_edition {

namespace {

using config::EditionKeyflow;
using config::EditionSelectAgent;
using config::EditionSendKey;
using config::EditionSoftwareMacro;
using config::EditionSoftwareRemap;
using config::EditionUnassigned;
using config::KeyboardEditionAction;

bool is_agent_slot(std::string_view id) { return id.starts_with('m'); }

Result<KeyboardEditionAction> checked_agent_action(std::string_view id, const KeyboardEditionAction& action) {
    if (std::holds_alternative<EditionUnassigned>(action.value)) return action;
    if (const auto* agent = std::get_if<EditionSelectAgent>(&action.value)) {
        if ((agent->provider == "claude-code" || agent->provider == "codex") && !utf8::is_blank(agent->session_id))
            return action;
    }
    return fail(std::string(id) + " only accepts a concrete Codex or Claude Code session");
}

Result<KeyboardEditionAction> checked_key_action(std::string_view id, const KeyboardEditionAction& action) {
    const auto refused = [id] {
        return fail(std::string(id) + " only accepts a shortcut, remap, software macro, or Ziviz Eva");
    };
    return std::visit(
        [&](const auto& variant) -> Result<KeyboardEditionAction> {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, EditionUnassigned>) {
                return action;
            } else if constexpr (std::is_same_v<V, EditionSelectAgent>) {
                return refused();
            } else if constexpr (std::is_same_v<V, EditionSendKey>) {
                if (utf8::is_blank(variant.shortcut)) return refused();
                return action;
            } else if constexpr (std::is_same_v<V, EditionSoftwareRemap>) {
                if (utf8::is_blank(variant.target_shortcut)) return refused();
                return action;
            } else if constexpr (std::is_same_v<V, EditionKeyflow>) {
                if (utf8::is_blank(variant.keyflow_id)) return refused();
                return action;
            } else {
                static_assert(std::is_same_v<V, EditionSoftwareMacro>);
                auto steps = ORVANE_TRY(check_software_macro_steps(variant.steps));
                return KeyboardEditionAction{EditionSoftwareMacro{std::move(steps)}};
            }
        },
        action.value);
}

}  // namespace

Result<std::vector<nlohmann::json>> check_software_macro_steps(std::vector<nlohmann::json> steps) {
    voice_keyboard::SoftwareMacro macro;
    macro.steps.reserve(std::min(steps.size(), voice_keyboard::kMaxSoftwareMacroSteps + 1));
    for (const auto& value : steps) {
        if (macro.steps.size() > voice_keyboard::kMaxSoftwareMacroSteps) break;  // refused by its count
        macro.steps.push_back(ORVANE_TRY(json::from_value<voice_keyboard::SoftwareMacroStep>(value)));
    }
    if (steps.size() > macro.steps.size()) macro.steps.resize(voice_keyboard::kMaxSoftwareMacroSteps + 1);
    ORVANE_TRY(voice_keyboard::validate_software_macro_steps(macro));
    std::vector<nlohmann::json> rewritten;
    rewritten.reserve(macro.steps.size());
    for (const auto& step : macro.steps) rewritten.push_back(json::to_value(step));
    return rewritten;
}

KeyboardEditionProfile default_keyboard_edition_profile() {
    KeyboardEditionProfile profile;
    for (const auto id : kEditionSlotIds)
        profile.slots.push_back({std::string(id), KeyboardEditionAction{EditionUnassigned{}}});
    return profile;
}

Result<KeyboardEditionProfile> validate_keyboard_profile(KeyboardEditionProfile profile) {
    if (profile.slots.size() != kEditionSlotIds.size()) return fail("Keyboard profile must contain exactly 16 slots");
    KeyboardEditionProfile checked;
    checked.slots.reserve(kEditionSlotIds.size());
    for (const auto id : kEditionSlotIds) {
        const auto slot = std::find_if(profile.slots.begin(), profile.slots.end(),
                                       [id](const config::KeyboardEditionSlot& s) { return s.id == id; });
        if (slot == profile.slots.end()) return fail("Keyboard profile is missing " + std::string(id));
        auto action = is_agent_slot(id) ? checked_agent_action(id, slot->action) : checked_key_action(id, slot->action);
        if (!action) return std::unexpected(std::move(action).error());
        checked.slots.push_back({std::string(id), std::move(*action)});
    }
    return checked;
}

std::optional<config::KeyboardEditionLegacyMigration> read_legacy_handoff(std::string_view text) {
    json::ReadOptions options;
    options.limits.max_bytes = kMaxLegacyHandoffBytes;
    options.limits.max_depth = kMaxLegacyHandoffDepth;
    auto file = json::from_text<config::LegacyHandoffFile>(text, options);
    if (!file) return std::nullopt;
    if (auto* migration = std::get_if<config::KeyboardEditionLegacyMigration>(&file->value))
        return std::move(*migration);
    return config::KeyboardEditionLegacyMigration{std::get<config::KeyboardEditionProfile>(file->value), {}};
}

Result<KeyboardEditionProfile> EditionProfileValidation::validate_keyboard_profile(
    const KeyboardEditionProfile& profile) const {
    return keyboard_edition::validate_keyboard_profile(profile);
}

}  // namespace orvane::keyboard_edition
