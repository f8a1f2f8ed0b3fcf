// The WebSocket client's connection steps: TCP, the HTTP CONNECT tunnel of a proxy, then the TLS
// and WebSocket handshakes of ws_tls.cpp and ws_plain.cpp, all on one strand.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "ws_connection.hpp"

namespace orvane::net {

namespace detail {

std::string error_text(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "connect timed out";
    return ec.message();
}

std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

}  // namespace detail

using namespace detail;
using tcp = boost::asio::ip::tcp;

asio::awaitable<std::expected<void, std::string>> WsSendHalf::send(WsMessage message) {
    return core_->send(std::move(message));
}

asio::awaitable<std::expected<void, std::string>> WsSendHalf::send_binary(std::string data) {
    WsMessage message{WsMessage::Kind::binary, std::move(data)};
    auto op = core_->send(std::move(message));
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<void, std::string>> WsSendHalf::close(std::uint16_t code) { return core_->close(code); }

namespace {

constexpr std::size_t kMaxConnectReply = 8192;

using Lookup = std::expected<std::vector<tcp::endpoint>, std::string>;

// One name lookup raced against the connect deadline. The lookup's answer and the timer meet on
// the strand in this shared state; whichever comes second finds the other done. The system
// resolver cannot interrupt a lookup already running, so on expiry the lookup is cancelled and
// left to end on its own: its late answer goes nowhere.
struct LookupRace {
    explicit LookupRace(const Strand& strand) : timer(strand), resolver(strand) {}
    asio::steady_timer timer;
    tcp::resolver resolver;
    std::optional<Lookup> answer;
    std::function<void()> forget;  // drops what a caller-supplied resolver could still reach
    ~LookupRace() {
        if (forget) forget();
    }
};

asio::awaitable<Lookup> resolve_within(Strand strand, const std::string& host, std::uint16_t port, Deadline deadline,
                                       const HostResolver& custom) {
    auto race = std::make_shared<LookupRace>(strand);
    race->timer.expires_at(deadline);
    const auto settle = [race](Lookup answer) {
        if (race->answer) return;
        race->answer = std::move(answer);
        race->timer.cancel();
    };
    if (custom) {
        // `done` may be kept past this lookup, even past the io_context: it holds no executor,
        // only a mailbox that forgets the strand once the lookup is decided.
        struct Mailbox {
            std::mutex mutex;
            std::optional<Strand> strand;
            std::weak_ptr<LookupRace> race;
        };
        auto mailbox = std::make_shared<Mailbox>();
        mailbox->strand = strand;
        mailbox->race = race;
        race->forget = [mailbox] {
            std::lock_guard lock(mailbox->mutex);
            mailbox->strand.reset();
        };
        custom(host, [mailbox, port](std::expected<std::vector<std::string>, std::string> found) {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->strand) return;
            asio::post(*mailbox->strand, [weak = mailbox->race, port, found = std::move(found)]() mutable {
                auto race = weak.lock();
                if (!race || race->answer) return;
                std::vector<tcp::endpoint> endpoints;
                if (found) {
                    for (const auto& text : *found) {
                        beast::error_code ec;
                        const auto address = asio::ip::make_address(text, ec);
                        if (!ec) endpoints.emplace_back(address, port);
                    }
                    race->answer = std::move(endpoints);
                } else {
                    race->answer = std::unexpected(std::move(found.error()));
                }
                race->timer.cancel();
            });
        });
    } else {
        race->resolver.async_resolve(host, std::to_string(port),
                                     [race, settle](const beast::error_code& ec, tcp::resolver::results_type found) {
                                         if (ec) return settle(std::unexpected(ec.message()));
                                         std::vector<tcp::endpoint> endpoints;
                                         for (const auto& entry : found) endpoints.push_back(entry.endpoint());
                                         settle(std::move(endpoints));
                                     });
    }
    auto waited = race->timer.async_wait(kTuple);
    (void)co_await std::move(waited);  // expired, or cancelled by the answer
    if (race->forget) race->forget();
    if (race->answer) co_return std::move(*race->answer);
    race->answer = std::unexpected(std::string("connect timed out"));  // a late answer is ignored
    race->resolver.cancel();
    co_return std::unexpected(std::string("connect timed out"));
}

asio::awaitable<Opened> connect_on_strand(Strand strand, WsClientRequest request, std::optional<WsProxyHop> proxy,
                                          std::chrono::milliseconds limit, HostResolver resolver) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto fail = [&](std::string text) -> Opened {
        return std::unexpected(TransportError::connection(std::move(text)));
    };
    const std::string prefix = proxy ? "proxy connect: " : "";
    const std::string connect_host = without_brackets(proxy ? proxy->host : request.host);
    const std::uint16_t connect_port = proxy ? proxy->port : request.port;

    beast::tcp_stream tcp(strand);
    auto lookup = resolve_within(strand, connect_host, connect_port, deadline, resolver);
    auto endpoints = co_await std::move(lookup);
    if (!endpoints) co_return fail(prefix + endpoints.error());
    if (endpoints->empty()) co_return fail(prefix + "could not resolve to any address");
    tcp.expires_at(deadline);
    auto [cec, endpoint] = co_await tcp.async_connect(*endpoints, kTuple);
    if (cec) co_return fail(prefix + error_text(cec));
    // Audio packets and the last one above all must not wait for the peer's delayed ACK.
    beast::error_code nodelay_ec;
    tcp.socket().set_option(tcp::no_delay(true), nodelay_ec);

    if (proxy) {
        auto [wec, written] = co_await asio::async_write(tcp, asio::buffer(proxy->connect_head), kTuple);
        if (wec) co_return fail("proxy CONNECT write: " + error_text(wec));
        if (written == 0) co_return fail("proxy CONNECT write: failed to write whole buffer");
        // One byte at a time, so nothing after the reply head is taken from the tunnel.
        std::string reply;
        while (reply.size() < kMaxConnectReply && !reply.ends_with("\r\n\r\n")) {
            char byte = 0;
            auto [rec2, n] = co_await tcp.async_read_some(asio::buffer(&byte, 1), kTuple);
            if (rec2 == asio::error::eof || (!rec2 && n == 0)) break;
            if (rec2) co_return fail("proxy CONNECT read: " + error_text(rec2));
            reply.push_back(byte);
        }
        if (proxy->accept_reply) {
            if (auto ok = proxy->accept_reply(reply); !ok) co_return fail(std::move(ok.error()));
        }
    }

    if (request.scheme == "wss") co_return co_await open_tls(strand, std::move(tcp), request, deadline);
    co_return co_await open_plain(strand, std::move(tcp), request, deadline);
}

}  // namespace

asio::awaitable<Opened> open_websocket(WsClientRequest request, std::optional<WsProxyHop> proxy,
                                       std::chrono::milliseconds limit, HostResolver resolver) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // co_spawn needs a default-constructible result, hence the optional.
    auto task = [strand, request = std::move(request), proxy = std::move(proxy), limit,
                 resolver = std::move(resolver)]() mutable -> asio::awaitable<std::optional<Opened>> {
        auto connect = connect_on_strand(strand, std::move(request), std::move(proxy), limit, std::move(resolver));
        co_return co_await std::move(connect);
    };
    auto op = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return std::move(*result);
}

}  // namespace orvane::net
