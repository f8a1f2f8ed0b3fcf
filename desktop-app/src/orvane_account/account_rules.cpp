/*
 * Checks and normalises what the account forms take in, and turns server reply bodies into typed
 * records, or a fixed error code when a field breaks its rule. Text is trimmed first where a rule
 * allows it, then judged by Unicode scalar value rather than by byte, which is why the name, email
 * and password checks share one UTF-8 decoder. The reply readers leave parsing to the record
 * readers and add the checks on meaning. No state is kept between calls.
 */
#include "orvane_account/account_flows.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"

// The account forms' input rules and the readers of the server's successful replies: pure, with
// no network, so they are fuzzed on their own.

namespace orvane::orvane_account {
namespace {

std::unexpected<std::string> rule_failure(std::string_view code) { return std::unexpected(std::string(code)); }

// The scalar values of valid UTF-8 (the command layer hands us nothing else).
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the number of continuation bytes, which holds only for valid
        // UTF-8. "é" is C3 A9: C3 means one more byte and leaves 3, then 3 * 64 + 0x29 gives
        // U+00E9.
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The size test stops a sequence cut off at the end from reading past the text.
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Unicode's full lower-casing of the whole text, language-neutral whatever the system's locales:
// a letter may become two ("İ" is "i" and a combining dot above) and a word-final "Σ" is "ς",
// the form JavaScript's toLowerCase() gives the same address on the server's side.
std::string lower_cased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

AccountResult<std::string> checked_name(std::string_view name, std::string_view code) {
    const std::string trimmed = utf8::trimmed(name);
    const std::u32string scalars = decode_utf8(trimmed);
    // The limits count scalars after trimming, so " Al " passes as "Al" with 2, and an accented
    // letter counts once however many bytes it takes, if it is a single scalar.
    if (scalars.size() < 2 || scalars.size() > 50) return rule_failure(code);
    for (char32_t cp : scalars)
        if (is_control(cp)) return rule_failure(code);
    return trimmed;
}

}  // namespace

AccountResult<std::string> normalize_account_email(std::string_view email) {
    const std::string lowered = lower_cased(utf8::trim_white_space(email));
    bool at = false;
    for (char32_t cp : decode_utf8(lowered)) {
        // The ends are already trimmed, so white space found here is inside the address and
        // refuses it.
        if (utf8::is_unicode_white_space(cp)) return rule_failure(codes::kInvalidRegistrationInput);
        at = at || cp == U'@';
    }
    if (!at) return rule_failure(codes::kInvalidRegistrationInput);
    return lowered;
}

// Folds exactly as registration does, so both give the same text for one address, but it refuses
// nothing: a blank input comes back empty.
std::string normalize_sign_in_email(std::string_view email) { return lower_cased(utf8::trim_white_space(email)); }

AccountResult<std::string> validate_registration_name(std::string_view name) {
    return checked_name(name, codes::kInvalidRegistrationInput);
}

AccountResult<std::string> validate_display_name(std::string_view name) {
    return checked_name(name, codes::kInvalidDisplayName);
}

AccountResult<void> check_password_length(std::string_view password) {
    std::size_t units = 0;
    // Counts UTF-16 code units, as JavaScript's string length does: a scalar above U+FFFF counts
    // as 2, so four emoji such as U+1F600 reach the minimum of 8. The password is not trimmed, so
    // spaces count too.
    for (char32_t cp : decode_utf8(password)) units += cp > 0xFFFF ? 2 : 1;
    if (units < 8) return rule_failure(codes::kPasswordTooShort);
    if (units > 128) return rule_failure(codes::kPasswordTooLong);
    return {};
}

AccountResult<BetterAuthRegistrationResponse> read_registration_response(std::string_view body) {
    auto read = read_registration_response_text(utf8::trim_white_space(body));
    // A registration reply that carries a token is refused: here a session token is taken only
    // from the verification reply.
    if (!read || utf8::is_blank(read->user.id) || read->token) return rule_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<BetterAuthOtpVerificationResponse> read_otp_verification_response(std::string_view body) {
    auto read = read_otp_verification_response_text(utf8::trim_white_space(body));
    if (!read || !read->status || utf8::is_blank(read->user.id) || !read->token || utf8::is_blank(*read->token))
        return rule_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<AccountProfileResponse> read_account_profile_response(std::string_view body) {
    auto read = read_account_profile_response_text(utf8::trim_white_space(body));
    // The display name rule serves only as a yes or no here; the record keeps the name as the
    // server sent it, untrimmed.
    if (!read || utf8::is_blank(read->user.id) || !read->user.name || !validate_display_name(*read->user.name))
        return rule_failure(codes::kAuthUnavailable);
    return std::move(*read);
}

AccountResult<OrvaneUsageSummary> read_usage_summary(std::string_view body) {
    auto read = read_usage_summary_text(utf8::trim_white_space(body));
    // Used units are compared with the limit before the subtraction, so the difference cannot fall
    // below zero. With a limit of 1000 and 250 used, only 750 remaining is accepted.
    if (!read || read->version != 2 || read->quota.unit_type != "recognized_character" ||
        read->quota.meter_code != "asr_text_chars_v1" || read->quota.used_units > read->quota.limit_units ||
        read->quota.remaining_units != read->quota.limit_units - read->quota.used_units)
        return rule_failure(codes::kUsageContractInvalid);
    return std::move(*read);
}

}  // namespace orvane::orvane_account
