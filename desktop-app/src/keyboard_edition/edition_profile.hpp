#pragma once

// The keyboard edition's sixteen slots: four agent keys "m1" to "m4", each selecting one Claude
// Code or Codex session, and twelve action keys "k1" to "k12", each sending a shortcut, remapping
// the key in software, playing a software macro or running a keyflow; any slot may be left
// unassigned. Every profile that is stored, exported or handed to the pages has passed
// `validate_keyboard_profile`, which also puts its slots into that canonical order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "commands/legacy_migration.hpp"
#include "config/stored_forms.hpp"

namespace orvane::keyboard_edition {

using config::KeyboardEditionProfile;

inline constexpr std::array<std::string_view, 16> kEditionSlotIds = {"m1", "m2", "m3", "m4", "k1", "k2",  "k3",  "k4",
                                                                     "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12"};

// Sixteen unassigned slots in canonical order.
KeyboardEditionProfile default_keyboard_edition_profile();

// A macro slot's steps through the software macro's own check (1 to 20 steps, each shortcut
// normalising, delays of at most 5000 ms): the steps as it rewrote them, or its first error
// unchanged; a step that does not read as a macro step fails with the reader's text.
Result<std::vector<nlohmann::json>> check_software_macro_steps(std::vector<nlohmann::json> steps);

// The profile in canonical order, or the first failure: "Keyboard profile must contain exactly 16
// slots", "Keyboard profile is missing <id>", "<id> only accepts a concrete Codex or Claude Code
// session", "<id> only accepts a shortcut, remap, software macro, or Ziviz Eva", or the macro
// check's own text. Texts are copied untrimmed; a macro's steps come back as the check wrote them.
Result<KeyboardEditionProfile> validate_keyboard_profile(KeyboardEditionProfile profile);

inline constexpr std::size_t kMaxLegacyHandoffBytes = 1u << 20;
inline constexpr std::uint32_t kMaxLegacyHandoffDepth = 64;

// The migration a hand-off text holds (the migration form, else a bare profile), read within the
// hand-off's size and depth caps; none when it reads as neither.
std::optional<config::KeyboardEditionLegacyMigration> read_legacy_handoff(std::string_view text);

// The same check for the hand-off export.
class EditionProfileValidation final : public commands::KeyboardProfileValidation {
public:
    Result<KeyboardEditionProfile> validate_keyboard_profile(const KeyboardEditionProfile& profile) const override;
};

}  // namespace orvane::keyboard_edition
