#pragma once

// The desktop's secret store, for credentials that must never sit in a plain file: read, save and
// delete one secret by key. On Linux it is the freedesktop Secret Service (libsecret), with one
// schema, "com.quor.orvane", whose one attribute "target" holds the key. Without a reachable
// service every operation fails with "secret store not available: " and the cause; nothing ever
// falls back to a file. Secrets are never logged and never appear in an error text.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

inline constexpr std::string_view kSecretSchemaName = "com.quor.orvane";
inline constexpr std::string_view kSecretTargetAttribute = "target";
inline constexpr std::string_view kSecretStoreUnavailable = "secret store not available: ";
// After kSecretStoreUnavailable, when there is no session bus to reach the service on (D-Bus's own
// words for it, "Cannot autolaunch D-Bus without X11 $DISPLAY", say nothing to a user).
inline constexpr std::string_view kSecretStoreNoBus = "there is no session bus (D-Bus) to reach it on";
// After kSecretStoreUnavailable, when the service has not answered within the bound.
inline constexpr std::string_view kSecretStoreSilent = "the keyring did not answer within ";
// How long any one call waits for the service: a locked keyring whose prompt nobody answers, or a
// bus that never answers, costs a caller no more.
inline constexpr std::chrono::seconds kSecretStoreBound{5};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret under `key`, or none when nothing is stored there.
    virtual Result<std::optional<std::string>> read_secret(std::string_view key) = 0;
    // Stores `secret` under `key`, replacing what was there.
    virtual Result<void> save_secret(std::string_view key, std::string_view secret) = 0;
    // Removes the secret under `key`; true when there was one.
    virtual Result<bool> delete_secret(std::string_view key) = 0;
};

// The Secret Service of the user's session bus, bounded as below. Calls block (on a D-Bus round
// trip, at most kSecretStoreBound): callers off the main thread, or accept the wait.
std::shared_ptr<SecretStore> make_secret_store();

// `store` with every call made on a thread of the store's own and waited for at most `bound`; past
// it the call fails with kSecretStoreUnavailable and kSecretStoreSilent. While such a call still
// runs, later calls fail at once the same way, so a silent service costs a run of calls one bound;
// once it returns, calls go to the service again. A call given up before it began is never made.
std::shared_ptr<SecretStore> make_bounded_secret_store(std::shared_ptr<SecretStore> store,
                                                       std::chrono::milliseconds bound = kSecretStoreBound);

}  // namespace orvane::platform
