/*
 * Runs the QR sign-in against the account server and guards the single attempt it holds. A create
 * takes a generation number, asks the server for an attempt, downloads the image and installs the
 * attempt only if that number is still current. A poll copies the attempt, asks for its status
 * and, once confirmed, claims it, exchanges it for a session cookie, reads the session and stores
 * it. Requests work on copies with no lock held, so the state is checked again after them.
 * Failures come back as short codes, and secrets are wiped once used.
 */
#include "orvane_account/wechat/wechat_login.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace orvane::orvane_account::wechat {

// The server's reply to a create, with camelCase names on the wire (`attemptId`). The interval may
// be absent; clamp_poll_interval settles the value the page gets.
struct CreateResponse {
    std::string attempt_id;
    std::string exchange_token;
    std::string qr_url;
    std::string expires_at;
    std::optional<std::uint64_t> poll_interval_seconds;
};
struct ExchangeResponse {
    bool ok = false;
};
BOOST_DESCRIBE_STRUCT(CreateResponse, (), (attempt_id, exchange_token, qr_url, expires_at, poll_interval_seconds))
BOOST_DESCRIBE_STRUCT(ExchangeResponse, (), (ok))
BOOST_DESCRIBE_STRUCT(WeChatQrLoginCreateResult, (),
                      (attempt_id, qr_image_data_url, expires_at, poll_interval_seconds, status))
json::RecordSpec json_spec(const CreateResponse*) { return json::RecordSpec("CreateResponse").camel_case(); }
json::RecordSpec json_spec(const ExchangeResponse*) { return json::RecordSpec("ExchangeResponse"); }
json::RecordSpec json_spec(const WeChatQrLoginCreateResult*) {
    return json::RecordSpec("WeChatQrLoginCreateResult").camel_case();
}

namespace {

std::unexpected<std::string> wechat_failure(std::string_view code) { return std::unexpected(std::string(code)); }

// Caps a JSON reply at 1 MiB, the same as the body cap of the clients that fetch these replies,
// and at 128 levels of nesting.
json::ReadOptions wechat_reply_limits() {
    json::ReadOptions options;
    options.limits.max_bytes = 1u << 20;
    options.limits.max_depth = 128;
    return options;
}

template <class T>
Result<T> read_wechat_reply(std::string_view body) {
    return json::from_text<T>(utf8::trim_white_space(body), wechat_reply_limits());
}

bool wechat_ok_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// No redirect is followed (a 3xx is an ordinary failed reply), no cookie store, no default header;
// reply bodies capped at `cap`.
net::HttpClient wechat_client(const WeChatOptions& options, std::size_t cap) {
    net::HttpClientBuilder builder;
    // Connecting gets at most 10 seconds of the deadline: the default 20,000 ms leaves 10,000 for
    // it, while a 5,000 ms deadline bounds both at 5,000.
    builder.total_timeout(options.deadline)
        .connect_timeout(std::min(options.deadline, std::chrono::milliseconds(10'000)))
        .max_response_bytes(cap);
    return builder.build();
}

std::optional<std::string> wechat_endpoint_url(std::string_view path) {
    auto base = resolve_orvane_auth_base_url();
    if (!base) return std::nullopt;
    return *base + std::string(path);
}

std::string attempt_body(const WeChatQrLoginAttempt& attempt) {
    nlohmann::json body = nlohmann::json::object();
    body["attemptId"] = attempt.attempt_id;
    body["exchangeToken"] = attempt.exchange_token;
    // attemptId sorts before exchangeToken, so the tree keeps the server's order.
    return orvane::json::dump_tree(body);
}

// Which request is being made; it decides the error code the page sees for the same kind of
// failure.
enum class WeChatStep { create, status, exchange, session };

// 429, 404 and 5xx mean the same at every step; for other statuses the step decides. A 401 gives
// WECHAT_UNAVAILABLE on the status request but WECHAT_EXCHANGE_FAILED on the exchange.
std::string step_failure_code(WeChatStep step, std::uint16_t status) {
    if (status == 429) return std::string(orvane_account::codes::kRateLimited);
    if (status == 404 || (status >= 500 && status <= 599)) return std::string(codes::kWeChatUnavailable);
    if (step == WeChatStep::create || step == WeChatStep::status) return std::string(codes::kWeChatUnavailable);
    return std::string(codes::kWeChatExchangeFailed);
}

// The code when no reply came at all, so there is no HTTP status to judge by.
std::string_view unusable_code(WeChatStep step) {
    return step == WeChatStep::create || step == WeChatStep::status ? codes::kWeChatUnavailable
                                                                    : codes::kWeChatExchangeFailed;
}

// Callers leave the request's url empty, since it is filled in here. Without a base URL nothing is
// sent and the result is AUTH_UNAVAILABLE. A returned reply is 2xx with its body unparsed; wiping
// any secrets in it is the caller's job.
AccountResult<net::HttpResponse> wechat_call(WeChatStep step, const net::HttpClient& client, const std::string& path,
                                             net::HttpRequest request) {
    auto url = wechat_endpoint_url(path);
    if (!url) return wechat_failure(orvane_account::codes::kAuthUnavailable);
    request.url = *url;
    auto reply = client.send(request);
    if (!reply) return wechat_failure(unusable_code(step));
    if (!wechat_ok_status(reply->status)) return std::unexpected(step_failure_code(step, reply->status));
    return std::move(*reply);
}

// Downloads the QR image: allowed host only, 2xx, an accepted media type, 1 byte to 2 MiB.
AccountResult<std::string> download_qr_image(const std::string& url, const WeChatOptions& options) {
    // The address comes out of the server's reply, so it is checked before any request goes to it.
    if (!is_allowed_wechat_qr_url(url, options.qr_image_host)) return wechat_failure(codes::kWeChatQrImageInvalid);
    const net::HttpClient client = wechat_client(options, kMaxQrImageBytes);
    auto reply = client.get(url);
    // No redirect is followed, so the reply comes from the checked address itself.
    if (!reply || !wechat_ok_status(reply->status) || reply->body.empty())
        return wechat_failure(codes::kWeChatQrImageInvalid);
    auto mime = qr_image_mime_type(reply->header("content-type"));
    if (!mime) return std::unexpected(mime.error());
    // Base64 turns 3 bytes into 4 characters, so a full 2 MiB image becomes about 2.8 million
    // characters.
    return "data:" + *mime + ";base64," + base64_standard(reply->body);
}

}  // namespace

// Any create still running loses its claim here. If A got 1 and B then gets 2, A's install
// compares 1 with 2 and is refused.
std::uint64_t WeChatQrLoginState::begin_attempt() {
    std::lock_guard lock(mutex_);
    attempt_.reset();
    return ++generation_;
}

bool WeChatQrLoginState::install_attempt(std::uint64_t generation, WeChatQrLoginAttempt attempt) {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return false;
    // Both fields are set here whatever the caller passed, so a held attempt starts unclaimed and
    // with the current generation.
    attempt.generation = generation;
    attempt.exchanging = false;
    attempt_ = std::move(attempt);
    return true;
}

AccountResult<WeChatQrLoginAttempt> WeChatQrLoginState::attempt_snapshot(std::string_view attempt_id) const {
    std::lock_guard lock(mutex_);
    if (!attempt_ || attempt_->attempt_id != attempt_id) return wechat_failure(codes::kWeChatAttemptExpired);
    return *attempt_;
}

// Test and set happen under one lock, so of two polls that both saw a confirmed code only one gets
// the attempt. The flag is not lowered again on a held attempt: the claimer has to finish by
// clearing it.
AccountResult<WeChatQrLoginAttempt> WeChatQrLoginState::claim_for_exchange(std::string_view attempt_id) {
    std::lock_guard lock(mutex_);
    if (!attempt_ || attempt_->attempt_id != attempt_id) return wechat_failure(codes::kWeChatAttemptExpired);
    if (attempt_->exchanging) return wechat_failure(codes::kWeChatExchanging);
    attempt_->exchanging = true;
    return *attempt_;
}

// The caller must already hold mutex_; std::mutex is not recursive, so locking again here would be
// undefined behaviour.
bool WeChatQrLoginState::current_locked(const WeChatQrLoginAttempt& copy) const {
    return generation_ == copy.generation && attempt_ && attempt_->attempt_id == copy.attempt_id;
}

bool WeChatQrLoginState::is_current_exchange(const WeChatQrLoginAttempt& copy) const {
    std::lock_guard lock(mutex_);
    return current_locked(copy) && attempt_->exchanging;
}

// Does nothing when the held attempt is another one, so a late poll cannot drop its successor.
void WeChatQrLoginState::clear_if_current(const WeChatQrLoginAttempt& copy) {
    std::lock_guard lock(mutex_);
    if (current_locked(copy)) attempt_.reset();
}

void WeChatQrLoginState::cancel() {
    std::lock_guard lock(mutex_);
    attempt_.reset();
    // Dropping the attempt is not enough: a create still downloading its image has installed
    // nothing yet, and only the raised number makes its install fail.
    ++generation_;
}

std::uint64_t WeChatQrLoginState::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<WeChatQrLoginAttempt> WeChatQrLoginState::held() const {
    std::lock_guard lock(mutex_);
    return attempt_;
}

// Scheme and host are normalized first, so capitals in the address do not matter. The comparison
// is then exact: a subdomain, or the host with something appended, is refused. `allowed_host` is
// not normalized and must be given in lower case.
bool is_allowed_wechat_qr_url(std::string_view url, std::string_view allowed_host) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority()) return false;
    boost::urls::url normalized(*parsed);
    normalized.normalize_scheme();
    normalized.normalize_authority();
    return normalized.scheme() == "https" && normalized.encoded_host() == allowed_host;
}

AccountResult<WeChatQrLoginCreateResult> create_wechat_qr_login(WeChatQrLoginState& state,
                                                                const WeChatOptions& options) {
    // Taken before the first request so that a create or cancel arriving during the downloads is
    // noticed. It also drops the earlier attempt, even if this create fails later.
    const std::uint64_t generation = state.begin_attempt();
    const net::HttpClient client = wechat_client(options, 1u << 20);
    auto reply = wechat_call(WeChatStep::create, client, "/api/wechat/qr-login/create",
                             net::HttpRequest{.method = "POST", .url = {}, .headers = {}, .body = std::string("{}")});
    if (!reply) return std::unexpected(reply.error());
    auto created = read_wechat_reply<CreateResponse>(reply->body);
    // The body holds the exchange token. It is wiped before the parse result is tested, so the
    // failing path is covered too.
    wipe(reply->body);
    if (!created) return wechat_failure(codes::kWeChatUnavailable);
    auto image = download_qr_image(created->qr_url, options);
    if (!image) {
        wipe(created->exchange_token);
        return std::unexpected(image.error());
    }
    // Copies the id before the attempt is moved into the state below; the other order would give
    // the page a moved-from id.
    WeChatQrLoginCreateResult result{created->attempt_id, std::move(*image), created->expires_at,
                                     clamp_poll_interval(created->poll_interval_seconds), "pending"};
    // Refused when a create or cancel came in meanwhile. The page then gets an error and not a QR
    // code that no held attempt backs.
    if (!state.install_attempt(generation, WeChatQrLoginAttempt{std::move(created->attempt_id),
                                                                std::move(created->exchange_token), generation, false}))
        return wechat_failure(codes::kWeChatAttemptExpired);
    return result;
}

AccountResult<WeChatQrLoginPollResult> poll_wechat_qr_login(WeChatQrLoginState& state, OrvaneAccountState& account,
                                                            std::string_view attempt_id, const WeChatOptions& options) {
    // An unknown or replaced id ends the poll here, before any request.
    auto snapshot = state.attempt_snapshot(attempt_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    const net::HttpClient client = wechat_client(options, 1u << 20);
    // Gives up the attempt along with the error. A single timeout or 429 therefore ends the
    // sign-in, and the page has to create a new attempt.
    auto ended = [&state](const WeChatQrLoginAttempt& copy, std::string code) {
        state.clear_if_current(copy);
        return std::unexpected(std::move(code));
    };

    auto status_reply =
        wechat_call(WeChatStep::status, client, "/api/wechat/qr-login/status",
                    net::HttpRequest{.method = "POST", .url = {}, .headers = {}, .body = attempt_body(*snapshot)});
    if (!status_reply) return ended(*snapshot, status_reply.error());
    auto status = read_status_reply(status_reply->body);
    if (!status) return ended(*snapshot, status.error());
    // The attempt stays held, so the page can poll again with the same id.
    if (*status == "pending" || *status == "scanned") return WeChatQrLoginPollResult{*status, std::nullopt};
    if (*status == "expired" || *status == "failed") {
        state.clear_if_current(*snapshot);
        return WeChatQrLoginPollResult{*status, std::nullopt};
    }

    // Any status not handled above goes on to the exchange. The claim looks the attempt up again,
    // since it may have been replaced during the status request.
    auto claimed = state.claim_for_exchange(attempt_id);
    if (!claimed) {
        // Another poll is doing the exchange. That is reported as a status, and the attempt is
        // left alone because the other poll still needs it.
        if (claimed.error() == codes::kWeChatExchanging) return WeChatQrLoginPollResult{"exchanging", std::nullopt};
        return std::unexpected(claimed.error());
    }
    auto exchange =
        wechat_call(WeChatStep::exchange, client, "/api/wechat/qr-login/exchange",
                    net::HttpRequest{.method = "POST", .url = {}, .headers = {}, .body = attempt_body(*claimed)});
    if (!exchange) return ended(*claimed, exchange.error());
    auto cookie = find_session_cookie_pair(exchange->header_values("set-cookie"));
    if (!cookie) return ended(*claimed, cookie.error());
    auto ok = read_wechat_reply<ExchangeResponse>(exchange->body);
    // A 2xx reply with a cookie is not enough; the body must also say `ok` is true.
    if (!ok || !ok->ok) {
        wipe(*cookie);
        return ended(*claimed, std::string(codes::kWeChatExchangeFailed));
    }
    auto session_reply = wechat_call(WeChatStep::session, client, "/api/auth/get-session",
                                     net::HttpRequest{.method = "GET", .url = {}, .headers = {{"cookie", *cookie}}});
    // Its last use is over. Wiping before the reply is tested covers the failing path as well.
    wipe(*cookie);
    if (!session_reply) return ended(*claimed, session_reply.error());
    auto session = read_session_response_text(utf8::trim_white_space(session_reply->body));
    wipe(session_reply->body);
    // A reply can parse and still carry a blank token or user id; neither may be stored as a
    // session.
    if (!session || utf8::is_blank(session->session.token) || utf8::is_blank(session->user.id))
        return ended(*claimed, std::string(codes::kWeChatExchangeFailed));

    // The attempt must still be current before anything is stored; the store's write runs without
    // the QR lock, and the attempt is dropped afterwards only if no create or cancel replaced it.
    if (!state.is_current_exchange(*claimed)) {
        wipe(session->session.token);
        return wechat_failure(codes::kWeChatAttemptExpired);
    }
    auto stored = account.store_session(StoredCredential{std::move(session->user), std::move(session->session.token),
                                                         std::move(session->session.expires_at)});
    // Runs whether or not the store worked: after a failed write the user needs a new QR code.
    state.clear_if_current(*claimed);
    if (!stored) return wechat_failure(orvane_account::codes::kSecureStoreUnavailable);
    // A finished sign-in keeps the status "exchanging". Callers recognize it by the account being
    // present, since a poll that lost the claim returns the same status without one.
    return WeChatQrLoginPollResult{"exchanging", std::move(*stored)};
}

std::string write_create_result_text(const WeChatQrLoginCreateResult& result) { return json::to_text(result); }

// The projection is already JSON text and is inserted as it stands, while the status goes through
// the writer to be quoted.
std::string write_poll_result_text(const WeChatQrLoginPollResult& result) {
    return "{\"status\":" + json::to_text(result.status) +
           ",\"account\":" + (result.account ? write_projection_text(*result.account) : std::string("null")) + "}";
}

// Parses the written text, so the tree and the text cannot differ in their values.
nlohmann::json create_result_json(const WeChatQrLoginCreateResult& result) {
    return orvane::json::parse_tree(write_create_result_text(result));
}

nlohmann::json poll_result_json(const WeChatQrLoginPollResult& result) {
    return orvane::json::parse_tree(write_poll_result_text(result));
}

}  // namespace orvane::orvane_account::wechat
