#include "local_agent/search_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "net/testing/loopback_ws_server.hpp"
#include "net/tls_trust.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace orvane::local_agent {
namespace {

using quor::llm::testing::LoopbackChatServer;
using quor::llm::testing::ReceivedRequest;
using quor::llm::testing::ServerReply;

std::string describe_search(const std::expected<WebSearchOutcome, WebSearchError>& got) {
    if (!got) return "error:" + got.error().text();
    return web_search_outcome_text(*got);
}

// Answers every request with one status and body (not chunked, then the connection closes).
ServerReply& reply_with(ServerReply& reply, int status, std::string_view body, std::string_view extra_headers = {}) {
    reply.head(status, "application/json" + std::string(extra_headers), false);
    reply.body(body);
    return reply;
}

class SearchAgainstLoopback : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    std::string search(const std::string& base, std::string query, SearchTimeouts timeouts = {}) {
        auto client = VoiceServerSearchClient::create(runtime_, base, " token-1 ", std::nullopt, timeouts);
        if (!client) return "config:" + client.error().text();
        return describe_search(run(client->search(std::move(query))));
    }
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
};

TEST(VoiceServerSearchEndpoint, DerivedFromTheBaseAddress) {
    const struct {
        const char* base;
        const char* expected;
    } rows[] = {
        {"https://voice.example.com", "https://voice.example.com/v1/search"},
        {"https://voice.example.com/", "https://voice.example.com/v1/search"},
        {"https://voice.example.com/v1", "https://voice.example.com/v1/search"},
        {"https://voice.example.com/v1/", "https://voice.example.com/v1/search"},
        {" https://voice.example.com:8443/v1/chat/completions ", "https://voice.example.com:8443/v1/search"},
        {"https://voice.example.com/api", "https://voice.example.com/api/v1/search"},
        {"https://voice.example.com/api/", "https://voice.example.com/api/v1/search"},
        {"https://voice.example.com/api/chat/completions", "https://voice.example.com/api/v1/search"},
        {"https://voice.example.com/v10", "https://voice.example.com/v10/v1/search"},
        {"http://127.0.0.1:9000/v1", "http://127.0.0.1:9000/v1/search"},
        {"http://localhost:9000", "http://localhost:9000/v1/search"},
        {"not a url", "error:invalid Voice Server endpoint for search: "},
        {"ftp://voice.example.com", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"https://user@voice.example.com", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"https://:secret@voice.example.com", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"https://voice.example.com/v1?x=1", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"https://voice.example.com/v1?", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"https://voice.example.com/v1#", "error:Voice Server search endpoint must be an HTTP(S) URL"},
        {"http://voice.example.com/v1", "error:Voice Server search endpoint must use https"},
    };
    for (const auto& row : rows) {
        auto got = voice_server_search_endpoint(row.base);
        const std::string text = got ? *got : "error:" + got.error().text();
        EXPECT_TRUE(text.starts_with(row.expected)) << row.base << " -> " << text;
    }
}

// The tool's answer to the model, written only: each row an outcome and its compact text, every
// object's keys in byte order.
TEST(WebSearchToolOutputForm, WrittenWithKeysInByteOrder) {
    const struct {
        WebSearchOutcome outcome;
        std::string_view written;
    } rows[] = {
        {WebSearchSuccess{}, R"({"results":[],"status":"success"})"},
        {WebSearchSuccess{{WebSearchResultItem{"T", "https://a.example/x", std::nullopt, std::nullopt, std::nullopt}}},
         R"({"results":[{"title":"T","url":"https://a.example/x"}],"status":"success"})"},
        {WebSearchSuccess{{WebSearchResultItem{"T", "u", "a.example", "S", "2026-01-02"}}},
         R"({"results":[{"published_at":"2026-01-02","site":"a.example","summary":"S","title":"T","url":"u"}],)"
         R"("status":"success"})"},
        {WebSearchSuccess{{WebSearchResultItem{"\"q\"", "u", std::nullopt, "", std::nullopt}}},
         R"({"results":[{"summary":"","title":"\"q\"","url":"u"}],"status":"success"})"},
        {WebSearchUnavailable{"search_timeout", "Web search timed out."},
         R"({"code":"search_timeout","message":"Web search timed out.","status":"unavailable"})"},
    };
    for (const auto& row : rows) EXPECT_EQ(web_search_outcome_text(row.outcome), row.written);
    // The request body keeps its own order: query, kind, limit, filters.
    EXPECT_EQ(voice_server_search_request_body("weather \"today\""),
              R"({"query":"weather \"today\"","kind":"web","limit":5,"filters":{"require_url":true}})");
}

TEST(VoiceServerSearchClientCreate, TokenAndProxyChecks) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    for (const char* token : {"", "  \n"}) {
        auto client = VoiceServerSearchClient::create(runtime, "https://voice.example.com", token, std::nullopt);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().kind(), WebSearchError::Kind::login_required);
        EXPECT_EQ(client.error().text(), "Orvane Cloud login is required for web search");
    }
    for (const char* proxy : {"", "  ", "SYSTEM", "env", "http://127.0.0.1:3128"})
        EXPECT_TRUE(VoiceServerSearchClient::create(runtime, "https://voice.example.com", "t", std::string(proxy)))
            << proxy;
    auto bad = VoiceServerSearchClient::create(runtime, "https://voice.example.com", "t", std::string("http://[::1"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("invalid search proxy: ")) << bad.error().text();
}

TEST_F(SearchAgainstLoopback, StatusTable) {
    const std::string one_result = R"({"results":[{"kind":"web","title":" T ","url":"https://Example.com"}]})";
    const std::string unavailable_suffix = "the requested web information could not be verified.";
    const struct {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    } rows[] = {
        {"success", 200, one_result, R"({"results":[{"title":"T","url":"https://example.com/"}],"status":"success"})"},
        {"success without results", 200, R"({"results":[]})", R"({"results":[],"status":"success"})"},
        {"2xx without results member", 201, "{}", "error:decode Voice Server search response: missing field `results`"},
        {"2xx not JSON", 200, "<html>", "error:decode Voice Server search response: "},
        {"401", 401, "{\"error\":{\"code\":\"x\"}}", "error:Orvane Cloud login is required for web search"},
        {"403 with any body", 403, "garbage", "error:Orvane Cloud login is required for web search"},
        {"400 with a code", 400, R"({"error":{"code":"bad_query"}})",
         "error:Voice Server rejected the fixed search request (bad_query)"},
        {"400 with a padded code kept as sent", 422, R"({"error":{"code":" odd "}})",
         "error:Voice Server rejected the fixed search request ( odd )"},
        {"400 without body", 400, "", "error:Voice Server rejected the fixed search request (invalid_search_request)"},
        {"400 with a blank code", 400, R"({"error":{"code":"  "}})",
         "error:Voice Server rejected the fixed search request (invalid_search_request)"},
        {"429", 429, "",
         R"({"code":"search_rate_limited","message":"Web search is rate limited; )" + unavailable_suffix +
             R"(","status":"unavailable"})"},
        {"429 quota", 429, R"({"error":{"code":"search_quota_exhausted"}})",
         R"({"code":"search_quota_exhausted","message":"Web search quota is exhausted; )" + unavailable_suffix +
             R"(","status":"unavailable"})"},
        {"500 with timeout code", 500, R"({"error":{"code":"search_timeout"}})",
         R"({"code":"search_timeout","message":"Web search timed out; )" + unavailable_suffix +
             R"(","status":"unavailable"})"},
        {"502", 502, "", R"({"code":"search_provider_error","message":"Web search is temporarily unavailable; )"},
        {"503", 503, "", R"({"code":"search_unavailable","message":"Web search is temporarily unavailable; )"},
        {"504", 504, "", R"({"code":"search_timeout","message":"Web search timed out; )"},
        {"error body as a string has no code", 503, R"({"error":"search_rate_limited"})",
         R"({"code":"search_unavailable",)"},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server(
            [&](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, row.status, row.body); });
        const std::string got = search(server.base_url() + "/v1/chat/completions", "  rust  async ");
        EXPECT_TRUE(got.starts_with(row.expected)) << row.name << "\n got: " << got << "\nwant: " << row.expected;
        ASSERT_EQ(server.requests().size(), 1u) << row.name;
        const auto requests = server.requests();
        const auto& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/search");
        EXPECT_EQ(request.headers.at("authorization"), "Bearer token-1");
        EXPECT_EQ(request.headers.at("content-type"), "application/json");
        EXPECT_EQ(request.body, R"({"query":"rust  async","kind":"web","limit":5,"filters":{"require_url":true}})");
    }
}

TEST_F(SearchAgainstLoopback, QueryLimitsCountCharacters) {
    LoopbackChatServer server(
        [](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, 200, R"({"results":[]})"); });
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "字";
    EXPECT_EQ(search(server.base_url(), hundred), R"({"results":[],"status":"success"})");
    const std::string refused = "error:web search query must contain 1 through 100 Unicode characters";
    EXPECT_EQ(search(server.base_url(), hundred + "字"), refused);
    EXPECT_EQ(search(server.base_url(), " \n "), refused);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["query"], hundred);
}

TEST_F(SearchAgainstLoopback, ARedirectIsNotFollowedAndTheTokenStaysHome) {
    LoopbackChatServer elsewhere(
        [](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, 200, R"({"results":[]})"); });
    LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
        reply_with(reply, 307, "", "\r\nLocation: " + elsewhere.base_url() + "/v1/search");
    });
    EXPECT_TRUE(search(server.base_url(), "q").starts_with(R"({"code":"search_unavailable")"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A body past the cap is not read, and a search whose answer cannot be read is one that failed:
// the turn goes on without it, as after a failing server.
TEST_F(SearchAgainstLoopback, ARepliesBodyIsCappedAtOneMebibyte) {
    const std::string huge =
        R"({"results":[{"kind":"web","title":")" + std::string(5 * kWebSearchReplyCap, 'x') + "\"}]}";
    LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, 200, huge); });
    EXPECT_TRUE(search(server.base_url(), "q").starts_with(R"({"code":"search_unavailable",)"));
}

// A reply whose body fails after its status line (it stalls past the time limit, breaks off, or
// goes over the cap) is judged by the status the server sent, not by the transport's text.
TEST_F(SearchAgainstLoopback, ABodyThatFailsAfterItsStatusIsJudgedByTheStatus) {
    enum class Body : std::uint8_t { stalls, breaks_off, over_cap };
    const std::string decode = "error:decode Voice Server search response: ";
    const std::string login = "error:Orvane Cloud login is required for web search";
    const struct {
        int status;
        Body body;
        std::string expected;  // a prefix of the outcome
    } rows[] = {
        {200, Body::stalls, decode + "Operation timed out"},
        {200, Body::breaks_off, decode},
        {200, Body::over_cap, R"({"code":"search_unavailable",)"},
        {401, Body::stalls, login},
        {403, Body::breaks_off, login},
        {403, Body::over_cap, login},
        {400, Body::stalls, "error:Voice Server rejected the fixed search request (invalid_search_request)"},
        {429, Body::stalls, R"({"code":"search_rate_limited","message":"Web search is rate limited;)"},
        {429, Body::over_cap, R"({"code":"search_rate_limited",)"},
        {500, Body::breaks_off, R"({"code":"search_unavailable","message":"Web search is temporarily unavailable;)"},
        {503, Body::stalls, R"({"code":"search_unavailable",)"},
        {502, Body::over_cap, R"({"code":"search_provider_error",)"},
    };
    const SearchTimeouts quick{std::chrono::milliseconds(2'000), std::chrono::milliseconds(800)};
    for (const auto& row : rows) {
        LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
            reply.head(row.status, "application/json");  // chunked: the body is open until its end
            switch (row.body) {
                case Body::stalls:
                    reply.body(R"({"error":{"code":"search_quota_)");
                    reply.wait_for_client_close();
                    return;
                case Body::breaks_off:
                    reply.body(R"({"results":[{"kind":"we)");
                    reply.drop();
                    return;
                case Body::over_cap:
                    reply.body(R"({"error":{"code":"search_quota_exhausted"},"pad":")" +
                               std::string(kWebSearchReplyCap, 'x') + "\"}");
                    reply.finish();
                    return;
            }
        });
        const std::string got = search(server.base_url(), "q", quick);
        EXPECT_TRUE(got.starts_with(row.expected))
            << row.status << " body " << static_cast<int>(row.body) << "\n got: " << got << "\nwant: " << row.expected;
    }
}

// A TCP socket that accepts and never answers, or a port that nobody listens on.
struct SilentListener {
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST_F(SearchAgainstLoopback, ASilentSocketTimesOutAndAClosedPortIsATransportError) {
    SilentListener silent;
    const SearchTimeouts quick{std::chrono::milliseconds(500), std::chrono::milliseconds(800)};
    EXPECT_TRUE(search("http://127.0.0.1:" + std::to_string(silent.port), "q", quick)
                    .starts_with(R"({"code":"search_timeout","message":"Web search timed out;)"));
    SilentListener closed;
    const std::uint16_t port = closed.port;
    closed.close_now();
    EXPECT_TRUE(
        search("http://127.0.0.1:" + std::to_string(port), "q", quick)
            .starts_with(R"({"code":"search_transport_error","message":"Web search is temporarily unavailable;)"));
}

// A search whose turn was cancelled gives its request up: the connection closes long before the
// search's own time limit, so neither it nor the blocking thread is held for nothing.
TEST_F(SearchAgainstLoopback, ACancelledSearchClosesItsConnection) {
    SilentListener silent;
    const SearchTimeouts patient{std::chrono::seconds(60), std::chrono::seconds(60)};
    auto client = VoiceServerSearchClient::create(runtime_, "http://127.0.0.1:" + std::to_string(silent.port),
                                                  "token-1", std::nullopt, patient);
    ASSERT_TRUE(client);
    const auto strand = asio::make_strand(runtime_.executor());
    asio::cancellation_signal cancel;
    std::promise<bool> ended;
    asio::co_spawn(strand, client->search("q"),
                   asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr failure, auto&&...) {
                       ended.set_value(failure != nullptr);
                   }));

    pollfd waiting{silent.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10'000), 1) << "the search never connected";
    const int connection = ::accept(silent.fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    auto answer = ended.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answer.get()) << "the cancelled wait ends with its cancellation";

    // The request is read and dropped until the client closes its end.
    bool closed = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < bound) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 500) != 1) continue;
        char chunk[4096];
        closed = ::recv(connection, chunk, sizeof chunk, 0) <= 0;
    }
    ::close(connection);
    EXPECT_TRUE(closed) << "the cancelled search still holds its connection";
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets or removes an environment variable for one scope.
class ScopedSearchEnv {
public:
    ScopedSearchEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedSearchEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The TLS stand-in of the voice server (python3), with a certificate from the test authority.
class TlsVoiceServer {
public:
    TlsVoiceServer(const std::filesystem::path& dir, const net::testing::TestCertificates& certificates,
                   const std::string& redirect_to)
        : log_(dir / "voice-requests.log") {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", VOICE_SEARCH_STAND_IN, certificates.server.certificate_chain.c_str(),
                    certificates.server.private_key.c_str(), log_.c_str(), redirect_to.c_str(), nullptr);
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }
    ~TlsVoiceServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t port() const { return port_; }
    std::string requests() const { return read_text_file(log_); }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::filesystem::path fresh_search_folder(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

TEST_F(SearchAgainstLoopback, OverTlsWithTheTestAuthorityAndARedirectThatIsNotFollowed) {
    const auto dir = fresh_search_folder("search-tls");
    const auto certificates = net::testing::make_test_certificates(dir);
    LoopbackChatServer elsewhere(
        [](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, 200, R"({"results":[]})"); });
    TlsVoiceServer voice(dir, certificates, elsewhere.base_url() + "/v1/search");
    ASSERT_NE(voice.port(), 0);
    const std::string base = "https://127.0.0.1:" + std::to_string(voice.port());
    // Before the authority is trusted the handshake fails: a transport error, nothing sent.
    EXPECT_TRUE(search(base + "/v1", "q").starts_with(R"({"code":"search_transport_error")"));
    net::set_extra_ca_file(certificates.ca_file.string());
    EXPECT_EQ(search(base + "/v1", "q"),
              R"({"results":[{"title":"Over TLS","url":"https://tls.example/"}],"status":"success"})");
    EXPECT_TRUE(search(base + "/moved/v1", "q").starts_with(R"({"code":"search_unavailable")"));
    EXPECT_EQ(voice.requests(), "/v1/search Bearer token-1\n/moved/v1/search Bearer token-1\n");
    EXPECT_TRUE(elsewhere.requests().empty());

    // A proxy in the environment is not used when the setting is blank.
    net::testing::TinyProxy proxy(dir, dir / "tinyproxy.log");
    ScopedSearchEnv https_proxy("https_proxy", "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    ScopedSearchEnv no_proxy("no_proxy", std::nullopt);
    ScopedSearchEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto client = VoiceServerSearchClient::create(runtime_, base, "token-1", std::string("  "));
    ASSERT_TRUE(client);
    EXPECT_TRUE(std::holds_alternative<WebSearchSuccess>(run(client->search("q")).value()));
    // Only a request for the voice server counts: the proxy's own log also notes the readiness
    // probe's connection, at a moment of its choosing.
    EXPECT_EQ(read_text_file(dir / "tinyproxy.log").find("CONNECT 127.0.0.1:" + std::to_string(voice.port())),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(SearchAgainstLoopback, ProxyModesAsTinyproxySeesThem) {
    const auto dir = fresh_search_folder("search-proxy");
    const auto log = dir / "tinyproxy.log";
    net::testing::TinyProxy proxy(dir, log);
    const std::string proxy_url = "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port());
    ScopedSearchEnv http_proxy("http_proxy", proxy_url);
    ScopedSearchEnv no_proxy("no_proxy", std::nullopt);
    ScopedSearchEnv no_proxy_upper("NO_PROXY", std::nullopt);
    const struct {
        const char* name;
        std::optional<std::string> setting;
        bool through_proxy;
    } rows[] = {
        {"absent: none at all", std::nullopt, false},
        {"blank: none at all", std::string(" "), false},
        {"system", std::string("SYSTEM"), true},
        {"env", std::string(" env "), true},
        {"explicit", proxy_url, true},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server(
            [](const ReceivedRequest&, ServerReply& reply) { reply_with(reply, 200, R"({"results":[]})"); });
        auto client = VoiceServerSearchClient::create(runtime_, server.base_url(), "token-1", row.setting);
        ASSERT_TRUE(client) << row.name;
        EXPECT_EQ(describe_search(run(client->search("q"))), R"({"results":[],"status":"success"})") << row.name;
        const std::string seen = "127.0.0.1:" + std::to_string(server.port()) + "/v1/search";
        EXPECT_EQ(read_text_file(log).find(seen) != std::string::npos, row.through_proxy) << row.name;
        EXPECT_EQ(server.requests().size(), 1u) << row.name;
    }
    std::filesystem::remove_all(dir);
}

VoiceServerSearchResult web(std::optional<std::string> url, std::optional<std::string> title = std::nullopt) {
    return VoiceServerSearchResult{"web",        std::move(title), std::move(url), std::nullopt,
                                   std::nullopt, std::nullopt,     std::nullopt};
}

TEST(VoiceServerSearchResults, FiltersAndCuts) {
    const std::string long_url = "https://example.com/" + std::string(2100, 'a');
    std::vector<VoiceServerSearchResult> kept_rows = {
        web(std::nullopt),
        web("  "),
        web("ftp://example.com/x"),
        web("https://user@example.com/"),
        web("https://:pw@example.com/"),
        web(long_url),
        web("not a url"),
    };
    auto none = normalize_voice_server_results(kept_rows);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());  // only the first five are looked at, and none of them is usable

    VoiceServerSearchResult full = web(" HTTPS://Example.COM ", std::string(250, 't'));
    full.site = "  " + std::string(130, 's');
    full.summary = " ";
    full.snippet = " snip ";
    full.published_at = std::string(70, 'p');
    std::vector<VoiceServerSearchResult> rows = {full, web("http://a.example/x", "  ")};
    auto items = normalize_voice_server_results(rows).value();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, "https://example.com/");
    EXPECT_EQ(items[0].title, std::string(200, 't'));
    EXPECT_EQ(items[0].site, std::string(120, 's'));
    EXPECT_EQ(items[0].summary, "snip");
    EXPECT_EQ(items[0].published_at, std::string(64, 'p'));
    EXPECT_EQ(items[1].title, "http://a.example/x");
    EXPECT_FALSE(items[1].site);

    std::vector<VoiceServerSearchResult> non_web_first = {web("https://a.example/"), web("https://b.example/")};
    non_web_first[0].kind = "Web";
    auto refused = normalize_voice_server_results(non_web_first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Voice Server returned a non-web result for web search");

    std::vector<VoiceServerSearchResult> six(6, web("https://a.example/"));
    six[5].kind = "image";
    EXPECT_EQ(normalize_voice_server_results(six).value().size(), 5u);
    std::vector<VoiceServerSearchResult> cjk = {web("https://a.example/", std::string(300, 'x'))};
    std::string wide;
    for (int i = 0; i < 210; ++i) wide += "題";
    cjk[0].title = wide;
    EXPECT_EQ(utf8_scalar_count(normalize_voice_server_results(cjk).value()[0].title), 200u);
}

}  // namespace
}  // namespace orvane::local_agent
