#include "local_api/http_app.hpp"

#include <nlohmann/json.hpp>

#include "base/json/duplicate_keys.hpp"
#include "base/json/text.hpp"
#include "base/json/tree_text.hpp"
#include "local_api/openapi.hpp"
#include "platform/heap.hpp"
#include "shell/page_origin.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_api {

using surfaces::call_procedure;
using surfaces::kLocalAgentEventsPath;
using surfaces::kOpenApiDocumentPath;
using surfaces::kOpenApiPrefix;
using surfaces::kRpcPrefix;
using surfaces::LocalApiContext;
using surfaces::ProcedureRouter;
using surfaces::rpc_envelope;
using surfaces::rpc_error;
using surfaces::rpc_error_json;
using surfaces::RpcError;

namespace {

using net::HttpField;
using net::HttpRequestHead;
using net::HttpServerResponse;

constexpr std::string_view kCorsMethods = "GET, POST, OPTIONS";
constexpr std::string_view kCorsHeaders = "content-type, accept, last-event-id";
// A request body from this size on is large: its parsed copies are worth giving back after the call.
constexpr std::size_t kLargeRequestBytes = 1024 * 1024;

std::string_view path_of(std::string_view target) {
    const auto end = target.find_first_of("?#");
    return end == std::string_view::npos ? target : target.substr(0, end);
}

bool is_allowed_origin(std::optional<std::string_view> origin) { return origin && *origin == shell::kPageOrigin; }

// The cross-origin fields of every answer: only the page origin is ever echoed.
void add_cors_fields(std::vector<HttpField>& fields, std::optional<std::string_view> origin) {
    fields.push_back({"vary", "origin"});
    if (is_allowed_origin(origin)) fields.push_back({"access-control-allow-origin", std::string(*origin)});
}

HttpServerResponse error_response(const RpcError& error, std::optional<std::string_view> origin) {
    HttpServerResponse response;
    response.status = error.status >= 100 && error.status <= 999 ? static_cast<unsigned>(error.status) : 500;
    response.fields.push_back({"content-type", "application/json"});
    add_cors_fields(response.fields, origin);
    response.body = rpc_envelope(rpc_error_json(error));
    return response;
}

// Below "/api" an error is the bare record, without the RPC envelope; elsewhere it is enveloped.
HttpServerResponse error_response_for(std::string_view path, const RpcError& error,
                                      std::optional<std::string_view> origin);

HttpServerResponse json_response(std::string body, std::optional<std::string_view> origin) {
    HttpServerResponse response;
    response.fields.push_back({"content-type", "application/json"});
    add_cors_fields(response.fields, origin);
    response.body = std::move(body);
    return response;
}

// The media type without its parameters, lower-cased and trimmed.
std::string media_type_of(std::string_view content_type) {
    const auto end = content_type.find(';');
    std::string_view type = content_type.substr(0, end);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    std::string out(type);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool body_is_empty(const HttpRequestHead& head) {
    if (head.field("transfer-encoding")) return false;
    const auto length = head.field("content-length");
    return !length || *length == "0";
}

enum class Route : std::uint8_t { events, openapi_document, public_api, rpc };

Route route_of(std::string_view path) {
    if (path == kLocalAgentEventsPath) return Route::events;
    if (path == kOpenApiDocumentPath) return Route::openapi_document;
    if (path == kOpenApiPrefix || path.starts_with("/api/")) return Route::public_api;
    return Route::rpc;
}

bool is_known_public_method(std::string_view method) {
    for (std::string_view known : {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}) {
        if (method == known) return true;
    }
    return false;
}

// Counts one open event stream for as long as it lives.
struct StreamSlot {
    explicit StreamSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count(std::move(count)) {}
    ~StreamSlot() { --*count; }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;
    std::shared_ptr<std::atomic<std::size_t>> count;
};

HttpServerResponse error_response_for(std::string_view path, const RpcError& error,
                                      std::optional<std::string_view> origin) {
    HttpServerResponse response = error_response(error, origin);
    if (route_of(path) == Route::public_api) response.body = rpc_error_json(error);
    return response;
}

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

namespace {

// JSON text as a value: the nesting limit, a repeated key and malformed text each refused with
// their record.
std::expected<nlohmann::json, RpcError> parse_request_json(std::string_view body) {
    if (json::nests_deeper_than(body, kMaxJsonDepth)) {
        return std::unexpected(rpc_error("BAD_REQUEST", "Invalid request body: recursion limit exceeded"));
    }
    // One pass: the tree is built while the keys are checked.
    auto value = json::parse_tree_refusing_duplicates(body);
    if (!value) {
        const std::string& problem = value.error();
        if (problem.starts_with("duplicate field `")) {
            return std::unexpected(rpc_error("BAD_REQUEST", "Bad request: " + problem));
        }
        return std::unexpected(rpc_error("BAD_REQUEST", "Invalid request body: " + problem));
    }
    return std::move(*value);
}

}  // namespace

std::expected<nlohmann::json, RpcError> decode_rpc_body(std::string_view body) {
    if (body.empty()) return nlohmann::json(nullptr);
    auto parsed = parse_request_json(body);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    nlohmann::json envelope = std::move(*parsed);
    if (!envelope.is_object()) {
        return std::unexpected(rpc_error("BAD_REQUEST", "Invalid request body: expected an object"));
    }
    if (auto meta = envelope.find("meta"); meta != envelope.end()) {
        // The program's inputs are plain JSON: no annotation has anything to restore.
        if (!meta->is_array() || !meta->empty()) {
            return std::unexpected(rpc_error("BAD_REQUEST", "Invalid request body: unsupported meta"));
        }
    }
    auto input = envelope.find("json");
    if (input == envelope.end()) return nlohmann::json(nullptr);
    return std::move(*input);
}

std::expected<nlohmann::json, RpcError> decode_plain_body(std::string_view body) {
    if (body.empty()) return nlohmann::json(nullptr);
    return parse_request_json(body);
}

LocalApiHttpApp::LocalApiHttpApp(std::shared_ptr<const ProcedureRouter> router, LocalApiContext context,
                                 std::uint16_t port, std::function<EventStreamRunner()> open_stream)
    : router_(std::move(router)), context_(std::move(context)), port_(port), open_stream_(std::move(open_stream)) {
    // Once per server start: every GET answers this same text.
    auto document = build_openapi_document(*router_, context_.base_url);
    if (document) {
        openapi_text_ = json::dump_tree(*document);
    } else {
        openapi_failure_ = document.error();
    }
}

std::optional<HttpServerResponse> LocalApiHttpApp::check_head(const HttpRequestHead& head) {
    const auto origin = head.field("origin");
    const std::string_view path = path_of(head.target);
    // A page elsewhere that resolves its own name to 127.0.0.1 still names that name as the Host.
    const auto host = head.field("host");
    if (head.field_count("host") != 1 || !host || !is_loopback_host(*host, port_)) {
        return error_response_for(path, rpc_error("FORBIDDEN", "Host not allowed"), std::nullopt);
    }
    if (head.field_count("origin") > 1 || (origin && !is_allowed_origin(origin))) {
        return error_response_for(path, rpc_error("FORBIDDEN", "Origin not allowed"), std::nullopt);
    }
    const std::string_view method = head.method;
    if (method == "OPTIONS") return std::nullopt;
    switch (route_of(path)) {
        case Route::events:
        case Route::openapi_document:
            if (method != "GET") {
                return error_response_for(
                    path, rpc_error("METHOD_NOT_ALLOWED", "Only GET is allowed for " + std::string(path)), origin);
            }
            break;
        case Route::public_api:
            if (!is_known_public_method(method)) {
                return error_response_for(
                    path, rpc_error("METHOD_NOT_ALLOWED", "Unsupported method: " + std::string(method)), origin);
            }
            break;
        case Route::rpc:
            // A GET is refused as well, with the same words: a page of any site can make a browser
            // send one without an Origin, so no procedure runs on it.
            if (method != "POST") {
                return error_response_for(
                    path, rpc_error("METHOD_NOT_ALLOWED", "Only GET and POST are allowed for RPC"), origin);
            }
            break;
    }
    if (!body_is_empty(head)) {
        const auto type = head.field("content-type");
        if (!type || media_type_of(*type) != "application/json") {
            return error_response_for(
                path, rpc_error("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json"), origin);
        }
    }
    return std::nullopt;
}

HttpServerResponse LocalApiHttpApp::body_unreadable(const HttpRequestHead& head, std::string_view reason) {
    return error_response_for(path_of(head.target),
                              rpc_error("BAD_REQUEST", "Failed to read body: " + std::string(reason)),
                              head.field("origin"));
}

asio::awaitable<net::HttpReply> LocalApiHttpApp::handle(net::HttpServerRequest request) {
    const auto origin = request.head.field("origin");
    const std::string_view path = path_of(request.head.target);
    if (request.head.method == "OPTIONS") {
        // The preflight: what a page of the page origin may send.
        HttpServerResponse response;
        response.status = 204;
        add_cors_fields(response.fields, origin);
        if (is_allowed_origin(origin)) {
            response.fields.push_back({"access-control-allow-methods", std::string(kCorsMethods)});
            response.fields.push_back({"access-control-allow-headers", std::string(kCorsHeaders)});
        }
        co_return response;
    }
    switch (route_of(path)) {
        case Route::events: {
            if (streams_->fetch_add(1) >= kMaxEventStreams) {
                --*streams_;
                co_return error_response(rpc_error("SERVICE_UNAVAILABLE", "Too many event streams"), origin);
            }
            auto slot = std::make_shared<StreamSlot>(streams_);
            net::TextStreamReply reply;
            reply.fields = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
            add_cors_fields(reply.fields, origin);
            reply.run = [slot, runner = open_stream_()](net::TextStreamSink& sink) -> asio::awaitable<void> {
                co_await runner(sink);
            };
            co_return reply;
        }
        case Route::openapi_document:
            if (openapi_failure_) {
                co_return error_response(rpc_error("INTERNAL_SERVER_ERROR", *openapi_failure_), origin);
            }
            co_return json_response(openapi_text_, origin);
        case Route::public_api: co_return co_await handle_public(std::move(request));
        case Route::rpc: break;
    }
    co_return co_await handle_rpc(std::move(request));
}

asio::awaitable<net::HttpReply> LocalApiHttpApp::handle_public(net::HttpServerRequest request) {
    const std::string origin_text(request.head.field("origin").value_or(""));
    const std::optional<std::string_view> origin =
        request.head.field("origin") ? std::optional<std::string_view>(origin_text) : std::nullopt;
    // Errors here are the bare record, without the RPC envelope.
    const auto bare_error = [&origin](const RpcError& error) {
        HttpServerResponse response = error_response(error, origin);
        response.body = rpc_error_json(error);
        return response;
    };
    const std::string below(path_of(request.head.target).substr(kOpenApiPrefix.size()));
    const ProcedureRouter::Entry* entry = router_->find_public(request.head.method, below);
    if (!entry) co_return bare_error(rpc_error("NOT_FOUND", "No route matches: " + request.head.method + " " + below));
    auto input = decode_plain_body(request.body);
    if (!input) co_return bare_error(input.error());
    auto router = router_;
    LocalApiContext context = context_;
    context.caller_gone = std::move(request.peer_gone);
    auto outcome = co_await call_procedure(*entry, std::move(context), std::move(*input));
    if (!outcome) co_return bare_error(outcome.error());
    co_return json_response(std::move(*outcome), origin);
}

asio::awaitable<net::HttpReply> LocalApiHttpApp::handle_rpc(net::HttpServerRequest request) {
    const std::string origin_text(request.head.field("origin").value_or(""));
    const std::optional<std::string_view> origin =
        request.head.field("origin") ? std::optional<std::string_view>(origin_text) : std::nullopt;
    const std::string path(path_of(request.head.target));
    const std::string prefix = std::string(kRpcPrefix) + "/";
    if (!path.starts_with(prefix) || path.size() == prefix.size()) {
        co_return error_response(rpc_error("NOT_FOUND", "Unknown path: " + path), origin);
    }
    std::string name = path.substr(prefix.size());
    for (char& c : name) {
        if (c == '/') c = '.';
    }
    const ProcedureRouter::Entry* entry = router_->find(name);
    if (!entry) co_return error_response(rpc_error("NOT_FOUND", "Procedure not found: " + name), origin);
    const bool large = request.body.size() >= kLargeRequestBytes;
    auto input = decode_rpc_body(request.body);
    std::string().swap(request.body);
    if (!input) co_return error_response(input.error(), origin);
    // The router lives as long as the server; the entry with it.
    auto router = router_;
    LocalApiContext context = context_;
    context.caller_gone = std::move(request.peer_gone);
    auto outcome = co_await call_procedure(*entry, std::move(context), std::move(*input));
    // A call of megabytes (a keyflow of the largest size, accepted or refused) leaves its copies
    // freed in the arena of whichever thread ran it: they go back once the call is done with them.
    // The code and data it touched for the first time go back a while after the last such call.
    if (large) {
        platform::give_back_free_heap();
        if (after_large_call_) after_large_call_();
    }
    if (!outcome) co_return error_response(outcome.error(), origin);
    co_return json_response(rpc_envelope(*outcome), origin);
}

}  // namespace orvane::local_api
