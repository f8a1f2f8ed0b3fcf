/*
 * Runs the account server's calls for registration, browser sign-in, the display name and the
 * usage meter, and turns their failures into code strings. A flow checks its input or session
 * first, resolves the base URL, sends one blocking request, maps a missing or failed reply to a
 * code and parses a good one. The three registration calls share post_anonymous; the exchange and
 * the two token-bearing calls send for themselves. Verification and exchange end in store_session
 * and the name update in update_profile_cache, so these take a mutable OrvaneAccountState, while
 * the usage call takes a const one.
 */
#include "orvane_account/account_flows.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace orvane::orvane_account {
namespace {

// Copies the code into an owned string, so the error does not depend on the view; the result
// converts to an AccountResult of whatever type the flow returns.
std::unexpected<std::string> flow_failure(std::string_view code) { return std::unexpected(std::string(code)); }

// Both ends count: 200 and 299 pass, while a redirect such as 302 is a failure and goes to the
// classifiers.
bool success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

bool six_ascii_digits(std::string_view code) {
    // The size is in bytes, so two full-width digits (three UTF-8 bytes each) get past this line
    // and are refused by the range test below.
    if (code.size() != 6) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

// The anonymous calls of registration: the body is read whatever the status, and a failed status
// goes to `classify`.
template <class Classify>
AccountResult<net::HttpResponse> post_anonymous(const std::string& path, std::string body,
                                                const AccountCallOptions& options, Classify classify) {
    // A base URL that cannot be resolved keeps its own error; only failures after this point are
    // turned into auth codes.
    auto base = resolve_orvane_auth_base_url();
    if (!base) {
        wipe(body);
        return std::unexpected(base.error());
    }
    auto reply = send_account_request(AccountRequest{"POST", *base + path, body, std::nullopt}, options.deadline);
    // Comes before the reply is examined, so that the body, which may hold a password or one-time
    // code, is wiped whether or not the call succeeded.
    wipe(body);
    // The client's own error is dropped here: no reply, for whatever reason, reads as
    // AUTH_UNAVAILABLE.
    if (!reply) return flow_failure(codes::kAuthUnavailable);
    if (!success_status(reply->status)) {
        // The classifier must run before the wipe because it reads the body; its result is a
        // separate string and outlives it.
        auto code = classify(reply->status, parse_account_reply(reply->body));
        wipe(reply->body);
        return std::unexpected(std::move(code));
    }
    return std::move(*reply);
}

}  // namespace

// The server's code outranks the status: a 429 carrying PASSWORD_TOO_SHORT is reported as the
// password fault, and a 429 with no listed code as rate limiting. Any other combination ends as
// AUTH_UNAVAILABLE.
std::string classify_registration_error_code(std::uint16_t status, const nlohmann::json& reply) {
    const auto code = reply_code(reply);
    if (code == "INVALID_NAME" || code == "INVALID_EMAIL") return std::string(codes::kInvalidRegistrationInput);
    if (code == "PASSWORD_TOO_LONG") return std::string(codes::kPasswordTooLong);
    if (code == "PASSWORD_TOO_SHORT") return std::string(codes::kPasswordTooShort);
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

std::string classify_auth_error_code(std::uint16_t status, const nlohmann::json& reply) {
    const auto code = reply_code(reply);
    // Tested ahead of the status, so that a 429 with this code tells the user about spent attempts
    // and not about general rate limiting.
    if (code == "TOO_MANY_ATTEMPTS") return std::string(codes::kTooManyOtpAttempts);
    if (code == "INVALID_EMAIL") return std::string(codes::kInvalidRegistrationInput);
    // A wrong and an expired one-time code share one result, the same one verify_registration_otp
    // gives for a malformed code.
    if (code == "INVALID_OTP" || code == "OTP_EXPIRED") return std::string(codes::kInvalidOrExpiredOtp);
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

std::string classify_exchange_error(std::uint16_t status, const nlohmann::json& reply) {
    // Goes first so that a 5xx stays AUTH_UNAVAILABLE even if its body names an expired code.
    if (status >= 500 && status <= 599) return std::string(codes::kAuthUnavailable);
    if (reply.is_object()) {
        auto it = reply.find("error");
        // The type test has to precede get, which throws on a value that is not a string. The
        // server's spelling of this code is the same as ours, hence the direct comparison.
        if (it != reply.end() && it->is_string() && it->get<std::string>() == codes::kInvalidOrExpiredCode)
            return std::string(codes::kInvalidOrExpiredCode);
    }
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

AccountResult<NativeRegistrationResponse> register_account(const NativeRegistrationRequest& request,
                                                           const AccountCallOptions& options) {
    // Checks run in the order name, address, password, and the first failure is the one reported:
    // a bad name hides a short password.
    auto name = validate_registration_name(request.name);
    if (!name) return std::unexpected(name.error());
    auto email = normalize_account_email(request.email);
    if (!email) return std::unexpected(email.error());
    if (auto length = check_password_length(request.password); !length) return std::unexpected(length.error());
    // Sends the normalized name and address but the password exactly as typed. The address is
    // copied and not moved, since it is returned at the end.
    auto reply =
        post_anonymous("/api/auth/sign-up/email", write_registration_request({*name, *email, request.password}),
                       options, classify_registration_error_code);
    if (!reply) return std::unexpected(reply.error());
    // Parsed as a check alone: nothing from the reply is used, and a token in it is not stored.
    // The session comes later, from verify_registration_otp.
    auto read = read_registration_response(reply->body);
    if (!read) return std::unexpected(read.error());
    return NativeRegistrationResponse{std::move(*email)};
}

AccountResult<OrvaneAccountProjection> verify_registration_otp(OrvaneAccountState& state,
                                                               const NativeRegistrationOtpRequest& request,
                                                               const AccountCallOptions& options) {
    auto email = normalize_account_email(request.email);
    if (!email) return std::unexpected(email.error());
    // A malformed code is refused without a request, so it does not reach the server as an
    // attempt.
    if (!six_ascii_digits(request.otp)) return flow_failure(codes::kInvalidOrExpiredOtp);
    auto reply =
        post_anonymous("/api/auth/email-otp/verify-email", write_otp_verification_request({*email, request.otp}),
                       options, classify_auth_error_code);
    if (!reply) return std::unexpected(reply.error());
    auto read = read_otp_verification_response(reply->body);
    // The parsed record owns its strings, so the body can be wiped before the outcome is tested,
    // which covers a failed read as well.
    wipe(reply->body);
    if (!read) return std::unexpected(read.error());
    // The token is dereferenced without a test, so read_otp_verification_response has to refuse a
    // reply that lacks one. This reply has no expiry member, hence the nullopt.
    auto stored = state.store_session(StoredCredential{std::move(read->user), std::move(*read->token), std::nullopt});
    if (!stored) return flow_failure(codes::kSecureStoreUnavailable);
    return std::move(*stored);
}

AccountResult<BetterAuthSuccessResponse> resend_registration_otp(const NativeRegistrationResendRequest& request,
                                                                 const AccountCallOptions& options) {
    auto email = normalize_account_email(request.email);
    if (!email) return std::unexpected(email.error());
    auto reply = post_anonymous("/api/auth/email-otp/send-verification-otp", write_resend_request({*email}), options,
                                classify_auth_error_code);
    if (!reply) return std::unexpected(reply.error());
    auto read = read_success_response_text(utf8::trim_white_space(reply->body));
    // A 2xx status is not enough: a body of {"success":false} also ends as AUTH_UNAVAILABLE.
    if (!read || !read->success) return flow_failure(codes::kAuthUnavailable);
    return BetterAuthSuccessResponse{true};
}

AccountResult<OrvaneAccountProjection> exchange_sign_in_code(OrvaneAccountState& state,
                                                             const LegacyBrowserExchangeRequest& request,
                                                             const AccountCallOptions& options) {
    // Blank values are refused locally with the code an expired sign-in gets. Other values are
    // sent as they came, untrimmed.
    if (utf8::is_blank(request.code) || utf8::is_blank(request.state))
        return flow_failure(codes::kInvalidOrExpiredCode);
    auto base = resolve_orvane_auth_base_url();
    if (!base) return std::unexpected(base.error());
    std::string body = write_exchange_request(request);
    auto reply = send_account_request(AccountRequest{"POST", *base + "/api/desktop/auth/exchange", body, std::nullopt},
                                      options.deadline);
    wipe(body);
    if (!reply) return flow_failure(codes::kAuthUnavailable);
    if (!success_status(reply->status)) {
        // A 5xx body is never looked at.
        const bool server_error = reply->status >= 500 && reply->status <= 599;
        // For a 5xx an empty JSON value stands in for the body; classify_exchange_error decides on
        // the status before it would look at it.
        return std::unexpected(
            classify_exchange_error(reply->status, server_error ? nlohmann::json() : parse_account_reply(reply->body)));
    }
    auto read = read_exchange_response_text(utf8::trim_white_space(reply->body));
    wipe(reply->body);
    // The reader accepts empty strings as strings, so the id and token are tested here, before a
    // session that identifies nobody could replace the stored one.
    if (!read || utf8::is_blank(read->user.id) || utf8::is_blank(read->access_token))
        return flow_failure(codes::kAuthUnavailable);
    auto stored = state.store_session(
        StoredCredential{std::move(read->user), std::move(read->access_token), std::move(read->token_expires_at)});
    if (!stored) return flow_failure(codes::kSecureStoreUnavailable);
    return std::move(*stored);
}

AccountResult<OrvaneAccountProjection> update_account_name(OrvaneAccountState& state,
                                                           const NativeAccountNameUpdateRequest& request,
                                                           const AccountCallOptions& options) {
    // Asked for before the name is checked, so a signed-out caller gets LOGIN_REQUIRED even with a
    // bad name. From here on, each return has to wipe the token copy in session->first.
    auto session = state.session_token_and_user_id();
    if (!session) return flow_failure(codes::kLoginRequired);
    auto name = validate_display_name(request.name);
    if (!name) {
        wipe(session->first);
        return std::unexpected(name.error());
    }
    auto base = resolve_orvane_auth_base_url();
    if (!base) {
        wipe(session->first);
        return std::unexpected(base.error());
    }
    auto reply = send_account_request(
        AccountRequest{"PATCH", *base + "/api/account/profile", write_name_update_request({*name}), session->first},
        options.deadline);
    // The token is still needed by update_profile_cache after a good reply, so it is wiped at each
    // later exit instead of right after sending.
    auto forget = [&session] { wipe(session->first); };
    if (!reply) {
        forget();
        return flow_failure(codes::kAuthUnavailable);
    }
    if (!success_status(reply->status)) {
        forget();
        // A 400 is taken as the server refusing the name, 401 and 403 as a session it no longer
        // accepts; the rest, 429 included, is AUTH_UNAVAILABLE.
        switch (reply->status) {
            case 400: return flow_failure(codes::kInvalidDisplayName);
            case 401:
            case 403: return flow_failure(codes::kLoginRequired);
            default: return flow_failure(codes::kAuthUnavailable);
        }
    }
    auto read = read_account_profile_response(reply->body);
    // The returned user must be the one the session belonged to when the call began; a profile
    // with another id is not cached.
    if (!read || read->user.id != session->second) {
        forget();
        return flow_failure(codes::kAuthUnavailable);
    }
    // Passes the token the request was made with along with the new user; a refusal by the state
    // is reported as LOGIN_REQUIRED.
    auto updated = state.update_profile_cache(session->first, std::move(read->user));
    forget();
    if (!updated) return flow_failure(codes::kLoginRequired);
    return std::move(*updated);
}

AccountResult<OrvaneUsageSummary> fetch_account_usage(const OrvaneAccountState& state,
                                                      const AccountCallOptions& options) {
    auto token = state.access_token();
    if (!token) return flow_failure(codes::kLoginRequired);
    auto base = resolve_orvane_auth_base_url();
    if (!base) {
        wipe(*token);
        return std::unexpected(base.error());
    }
    auto reply = send_account_request(AccountRequest{"GET", *base + "/api/billing/usage", std::nullopt, *token},
                                      options.deadline);
    // Nothing after the request needs the token, so one wipe here serves all the later returns.
    wipe(*token);
    if (!reply) return flow_failure(codes::kUsageTransportUnavailable);
    const auto status = reply->status;
    // Usage has its own codes, apart from a lost session: 503 gives USAGE_TEMPORARILY_UNAVAILABLE,
    // while 500 or 404 gives USAGE_REQUEST_FAILED.
    if (!success_status(status)) {
        if (status == 401 || status == 403) return flow_failure(codes::kLoginRequired);
        if (status == 429) return flow_failure(codes::kUsageRateLimited);
        if (status == 502 || status == 503 || status == 504) return flow_failure(codes::kUsageTemporarilyUnavailable);
        return flow_failure(codes::kUsageRequestFailed);
    }
    return read_usage_summary(reply->body);
}

}  // namespace orvane::orvane_account
