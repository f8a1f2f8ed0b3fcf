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

// The keyboard edition's check of a profile before it is handed on: the profile as the edition
// keeps it (its slots in canonical order), or the first failure's text.
class KeyboardProfileValidation {
public:
    virtual ~KeyboardProfileValidation() = default;
    virtual Result<config::KeyboardEditionProfile> validate_keyboard_profile(
        const config::KeyboardEditionProfile& profile) const = 0;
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
