#pragma once

// The keyboard edition's hand-off export: the migration record (the 16-slot profile and the
// keyflows) written once as ".orvane/keyboard-migrations/dudor-v1.json" under the home folder,
// for the keyboard edition to import. An export never overwrites: when the hand-off file or its
// completion marker already exists it answers false and writes nothing, and the file itself is
// created exclusively, so a file or link that appears meanwhile is never replaced or followed.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "config/stored_forms.hpp"

namespace orvane::commands {

// The keyboard edition's check of a profile before it is handed on.
class KeyboardProfileValidation {
public:
    virtual ~KeyboardProfileValidation() = default;
    virtual Result<void> validate_keyboard_profile(const config::KeyboardEditionProfile& profile) const = 0;
};

// What is checked until the keyboard edition brings its own slot checks: the slot count
// ("Keyboard profile must contain exactly 16 slots").
class SlotCountValidation final : public KeyboardProfileValidation {
public:
    Result<void> validate_keyboard_profile(const config::KeyboardEditionProfile& profile) const override;
};

inline constexpr const char* kLegacyHandoffFile = ".orvane/keyboard-migrations/dudor-v1.json";
inline constexpr const char* kLegacyHandoffMarker = ".orvane/keyboard-migrations/dudor-v1.completed";

// `home` is the user's home folder, or none when it cannot be found (`home_error` says why).
// True when the hand-off file was written; false when it or its marker already existed.
Result<bool> write_legacy_migration_handoff(const std::optional<std::filesystem::path>& home,
                                            std::string_view home_error,
                                            const config::KeyboardEditionLegacyMigration& migration,
                                            const KeyboardProfileValidation& validation);

}  // namespace orvane::commands
