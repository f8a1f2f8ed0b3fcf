#pragma once

// The records of the account: the signed-in user, the stored session, the account as pages see
// it, and the account server's reply and request forms. The access token appears only in
// `StoredCredential` (and the sign-in reply it is built from), never in what pages receive.

#include <cstdint>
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

// Registration with an e-mail one-time code.
struct NativeRegistrationRequest {
    std::string name;
    std::string email;
    std::string password;  // never logged
};
struct NativeRegistrationOtpRequest {
    std::string email;
    std::string otp;  // never logged
};
struct NativeRegistrationResendRequest {
    std::string email;
};
struct NativeRegistrationResponse {
    std::string pending_email;
};
struct BetterAuthRegistrationResponse {
    std::optional<std::string> token;
    OrvaneAccountUser user;
};
struct BetterAuthOtpVerificationResponse {
    bool status = false;
    std::optional<std::string> token;
    OrvaneAccountUser user;
};
struct BetterAuthSuccessResponse {
    bool success = false;
};

// The display name.
struct NativeAccountNameUpdateRequest {
    std::string name;
};
struct AccountProfileResponse {
    OrvaneAccountUser user;
};

// The usage meter, contract version 2.
struct OrvaneQuotaSummary {
    std::string unit_type;   // "recognized_character"
    std::string meter_code;  // "asr_text_chars_v1"
    std::uint64_t limit_units = 0;
    std::uint64_t used_units = 0;
    std::uint64_t remaining_units = 0;
    std::optional<std::string> period_start;
    std::optional<std::string> reset_at;
};
struct OrvaneUsageTelemetry {
    std::uint64_t recognized_characters = 0;
    std::uint64_t duration_ms = 0;
};
struct OrvaneUsageSummary {
    std::uint8_t version = 0;
    OrvaneQuotaSummary quota;
    OrvaneUsageTelemetry usage;
};

// The browser sign-in's one-time code and state, and the server's answer to their exchange.
struct LegacyBrowserExchangeRequest {
    std::string code;  // never logged
    std::string state;
};
struct LegacyExchangeResponse {
    OrvaneAccountUser user;
    std::string access_token;  // never logged
    std::optional<std::string> token_expires_at;
};

// "/api/auth/get-session".
struct BetterAuthSession {
    std::string token;  // never logged
    std::string expires_at;
};
struct BetterAuthSessionResponse {
    BetterAuthSession session;
    OrvaneAccountUser user;
};

// Strict JSON text (object or array form); a repeated key is an error.
Result<StoredCredential> read_stored_credential(std::string_view text);
Result<BetterAuthSignInResponse> read_sign_in_response_text(std::string_view text);
// Compact JSON text, keys in declaration order, absent values as null.
Result<std::string> write_stored_credential(const StoredCredential& credential);
std::string write_sign_in_request(const NativeSignInRequest& request);

// Compact JSON text in member order ("authenticated", "user", "tokenExpiresAt"); no token.
std::string write_projection_text(const OrvaneAccountProjection& projection);
nlohmann::json projection_json(const OrvaneAccountProjection& projection);
nlohmann::json external_urls_json(const OrvaneAccountExternalUrls& urls);
// The command argument "request".
Result<NativeSignInRequest> read_sign_in_request(const nlohmann::json& value);

Result<BetterAuthRegistrationResponse> read_registration_response_text(std::string_view text);
Result<BetterAuthOtpVerificationResponse> read_otp_verification_response_text(std::string_view text);
Result<BetterAuthSuccessResponse> read_success_response_text(std::string_view text);
Result<AccountProfileResponse> read_account_profile_response_text(std::string_view text);
Result<OrvaneUsageSummary> read_usage_summary_text(std::string_view text);
Result<LegacyExchangeResponse> read_exchange_response_text(std::string_view text);
Result<BetterAuthSessionResponse> read_session_response_text(std::string_view text);

// Request bodies, members in the server's order.
std::string write_registration_request(const NativeRegistrationRequest& request);  // + "rememberMe": true
std::string write_otp_verification_request(const NativeRegistrationOtpRequest& request);
std::string write_resend_request(const NativeRegistrationResendRequest& request);  // + "type"
std::string write_name_update_request(const NativeAccountNameUpdateRequest& request);
std::string write_exchange_request(const LegacyBrowserExchangeRequest& request);

nlohmann::json registration_response_json(const NativeRegistrationResponse& response);
nlohmann::json usage_summary_json(const OrvaneUsageSummary& summary);

// Command arguments (object or array form).
Result<NativeRegistrationRequest> read_registration_request(const nlohmann::json& value);
Result<NativeRegistrationOtpRequest> read_otp_request(const nlohmann::json& value);
Result<NativeRegistrationResendRequest> read_resend_request(const nlohmann::json& value);
Result<NativeAccountNameUpdateRequest> read_name_update_request(const nlohmann::json& value);
Result<LegacyBrowserExchangeRequest> read_exchange_request(const nlohmann::json& value);
// A legacy session held by the pages: the stored credential's three members.
Result<StoredCredential> read_legacy_session_request(const nlohmann::json& value);

}  // namespace orvane::orvane_account
