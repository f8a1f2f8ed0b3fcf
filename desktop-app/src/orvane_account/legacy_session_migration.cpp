/*
 * Imports the pages' old session when the account has none, then records that the step is done.
 * The marker is written last, so a failed import leaves it unset.
 */
#include "orvane_account/legacy_session_migration.hpp"

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::orvane_account {

AccountResult<LegacySessionMigrationResult> migrate_legacy_session(OrvaneAccountState& state,
                                                                   settings_store::SettingsStore& settings,
                                                                   std::optional<StoredCredential> legacy,
                                                                   bool* imported_then_failed) {
    if (imported_then_failed) *imported_then_failed = false;
    if (settings.read_setting<bool>(kLegacyMigrationMarkerKey) == true)
        return LegacySessionMigrationResult{false, state.projection(), false};
    bool migrated = false;
    // A legacy session that is absent or not valid is no error: the import is skipped and the
    // marker is still written, so it is not tried again.
    if (!state.projection().authenticated && legacy && state.credential_is_valid(*legacy)) {
        auto stored = state.store_session(std::move(*legacy));
        if (!stored) return std::unexpected(std::string(codes::kSecureStoreUnavailable));
        migrated = true;
    }
    if (legacy) wipe(legacy->access_token);
    // If this fails after an import, a later call finds the account authenticated, skips the
    // import and only tries the marker again.
    if (auto marked = settings.write_setting(kLegacyMigrationMarkerKey, true); !marked) {
        if (imported_then_failed) *imported_then_failed = migrated;
        return std::unexpected(std::string(codes::kAuthUnavailable));
    }
    return LegacySessionMigrationResult{migrated, state.projection(), true};
}

nlohmann::json migration_result_json(const LegacySessionMigrationResult& result) {
    // The projection is spliced in as JSON already dumped, so it must not be quoted or escaped
    // again.
    return orvane::json::parse_tree("{\"migrated\":" + std::string(result.migrated ? "true" : "false") +
                                    ",\"projection\":" + orvane::json::dump_tree(projection_json(result.projection)) +
                                    "}");
}

}  // namespace orvane::orvane_account
