// The pages' legacy session carried into the account once, with a real settings file in a
// temporary folder and the in-memory secret store.
#include "orvane_account/legacy_session_migration.hpp"

#include <gtest/gtest.h>

#include "result_text.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::orvane_account {
namespace {

using orvane::testing::error_of;

class LegacyMigrationTest : public ::testing::Test {
protected:
    StoredCredential legacy(std::optional<std::string> expiry = std::nullopt) const {
        return {{"legacy-user", "Legacy", std::nullopt, std::nullopt}, "legacy-token", std::move(expiry)};
    }
    std::optional<bool> marker() const { return settings.read_setting<bool>(kLegacyMigrationMarkerKey); }

    platform::fakes::TempDir dir;
    settings_store::SettingsStore settings{std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())};
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    OrvaneAccountState state{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(LegacyMigrationTest, ImportedOnceThenTheMarkerStopsIt) {
    auto first = migrate_legacy_session(state, settings, legacy());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->migrated);
    EXPECT_TRUE(first->ran);
    EXPECT_EQ(first->projection.user->id, "legacy-user");
    EXPECT_EQ(state.access_token(), "legacy-token");
    EXPECT_EQ(marker(), true);
    // Restarted and signed out: the marker still stops a second import.
    ASSERT_TRUE(state.sign_out());
    auto second = migrate_legacy_session(state, settings, legacy());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->migrated);
    EXPECT_FALSE(second->ran);  // nothing written, nothing announced
    EXPECT_FALSE(state.projection().authenticated);
}

TEST_F(LegacyMigrationTest, AnExistingSessionWinsAndInvalidOnesAreDropped) {
    ASSERT_TRUE(state.store_session({{"current", std::nullopt, std::nullopt, std::nullopt}, "current-token", {}}));
    auto kept = migrate_legacy_session(state, settings, legacy());
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->migrated);
    EXPECT_TRUE(kept->ran);
    EXPECT_EQ(state.access_token(), "current-token");
    EXPECT_EQ(marker(), true);

    // Signed out, in a fresh installation: an expired legacy session is dropped, not an error.
    platform::fakes::TempDir other;
    settings_store::SettingsStore fresh{std::make_shared<platform::fakes::FakeAppDirectories>(other.path())};
    OrvaneAccountState empty{make_secret_store_credential_store(secrets), std::nullopt};
    auto dropped = migrate_legacy_session(empty, fresh, legacy("2001-01-01T00:00:00Z"));
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->migrated);
    EXPECT_EQ(fresh.read_setting<bool>(kLegacyMigrationMarkerKey), true);
}

TEST_F(LegacyMigrationTest, StoreFailureRetriesLaterAndMarkerFailureKeepsTheImport) {
    secrets->set_available(false);
    EXPECT_EQ(error_of(migrate_legacy_session(state, settings, legacy())), "SECURE_STORE_UNAVAILABLE");
    EXPECT_EQ(marker(), std::nullopt);
    secrets->set_available(true);

    // The settings folder cannot be created: the import stays, the call fails, the caller is told
    // the session changed anyway.
    platform::fakes::TempDir blocked;
    std::ofstream(blocked.path() / "config") << "not a folder";
    settings_store::SettingsStore unwritable{std::make_shared<platform::fakes::FakeAppDirectories>(blocked.path())};
    bool imported_then_failed = false;
    EXPECT_EQ(error_of(migrate_legacy_session(state, unwritable, legacy(), &imported_then_failed)), "AUTH_UNAVAILABLE");
    EXPECT_TRUE(imported_then_failed);
    EXPECT_EQ(state.access_token(), "legacy-token");
}

}  // namespace
}  // namespace orvane::orvane_account
