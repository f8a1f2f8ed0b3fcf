#pragma once

// Carries a session the pages held themselves into the account, once per installation. The marker
// "orvane_account_migration_v1_complete" (JSON true in the settings file) records that it ran; an
// existing valid session always wins over the pages' one. Blocking (settings file and secret
// store): run it on the blocking pool.

#include <optional>
#include <string_view>

#include "orvane_account/account_client.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::orvane_account {

inline constexpr std::string_view kLegacyMigrationMarkerKey = "orvane_account_migration_v1_complete";

struct LegacySessionMigrationResult {
    bool migrated = false;
    OrvaneAccountProjection projection;
    // False when the marker was already set: nothing was written and the pages are not told.
    bool ran = false;
};

// "SECURE_STORE_UNAVAILABLE" when the import cannot be stored (the marker stays unset, so a later
// call tries again); "AUTH_UNAVAILABLE" when the marker cannot be written, with
// `imported_then_failed` set when a session was imported before that: it stays held, and the
// pages must still be told the account changed.
AccountResult<LegacySessionMigrationResult> migrate_legacy_session(OrvaneAccountState& state,
                                                                   settings_store::SettingsStore& settings,
                                                                   std::optional<StoredCredential> legacy,
                                                                   bool* imported_then_failed = nullptr);

nlohmann::json migration_result_json(const LegacySessionMigrationResult& result);

}  // namespace orvane::orvane_account
