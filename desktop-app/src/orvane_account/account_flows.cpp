#include "orvane_account/account_flows.hpp"

#include <locale>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace orvane::orvane_account {
namespace {

std::unexpected<std::string> flow_failure(std::string_view code) { return std::unexpected(std::string(code)); }

// The scalar values of valid UTF-8 (the command layer hands us nothing else).
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string encode_utf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Unicode lower case through the C library's UTF-8 tables; ASCII only where none is installed.
char32_t lower_scalar(char32_t cp) {
    static const std::locale* utf8_locale = []() -> const std::locale* {
        try {
            return new std::locale("C.UTF-8");
        } catch (...) {
            return nullptr;
        }
    }();
    if (cp < 0x80 || !utf8_locale || cp > 0x10FFFF) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(*utf8_locale);
    return static_cast<char32_t>(facet.tolower(static_cast<wchar_t>(cp)));
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

AccountResult<std::string> checked_name(std::string_view name, std::string_view code) {
    const std::string trimmed = utf8::trimmed(name);
    const std::u32string scalars = decode_utf8(trimmed);
    if (scalars.size() < 2 || scalars.size() > 50) return flow_failure(code);
    for (char32_t cp : scalars)
        if (is_control(cp)) return flow_failure(code);
    return trimmed;
}

bool success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

bool six_ascii_digits(std::string_view code) {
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
    auto base = resolve_orvane_auth_base_url();
    if (!base) {
        wipe(body);
        return std::unexpected(base.error());
    }
    auto reply = send_account_request(AccountRequest{"POST", *base + path, body, std::nullopt}, options.deadline);
    wipe(body);
    if (!reply) return flow_failure(codes::kAuthUnavailable);
    if (!success_status(reply->status)) {
        auto code = classify(reply->status, parse_account_reply(reply->body));
        wipe(reply->body);
        return std::unexpected(std::move(code));
    }
    return std::move(*reply);
}

}  // namespace

AccountResult<std::string> normalize_account_email(std::string_view email) {
    std::u32string scalars = decode_utf8(utf8::trim_white_space(email));
    bool at = false;
    for (char32_t& cp : scalars) {
        if (utf8::is_unicode_white_space(cp)) return flow_failure(codes::kInvalidRegistrationInput);
        at = at || cp == U'@';
        cp = lower_scalar(cp);
    }
    if (!at) return flow_failure(codes::kInvalidRegistrationInput);
    return encode_utf8(scalars);
}

AccountResult<std::string> validate_registration_name(std::string_view name) {
    return checked_name(name, codes::kInvalidRegistrationInput);
}

AccountResult<std::string> validate_display_name(std::string_view name) {
    return checked_name(name, codes::kInvalidDisplayName);
}

AccountResult<void> check_password_length(std::string_view password) {
    std::size_t units = 0;
    for (char32_t cp : decode_utf8(password)) units += cp > 0xFFFF ? 2 : 1;
    if (units < 8) return flow_failure(codes::kPasswordTooShort);
    if (units > 128) return flow_failure(codes::kPasswordTooLong);
    return {};
}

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
    if (code == "TOO_MANY_ATTEMPTS") return std::string(codes::kTooManyOtpAttempts);
    if (code == "INVALID_EMAIL") return std::string(codes::kInvalidRegistrationInput);
    if (code == "INVALID_OTP" || code == "OTP_EXPIRED") return std::string(codes::kInvalidOrExpiredOtp);
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

std::string classify_exchange_error(std::uint16_t status, const nlohmann::json& reply) {
    if (status >= 500 && status <= 599) return std::string(codes::kAuthUnavailable);
    if (reply.is_object()) {
        auto it = reply.find("error");
        if (it != reply.end() && it->is_string() && it->get<std::string>() == codes::kInvalidOrExpiredCode)
            return std::string(codes::kInvalidOrExpiredCode);
    }
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

AccountResult<BetterAuthRegistrationResponse> read_registration_response(std::string_view body) {
    auto read = read_registration_response_text(utf8::trim_white_space(body));
    if (!read || utf8::is_blank(read->user.id) || read->token) return flow_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<BetterAuthOtpVerificationResponse> read_otp_verification_response(std::string_view body) {
    auto read = read_otp_verification_response_text(utf8::trim_white_space(body));
    if (!read || !read->status || utf8::is_blank(read->user.id) || !read->token || utf8::is_blank(*read->token))
        return flow_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<AccountProfileResponse> read_account_profile_response(std::string_view body) {
    auto read = read_account_profile_response_text(utf8::trim_white_space(body));
    if (!read || utf8::is_blank(read->user.id) || !read->user.name || !validate_display_name(*read->user.name))
        return flow_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<OrvaneUsageSummary> read_usage_summary(std::string_view body) {
    auto read = read_usage_summary_text(utf8::trim_white_space(body));
    if (!read || read->version != 2 || read->quota.unit_type != "recognized_character" ||
        read->quota.meter_code != "asr_text_chars_v1" || read->quota.used_units > read->quota.limit_units ||
        read->quota.remaining_units != read->quota.limit_units - read->quota.used_units)
        return flow_failure(codes::kUsageContractInvalid);
    return std::move(*read);
}

AccountResult<NativeRegistrationResponse> register_account(const NativeRegistrationRequest& request,
                                                           const AccountCallOptions& options) {
    auto name = validate_registration_name(request.name);
    if (!name) return std::unexpected(name.error());
    auto email = normalize_account_email(request.email);
    if (!email) return std::unexpected(email.error());
    if (auto length = check_password_length(request.password); !length) return std::unexpected(length.error());
    auto reply =
        post_anonymous("/api/auth/sign-up/email", write_registration_request({*name, *email, request.password}),
                       options, classify_registration_error_code);
    if (!reply) return std::unexpected(reply.error());
    auto read = read_registration_response(reply->body);
    if (!read) return std::unexpected(read.error());
    return NativeRegistrationResponse{std::move(*email)};
}

AccountResult<OrvaneAccountProjection> verify_registration_otp(OrvaneAccountState& state,
                                                               const NativeRegistrationOtpRequest& request,
                                                               const AccountCallOptions& options) {
    auto email = normalize_account_email(request.email);
    if (!email) return std::unexpected(email.error());
    if (!six_ascii_digits(request.otp)) return flow_failure(codes::kInvalidOrExpiredOtp);
    auto reply =
        post_anonymous("/api/auth/email-otp/verify-email", write_otp_verification_request({*email, request.otp}),
                       options, classify_auth_error_code);
    if (!reply) return std::unexpected(reply.error());
    auto read = read_otp_verification_response(reply->body);
    wipe(reply->body);
    if (!read) return std::unexpected(read.error());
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
    if (!read || !read->success) return flow_failure(codes::kAuthUnavailable);
    return BetterAuthSuccessResponse{true};
}

AccountResult<OrvaneAccountProjection> exchange_sign_in_code(OrvaneAccountState& state,
                                                             const LegacyBrowserExchangeRequest& request,
                                                             const AccountCallOptions& options) {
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
        return std::unexpected(
            classify_exchange_error(reply->status, server_error ? nlohmann::json() : parse_account_reply(reply->body)));
    }
    auto read = read_exchange_response_text(utf8::trim_white_space(reply->body));
    wipe(reply->body);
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
    auto forget = [&session] { wipe(session->first); };
    if (!reply) {
        forget();
        return flow_failure(codes::kAuthUnavailable);
    }
    if (!success_status(reply->status)) {
        forget();
        switch (reply->status) {
            case 400: return flow_failure(codes::kInvalidDisplayName);
            case 401:
            case 403: return flow_failure(codes::kLoginRequired);
            default: return flow_failure(codes::kAuthUnavailable);
        }
    }
    auto read = read_account_profile_response(reply->body);
    if (!read || read->user.id != session->second) {
        forget();
        return flow_failure(codes::kAuthUnavailable);
    }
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
    wipe(*token);
    if (!reply) return flow_failure(codes::kUsageTransportUnavailable);
    const auto status = reply->status;
    if (!success_status(status)) {
        if (status == 401 || status == 403) return flow_failure(codes::kLoginRequired);
        if (status == 429) return flow_failure(codes::kUsageRateLimited);
        if (status == 502 || status == 503 || status == 504) return flow_failure(codes::kUsageTemporarilyUnavailable);
        return flow_failure(codes::kUsageRequestFailed);
    }
    return read_usage_summary(reply->body);
}

}  // namespace orvane::orvane_account
