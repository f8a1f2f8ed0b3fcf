#pragma once

// The keyboard edition's sixteen slots: four agent keys "m1" to "m4", each selecting one Claude
// Code or Codex session, and twelve action keys "k1" to "k12", each sending a shortcut, remapping
// the key in software, playing a software macro or running a keyflow; any slot may be left
// unassigned. Every profile that is stored, exported or handed to the pages has passed
// `validate_keyboard_profile`, which also puts its slots into that canonical order.

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "commands/legacy_migration.hpp"
#include "config/stored_forms.hpp"

namespace orvane::keyboard_edition {

using config::KeyboardEditionProfile;

inline constexpr std::array<std::string_view, 16> kEditionSlotIds = {
    "m1", "m2", "m3", "m4", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12"};

// Sixteen unassigned slots in canonical order.
KeyboardEditionProfile default_keyboard_edition_profile();

// The software macro's own check of its steps (at most 20, each shortcut normalising, delays
// within their bound): the steps as it rewrote them, or its first error unchanged.
using SoftwareMacroStepsCheck = std::function<Result<std::vector<nlohmann::json>>(std::vector<nlohmann::json>)>;

// The profile in canonical order, or the first failure: "Keyboard profile must contain exactly 16
// slots", "Keyboard profile is missing <id>", "<id> only accepts a concrete Codex or Claude Code
// session", "<id> only accepts a shortcut, remap, software macro, or Ziviz Eva", or the macro
// check's own text. Texts are copied untrimmed; a macro's steps come back as the check wrote them.
Result<KeyboardEditionProfile> validate_keyboard_profile(KeyboardEditionProfile profile,
                                                         const SoftwareMacroStepsCheck& macro_steps);

// The same check for the hand-off export.
class EditionProfileValidation final : public commands::KeyboardProfileValidation {
public:
    explicit EditionProfileValidation(SoftwareMacroStepsCheck macro_steps) : macro_steps_(std::move(macro_steps)) {}
    Result<KeyboardEditionProfile> validate_keyboard_profile(const KeyboardEditionProfile& profile) const override;

private:
    SoftwareMacroStepsCheck macro_steps_;
};

}  // namespace orvane::keyboard_edition
