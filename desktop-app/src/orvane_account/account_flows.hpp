#pragma once

// The account's other ways in and its signed-in calls: registration with an e-mail one-time code,
// the browser sign-in's code exchange, the display name and the usage meter, with the input checks
// and reply classifiers they share. Every call blocks on the HTTP client: run them on the blocking
// pool. None of them emits the change event; the commands do. Passwords, codes and tokens are
// never logged.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane_account/account_client.hpp"

namespace orvane::orvane_account {

namespace codes {
inline constexpr std::string_view kLoginRequired = "LOGIN_REQUIRED";
inline constexpr std::string_view kInvalidRegistrationInput = "INVALID_REGISTRATION_INPUT";
inline constexpr std::string_view kTooManyOtpAttempts = "TOO_MANY_OTP_ATTEMPTS";
inline constexpr std::string_view kInvalidOrExpiredOtp = "INVALID_OR_EXPIRED_OTP";
inline constexpr std::string_view kPasswordTooShort = "PASSWORD_TOO_SHORT";
inline constexpr std::string_view kPasswordTooLong = "PASSWORD_TOO_LONG";
inline constexpr std::string_view kInvalidDisplayName = "INVALID_DISPLAY_NAME";
inline constexpr std::string_view kInvalidOrExpiredCode = "INVALID_OR_EXPIRED_CODE";
inline constexpr std::string_view kUsageClientUnavailable = "USAGE_CLIENT_UNAVAILABLE";
inline constexpr std::string_view kUsageTransportUnavailable = "USAGE_TRANSPORT_UNAVAILABLE";
inline constexpr std::string_view kUsageRateLimited = "USAGE_RATE_LIMITED";
inline constexpr std::string_view kUsageTemporarilyUnavailable = "USAGE_TEMPORARILY_UNAVAILABLE";
inline constexpr std::string_view kUsageRequestFailed = "USAGE_REQUEST_FAILED";
inline constexpr std::string_view kUsageContractInvalid = "USAGE_CONTRACT_INVALID";
}  // namespace codes

// Input checks. White space is Unicode's White_Space; a character is a scalar value.
// Trimmed, lower-cased (Unicode's full lower-casing of the whole text, so "İ" becomes "i̇" and a
// word-final "Σ" becomes "ς"), holding "@" and no white space;
// "INVALID_REGISTRATION_INPUT".
AccountResult<std::string> normalize_account_email(std::string_view email);
// The sign-in's form of an address: trimmed and lower-cased as above, but white space inside is
// kept and nothing is refused (the sign-in checks for "@" itself).
std::string normalize_sign_in_email(std::string_view email);
// Trimmed, 2 to 50 characters, no control character; "INVALID_REGISTRATION_INPUT".
AccountResult<std::string> validate_registration_name(std::string_view name);
// The same rule; "INVALID_DISPLAY_NAME".
AccountResult<std::string> validate_display_name(std::string_view name);
// 8 to 128 UTF-16 code units, untrimmed.
AccountResult<void> check_password_length(std::string_view password);

// Failed replies of the sign-up, and of the one-time code's send and verification.
std::string classify_registration_error_code(std::uint16_t status, const nlohmann::json& reply);
std::string classify_auth_error_code(std::uint16_t status, const nlohmann::json& reply);

// Successful replies; "AUTH_UNAVAILABLE" when the record or its check fails.
AccountResult<BetterAuthRegistrationResponse> read_registration_response(std::string_view body);
AccountResult<BetterAuthOtpVerificationResponse> read_otp_verification_response(std::string_view body);
AccountResult<AccountProfileResponse> read_account_profile_response(std::string_view body);
// Version 2, used not above the limit, remaining exactly the difference; "USAGE_CONTRACT_INVALID".
AccountResult<OrvaneUsageSummary> read_usage_summary(std::string_view body);
// The exchange's answer to a status: the body decides only below 500.
std::string classify_exchange_error(std::uint16_t status, const nlohmann::json& reply);

// "/api/auth/sign-up/email": nothing is stored; the normalized address comes back.
AccountResult<NativeRegistrationResponse> register_account(const NativeRegistrationRequest& request,
                                                           const AccountCallOptions& options = {});
// "/api/auth/email-otp/verify-email": the session of the reply is stored.
AccountResult<OrvaneAccountProjection> verify_registration_otp(OrvaneAccountState& state,
                                                               const NativeRegistrationOtpRequest& request,
                                                               const AccountCallOptions& options = {});
// "/api/auth/email-otp/send-verification-otp".
AccountResult<BetterAuthSuccessResponse> resend_registration_otp(const NativeRegistrationResendRequest& request,
                                                                 const AccountCallOptions& options = {});
// "/api/desktop/auth/exchange": the code and state of a browser sign-in become the session.
AccountResult<OrvaneAccountProjection> exchange_sign_in_code(OrvaneAccountState& state,
                                                             const LegacyBrowserExchangeRequest& request,
                                                             const AccountCallOptions& options = {});
// PATCH "/api/account/profile" with the session's token; the returned user replaces the cached one.
AccountResult<OrvaneAccountProjection> update_account_name(OrvaneAccountState& state,
                                                           const NativeAccountNameUpdateRequest& request,
                                                           const AccountCallOptions& options = {});
// GET "/api/billing/usage" with the session's token, 5 s a call.
AccountResult<OrvaneUsageSummary> fetch_account_usage(const OrvaneAccountState& state,
                                                      const AccountCallOptions& options = {
                                                          .deadline = std::chrono::seconds(5)});

}  // namespace orvane::orvane_account
