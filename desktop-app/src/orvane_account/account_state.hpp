#pragma once

// The one account session of the program: restored from the secret store at start, replaced by
// every sign-in, dropped by sign-out. The held credential sits behind a short blocking lock that
// is never held across store I/O, so the window thread can always ask for the state; a second
// lock serialises the store writes so that overlapping sign-ins leave the store and memory
// holding the same session.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "orvane_account/account_records.hpp"
#include "platform/secret_store.hpp"

namespace orvane::orvane_account {

// Where the session lives: one entry of the desktop's secret store.
class SecureCredentialStore {
public:
    virtual ~SecureCredentialStore() = default;
    virtual Result<std::optional<std::string>> read_credential() = 0;
    virtual Result<void> save_credential(std::string_view bytes) = 0;
    // A missing entry counts as deleted.
    virtual Result<void> delete_credential() = 0;
};

// "<application id>/orvane-account-session", the key of the session in the secret store.
std::string account_credential_target_name();
// The same name as a credential API of 16-bit text takes it: its UTF-16 code units and one zero
// unit, the terminator counted in the size. Kept beside the text form so the two cannot drift.
std::u16string account_credential_target_name_utf16();

// The session on the shared `SecretStore`, under `account_credential_target_name()`. Entries that
// are not UTF-8 read as "Orvane credential contains invalid UTF-8"; other failures carry the
// store's own text.
std::shared_ptr<SecureCredentialStore> make_secret_store_credential_store(
    std::shared_ptr<platform::SecretStore> secrets);

// Overwrites the whole buffer of `text` with zeros and empties it.
void wipe(std::string& text);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The instant of an RFC 3339 date-time (any offset), or none.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

class OrvaneAccountState {
public:
    OrvaneAccountState(std::shared_ptr<SecureCredentialStore> store, std::optional<StoredCredential> initial,
                       Clock clock = std::chrono::system_clock::now);

    // Reads the stored session (a blocking store call). A read failure starts signed out with a
    // warning and leaves the entry; an entry that does not parse or is not valid is deleted.
    static std::shared_ptr<OrvaneAccountState> hydrate_from_secure_store(std::shared_ptr<SecureCredentialStore> store,
                                                                         Clock clock = std::chrono::system_clock::now);

    // Non-blank user id and token, and an expiry that is absent or strictly in the future.
    bool credential_is_valid(const StoredCredential& credential) const;
    OrvaneAccountProjection projection() const;

    // Validates, saves to the store, then holds the new session. Errors: "Orvane account
    // credential is invalid", "encode Orvane credential: ...", or the store's text.
    Result<OrvaneAccountProjection> store_session(StoredCredential credential);

    std::optional<std::string> access_token() const;
    std::optional<std::pair<std::string, std::string>> session_token_and_user_id() const;
    // Replaces the cached user of the session that `access_token` belongs to; none when that
    // session is no longer held.
    std::optional<OrvaneAccountProjection> update_profile_cache(std::string_view access_token, OrvaneAccountUser user);

    // Deletes the stored entry, then drops the held session. A store failure changes nothing.
    Result<OrvaneAccountProjection> sign_out();

private:
    OrvaneAccountProjection projection_locked() const;

    std::shared_ptr<SecureCredentialStore> store_;
    Clock clock_;
    std::mutex store_mutex_;    // serialises store writes with their in-memory swap
    mutable std::mutex mutex_;  // guards `credential_`; never held across store I/O
    std::optional<StoredCredential> credential_;
};

}  // namespace orvane::orvane_account
