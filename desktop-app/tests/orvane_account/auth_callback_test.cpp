// The browser sign-in's loopback listener, met as a browser meets it: curl over real sockets.
#include "orvane_account/auth_callback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::orvane_account {
namespace {

// curl -i's whole output (status line, headers, body); "" when nothing answered.
std::string curl_text(const std::string& args) {
    std::string out;
    FILE* pipe = ::popen(("curl -s -i --noproxy '*' --max-time 5 " + args + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// This process's listening socket on `port`, found among its open descriptors; -1 when none.
int listening_socket_on(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        std::uint16_t bound = 0;
        if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        if (bound == port) return fd;
    }
    return -1;
}

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

class AuthCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.set_hooks({.deliver =
                                [this](const std::string& code, const std::string& state) {
                                    std::lock_guard lock(mutex);
                                    delivered.emplace_back(code, state);
                                },
                            .focus_main_window = [this] { ++focused; }});
    }
    std::string ensure() {
        auto url = listener.ensure_callback_url();
        EXPECT_TRUE(url) << url.error();
        return url.value_or("");
    }
    // The same address on 127.0.0.1, as a browser resolving "localhost" reaches it.
    static std::string on_loopback(const std::string& url, std::string_view suffix) {
        const std::string origin = url.substr(0, url.find("/orvane-auth"));
        return "'" + origin + std::string(suffix) + "'";
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex);
        return delivered;
    }

    std::chrono::steady_clock::time_point clock_now = std::chrono::steady_clock::now();
    OrvaneAuthCallbackState listener{[this] { return clock_now; }, std::chrono::hours(1)};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> delivered;
    std::atomic<int> focused{0};
};

TEST_F(AuthCallbackTest, OneAddressUntilOneCompleteCallback) {
    const std::string url = ensure();
    EXPECT_TRUE(url.starts_with("http://localhost:")) << url;
    EXPECT_TRUE(url.ends_with("/orvane-auth/callback")) << url;
    EXPECT_EQ(ensure(), url);  // one port

    // Incomplete callbacks: the failure page, nothing delivered, the listener stays.
    const std::string only_code = curl_text(on_loopback(url, "/orvane-auth/callback?code=c"));
    EXPECT_EQ(status_line(only_code), "HTTP/1.1 200 OK");
    EXPECT_NE(only_code.find("text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(only_code.find("Orvane 登录回调缺少必要参数"), std::string::npos);
    EXPECT_EQ(status_line(curl_text(on_loopback(url, "/orvane-auth/callback?code=a&code=b&state=s"))),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(curl_text("-X POST " + on_loopback(url, "/orvane-auth/callback?code=c&state=s"))),
              "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(status_line(curl_text(on_loopback(url, "/elsewhere"))), "HTTP/1.1 404 Not Found");
    const std::string success = curl_text(on_loopback(url, "/orvane-auth/success?x=1"));
    EXPECT_EQ(status_line(success), "HTTP/1.1 200 OK");
    EXPECT_NE(success.find("<h1>Orvane 登录完成</h1>"), std::string::npos);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(focused.load(), 0);

    // The complete one: delivered as received (decoded, untrimmed), 303 to the success page.
    const std::string redirect = curl_text(on_loopback(url, "/orvane-auth/callback?code=c%2B1+x&state=%20s"));
    EXPECT_EQ(status_line(redirect), "HTTP/1.1 303 See Other");
    EXPECT_NE(redirect.find("Location: /orvane-auth/success"), std::string::npos);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], (std::pair<std::string, std::string>{"c+1 x", " s"}));
    EXPECT_EQ(focused.load(), 1);

    // One use: a replay reaches nobody, the address is gone, and the next call binds anew.
    EXPECT_EQ(listener.address(), std::nullopt);
    for (int i = 0; i < 50 && !curl_text(on_loopback(url, "/orvane-auth/success")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(curl_text(on_loopback(url, "/orvane-auth/callback?code=c&state=s")), "");
    EXPECT_EQ(events().size(), 1u);
    const std::string next = ensure();
    EXPECT_NE(next, url);
    EXPECT_EQ(status_line(curl_text(on_loopback(next, "/orvane-auth/success"))), "HTTP/1.1 200 OK");
}

// A browser follows the callback's redirect to the listener's own success page: it gets it, and
// only then does the listener stop. A replay meanwhile reaches nobody; a browser that never comes
// on does not keep the listener past its wait.
TEST_F(AuthCallbackTest, TheRedirectLeadsToTheSuccessPageThenTheListenerStops) {
    const std::string url = ensure();
    const std::string followed = curl_text("-L " + on_loopback(url, "/orvane-auth/callback?code=c&state=s"));
    EXPECT_NE(followed.find("HTTP/1.1 303 See Other"), std::string::npos) << followed;
    EXPECT_NE(followed.find("<h1>Orvane 登录完成</h1>"), std::string::npos) << followed;
    EXPECT_EQ(events().size(), 1u);
    for (int i = 0; i < 50 && !curl_text(on_loopback(url, "/orvane-auth/success")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(curl_text(on_loopback(url, "/orvane-auth/success")), "");

    // A callback whose browser stops at the redirect: the success page stays up for its wait only,
    // and a replay in that time is answered with the failure page and delivers nothing.
    const std::string next = ensure();
    EXPECT_EQ(status_line(curl_text(on_loopback(next, "/orvane-auth/callback?code=d&state=t"))),
              "HTTP/1.1 303 See Other");
    const std::string replay = curl_text(on_loopback(next, "/orvane-auth/callback?code=d&state=t"));
    EXPECT_NE(replay.find("Orvane 登录回调缺少必要参数"), std::string::npos) << replay;
    EXPECT_EQ(events().size(), 2u);
    listener.sweep();
    EXPECT_EQ(status_line(curl_text("-I " + on_loopback(next, "/orvane-auth/success"))), "HTTP/1.1 200 OK");
    clock_now += kAuthSuccessPageWait;
    listener.sweep();
    EXPECT_EQ(curl_text(on_loopback(next, "/orvane-auth/success")), "");
}

TEST_F(AuthCallbackTest, GoneTenMinutesAfterTheLastAsk) {
    const std::string url = ensure();
    clock_now += std::chrono::minutes(9);
    EXPECT_EQ(ensure(), url);  // asking again restarts the limit
    clock_now += std::chrono::minutes(9);
    listener.sweep();
    EXPECT_EQ(listener.address(), url);
    EXPECT_EQ(status_line(curl_text(on_loopback(url, "/orvane-auth/success"))), "HTTP/1.1 200 OK");
    clock_now += std::chrono::minutes(1);
    listener.sweep();
    EXPECT_EQ(listener.address(), std::nullopt);
    EXPECT_EQ(curl_text(on_loopback(url, "/orvane-auth/callback?code=c&state=s")), "");
    EXPECT_TRUE(events().empty());
    const std::string next = ensure();
    EXPECT_NE(next, url);
    EXPECT_EQ(status_line(curl_text(on_loopback(next, "/orvane-auth/success"))), "HTTP/1.1 200 OK");
}

// A listening socket that fails under the listener ends its serving, which is said at once; the
// next ask binds a new listener.
TEST_F(AuthCallbackTest, AListenerWhoseSocketFailsIsSaidAndTheNextAskBindsAnother) {
    testing_support::LogCapture logs(log::Level::warn);
    const std::string url = ensure();
    const int fd = listening_socket_on(port_of(url));
    ASSERT_GE(fd, 0);
    // Shut down, a listening socket stops listening: accepting on it fails from then on.
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    const std::string stopped = "[OrvaneAuth] callback server stopped: ";
    ASSERT_TRUE(testing_support::eventually([&] { return !logs.starting_with(stopped).empty(); }));
    EXPECT_EQ(logs.starting_with(stopped), std::vector<std::string>{stopped + "accept a connection: Invalid argument"});
    const std::string next = ensure();
    EXPECT_NE(next, url);
    EXPECT_EQ(status_line(curl_text(on_loopback(next, "/orvane-auth/success"))), "HTTP/1.1 200 OK");
}

// Only this user's programs are served: a callback (or any request) from another local user's
// program is closed before it is read, so it delivers nothing and raises no window; the state check
// of the pages stays for this user's own. The other user is a real one, through setpriv.
TEST_F(AuthCallbackTest, AnotherUsersConnectionsAreRefusedBeforeAnythingIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "setpriv needs root to run curl as another user";
    const std::string url = ensure();
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const char* path : {"/orvane-auth/callback?code=c&state=s", "/orvane-auth/success", "/elsewhere"}) {
        std::string out;
        FILE* pipe = ::popen(
            (as_nobody + "curl -s -i --noproxy '*' --max-time 5 " + on_loopback(url, path) + " 2>/dev/null").c_str(),
            "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 4096> chunk{};
        while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
        ::pclose(pipe);
        EXPECT_EQ(out, "") << path;
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(focused.load(), 0);
    EXPECT_EQ(listener.address(), url) << "the listener still waits for this user's callback";
    EXPECT_EQ(status_line(curl_text(on_loopback(url, "/orvane-auth/callback?code=c&state=s"))),
              "HTTP/1.1 303 See Other");
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"c", "s"}}));
}

TEST_F(AuthCallbackTest, OnlyLoopbackIsBound) {
    const std::string url = ensure();
    const std::string prefix = "http://localhost:";
    const std::string port = url.substr(prefix.size(), url.find("/orvane-auth") - prefix.size());
    EXPECT_EQ(status_line(curl_text("'http://127.0.0.1:" + port + "/orvane-auth/success'")), "HTTP/1.1 200 OK");
    // This machine's other addresses refuse.
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int others = 0;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string_view(text).starts_with("127.")) continue;
        ++others;
        EXPECT_EQ(curl_text(std::string("'http://") + text + ":" + port + "/orvane-auth/success'"), "") << text;
    }
    ::freeifaddrs(list);
    if (others == 0) GTEST_LOG_(INFO) << "no address but loopback on this machine";
}

TEST(AuthCallbackQuery, Decoding) {
    auto both = decode_auth_callback_query("code=a%20b&state=x+y&other=1&other=2");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->code, "a b");
    EXPECT_EQ(both->state, "x y");
    auto empty = decode_auth_callback_query("code=&state=");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->code, "");
    EXPECT_EQ(empty->state, "");
    EXPECT_FALSE(decode_auth_callback_query("code=%zz"));
    EXPECT_FALSE(decode_auth_callback_query("state=1&state=2"));
    auto none = decode_auth_callback_query("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->code);
}

}  // namespace
}  // namespace orvane::orvane_account
