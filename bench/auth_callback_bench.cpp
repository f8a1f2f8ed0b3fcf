// The browser sign-in listener's answer to a complete callback (decode, hand to the pages, 303),
// against the network library's loopback server answering its own "not found" in the same run:
// the listener's work on top of the bare server should cost at most about 1.5 times the bare
// answer. Each callback uses up its listener, so a new one is bound between rounds, untimed.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/loopback_http_server.hpp"
#include "orvane_account/auth_callback.hpp"

namespace {

// One request on a new connection; the whole answer (the server closes after it). The server
// closes first, as the listener does with a browser, so its side of each connection would wait
// out TIME_WAIT for a minute, holding the port: tens of thousands of rounds would hold most of
// the machine's ephemeral ports, which other programs binding or connecting then miss. Once the
// whole answer is read the client resets the connection instead of closing it (SO_LINGER 0),
// which ends that wait at once. The server has closed its socket by then and reads nothing more,
// so what it does, and what is measured, stays the same.
std::string callback_bench_request(std::uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
        if (n == 0) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }
    ::close(fd);
    return answer;
}

std::uint16_t port_of(const std::string& url) {
    const std::string prefix = "http://localhost:";
    return static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
}

void BM_AuthCallbackAnswer(benchmark::State& state) {
    orvane::orvane_account::OrvaneAuthCallbackState listener;
    int delivered = 0;
    listener.set_hooks(
        {.deliver = [&delivered](const std::string&, const std::string&) { ++delivered; }, .focus_main_window = [] {}});
    for (auto _ : state) {
        state.PauseTiming();
        auto url = listener.ensure_callback_url();
        if (!url) return state.SkipWithError(url.error().c_str());
        const std::uint16_t port = port_of(*url);
        state.ResumeTiming();
        const std::string answer = callback_bench_request(port, "/orvane-auth/callback?code=c&state=s");
        if (!answer.starts_with("HTTP/1.1 303")) return state.SkipWithError("no redirect");
    }
    state.counters["delivered"] = delivered;
}
BENCHMARK(BM_AuthCallbackAnswer)->Unit(benchmark::kMicrosecond);

void BM_LoopbackServerNotFound(benchmark::State& state) {
    auto server = orvane::net::LoopbackHttpServer::start("localhost", [](const orvane::net::LoopbackHttpRequest&) {
        return std::optional<orvane::net::LoopbackHttpResponse>();
    });
    if (!server) return state.SkipWithError(server.error().c_str());
    for (auto _ : state) {
        const std::string answer = callback_bench_request((*server)->port(), "/orvane-auth/callback?code=c&state=s");
        if (!answer.starts_with("HTTP/1.1 404")) return state.SkipWithError("no not-found");
    }
}
BENCHMARK(BM_LoopbackServerNotFound)->Unit(benchmark::kMicrosecond);

}  // namespace
