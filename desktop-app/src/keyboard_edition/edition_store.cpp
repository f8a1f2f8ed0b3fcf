#include "keyboard_edition/edition_store.hpp"

#include <set>
#include <system_error>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "keyflows/catalog.hpp"
#include "keyflows/library.hpp"
#include "keyflows/validation.hpp"
#include "platform/files.hpp"
#include "settings_store/settings_keys.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyboard_edition {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEditionStoreLog = "app_lib::keyboard_edition";
constexpr std::string_view kMigrationFolder = ".orvane/keyboard-migrations";

struct LegacyPaths {
    std::vector<fs::path> handoffs;  // every name the hand-off has gone by, the export's first
    fs::path marker;
};

std::expected<LegacyPaths, std::string> legacy_paths_under(
    const std::function<std::expected<fs::path, std::string>()>& home_dir) {
    auto home = home_dir();
    if (!home) return std::unexpected("Failed to find home directory: " + home.error());
    LegacyPaths paths;
    const fs::path folder = *home / kMigrationFolder;
    for (const auto name : kLegacyHandoffNames) paths.handoffs.push_back(folder / (std::string(name) + ".json"));
    paths.marker = folder / (std::string(kLegacyHandoffNames.front()) + ".completed");
    return paths;
}

// Any successful look at the name counts, a dangling link included.
bool name_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

void remove_handoffs(const LegacyPaths& paths) {
    for (const auto& handoff : paths.handoffs) {
        std::error_code ec;
        fs::remove(handoff, ec);
    }
}

std::set<std::string, std::less<>> library_ids(std::vector<keyflows::Keyflow> library) {
    std::set<std::string, std::less<>> ids;
    for (auto& keyflow : library) ids.insert(std::move(keyflow.id));
    return ids;
}

class LibraryEditionKeyflows final : public EditionKeyflows {
public:
    explicit LibraryEditionKeyflows(std::shared_ptr<keyflows::KeyflowLibrary> library) : library_(std::move(library)) {}
    std::vector<keyflows::Keyflow> seed_default_keyflows() override { return library_->seed_default_keyflows(); }
    std::vector<keyflows::Keyflow> list_keyflows() override { return library_->list_keyflows(); }
    bool is_builtin_keyflow_id(std::string_view id) override { return keyflows::is_builtin_keyflow_id(id); }
    Result<void> validate_keyflow(const keyflows::Keyflow& keyflow) override {
        auto checked = keyflows::validate_keyflow(keyflow);
        if (!checked) return fail(checked.error());
        return {};
    }
    Result<void> save_keyflows(std::vector<keyflows::Keyflow> list) override {
        auto saved = library_->save_keyflows(std::move(list));
        if (!saved) return fail(saved.error());
        return {};
    }

private:
    std::shared_ptr<keyflows::KeyflowLibrary> library_;
};

}  // namespace

std::shared_ptr<EditionKeyflows> library_edition_keyflows(std::shared_ptr<keyflows::KeyflowLibrary> library) {
    return std::make_shared<LibraryEditionKeyflows>(std::move(library));
}

KeyboardEditionStore::KeyboardEditionStore(EditionStoreParts parts) : parts_(std::move(parts)) {}

Result<KeyboardEditionProfile> KeyboardEditionStore::check_profile(KeyboardEditionProfile profile) const {
    return validate_keyboard_profile(std::move(profile));
}

std::optional<KeyboardEditionProfile> KeyboardEditionStore::stored_profile() const {
    auto stored =
        parts_.settings->read_setting<KeyboardEditionProfile>(settings_store::keys::kStandaloneKeyboardProfile);
    if (!stored) return std::nullopt;
    auto checked = check_profile(std::move(*stored));
    if (!checked) return std::nullopt;
    return std::move(*checked);
}

KeyboardEditionProfile KeyboardEditionStore::get_keyboard_edition_profile() {
    std::lock_guard lock(lock_);
    if (auto stored = stored_profile()) {
        // A hand-off that arrives once a profile is stored is never imported.
        (void)mark_legacy_migration_complete();
        return std::move(*stored);
    }
    if (auto imported = legacy_keyboard_profile_import()) return std::move(*imported);
    return default_keyboard_edition_profile();
}

Result<void> KeyboardEditionStore::mark_legacy_migration_complete() {
    auto paths = legacy_paths_under(parts_.home_dir);
    if (!paths) return fail(paths.error());
    const fs::path folder = paths->marker.parent_path();
    if (folder.empty()) return fail("Legacy completion path has no parent");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create migration directory: " + ec.message());
    auto written = platform::replace_file_atomically(paths->marker, "completed", ".dudor-v1.completed.");
    if (!written) return fail("Failed to mark migration complete: " + written.error().message());
    for (const auto& handoff : paths->handoffs) {
        fs::remove(handoff, ec);
        if (ec) return fail("Failed to remove migration handoff: " + ec.message());
    }
    return {};
}

std::optional<KeyboardEditionProfile> KeyboardEditionStore::legacy_keyboard_profile_import() {
    auto paths = legacy_paths_under(parts_.home_dir);
    if (!paths) return std::nullopt;
    if (name_exists(paths->marker)) {
        remove_handoffs(*paths);
        return std::nullopt;
    }
    std::optional<std::string> text;
    for (const auto& handoff : paths->handoffs) {
        auto read = platform::read_file_written_by_user_alone(handoff, kMaxLegacyHandoffBytes);
        if (read) {
            text = std::move(*read);
            break;
        }
        if (read.error().kind == platform::OwnFileReadError::Kind::not_found) continue;
        // Another user (or a link) could have put it there: it is not taken for the user's.
        ORVANE_LOG_WARN(kEditionStoreLog, "[KeyboardEdition] legacy hand-off left unread: path={} reason={}",
                        handoff.string(), read.error().message);
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    auto migration = read_legacy_handoff(*text);
    if (!migration) return std::nullopt;
    auto checked = check_profile(std::move(migration->profile));
    if (!checked) return std::nullopt;
    // Every keyflow it brings is checked before any is kept: one that does not read or pass drops
    // them all (a half set of keyflows is worse than none) and the profile is imported without
    // them, its slots that named them unassigned below.
    auto keyflows = legacy_keyflows_to_save(migration->keyflows);
    if (!keyflows) {
        ORVANE_LOG_WARN(kEditionStoreLog, "[KeyboardEdition] Failed to import legacy Smart Keys: {}",
                        keyflows.error().message());
    }
    bool keyflows_kept = true;
    if (keyflows && *keyflows) {
        if (auto saved = parts_.keyflows->save_keyflows(std::move(**keyflows)); !saved) {
            ORVANE_LOG_WARN(kEditionStoreLog, "[KeyboardEdition] Failed to import legacy Smart Keys: {}",
                            saved.error().message());
            keyflows_kept = false;
        }
    }
    unassign_dangling_keyflow_slots(*checked);
    // Keyflows that passed but could not be written are not lost: the hand-off stays unmarked, so
    // the next read imports it again, keyflows and all.
    if (keyflows_kept && save_profile(*checked)) (void)mark_legacy_migration_complete();
    return std::move(*checked);
}

Result<std::optional<std::vector<keyflows::Keyflow>>> KeyboardEditionStore::legacy_keyflows_to_save(
    const std::vector<nlohmann::json>& legacy) {
    auto working = parts_.keyflows->list_keyflows();
    bool changed = false;
    for (const auto& value : legacy) {
        auto read = keyflows::read_keyflows_from_value(nlohmann::json::array({value}));
        if (!read) return std::unexpected(std::move(read).error());
        auto& keyflow = read->front();
        if (parts_.keyflows->is_builtin_keyflow_id(keyflow.id)) continue;
        if (std::any_of(working.begin(), working.end(), [&](const keyflows::Keyflow& k) { return k.id == keyflow.id; }))
            continue;
        ORVANE_TRY(parts_.keyflows->validate_keyflow(keyflow));
        working.push_back(std::move(keyflow));
        changed = true;
    }
    if (!changed) return std::optional<std::vector<keyflows::Keyflow>>{};
    return std::optional(std::move(working));
}

void KeyboardEditionStore::unassign_dangling_keyflow_slots(KeyboardEditionProfile& profile) {
    const auto ids = library_ids(parts_.keyflows->seed_default_keyflows());
    for (auto& slot : profile.slots) {
        const auto* keyflow = std::get_if<config::EditionKeyflow>(&slot.action.value);
        if (keyflow && !ids.contains(keyflow->keyflow_id)) slot.action = {config::EditionUnassigned{}};
    }
}

Result<void> KeyboardEditionStore::save_profile(const KeyboardEditionProfile& profile) {
    return parts_.settings->write_setting(settings_store::keys::kStandaloneKeyboardProfile, profile);
}

Result<KeyboardEditionProfile> KeyboardEditionStore::store_checked_profile(
    KeyboardEditionProfile checked, const std::vector<EditionAgentSession>& sessions) {
    const auto ids = library_ids(parts_.keyflows->seed_default_keyflows());
    for (const auto& slot : checked.slots) {
        if (const auto* agent = std::get_if<config::EditionSelectAgent>(&slot.action.value)) {
            const bool listed = std::any_of(sessions.begin(), sessions.end(), [agent](const EditionAgentSession& s) {
                return s.provider == agent->provider && s.session_id == agent->session_id;
            });
            if (!listed) return fail(slot.id + " no longer references an enabled local Agent session");
        } else if (const auto* keyflow = std::get_if<config::EditionKeyflow>(&slot.action.value)) {
            if (!ids.contains(keyflow->keyflow_id))
                return fail(slot.id + " references a Ziviz Eva that is no longer available");
        }
    }
    std::lock_guard lock(lock_);
    ORVANE_TRY(save_profile(checked));
    return checked;
}

}  // namespace orvane::keyboard_edition
