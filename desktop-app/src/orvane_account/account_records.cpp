#include "orvane_account/account_records.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"

namespace orvane::orvane_account {

BOOST_DESCRIBE_STRUCT(OrvaneAccountUser, (), (id, name, email, image))
BOOST_DESCRIBE_STRUCT(StoredCredential, (), (user, access_token, token_expires_at))
BOOST_DESCRIBE_STRUCT(OrvaneAccountProjection, (), (authenticated, user, token_expires_at))
BOOST_DESCRIBE_STRUCT(OrvaneAccountExternalUrls, (), (login, registration))
BOOST_DESCRIBE_STRUCT(NativeSignInRequest, (), (email, password))
BOOST_DESCRIBE_STRUCT(BetterAuthSignInResponse, (), (token, user))

json::RecordSpec json_spec(const OrvaneAccountUser*) { return json::RecordSpec("OrvaneAccountUser"); }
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
    options.limits.max_bytes = 1u << 20;
    options.limits.max_depth = 128;
    return options;
}
}  // namespace

Result<StoredCredential> read_stored_credential(std::string_view text) {
    return json::from_text<StoredCredential>(text, bounded());
}

Result<BetterAuthSignInResponse> read_sign_in_response_text(std::string_view text) {
    return json::from_text<BetterAuthSignInResponse>(text, bounded());
}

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

nlohmann::json projection_json(const OrvaneAccountProjection& projection) {
    return orvane::json::parse_tree(json::to_text(projection));
}

nlohmann::json external_urls_json(const OrvaneAccountExternalUrls& urls) {
    return orvane::json::parse_tree(json::to_text(urls));
}

Result<NativeSignInRequest> read_sign_in_request(const nlohmann::json& value) {
    return json::from_value<NativeSignInRequest>(value);
}

}  // namespace orvane::orvane_account
