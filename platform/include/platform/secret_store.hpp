#pragma once

// The desktop's secret store, for credentials that must never sit in a plain file: read, save and
// delete one secret by key. On Linux it is the freedesktop Secret Service (libsecret), with one
// schema, "com.quor.orvane", whose one attribute "target" holds the key. Without a reachable
// service every operation fails with "secret store not available: " and the cause; nothing ever
// falls back to a file. Secrets are never logged and never appear in an error text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

inline constexpr std::string_view kSecretSchemaName = "com.quor.orvane";
inline constexpr std::string_view kSecretTargetAttribute = "target";
inline constexpr std::string_view kSecretStoreUnavailable = "secret store not available: ";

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

// The Secret Service of the user's session bus. Calls block (on a D-Bus round trip): callers off
// the main thread, or accept the wait.
std::shared_ptr<SecretStore> make_secret_store();

}  // namespace orvane::platform
