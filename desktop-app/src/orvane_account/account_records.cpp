/*
 * Converts the account's records to and from JSON. The describe lists name each struct's members
 * and the json_spec overloads set its key style; the generic json functions work from these, so
 * most readers and writers here are one call. Text from the server or the credential store goes
 * through from_text with the limits of bounded(), while command arguments arrive as parsed trees
 * and go through from_value. Some request writers append a fixed member the struct does not hold,
 * and the two requests with a password take a detour that keeps a numeric password out of the
 * error text.
 */
#include "orvane_account/account_records.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"

namespace orvane::orvane_account {

// These must stand in the namespace of the structs. Keep each list in the struct's declaration
// order: written keys follow it, and the array form is read by position, so moving password in a
// request would also change the index given to read_with_password. A new field has to be added
// here as well as in the struct.
BOOST_DESCRIBE_STRUCT(OrvaneAccountUser, (), (id, name, email, image))
BOOST_DESCRIBE_STRUCT(StoredCredential, (), (user, access_token, token_expires_at))
BOOST_DESCRIBE_STRUCT(OrvaneAccountProjection, (), (authenticated, user, token_expires_at))
BOOST_DESCRIBE_STRUCT(OrvaneAccountExternalUrls, (), (login, registration))
BOOST_DESCRIBE_STRUCT(NativeSignInRequest, (), (email, password))
BOOST_DESCRIBE_STRUCT(BetterAuthSignInResponse, (), (token, user))

BOOST_DESCRIBE_STRUCT(NativeRegistrationRequest, (), (name, email, password))
BOOST_DESCRIBE_STRUCT(NativeRegistrationOtpRequest, (), (email, otp))
BOOST_DESCRIBE_STRUCT(NativeRegistrationResendRequest, (), (email))
BOOST_DESCRIBE_STRUCT(NativeRegistrationResponse, (), (pending_email))
BOOST_DESCRIBE_STRUCT(BetterAuthRegistrationResponse, (), (token, user))
BOOST_DESCRIBE_STRUCT(BetterAuthOtpVerificationResponse, (), (status, token, user))
BOOST_DESCRIBE_STRUCT(BetterAuthSuccessResponse, (), (success))
BOOST_DESCRIBE_STRUCT(NativeAccountNameUpdateRequest, (), (name))
BOOST_DESCRIBE_STRUCT(AccountProfileResponse, (), (user))
BOOST_DESCRIBE_STRUCT(OrvaneQuotaSummary, (),
                      (unit_type, meter_code, limit_units, used_units, remaining_units, period_start, reset_at))
BOOST_DESCRIBE_STRUCT(OrvaneUsageTelemetry, (), (recognized_characters, duration_ms))
BOOST_DESCRIBE_STRUCT(OrvaneUsageSummary, (), (version, quota, usage))
BOOST_DESCRIBE_STRUCT(LegacyBrowserExchangeRequest, (), (code, state))
BOOST_DESCRIBE_STRUCT(LegacyExchangeResponse, (), (user, access_token, token_expires_at))
BOOST_DESCRIBE_STRUCT(BetterAuthSession, (), (token, expires_at))
BOOST_DESCRIBE_STRUCT(BetterAuthSessionResponse, (), (session, user))

json::RecordSpec json_spec(const NativeRegistrationRequest*) { return json::RecordSpec("NativeRegistrationRequest"); }
// The json_spec overloads are chosen by pointer type alone; the argument is unnamed and not read.
// Without camel_case() the keys are the member names as written, which suits records whose names
// are single words.
json::RecordSpec json_spec(const NativeRegistrationOtpRequest*) {
    return json::RecordSpec("NativeRegistrationOtpRequest");
}
json::RecordSpec json_spec(const NativeRegistrationResendRequest*) {
    return json::RecordSpec("NativeRegistrationResendRequest");
}
// Needs camel_case() because of pending_email, which becomes "pendingEmail".
json::RecordSpec json_spec(const NativeRegistrationResponse*) {
    return json::RecordSpec("NativeRegistrationResponse").camel_case();
}
json::RecordSpec json_spec(const BetterAuthRegistrationResponse*) {
    return json::RecordSpec("BetterAuthRegistrationResponse");
}
json::RecordSpec json_spec(const BetterAuthOtpVerificationResponse*) {
    return json::RecordSpec("BetterAuthOtpVerificationResponse");
}
json::RecordSpec json_spec(const BetterAuthSuccessResponse*) { return json::RecordSpec("BetterAuthSuccessResponse"); }
json::RecordSpec json_spec(const NativeAccountNameUpdateRequest*) {
    return json::RecordSpec("NativeAccountNameUpdateRequest");
}
json::RecordSpec json_spec(const AccountProfileResponse*) { return json::RecordSpec("AccountProfileResponse"); }
// Multi-word members need the renaming here: limit_units is read and written as "limitUnits".
json::RecordSpec json_spec(const OrvaneQuotaSummary*) { return json::RecordSpec("OrvaneQuotaSummary").camel_case(); }
json::RecordSpec json_spec(const OrvaneUsageTelemetry*) {
    return json::RecordSpec("OrvaneUsageTelemetry").camel_case();
}
// Its own members are single words; the quota and usage records nested in it bring their own
// camel-case specs.
json::RecordSpec json_spec(const OrvaneUsageSummary*) { return json::RecordSpec("OrvaneUsageSummary"); }
json::RecordSpec json_spec(const LegacyBrowserExchangeRequest*) {
    return json::RecordSpec("LegacyBrowserExchangeRequest");
}
// Gives "accessToken" and "tokenExpiresAt", the same keys as StoredCredential, though the two are
// separate records and read separately.
json::RecordSpec json_spec(const LegacyExchangeResponse*) {
    return json::RecordSpec("LegacyExchangeResponse").camel_case();
}
// The expiry key is "expiresAt"; the enclosing response has no compound names and needs no
// renaming.
json::RecordSpec json_spec(const BetterAuthSession*) { return json::RecordSpec("BetterAuthSession").camel_case(); }
json::RecordSpec json_spec(const BetterAuthSessionResponse*) { return json::RecordSpec("BetterAuthSessionResponse"); }

json::RecordSpec json_spec(const OrvaneAccountUser*) { return json::RecordSpec("OrvaneAccountUser"); }
// This key style is also the format of the stored entry and of the legacy session from the pages:
// changing it would make entries already written unreadable.
json::RecordSpec json_spec(const StoredCredential*) { return json::RecordSpec("StoredCredential").camel_case(); }
json::RecordSpec json_spec(const OrvaneAccountProjection*) {
    return json::RecordSpec("OrvaneAccountProjection").camel_case();
}
json::RecordSpec json_spec(const OrvaneAccountExternalUrls*) { return json::RecordSpec("OrvaneAccountExternalUrls"); }
json::RecordSpec json_spec(const NativeSignInRequest*) { return json::RecordSpec("NativeSignInRequest"); }
json::RecordSpec json_spec(const BetterAuthSignInResponse*) { return json::RecordSpec("BetterAuthSignInResponse"); }

namespace {
// Replies and stored entries are small; anything beyond these is refused before it is read.
json::ReadOptions bounded() {
    json::ReadOptions options;
    // 1,048,576 bytes, or 1 MiB. The from_value readers below take no such options, as their input
    // is already a parsed tree.
    options.limits.max_bytes = 1u << 20;
    options.limits.max_depth = 128;
    return options;
}
}  // namespace

// Expects the form write_stored_credential produces, so a change to the record has to keep older
// entries readable.
Result<StoredCredential> read_stored_credential(std::string_view text) {
    return json::from_text<StoredCredential>(text, bounded());
}

Result<BetterAuthSignInResponse> read_sign_in_response_text(std::string_view text) {
    return json::from_text<BetterAuthSignInResponse>(text, bounded());
}

// Uses try_to_text, so a failure to serialize comes back to the caller as an error; the other
// writers use to_text and return a plain string.
Result<std::string> write_stored_credential(const StoredCredential& credential) {
    return json::try_to_text(credential);
}

std::string write_sign_in_request(const NativeSignInRequest& request) {
    // The server's form: "email", "password", then "rememberMe" always true.
    std::string out = json::to_text(request);
    out.pop_back();
    out += ",\"rememberMe\":true}";
    return out;
}

std::string write_projection_text(const OrvaneAccountProjection& projection) { return json::to_text(projection); }

// Goes through the text form and parses it back, so the tree and write_projection_text cannot
// differ in keys or in how absent values appear.
nlohmann::json projection_json(const OrvaneAccountProjection& projection) {
    return orvane::json::parse_tree(write_projection_text(projection));
}

nlohmann::json external_urls_json(const OrvaneAccountExternalUrls& urls) {
    return orvane::json::parse_tree(json::to_text(urls));
}

namespace {
// A number where the password belongs would be quoted by the reader's invalid-type text, and that
// text reaches the pages and the log: it is named by its kind alone.
template <class Request>
Result<Request> read_with_password(const nlohmann::json& value, std::size_t password_index) {
    // A request that reads well is returned at once; the work below serves the wording of an
    // error.
    auto read = json::from_value<Request>(value);
    if (read) return read;
    // The caller's value is const, so the password is replaced in a copy.
    nlohmann::json without = value;
    nlohmann::json* password = nullptr;
    // Finds the password by key in the object form and by position in the array form; the size
    // test keeps a short array from being indexed past its end.
    if (without.is_object() && without.contains("password"))
        password = &without.at("password");
    else if (without.is_array() && without.size() > password_index)
        password = &without.at(password_index);
    // With no password, or one that is not a number, the first error is returned unchanged.
    if (password == nullptr || !password->is_number()) return read;
    // Has to be taken before the value is overwritten below. 12.5 gives "floating point", 12 gives
    // "integer".
    const std::string found = password->is_number_float() ? "floating point" : "integer";
    *password = "";
    // The fault is the password's when the same body with a text password fails otherwise.
    auto again = json::from_value<Request>(without);
    if (!again && again.error().message() == read.error().message()) return read;
    return std::unexpected(Error("invalid type: " + found + ", expected a string"));
}
}  // namespace

// Index 1 is the password's place in [email, password].
Result<NativeSignInRequest> read_sign_in_request(const nlohmann::json& value) {
    return read_with_password<NativeSignInRequest>(value, 1);
}

// This and the readers after it check form alone. Whether a token is present or a success flag is
// true is for the caller to test, as resend_registration_otp does with success.
Result<BetterAuthRegistrationResponse> read_registration_response_text(std::string_view text) {
    return json::from_text<BetterAuthRegistrationResponse>(text, bounded());
}
Result<BetterAuthOtpVerificationResponse> read_otp_verification_response_text(std::string_view text) {
    return json::from_text<BetterAuthOtpVerificationResponse>(text, bounded());
}
Result<BetterAuthSuccessResponse> read_success_response_text(std::string_view text) {
    return json::from_text<BetterAuthSuccessResponse>(text, bounded());
}
Result<AccountProfileResponse> read_account_profile_response_text(std::string_view text) {
    return json::from_text<AccountProfileResponse>(text, bounded());
}
Result<OrvaneUsageSummary> read_usage_summary_text(std::string_view text) {
    return json::from_text<OrvaneUsageSummary>(text, bounded());
}
Result<LegacyExchangeResponse> read_exchange_response_text(std::string_view text) {
    return json::from_text<LegacyExchangeResponse>(text, bounded());
}
Result<BetterAuthSessionResponse> read_session_response_text(std::string_view text) {
    return json::from_text<BetterAuthSessionResponse>(text, bounded());
}

namespace {
// The record's compact text with one more member appended (`member` is `"key":value`).
std::string with_member(std::string text, std::string_view member) {
    // The text must be a compact object with at least one member: an empty one would come out as
    // "{,". The member is inserted as it stands, without escaping, so it has to be valid JSON
    // already; both callers pass literals.
    text.pop_back();
    text += ',';
    text += member;
    text += '}';
    return text;
}
}  // namespace

// The flag is not a field of NativeRegistrationRequest, so a page cannot set it through the
// command argument.
std::string write_registration_request(const NativeRegistrationRequest& request) {
    return with_member(json::to_text(request), "\"rememberMe\":true");
}
std::string write_otp_verification_request(const NativeRegistrationOtpRequest& request) {
    return json::to_text(request);
}
std::string write_resend_request(const NativeRegistrationResendRequest& request) {
    return with_member(json::to_text(request), "\"type\":\"email-verification\"");
}
std::string write_name_update_request(const NativeAccountNameUpdateRequest& request) { return json::to_text(request); }
std::string write_exchange_request(const LegacyBrowserExchangeRequest& request) { return json::to_text(request); }

// Written and parsed back like projection_json, so the page sees "pendingEmail" as the spec
// defines it.
nlohmann::json registration_response_json(const NativeRegistrationResponse& response) {
    return orvane::json::parse_tree(json::to_text(response));
}
nlohmann::json usage_summary_json(const OrvaneUsageSummary& summary) {
    return orvane::json::parse_tree(json::to_text(summary));
}

// Index 2, since the name and address come before the password in this request's array form.
Result<NativeRegistrationRequest> read_registration_request(const nlohmann::json& value) {
    return read_with_password<NativeRegistrationRequest>(value, 2);
}
// The plain from_value error is passed on here and in the readers below; read_with_password
// handles a field called "password" and nothing else.
Result<NativeRegistrationOtpRequest> read_otp_request(const nlohmann::json& value) {
    return json::from_value<NativeRegistrationOtpRequest>(value);
}
Result<NativeRegistrationResendRequest> read_resend_request(const nlohmann::json& value) {
    return json::from_value<NativeRegistrationResendRequest>(value);
}
Result<NativeAccountNameUpdateRequest> read_name_update_request(const nlohmann::json& value) {
    return json::from_value<NativeAccountNameUpdateRequest>(value);
}
Result<LegacyBrowserExchangeRequest> read_exchange_request(const nlohmann::json& value) {
    return json::from_value<LegacyBrowserExchangeRequest>(value);
}
// Reads the same keys as a stored entry ("user", "accessToken", "tokenExpiresAt"), but from a tree
// the pages supplied and not from stored text.
Result<StoredCredential> read_legacy_session_request(const nlohmann::json& value) {
    return json::from_value<StoredCredential>(value);
}

}  // namespace orvane::orvane_account
