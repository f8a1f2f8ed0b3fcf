#pragma once

// The records of the account: the signed-in user, the stored session, the account as pages see
// it, and the account server's reply and request forms. The access token appears only in
// `StoredCredential` (and the sign-in reply it is built from), never in what pages receive.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace orvane::orvane_account {

struct OrvaneAccountUser {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> image;
    friend bool operator==(const OrvaneAccountUser&, const OrvaneAccountUser&) = default;
};

struct StoredCredential {
    OrvaneAccountUser user;
    std::string access_token;                     // never logged
    std::optional<std::string> token_expires_at;  // RFC 3339
    friend bool operator==(const StoredCredential&, const StoredCredential&) = default;
};

struct OrvaneAccountProjection {
    bool authenticated = false;
    std::optional<OrvaneAccountUser> user;
    std::optional<std::string> token_expires_at;
    friend bool operator==(const OrvaneAccountProjection&, const OrvaneAccountProjection&) = default;
};

struct OrvaneAccountExternalUrls {
    std::string login;
    std::string registration;
};

struct NativeSignInRequest {
    std::string email;
    std::string password;
};

struct BetterAuthSignInResponse {
    std::string token;
    OrvaneAccountUser user;
};

// Strict JSON text (object or array form); a repeated key is an error.
Result<StoredCredential> read_stored_credential(std::string_view text);
Result<BetterAuthSignInResponse> read_sign_in_response_text(std::string_view text);
// Compact JSON text, keys in declaration order, absent values as null.
Result<std::string> write_stored_credential(const StoredCredential& credential);
std::string write_sign_in_request(const NativeSignInRequest& request);

nlohmann::json projection_json(const OrvaneAccountProjection& projection);
nlohmann::json external_urls_json(const OrvaneAccountExternalUrls& urls);
// The command argument "request".
Result<NativeSignInRequest> read_sign_in_request(const nlohmann::json& value);

}  // namespace orvane::orvane_account
