/*
 * Holds the account session in memory and mirrors it to the secret store. Each change takes
 * `store_mutex_` for its whole store step and `mutex_` only for the moment it touches the
 * credential, in that order, so readers do not wait on the store. Sign-in and sign-out change the
 * store first and memory second, while a profile update goes the other way round. Validity is
 * judged again at every read, so a session that expires while held reads as signed out with no
 * timer involved.
 */
#include "orvane_account/account_state.hpp"

#include <openssl/crypto.h>

#include <charconv>

#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "app_core/app_identity.hpp"
#include "platform/secret_store.hpp"

namespace orvane::orvane_account {
namespace {

constexpr std::string_view kInvalidCredential = "Orvane account credential is invalid";
// What a start without the secret store goes without.
constexpr std::string_view kSecretStoreLeftOut =
    "; without it a sign-in is neither restored nor kept, and the cloud voice keys are not read";

class SecretStoreCredentialStore final : public SecureCredentialStore {
public:
    explicit SecretStoreCredentialStore(std::shared_ptr<platform::SecretStore> secrets)
        : secrets_(std::move(secrets)), key_(account_credential_target_name()) {}

    // Three outcomes stay apart: an error, a success without an entry, and the entry's bytes.
    // Hydration deletes an entry only in the last case.
    Result<std::optional<std::string>> read_credential() override {
        auto read = secrets_->read_secret(key_);
        if (!read) return std::unexpected(read.error());
        if (*read && !utf8::is_valid(**read)) {
            // The bytes may still hold a token although they are not readable text, so they are
            // cleared before the error replaces them.
            wipe(**read);
            return fail("Orvane credential contains invalid UTF-8");
        }
        return read;
    }
    Result<void> save_credential(std::string_view bytes) override { return secrets_->save_secret(key_, bytes); }
    Result<void> delete_credential() override {
        auto deleted = secrets_->delete_secret(key_);
        if (!deleted) return std::unexpected(deleted.error());
        return {};
    }

private:
    std::shared_ptr<platform::SecretStore> secrets_;
    std::string key_;
};

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
    // A text that ends too early gives none, which lets the date parser ask for fixed positions
    // without checking the length first.
    if (pos + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// 2000 is a leap year because 400 divides it; 1900 is not, since 100 divides it and 400 does not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string account_credential_target_name() { return std::string(app::kAppIdentifier) + "/orvane-account-session"; }

std::u16string account_credential_target_name_utf16() {
    // The name is ASCII: one code unit a byte.
    const std::string name = account_credential_target_name();
    std::u16string units(name.begin(), name.end());
    units.push_back(u'\0');
    return units;
}

std::shared_ptr<SecureCredentialStore> make_secret_store_credential_store(
    std::shared_ptr<platform::SecretStore> secrets) {
    return std::make_shared<SecretStoreCredentialStore>(std::move(secrets));
}

void wipe(std::string& text) {
    // Growing to the capacity brings leftover bytes past the current end within reach and does not
    // reallocate. OPENSSL_cleanse is used because a plain memset before the clear could be
    // optimised away.
    text.resize(text.capacity());
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view t) {
    // date-time = full-date "T" full-time; full-time = hh:mm:ss[.frac](Z|+hh:mm|-hh:mm)
    auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // Indexing is in range here: the seconds were read from positions 17 and 18, so the text has
    // at least 19 characters.
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    const int month_days = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
    // Second 60 is accepted for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 is the same instant as the following midnight.
    if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t pos = 19;
    std::chrono::nanoseconds fraction{0};
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t nanos = 0;
        int scale = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // Digits after the ninth are read past but dropped, as nanoseconds hold no more.
            if (scale < 9) {
                nanos = nanos * 10 + (t[pos] - '0');
                ++scale;
            }
            ++pos;
        }
        // A dot needs at least one digit after it. The loop below then pads to nine places: ".5"
        // gives 5 with scale 1, and eight more factors of ten make 500000000 ns.
        if (pos == start) return std::nullopt;
        while (scale++ < 9) nanos *= 10;
        fraction = std::chrono::nanoseconds(nanos);
    }
    // The zone is required; a time without one names no instant.
    if (pos >= t.size()) return std::nullopt;
    int offset_minutes = 0;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        auto oh = digits(t, pos + 1, 2), om = digits(t, pos + 4, 2);
        if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = (*oh * 60 + *om) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Trailing text refuses the whole value.
    if (pos != t.size()) return std::nullopt;
    const std::int64_t days =
        orvane::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is subtracted to reach UTC: 2024-01-01T00:30:00+01:00 becomes
    // 2023-12-31T23:30:00Z.
    const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(secs) + fraction));
}

// `initial` is taken unchecked; the readers test it on each call, so an invalid one merely reads
// as signed out.
OrvaneAccountState::OrvaneAccountState(std::shared_ptr<SecureCredentialStore> store,
                                       std::optional<StoredCredential> initial, Clock clock)
    : store_(std::move(store)), clock_(std::move(clock)), credential_(std::move(initial)) {}

std::shared_ptr<OrvaneAccountState> OrvaneAccountState::hydrate_from_secure_store(
    std::shared_ptr<SecureCredentialStore> store, Clock clock) {
    auto state = std::make_shared<OrvaneAccountState>(store, std::nullopt, std::move(clock));
    auto read = store->read_credential();
    if (!read) {
        // The one line a start without the secret store gets: what it leaves out with it.
        const std::string& why = read.error().message();
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Secure credential hydration failed: {}{}", why,
                        why.starts_with(platform::kSecretStoreUnavailable) ? kSecretStoreLeftOut : "");
        return state;
    }
    // No entry is the ordinary signed-out start, so nothing is logged or deleted.
    if (!*read) return state;
    auto parsed = read_stored_credential(**read);
    wipe(**read);
    if (parsed && state->credential_is_valid(*parsed)) {
        std::lock_guard lock(state->mutex_);
        state->credential_ = std::move(*parsed);
        return state;
    }
    // Reached when the entry did not parse or is no longer valid. A failed delete is only logged,
    // and the start goes on signed out.
    if (auto deleted = store->delete_credential(); !deleted)
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Secure credential hydration failed: {}",
                        deleted.error().message());
    return state;
}

bool OrvaneAccountState::credential_is_valid(const StoredCredential& credential) const {
    if (utf8::is_blank(credential.user.id) || utf8::is_blank(credential.access_token)) return false;
    // A credential without an expiry does not run out on this side.
    if (!credential.token_expires_at) return true;
    auto expiry = parse_rfc3339(*credential.token_expires_at);
    // An expiry that cannot be parsed counts as invalid, and one equal to the current time has
    // already passed.
    return expiry && *expiry > clock_();
}

// The caller must hold `mutex_`. It is not recursive, so code that already has it must use this
// and not projection().
OrvaneAccountProjection OrvaneAccountState::projection_locked() const {
    if (!credential_ || !credential_is_valid(*credential_)) return {};
    return OrvaneAccountProjection{true, credential_->user, credential_->token_expires_at};
}

OrvaneAccountProjection OrvaneAccountState::projection() const {
    std::lock_guard lock(mutex_);
    return projection_locked();
}

Result<OrvaneAccountProjection> OrvaneAccountState::store_session(StoredCredential credential) {
    if (!credential_is_valid(credential)) return fail(std::string(kInvalidCredential));
    auto encoded = write_stored_credential(credential);
    if (!encoded) return fail("encode Orvane credential: " + encoded.error().message());
    // Taken before the save and kept until memory is replaced; otherwise two sign-ins could save
    // in one order and swap in the other.
    std::lock_guard serial(store_mutex_);
    auto saved = store_->save_credential(*encoded);
    // Wiped before the result is looked at, so the encoded token is cleared on failure too.
    wipe(*encoded);
    if (!saved) return std::unexpected(saved.error());
    std::lock_guard lock(mutex_);
    credential_ = std::move(credential);
    // Validity is tested again here, so a session that expired during a slow save returns the
    // signed-out projection.
    return projection_locked();
}

std::optional<std::string> OrvaneAccountState::access_token() const {
    std::lock_guard lock(mutex_);
    if (!credential_ || !credential_is_valid(*credential_)) return std::nullopt;
    return credential_->access_token;
}

// Both values are copied under one lock, so the token and the id belong to the same session even
// while a sign-in replaces it.
std::optional<std::pair<std::string, std::string>> OrvaneAccountState::session_token_and_user_id() const {
    std::lock_guard lock(mutex_);
    if (!credential_ || !credential_is_valid(*credential_)) return std::nullopt;
    return std::pair{credential_->access_token, credential_->user.id};
}

std::optional<OrvaneAccountProjection> OrvaneAccountState::update_profile_cache(std::string_view access_token,
                                                                                OrvaneAccountUser user) {
    // Held to the end, so no sign-in or sign-out can come between the change in memory and the
    // save, which would write an old session back.
    std::lock_guard serial(store_mutex_);
    StoredCredential updated;
    OrvaneAccountProjection projection;
    {
        std::lock_guard lock(mutex_);
        // The token ties the profile to its session: a reply that arrives after another sign-in
        // finds a different token and is dropped.
        if (!credential_ || !credential_is_valid(*credential_) || credential_->access_token != access_token)
            return std::nullopt;
        credential_->user = std::move(user);
        // A copy lets `mutex_` go before the encoding and the store call.
        updated = *credential_;
        projection = projection_locked();
    }
    auto encoded = write_stored_credential(updated);
    wipe(updated.access_token);
    if (!encoded) {
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Updated profile cache could not be encoded: {}",
                        encoded.error().message());
        return projection;
    }
    // A failed save is only logged: memory shows the new user, and the store keeps what it had
    // until a later save succeeds.
    if (auto saved = store_->save_credential(*encoded); !saved)
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Updated profile cache could not be persisted: {}",
                        saved.error().message());
    wipe(*encoded);
    return projection;
}

Result<OrvaneAccountProjection> OrvaneAccountState::sign_out() {
    std::lock_guard serial(store_mutex_);
    // The entry goes first: if memory were cleared and the delete then failed, the next start
    // would restore the session the user had left.
    if (auto deleted = store_->delete_credential(); !deleted) return std::unexpected(deleted.error());
    std::lock_guard lock(mutex_);
    credential_.reset();
    return OrvaneAccountProjection{};
}

}  // namespace orvane::orvane_account
