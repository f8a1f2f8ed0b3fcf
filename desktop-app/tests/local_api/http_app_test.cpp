// The local API's answers without a socket: the head checks, the cross-origin answers and the RPC
// transport's steps, each as the exact error record the caller receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_api/http_app.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_api {

using surfaces::encode_procedure_output;
using surfaces::LocalApiContext;
using surfaces::procedure_domains;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureRouter;
using surfaces::ProcedureSpec;
using surfaces::rpc_envelope;
using surfaces::rpc_error;
using surfaces::rpc_error_json;
using surfaces::RpcError;
using surfaces::system_procedures;
namespace {

using net::HttpField;
using net::HttpRequestHead;
using net::HttpServerResponse;

// The number is repeated as text in the default host of `head`, in the context's base URL and in
// many rows, so a change has to reach all of them.
constexpr std::uint16_t kAppTestPort = 17900;

// Real "system" procedures plus two small bodies for the settings domain. The rest of the
// catalogue stays without a body, which is what the 501 rows rely on.
std::shared_ptr<ProcedureRouter> router_with_probe() {
    auto router = std::make_shared<ProcedureRouter>();
    router->provide("system", system_procedures());
    std::vector<ProcedureSpec> settings;
    // A theme body that answers an output nlohmann cannot write, and one that echoes its input.
    settings.push_back({"getTheme",
                        [](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                            // These two bytes are not valid UTF-8, so turning the output into text
                            // fails and the caller gets the 500 record.
                            co_return encode_procedure_output(nlohmann::json(std::string("\xff\xfe")));
                        },
                        nullptr});
    settings.push_back({"setTheme",
                        [](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                            // Returning the input shows exactly what the transport passed on after
                            // it took the envelope apart.
                            co_return encode_procedure_output(input);
                        },
                        nullptr});
    router->provide("appSettings", std::move(settings));
    return router;
}

// The event stream runner is left empty. The one request for "/events/local-agent" in these tests
// is refused by the head check, so no stream is ever started; a test that opens one needs a real
// runner.
LocalApiHttpApp make_app() {
    return LocalApiHttpApp(router_with_probe(), LocalApiContext{"http://127.0.0.1:17900"}, kAppTestPort,
                           [] { return EventStreamRunner{}; });
}

// Puts the host first and the extra fields after it. An empty `host` leaves the field out
// entirely, which is how the "no host" row is made.
HttpRequestHead head(std::string method, std::string target, std::vector<HttpField> extra = {},
                     std::string host = "127.0.0.1:17900") {
    HttpRequestHead h{std::move(method), std::move(target), {}};
    if (!host.empty()) h.fields.push_back({"host", std::move(host)});
    for (auto& f : extra) h.fields.push_back(std::move(f));
    return h;
}

// Returns the first field whose name matches exactly, case included. A missing field and an empty
// one both give "", so the checks against "" below mean that no value was sent.
std::string field_of(const HttpServerResponse& response, std::string_view name) {
    for (const auto& f : response.fields) {
        if (f.name == name) return f.value;
    }
    return "";
}

// The whole request: the head check, then the handler, as the server runs them.
HttpServerResponse answer(LocalApiHttpApp& app, HttpRequestHead h, std::string body = "") {
    // A refused head ends the request here; the handler never sees it or its body.
    if (auto refusal = app.check_head(h)) return *refusal;
    auto reply = testing_support::run_awaitable(app.handle(net::HttpServerRequest{std::move(h), std::move(body)}));
    // Holds only when the handler answered with a plain response; any other kind of reply makes
    // `std::get` throw, which fails the test.
    return std::get<HttpServerResponse>(reply);
}

// The error form used outside "/api": the record is wrapped in the same envelope as a successful
// RPC output.
std::string error_body(std::string code, std::string message, int status) {
    return rpc_envelope(rpc_error_json(RpcError{std::move(code), std::move(message), status}));
}

// Below "/api" every error is the record alone.
std::string bare_error_body(std::string code, std::string message, int status) {
    return rpc_error_json(RpcError{std::move(code), std::move(message), status});
}

// `status` 0 marks a head that must pass, and `body` is then unused.
struct HeadCase {
    const char* what;
    HttpRequestHead head;
    unsigned status;
    std::string body;  // the exact answer, or empty for "not refused by the head check"
};

TEST(LocalApiHeadChecks, RefuseWhatTheServiceDoesNotAnswer) {
    auto app = make_app();
    const std::vector<HttpField> json_body = {{"content-type", "application/json"}, {"content-length", "2"}};
    // A JSON type is demanded only when a body is announced, by a non-zero length or by chunked
    // encoding; "content-length: 0" passes untyped. The type is matched without regard to case or
    // parameters, so "Application/JSON; charset=utf-8" passes. A browser may post text/plain or
    // multipart to another origin without a preflight, but needs one for application/json.
    const std::vector<HeadCase> cases = {
        {"no host", head("POST", "/rpc/system/info", {}, ""), 403, error_body("FORBIDDEN", "Host not allowed", 403)},
        {"another name", head("POST", "/rpc/system/info", {}, "evil.example:17900"), 403,
         error_body("FORBIDDEN", "Host not allowed", 403)},
        {"another port", head("POST", "/rpc/system/info", {}, "127.0.0.1:17901"), 403,
         error_body("FORBIDDEN", "Host not allowed", 403)},
        {"no port", head("POST", "/rpc/system/info", {}, "localhost"), 403,
         error_body("FORBIDDEN", "Host not allowed", 403)},
        {"a dev-server origin", head("POST", "/rpc/system/info", {{"origin", "http://localhost:5173"}}), 403,
         error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"the loopback origin", head("POST", "/rpc/system/info", {{"origin", "http://127.0.0.1:17900"}}), 403,
         error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"the page origin with a slash", head("POST", "/rpc/system/info", {{"origin", "orvane-app://localhost/"}}), 403,
         error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"null origin", head("POST", "/rpc/system/info", {{"origin", "null"}}), 403,
         error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"an event stream from elsewhere", head("GET", "/events/local-agent", {{"origin", "https://evil.example"}}),
         403, error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"GET on rpc", head("GET", "/rpc/system/info"), 405,
         error_body("METHOD_NOT_ALLOWED", "Only GET and POST are allowed for RPC", 405)},
        {"PUT on rpc", head("PUT", "/rpc/system/info"), 405,
         error_body("METHOD_NOT_ALLOWED", "Only GET and POST are allowed for RPC", 405)},
        {"TRACE below api", head("TRACE", "/api/localAgent/listSessions"), 405,
         bare_error_body("METHOD_NOT_ALLOWED", "Unsupported method: TRACE", 405)},
        {"a form post below api",
         head("POST", "/api/memoryProfile/getProfile", {{"content-type", "text/plain"}, {"content-length", "2"}}), 415,
         bare_error_body("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json", 415)},
        {"another name below api", head("POST", "/api/memoryProfile/getProfile", {}, "evil.example:17900"), 403,
         bare_error_body("FORBIDDEN", "Host not allowed", 403)},
        {"another origin below api",
         head("POST", "/api/memoryProfile/getProfile", {{"origin", "https://evil.example"}}), 403,
         bare_error_body("FORBIDDEN", "Origin not allowed", 403)},
        {"a form post",
         head("POST", "/rpc/appSettings/setTheme", {{"content-type", "text/plain"}, {"content-length", "5"}}), 415,
         error_body("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json", 415)},
        {"multipart",
         head("POST", "/rpc/appSettings/setTheme",
              {{"content-type", "multipart/form-data; boundary=x"}, {"content-length", "9"}}),
         415, error_body("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json", 415)},
        {"a body without a type", head("POST", "/rpc/appSettings/setTheme", {{"content-length", "2"}}), 415,
         error_body("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json", 415)},
        {"chunked without a type", head("POST", "/rpc/appSettings/setTheme", {{"transfer-encoding", "chunked"}}), 415,
         error_body("UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json", 415)},
        {"json with a charset",
         head("POST", "/rpc/system/info",
              {{"content-type", "Application/JSON; charset=utf-8"}, {"content-length", "2"}}),
         0, ""},
        {"an empty untyped body", head("POST", "/rpc/system/info", {{"content-length", "0"}}), 0, ""},
        {"localhost by name", head("POST", "/rpc/system/info", json_body, "localhost:17900"), 0, ""},
        {"the page origin", head("POST", "/rpc/system/info", {{"origin", "orvane-app://localhost"}}), 0, ""},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto refusal = app.check_head(c.head);
        if (c.status == 0) {
            // An accepted head yields no response at all, so there is nothing further to compare
            // for this row.
            EXPECT_FALSE(refusal.has_value());
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_EQ(refusal->body, c.body);
        // None of the refused rows carries the page origin, and so none may get the header that
        // would let a browser page read the answer.
        EXPECT_EQ(field_of(*refusal, "access-control-allow-origin"), "");
    }
}

// The head is passed along with the reason because its path decides the form: the same failure is
// enveloped below "/rpc" and bare below "/api".
TEST(LocalApiHeadChecks, AnUnreadableBodyIsAnsweredInTheFormOfItsTransport) {
    auto app = make_app();
    EXPECT_EQ(app.body_unreadable(head("POST", "/rpc/memoryProfile/updateSettings"), "body limit exceeded").body,
              error_body("BAD_REQUEST", "Failed to read body: body limit exceeded", 400));
    EXPECT_EQ(app.body_unreadable(head("POST", "/api/memoryProfile/updateSettings"), "body limit exceeded").body,
              bare_error_body("BAD_REQUEST", "Failed to read body: body limit exceeded", 400));
}

// A slash path is turned into the dotted key, so "/rpc/nothing/here" is reported as
// "nothing.here"; a path that is already dotted works as well. Names are case-sensitive:
// "System.info" is not found. An unknown name gives 404, a known one without a body 501.
TEST(LocalApiRpc, AnswersPathsAndProceduresWithTheirRecords) {
    auto app = make_app();
    struct Case {
        const char* target;
        std::string body;
        unsigned status;
        std::string answer;
    };
    // An empty body counts as no input, which "system.info" accepts, while `{}` is a map and is
    // rejected. `meta` may be left out or empty, but not filled. The repeated `theme` is refused
    // before the handler, which would otherwise have echoed its input. An empty `answer` means
    // that only the status and the content type are compared.
    const std::vector<Case> cases = {
        {"/rpc", "", 404, error_body("NOT_FOUND", "Unknown path: /rpc", 404)},
        {"/rpc/", "", 404, error_body("NOT_FOUND", "Unknown path: /rpc/", 404)},
        {"/index.html", "", 404, error_body("NOT_FOUND", "Unknown path: /index.html", 404)},
        {"/rpc/nothing/here", "", 404, error_body("NOT_FOUND", "Procedure not found: nothing.here", 404)},
        {"/rpc/System/info", "", 404, error_body("NOT_FOUND", "Procedure not found: System.info", 404)},
        {"/rpc/voiceInbox/listItems", "", 501,
         error_body("NOT_IMPLEMENTED", "voiceInbox.listItems is not available yet", 501)},
        {"/rpc/localAgent.sendMessage", R"({"json":{"message":"hi"},"meta":[]})", 501,
         error_body("NOT_IMPLEMENTED", "localAgent.sendMessage is not available yet", 501)},
        {"/rpc/system/info", "", 200,
         R"({"json":{"name":"Orvane Local API","version":"0.1.0","baseUrl":"http://127.0.0.1:17900","rpcPrefix":"/rpc","openapiPrefix":"/api","openapiDocumentPath":"/openapi.json","localAgentEventsPath":"/events/local-agent"},"meta":[]})"},
        {"/rpc/system/info", R"({"json":{},"meta":[]})", 400,
         error_body("BAD_REQUEST", "Bad request: invalid type: map, expected unit", 400)},
        {"/rpc/appSettings/setTheme", R"({"json":{"theme":"a","theme":"b"},"meta":[]})", 400,
         error_body("BAD_REQUEST", "Bad request: duplicate field `theme`", 400)},
        {"/rpc/appSettings/setTheme", R"({"json":{"theme":"dark"}})", 200, R"({"json":{"theme":"dark"},"meta":[]})"},
        {"/rpc/appSettings/setTheme", R"({"json":)", 400, ""},
        {"/rpc/appSettings/setTheme", R"({"json":1,"meta":[[0,"x"]]})", 400,
         error_body("BAD_REQUEST", "Invalid request body: unsupported meta", 400)},
        {"/rpc/appSettings/getTheme", "", 500,
         error_body("INTERNAL_SERVER_ERROR", "Response serialization failed", 500)},
        {"/openapi.json", "", 0, ""},
        // Below "/api" an answer is the bare record: a public operation whose body has not landed.
        {"/api/localAgent/listSessions", "{}", 501,
         R"({"code":"NOT_IMPLEMENTED","message":"localAgent.listSessions is not available yet","status":501,"defined":false})"},
        {"/api/system/info", "", 404,
         R"({"code":"NOT_FOUND","message":"No route matches: POST /system/info","status":404,"defined":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The document row is skipped because this loop only posts; the document is fetched with
        // GET after the loop.
        if (c.status == 0) continue;
        // Taken from the actual body, so an empty one is announced as "0". With the JSON type
        // always sent, every row gets past the head check and reaches the handler.
        const std::string length = std::to_string(c.body.size());
        auto response = answer(
            app, head("POST", c.target, {{"content-type", "application/json"}, {"content-length", length}}), c.body);
        EXPECT_EQ(response.status, c.status);
        if (!c.answer.empty()) {
            EXPECT_EQ(response.body, c.answer);
        }
        // Errors are JSON too, whichever transport form they have.
        EXPECT_EQ(field_of(response, "content-type"), "application/json");
    }
    auto document = answer(app, head("GET", "/openapi.json"));
    EXPECT_EQ(document.status, 200u);
    // On failure only the first 80 characters are printed, not the whole document.
    EXPECT_TRUE(document.body.starts_with(R"({"info":{)")) << document.body.substr(0, 80);
}

// The cases bracket the limit without fixing it exactly: 127 nested arrays inside the envelope
// pass and 200 are refused.
TEST(LocalApiRpc, RefusesDeepNestingBeforeParsingIt) {
    std::string deep = R"({"json":)" + std::string(200, '[') + std::string(200, ']') + "}";
    auto decoded = decode_rpc_body(deep);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), rpc_error("BAD_REQUEST", "Invalid request body: recursion limit exceeded"));
    // Brackets inside strings are text, not nesting.
    auto text = decode_rpc_body(R"({"json":")" + std::string(300, '[') + R"("})");
    ASSERT_TRUE(text);
    // 300 is more than the depth refused above, so the check would fail if brackets inside a
    // string were counted. The size also shows that the text arrives whole.
    EXPECT_EQ(text->get<std::string>().size(), 300u);
    // With the envelope's own object around them, these arrays make 128 open levels at the deepest
    // point.
    std::string at_limit = R"({"json":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(decode_rpc_body(at_limit));
}

TEST(LocalApiCors, EchoesOnlyThePageOrigin) {
    auto app = make_app();
    // A browser sends this request by itself before a cross-origin JSON post. OPTIONS therefore
    // has to get past the method check that refuses PUT on the same path, and it is answered with
    // an empty 204 instead of the procedure's output.
    auto preflight = answer(app, head("OPTIONS", "/rpc/system/info",
                                      {{"origin", "orvane-app://localhost"},
                                       {"access-control-request-method", "POST"},
                                       {"access-control-request-headers", "content-type"}}));
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(field_of(preflight, "access-control-allow-origin"), "orvane-app://localhost");
    EXPECT_EQ(field_of(preflight, "access-control-allow-methods"), "GET, POST, OPTIONS");
    // A browser's event stream client sends "last-event-id" when it reconnects, so the header is
    // listed next to those of the RPC calls.
    EXPECT_EQ(field_of(preflight, "access-control-allow-headers"), "content-type, accept, last-event-id");
    // Without this header a browser withholds the answer to a cross-origin request made with
    // credentials.
    EXPECT_EQ(field_of(preflight, "access-control-allow-credentials"), "");

    // The preflight alone is not enough: the browser also looks for the header on the real answer
    // before the page may read it.
    auto call = answer(app, head("POST", "/rpc/system/info", {{"origin", "orvane-app://localhost"}}));
    EXPECT_EQ(call.status, 200u);
    EXPECT_EQ(field_of(call, "access-control-allow-origin"), "orvane-app://localhost");
    // A caller that sends no origin is served normally and simply gets no cross-origin header.
    auto without_origin = answer(app, head("POST", "/rpc/system/info"));
    EXPECT_EQ(field_of(without_origin, "access-control-allow-origin"), "");
}

// A fresh router already lists the whole catalogue, before any `provide`; providing a domain only
// adds bodies to existing entries. The counts are fixed numbers, so adding, removing or
// reclassifying a procedure means updating them here.
TEST(LocalApiRouter, HoldsTheCatalogueInOrder) {
    ProcedureRouter router;
    // Stops the test on a wrong size, since `front()` and `back()` below need at least one entry.
    ASSERT_EQ(router.entries().size(), 58u);
    EXPECT_EQ(router.entries().front().full_name, "system.info");
    EXPECT_EQ(router.entries().back().full_name, "pet.setConfig");
    std::size_t without_input = 0, public_operations = 0;
    std::vector<std::string_view> domains;
    for (const auto& entry : router.entries()) {
        without_input += entry.catalogue->takes_input ? 0 : 1;
        public_operations += entry.catalogue->public_operation ? 1 : 0;
        // A domain is noted only when it differs from the previous entry's. If a domain's entries
        // were split up, as in a, b, a, its name would appear twice and the comparison with
        // `procedure_domains()` would fail, so this checks both grouping and order.
        if (domains.empty() || domains.back() != entry.catalogue->domain) domains.push_back(entry.catalogue->domain);
    }
    EXPECT_EQ(without_input, 23u);
    EXPECT_EQ(public_operations, 21u);
    EXPECT_EQ(std::vector<std::string_view>(procedure_domains().begin(), procedure_domains().end()), domains);
    EXPECT_NE(router.find("memoryProfile.clearProfile"), nullptr);
    // One lower-case letter is enough to miss: lookup does not fold case.
    EXPECT_EQ(router.find("memoryprofile.clearProfile"), nullptr);
}

// Both mistakes end the process instead of returning an error, so each block runs in a child
// process and its error output is matched against the text. The suite name ends in "DeathTest" so
// that GoogleTest runs it ahead of the ordinary suites.
TEST(LocalApiRouterDeathTest, StopsOnANameProvidedTwiceOrUnknown) {
    EXPECT_DEATH(
        {
            ProcedureRouter router;
            router.provide("system", system_procedures());
            router.provide("system", system_procedures());
        },
        "duplicate procedure key: \"system.info\"");
    // The name is checked against the catalogue under its full key, so the short name "nothing" is
    // reported as "system.nothing".
    EXPECT_DEATH(
        {
            ProcedureRouter router;
            std::vector<ProcedureSpec> specs;
            specs.push_back({"nothing", {}, nullptr});
            router.provide("system", std::move(specs));
        },
        "procedure not in the catalogue: \"system.nothing\"");
}

}  // namespace
}  // namespace orvane::local_api
