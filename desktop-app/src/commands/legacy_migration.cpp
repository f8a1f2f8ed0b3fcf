#include "commands/legacy_migration.hpp"

#include <system_error>

#include "base/json/record.hpp"
#include "platform/files.hpp"

namespace orvane::commands {

namespace fs = std::filesystem;

namespace {

// Anything under the name, a dangling link included.
bool name_taken(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// Creates the hand-off folder below `home` one level at a time, refusing to go through a link.
Result<void> create_handoff_directory(const fs::path& home, const fs::path& relative_dir) {
    fs::path dir = home;
    for (const auto& part : relative_dir) {
        dir /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(dir, ec);
        if (status.type() == fs::file_type::symlink)
            return fail("Failed to create migration directory: " + dir.string() + " is a symbolic link");
        if (status.type() == fs::file_type::directory) continue;
        if (status.type() != fs::file_type::not_found)
            return fail("Failed to create migration directory: " + dir.string() + " is not a directory");
        if (!fs::create_directory(dir, ec) && ec) return fail("Failed to create migration directory: " + ec.message());
    }
    return {};
}

}  // namespace

Result<bool> write_legacy_migration_handoff(const std::optional<fs::path>& home, std::string_view home_error,
                                            const config::KeyboardEditionLegacyMigration& migration,
                                            const KeyboardProfileValidation& validation) {
    auto handed_over = migration;
    handed_over.profile = ORVANE_TRY(validation.validate_keyboard_profile(migration.profile));
    if (!home) return fail("Failed to find home directory: " + std::string(home_error));
    const fs::path file = *home / kLegacyHandoffFile;
    const fs::path marker = *home / kLegacyHandoffMarker;
    // Both checks come before any write, so a refused export leaves the disk as it was.
    if (name_taken(file) || name_taken(marker)) return false;
    const fs::path relative_dir = fs::path(kLegacyHandoffFile).parent_path();
    if (relative_dir.empty()) return fail("Legacy handoff path has no parent");
    ORVANE_TRY(create_handoff_directory(*home, relative_dir));
    auto text = json::try_to_text(handed_over);
    if (!text) return fail("Failed to serialize migration: " + text.error().message());
    auto created = platform::create_file_exclusively(file, *text, ".dudor-v1.json.");
    if (!created) return fail("Failed to write migration: " + created.error().message());
    return *created;
}

}  // namespace orvane::commands
