/*
 * Carries out e-mail sign-in and sign-out against the account server and turns each sign-in
 * failure into one short code. A call resolves and checks the base address, sends through
 * `send_account_request`, then judges the status before the body. That function follows redirects
 * itself, so a password or token goes on only to the origin it started from. Transport errors come
 * back as plain text, and the callers here log that text or replace it with a code. Nothing in the
 * file keeps state: a new session is handed to the `OrvaneAccountState` passed in.
 */
#include "orvane_account/account_client.hpp"

#include <nlohmann/json.hpp>

#include "base/json/document.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "net/http_client.hpp"
#include "orvane_account/account_flows.hpp"
#include "server_addresses/server_addresses.hpp"

namespace orvane::orvane_account {
namespace {

constexpr std::size_t kMaxReplyBytes = 1u << 20;
constexpr int kMaxRedirects = 10;

// A redirect target we send the same request (and its credential) to: the same scheme, host and
// port as the checked address it came from (so https stays https, and only a loopback base is
// plain http).
bool trusted_redirect(const std::string& from, const std::string& to) {
    // An address without a readable origin refuses the redirect; two unreadable ones do not count
    // as equal.
    auto from_origin = server_addresses::url_origin(from);
    auto to_origin = server_addresses::url_origin(to);
    return from_origin && to_origin && *from_origin == *to_origin;
}

}  // namespace

// The body as a value tree; null when it is empty, not JSON or nested too deeply.
nlohmann::json parse_account_reply(std::string_view body) {
    json::ParseLimits limits;
    limits.max_bytes = kMaxReplyBytes;
    limits.max_depth = 128;
    // The first parse only enforces the size and depth limits; the tree is built after it passes.
    // Null suits the callers: `reply_code` finds no code in it, so the status alone decides the
    // error.
    if (!json::parse(body, limits)) return nullptr;
    return orvane::json::parse_tree_or_discarded(body);
}

std::expected<net::HttpResponse, std::string> send_account_request(AccountRequest request,
                                                                   std::chrono::milliseconds deadline) {
    // One end time covers the whole chain of redirects, on the steady clock so that a change of
    // the system time cannot stretch or cut it.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A deadline of zero or less ends here before anything is sent.
        if (left.count() <= 0) return std::unexpected(std::string("deadline passed"));
        net::HttpClientBuilder builder;
        // Each hop gets only what is left: with a 20 s deadline and 15 s spent on the first hop,
        // the second has 5 s in total, and its connect limit drops from 10 s to 5 s as well.
        builder.total_timeout(left).connect_timeout(std::min(left, std::chrono::milliseconds(10'000)));
        builder.max_response_bytes(kMaxReplyBytes);
        if (request.bearer) builder.bearer_token(*request.bearer);
        const net::HttpClient client = builder.build();
        net::HttpRequest call{.method = request.method,
                              .url = request.url,
                              .headers = {},
                              .body = request.body,
                              .content_type = "application/json"};
        auto reply = client.send(call);
        if (!reply) return std::unexpected(reply.error().display());
        const auto status = reply->status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirect status without a target goes back to the caller as an ordinary reply; being
        // outside 200-299, it counts as a failure there.
        if (!redirect || reply->redirect_url.empty()) return std::move(*reply);
        // `hop` counts the redirects already followed: at hop 9 the tenth is still followed, at
        // hop 10 another one fails, so at most eleven requests are sent.
        if (hop + 1 > kMaxRedirects) return std::unexpected(std::string("too many redirects"));
        if (!trusted_redirect(request.url, reply->redirect_url))
            return std::unexpected(std::string("redirect to another origin refused"));
        request.url = reply->redirect_url;
        // A POST answered with 302 goes on as a GET without its body, while 307 and 308 repeat
        // method and body. The bearer token stays in either case, which is why the origin check
        // comes first.
        if (status != 307 && status != 308) {  // the others continue as a GET
            request.body.reset();
            request.method = "GET";
        }
    }
}

nlohmann::json account_error_json(std::string_view code) { return nlohmann::json{{"code", std::string(code)}}; }

nlohmann::json sign_in_error_json(std::string_view code) {
    auto error = account_error_json(code);
    // Other codes go out without a message.
    if (code == codes::kSecureStoreUnavailable) error["message"] = std::string(kNoKeyringSignInText);
    return error;
}

AccountResult<std::string> resolve_orvane_auth_base_url() {
    auto checked = server_addresses::validate_orvane_endpoint_url(server_addresses::auth_base_url(), "https");
    if (!checked) return std::unexpected(std::string(codes::kAuthUnavailable));
    return std::move(*checked);
}

std::optional<std::string> reply_code(const nlohmann::json& reply) {
    // The outer code wins if it is a string: {"code":"A","error":{"code":"B"}} gives A, but
    // {"code":5,"error":{"code":"B"}} gives B. Null and arrays give none.
    if (!reply.is_object()) return std::nullopt;
    if (auto it = reply.find("code"); it != reply.end() && it->is_string()) return it->get<std::string>();
    if (auto error = reply.find("error"); error != reply.end() && error->is_object()) {
        if (auto it = error->find("code"); it != error->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::string classify_sign_in_error(std::uint16_t status, const nlohmann::json& reply) {
    // The server's code is tried before the status, so a 401 carrying EMAIL_NOT_VERIFIED is not
    // reported as a wrong password. A 403 without a known code ends as `kAuthUnavailable`.
    const auto code = reply_code(reply);
    if (code == "INVALID_EMAIL_OR_PASSWORD" || code == "INVALID_EMAIL") return std::string(codes::kInvalidCredentials);
    if (code == "EMAIL_NOT_VERIFIED") return std::string(codes::kEmailNotVerified);
    if (status == 401) return std::string(codes::kInvalidCredentials);
    if (status == 429) return std::string(codes::kRateLimited);
    return std::string(codes::kAuthUnavailable);
}

AccountResult<BetterAuthSignInResponse> read_sign_in_response(std::string_view body) {
    auto read = read_sign_in_response_text(utf8::trim_white_space(body));
    if (!read || utf8::is_blank(read->token) || utf8::is_blank(read->user.id))
        return std::unexpected(std::string(codes::kAuthUnavailable));
    return std::move(*read);
}

AccountResult<OrvaneAccountProjection> sign_in_with_email(OrvaneAccountState& state, const NativeSignInRequest& request,
                                                          const AccountCallOptions& options) {
    NativeSignInRequest normalized{normalize_sign_in_email(request.email), request.password};
    // Input that cannot succeed is refused before the address is resolved or anything is sent,
    // with the code a wrong password gets.
    if (normalized.email.find('@') == std::string::npos || normalized.password.empty())
        return std::unexpected(std::string(codes::kInvalidCredentials));
    auto base = resolve_orvane_auth_base_url();
    if (!base) return std::unexpected(base.error());
    std::string body = write_sign_in_request(normalized);
    auto reply = send_account_request(AccountRequest{"POST", *base + "/api/auth/sign-in/email", body, std::nullopt},
                                      options.deadline);
    // Cleared before the outcome is looked at, so the returns below cannot skip it. `request` is
    // const here; its password is left to the caller to wipe.
    wipe(body);
    wipe(normalized.password);
    if (!reply) return std::unexpected(std::string(codes::kAuthUnavailable));
    // A server fault is settled by status alone: a 500 whose body says INVALID_EMAIL still means
    // unavailable, not bad credentials.
    if (reply->status >= 500 && reply->status <= 599) return std::unexpected(std::string(codes::kAuthUnavailable));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(classify_sign_in_error(reply->status, parse_account_reply(reply->body)));
    auto session = read_sign_in_response(reply->body);
    // The body holds the session token, so it is cleared once read, whether or not the reading
    // succeeded.
    wipe(reply->body);
    if (!session) return std::unexpected(session.error());
    StoredCredential credential{std::move(session->user), std::move(session->token), std::nullopt};
    auto stored = state.store_session(std::move(credential));
    if (!stored) {
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] {}: {}", kNoKeyringSignInText, stored.error().message());
        return std::unexpected(std::string(codes::kSecureStoreUnavailable));
    }
    return std::move(*stored);
}

void sign_out_at_server(std::string access_token, const AccountCallOptions& options) {
    auto base = resolve_orvane_auth_base_url();
    // Without a usable address there is nothing to call, and no line is logged.
    if (!base) return;
    auto reply = send_account_request(
        AccountRequest{"POST", *base + "/api/auth/sign-out", std::string("{}"), access_token}, options.deadline);
    wipe(access_token);
    if (!reply) {
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Server sign-out failed: {}", reply.error());
    } else if (reply->status < 200 || reply->status > 299) {
        ORVANE_LOG_WARN("orvane_account", "[OrvaneAccount] Server sign-out answered {}", reply->status);
    }
}

AccountResult<OrvaneAccountExternalUrls> orvane_account_external_urls() {
    auto base = resolve_orvane_auth_base_url();
    if (!base) return std::unexpected(base.error());
    // Trimmed first so that a base ending in "/" does not give "//login".
    const std::string trimmed = server_addresses::trim_trailing_slashes(*base);
    return OrvaneAccountExternalUrls{trimmed + "/login", trimmed + "/register"};
}

}  // namespace orvane::orvane_account
