#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>

#include "platform/environment.hpp"
#include "quor_voice_provider/tls_trust.hpp"
#include "quor_voice_provider/ws_connect.hpp"
#include "support/loopback_ws_server.hpp"
#include "support/run.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ParseProxySetting, Modes) {
    using K = ProxySetting::Kind;
    EXPECT_EQ(parse_proxy_setting(std::nullopt).kind, K::disabled);
    EXPECT_EQ(parse_proxy_setting(" \t ").kind, K::disabled);
    EXPECT_EQ(parse_proxy_setting("  ENV  ").kind, K::system);
    EXPECT_EQ(parse_proxy_setting("System").kind, K::system);
    const auto explicit_setting = parse_proxy_setting(" http://p:1 ");
    EXPECT_EQ(explicit_setting.kind, K::explicit_url);
    EXPECT_EQ(explicit_setting.text, "http://p:1");
}

TEST(ProxyFromEnvironment, FirstSetVariableDecides) {
    EXPECT_EQ(proxy_from_environment("wss", env_of({{"https_proxy", "  "}, {"HTTPS_PROXY", "http://p:1"}})),
              std::nullopt);
    EXPECT_EQ(proxy_from_environment("wss", env_of({{"HTTPS_PROXY", " http://p:1 "}, {"ALL_PROXY", "x"}})),
              "http://p:1");
    EXPECT_EQ(proxy_from_environment("ws", env_of({{"https_proxy", "http://s"}, {"all_proxy", "http://a"}})),
              "http://a");
    EXPECT_EQ(proxy_from_environment("ftp", env_of({{"http_proxy", "http://h"}, {"ALL_PROXY", "http://a"}})),
              "http://a");
    // Not valid UTF-8: skipped.
    EXPECT_EQ(proxy_from_environment("ws", env_of({{"http_proxy", "\xFF"}, {"HTTP_PROXY", "http://h"}})), "http://h");
}

TEST(NoProxyMatches, SuffixesDotsAndCase) {
    const auto env = env_of({{"NO_PROXY", " .Alpha , other "}});
    EXPECT_TRUE(no_proxy_matches("beta.alpha.", env));
    EXPECT_TRUE(no_proxy_matches("ALPHA", env));
    EXPECT_FALSE(no_proxy_matches("betaalpha", env));
    EXPECT_TRUE(no_proxy_matches("anything", env_of({{"NO_PROXY", "*"}})));
    EXPECT_FALSE(no_proxy_matches("anything", env_of({{"NO_PROXY", ""}, {"no_proxy", "*"}})));
    EXPECT_TRUE(no_proxy_matches("anything", env_of({{"no_proxy", "*"}})));
    EXPECT_FALSE(no_proxy_matches("host", env_of({{"NO_PROXY", "host:80"}})));
}

TEST(ResolveWebsocketProxy, SettingsAndRefusals) {
    const auto none = env_of({});
    const auto env = env_of({{"HTTPS_PROXY", "http://envproxy:3128"}});
    auto direct = resolve_websocket_proxy("wss://svc/x", std::nullopt, env);
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->has_value());  // absent setting ignores the environment

    auto from_env = resolve_websocket_proxy("wss://svc/x", "env", env);
    ASSERT_TRUE(from_env && *from_env);
    EXPECT_EQ((*from_env)->host, "envproxy");
    EXPECT_EQ((*from_env)->port, 3128);

    auto exempt =
        resolve_websocket_proxy("wss://svc/x", "system", env_of({{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "svc"}}));
    ASSERT_TRUE(exempt);
    EXPECT_FALSE(exempt->has_value());

    auto creds = resolve_websocket_proxy("wss://svc/x", "http://us%65r:p%40ss@Proxy.Example", none);
    ASSERT_TRUE(creds && *creds);
    EXPECT_EQ((*creds)->host, "proxy.example");
    EXPECT_EQ((*creds)->port, std::nullopt);
    EXPECT_EQ((*creds)->user, "us%65r");
    EXPECT_EQ((*creds)->password, "p%40ss");

    struct Refusal {
        std::string setting;
        std::string display;
    };
    const Refusal refusals[] = {
        {"localhost:8080", "unsupported operation: unsupported WebSocket proxy scheme: localhost"},
        {"https://p:1",
         "unsupported operation: WebSocket proxy supports http:// forward proxies; https:// "
         "proxy is not implemented"},
        {"socks5h://127.0.0.1:1080",
         "unsupported operation: WebSocket SOCKS proxy is not implemented; set "
         "https_proxy=http://host:port for HTTP CONNECT"},
        {"http:///nohost", "connection error: proxy host missing"},
        // No scheme: the user name would read as one, so only the masked text is quoted.
        {"alice:s3cret@proxy:8080", "unsupported operation: unsupported WebSocket proxy scheme in ***@proxy:8080"},
    };
    for (const auto& r : refusals) {
        auto result = resolve_websocket_proxy("wss://svc/x", r.setting, none);
        ASSERT_FALSE(result) << r.setting;
        EXPECT_EQ(result.error().display(), r.display);
        EXPECT_EQ(result.error().display().find("alice"), std::string::npos);
    }
    auto unparsed = resolve_websocket_proxy("wss://svc/x", "127.0.0.1:8080", none);
    ASSERT_FALSE(unparsed);
    EXPECT_TRUE(unparsed.error().text().starts_with("proxy URL 127.0.0.1:8080: ")) << unparsed.error().text();

    // An unparseable target fails even with no proxy configured.
    auto bad_target = resolve_websocket_proxy("wss://svc/a b", std::nullopt, none);
    ASSERT_FALSE(bad_target);
    EXPECT_TRUE(bad_target.error().text().starts_with("WebSocket URL: "));
}

TEST(ResolveWebsocketProxy, CredentialsNeverInErrorTexts) {
    auto result = resolve_websocket_proxy("wss://svc/x", "1http://user:hunter2@p:1", env_of({}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text().find("hunter2"), std::string::npos) << result.error().text();
    auto http = build_proxied_http_client("http://user:hunter2@bad host:1");
    ASSERT_FALSE(http);
    EXPECT_TRUE(http.error().text().starts_with("proxy URL ")) << http.error().text();
    EXPECT_EQ(http.error().text().find("hunter2"), std::string::npos);
}

TEST(BuildConnectHead, AuthorityAndBasicCredentials) {
    EXPECT_EQ(build_connect_head("svc:443", ProxyUrl{.host = "p"}),
              "CONNECT svc:443 HTTP/1.1\r\nHost: svc:443\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(build_connect_head("svc:9000", ProxyUrl{.host = "p", .user = "user", .password = "p%40ss"}),
              "CONNECT svc:9000 HTTP/1.1\r\nHost: svc:9000\r\nConnection: close\r\n"
              "Proxy-Authorization: Basic dXNlcjpwJTQwc3M=\r\n\r\n");
    EXPECT_TRUE(build_connect_head("a:1", ProxyUrl{.host = "p", .user = "u"}).find("Basic dQ==\r\n") !=
                std::string::npos);
    // A password without a user name sends nothing.
    EXPECT_EQ(build_connect_head("a:1", ProxyUrl{.host = "p", .password = "x"}).find("Proxy-Authorization"),
              std::string::npos);
}

TEST(CheckConnectReply, FirstLineDecides) {
    EXPECT_TRUE(check_connect_reply("HTTP/1.1 200 Connection established\r\n\r\n"));
    const std::pair<std::string, std::string> failures[] = {
        {"HTTP/1.1 200\r\n\r\n", "proxy CONNECT failed: HTTP/1.1 200"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\nbody",
         "proxy CONNECT failed: HTTP/1.1 407 Proxy Authentication Required"},
        {"", "proxy CONNECT failed: <empty response>"},
    };
    for (const auto& [reply, text] : failures) {
        auto result = check_connect_reply(reply);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), text);
    }
}

TEST(MakeWsClientRequest, PartsOfTheUrl) {
    auto r = make_ws_client_request("wss://Svc.Example/api/v3?x=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "svc.example");
    EXPECT_EQ(r->port, 443);
    EXPECT_EQ(r->target, "/api/v3?x=1");
    auto v6 = make_ws_client_request("ws://[::1]:9000");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->target, "/");
    EXPECT_FALSE(make_ws_client_request("https://svc/"));
    EXPECT_FALSE(make_ws_client_request("wss://svc/\r\nX: y"));
}

// An echo script: answers each message with the same bytes, then closes when told "bye".
asio::awaitable<void> echo(ServerConnection& c) {
    for (;;) {
        auto message = co_await c.read();
        if (!message) co_return;
        if (message->data == "bye") {
            co_await c.close();
            co_return;
        }
        co_await c.write(*message);
    }
}

// Sends "ping-me" and checks the echo, then "bye"; returns the response status and any error.
std::string round_trip(std::string url, std::optional<std::string> setting, EnvLookup env = process_environment(),
                       std::vector<WsHeader> headers = {}) {
    return run_coroutine([&]() -> asio::awaitable<std::string> {
        auto request = make_ws_client_request(url);
        if (!request) co_return "request: " + request.error();
        request->headers = headers;
        auto connected = co_await connect_websocket_with_response(*request, url, setting, env);
        if (!connected) co_return connected.error().display();
        auto& [stream, response] = *connected;
        if (!co_await stream.sender.send_binary("ping-me")) co_return "send failed";
        auto echoed = co_await stream.receiver.incoming().recv();
        if (!echoed || !std::holds_alternative<WsMessage>(*echoed) || std::get<WsMessage>(*echoed).data != "ping-me") {
            co_return "no echo";
        }
        (void)co_await stream.sender.send_binary("bye");
        auto closed = co_await stream.receiver.incoming().recv();
        if (!closed || !std::holds_alternative<WsClosed>(*closed)) co_return "no close frame";
        co_return "ok " + std::to_string(response.status);
    });
}

TEST(ConnectWebsocket, DirectWithHeaders) {
    std::string seen_header;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        seen_header = c.headers["x-api-app-key"] + "|" + c.target;
        co_await echo(c);
    });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/x?y=1";
    EXPECT_EQ(round_trip(url, std::nullopt, process_environment(), {{"X-Api-App-Key", "app"}}), "ok 101");
    EXPECT_EQ(seen_header, "app|/api/x?y=1");
}

TEST(ConnectWebsocket, HeaderValuesWithLineBreaksAreRefused) {
    LoopbackWsServer server(echo);
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(round_trip(url, std::nullopt, process_environment(), {{"X-Api-App-Key", "a\r\nX-Evil: 1"}}),
              "connection error: header: failed to parse header value");
    EXPECT_EQ(server.connections(), 0);
    auto bearer = run_coroutine([&]() -> asio::awaitable<std::string> {
        auto r = co_await connect_websocket_bearer(url, "tok\nen", std::nullopt);
        co_return r ? "ok" : r.error().display();
    });
    EXPECT_EQ(bearer, "connection error: auth header: failed to parse header value");
}

TEST(ConnectWebsocket, RefusedConnectionIsAConnectionError) {
    std::uint16_t port;
    {
        LoopbackWsServer server(echo);
        port = server.port();
    }
    const auto result = round_trip("ws://127.0.0.1:" + std::to_string(port) + "/", std::nullopt);
    EXPECT_TRUE(result.starts_with("connection error: ")) << result;
}

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new orvane::platform::fakes::TempDir();
        certs_ = new TestCertificates(make_test_certificates(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }
    void TearDown() override { set_extra_ca_file(std::nullopt); }
    static inline orvane::platform::fakes::TempDir* dir_ = nullptr;
    static inline TestCertificates* certs_ = nullptr;
};

class ProxyTest : public TlsTest {
protected:
    std::string proxy_url(std::string credentials) const {
        return "http://" + credentials + "127.0.0.1:" + std::to_string(proxy_.port());
    }
    TinyProxy proxy_{dir_->path()};
};

TEST_F(ProxyTest, ExplicitProxyTunnelsPlainWebsocket) {
    LoopbackWsServer server(echo);
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(round_trip(url, proxy_url("user:s3cret@")), "ok 101");
}

TEST_F(ProxyTest, ExplicitProxyTunnelsTls) {
    LoopbackWsServer server(echo, certs_->server);
    set_extra_ca_file(certs_->ca_file.string());
    const std::string url = "wss://localhost:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(round_trip(url, proxy_url("user:s3cret@")), "ok 101");
}

TEST_F(ProxyTest, MissingAndWrongCredentials) {
    LoopbackWsServer server(echo);
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(round_trip(url, proxy_url("")),
              "connection error: proxy CONNECT failed: HTTP/1.0 407 Proxy Authentication Required");
    const auto wrong = round_trip(url, proxy_url("user:hunter2@"));
    EXPECT_EQ(wrong, "connection error: proxy CONNECT failed: HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProxyTest, EnvironmentModeAndNoProxy) {
    LoopbackWsServer server(echo, certs_->server);
    set_extra_ca_file(certs_->ca_file.string());
    const std::string url = "wss://localhost:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(round_trip(url, "env", env_of({{"https_proxy", proxy_url("user:s3cret@")}})), "ok 101");
    // Exempt by NO_PROXY: direct, although the variable names a proxy that is not there.
    EXPECT_EQ(round_trip(url, "system", env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "LOCALHOST"}})),
              "ok 101");
    // Proxy set in the environment but the setting absent: direct.
    EXPECT_EQ(round_trip(url, std::nullopt, env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}})), "ok 101");
    // A failing proxy is not bypassed.
    const auto failed = round_trip(url, "env", env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}}));
    EXPECT_TRUE(failed.starts_with("connection error: proxy connect: ")) << failed;
}

TEST_F(ProxyTest, HttpClientThroughTheProxy) {
    LoopbackHttpServer target("hello");
    const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/x";
    auto builder = build_proxied_http_client(proxy_url("user:s3cret@"));
    ASSERT_TRUE(builder);
    auto response = builder->build().get(url);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(target.requests(), 1);

    auto no_credentials = build_proxied_http_client(proxy_url(""))->build().get(url);
    ASSERT_TRUE(no_credentials);
    EXPECT_EQ(no_credentials->status, 407);

    // Disabled: direct even with a proxy variable set.
    orvane::platform::set_env_var("http_proxy", "http://127.0.0.1:1");
    auto direct = build_proxied_http_client(std::nullopt)->build().get(url);
    // System: curl's own detection picks the (dead) proxy.
    auto system = build_proxied_http_client("system")->build().get(url);
    orvane::platform::set_env_var("http_proxy", "");
    ASSERT_TRUE(direct) << direct.error().display();
    EXPECT_EQ(direct->body, "hello");
    EXPECT_FALSE(system);
    EXPECT_EQ(target.requests(), 2);

    // SOCKS is the HTTP client's own matter: accepted here.
    EXPECT_TRUE(build_proxied_http_client("socks5h://127.0.0.1:1080"));
}

// A proxy that answers the CONNECT head with scripted bytes, recording the head.
class ScriptedProxy {
public:
    explicit ScriptedProxy(std::string reply, bool close_after = true) {
        acceptor_ = std::make_shared<tcp::acceptor>(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        asio::co_spawn(
            context_,
            [this, reply = std::move(reply), close_after]() -> asio::awaitable<void> {
                auto [ec, socket] = co_await acceptor_->async_accept(asio::as_tuple(asio::use_awaitable));
                if (ec) co_return;
                asio::streambuf head;
                auto [rec, n] =
                    co_await asio::async_read_until(socket, head, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
                head_ = std::string(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
                (void)co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
                if (!close_after) held_ = std::make_shared<tcp::socket>(std::move(socket));
            },
            asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~ScriptedProxy() {
        context_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()); }
    std::string head() const { return head_; }

private:
    asio::io_context context_;
    std::shared_ptr<tcp::acceptor> acceptor_;
    std::shared_ptr<tcp::socket> held_;
    std::string head_;
    std::thread thread_;
};

TEST(ConnectThroughProxy, ScriptedReplies) {
    struct Case {
        std::string reply;
        bool close_after;
        std::string expected;
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\n\r\n", true, "connection error: proxy CONNECT failed: HTTP/1.1 200"},
        {"", true, "connection error: proxy CONNECT failed: <empty response>"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\nbody", true,
         "connection error: proxy CONNECT failed: HTTP/1.1 407 Proxy Authentication Required"},
        // 10000 bytes and no blank line: reading stops at 8192 and the first line decides.
        {"HTTP/1.1 502 Bad\n" + std::string(10000 - 17, 'x'), false,
         "connection error: proxy CONNECT failed: HTTP/1.1 502 Bad"},
    };
    for (const auto& c : cases) {
        ScriptedProxy proxy(c.reply, c.close_after);
        const auto result = round_trip("wss://svc/path", proxy.url(), env_of({}));
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(proxy.head().starts_with("CONNECT svc:443 HTTP/1.1\r\nHost: svc:443\r\n")) << proxy.head();
    }
    ScriptedProxy port_proxy("HTTP/1.1 500 x\r\n\r\n");
    (void)round_trip("ws://svc:9000/x", port_proxy.url(), env_of({}));
    EXPECT_TRUE(port_proxy.head().starts_with("CONNECT svc:9000 HTTP/1.1\r\n"));
}

}  // namespace
