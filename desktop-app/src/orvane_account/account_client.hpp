#pragma once

// Calls to the maker's account server (a Better Auth server): address, request shape, reply
// judging, and the one short error code ("AUTH_UNAVAILABLE", ...) each failure becomes. Calls
// block on curl: run them on the blocking pool.
//
// Redirects are followed only to https on the same host and port (10 at most, within the call's
// one deadline), so no password or token leaves for another host or a plain connection. Reply
// bodies are capped at 1 MiB and 128 levels of nesting.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "net/http_client.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"

namespace orvane::orvane_account {

namespace codes {
inline constexpr std::string_view kAuthUnavailable = "AUTH_UNAVAILABLE";
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kInvalidCredentials = "INVALID_CREDENTIALS";
inline constexpr std::string_view kEmailNotVerified = "EMAIL_NOT_VERIFIED";
inline constexpr std::string_view kSecureStoreUnavailable = "SECURE_STORE_UNAVAILABLE";
}  // namespace codes

// A value or an account error code.
template <class T>
using AccountResult = std::expected<T, std::string>;

// What the page shows when a sign-in cannot be kept: secrets are never written to a file, so
// without a keyring there is no sign-in, and the user is told what to run.
inline constexpr std::string_view kNoKeyringSignInText =
    "Signing in needs a keyring (Secret Service), such as GNOME Keyring or KeePassXC; none is "
    "running";

// {"code": <code>}, the form in which account commands fail.
nlohmann::json account_error_json(std::string_view code);
// The same for a failed sign-in, with {"message": <text>} the page shows where the code alone
// would not tell the user what to do.
nlohmann::json sign_in_error_json(std::string_view code);

// The account server base, checked for https (http only to a loopback host); "AUTH_UNAVAILABLE"
// otherwise.
AccountResult<std::string> resolve_orvane_auth_base_url();

// The server's failure code: a string "code", else a string "error"."code"; none otherwise.
std::optional<std::string> reply_code(const nlohmann::json& reply);
std::string classify_sign_in_error(std::uint16_t status, const nlohmann::json& reply);

// A successful sign-in reply with non-blank token and user id; "AUTH_UNAVAILABLE" otherwise.
AccountResult<BetterAuthSignInResponse> read_sign_in_response(std::string_view body);

// One call to the account server, redirects judged as above, within one deadline.
struct AccountRequest {
    std::string method;
    std::string url;
    std::optional<std::string> body;    // JSON
    std::optional<std::string> bearer;  // never logged
};
std::expected<net::HttpResponse, std::string> send_account_request(AccountRequest request,
                                                                   std::chrono::milliseconds deadline);
// A reply body as a value tree; null when it is empty, not JSON, over 1 MiB or nested too deeply.
nlohmann::json parse_account_reply(std::string_view body);

struct AccountCallOptions {
    std::chrono::milliseconds deadline{20'000};
};

// E-mail sign-in: checks the input, posts to "/api/auth/sign-in/email", stores the session.
// Does not emit the change event; the command does.
AccountResult<OrvaneAccountProjection> sign_in_with_email(OrvaneAccountState& state, const NativeSignInRequest& request,
                                                          const AccountCallOptions& options = {});

// Ends the session at the server ("/api/auth/sign-out" with the bearer token). Best effort: the
// outcome is only logged.
void sign_out_at_server(std::string access_token,
                        const AccountCallOptions& options = {.deadline = std::chrono::seconds(5)});

// The sign-in and registration pages of the account web site.
AccountResult<OrvaneAccountExternalUrls> orvane_account_external_urls();

}  // namespace orvane::orvane_account
