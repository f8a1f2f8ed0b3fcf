#include "net/loopback_http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <condition_variable>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <future>
#include <mutex>
#include <thread>

namespace orvane::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kLoopbackReadSeconds = 5;
constexpr std::uint32_t kLoopbackHeaderLimit = 8 * 1024;
constexpr std::uint64_t kLoopbackBodyLimit = 64 * 1024;

LoopbackHttpResponse plain_text_answer(unsigned status, std::string text) {
    return LoopbackHttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text), false};
}

void set_socket_deadline(int fd) {
    timeval tv{kLoopbackReadSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

LoopbackHttpResponse http_not_found() { return plain_text_answer(404, ""); }
LoopbackHttpResponse http_method_not_allowed() { return plain_text_answer(405, ""); }
LoopbackHttpResponse http_bad_request(std::string_view reason) { return plain_text_answer(400, std::string(reason)); }

struct LoopbackHttpServer::State {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    LoopbackHttpHandler handler;
    LoopbackPeerAdmission admit;
    LoopbackServingFailed failed;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Set when the owner lets the server go; the thread ends only then.
    std::mutex release_mutex;
    std::condition_variable release_wake;
    bool released = false;
    std::uint16_t port = 0;
    std::string address;

    void serve_one(tcp::socket& socket) {
        set_socket_deadline(socket.native_handle());
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.header_limit(kLoopbackHeaderLimit);
        parser.body_limit(kLoopbackBodyLimit);
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        LoopbackHttpResponse answer;
        bool head = false;
        if (ec) {
            if (ec == http::error::end_of_stream || ec == asio::error::eof) return;
            answer = http_bad_request("Bad Request");
        } else {
            const auto& request = parser.get();
            head = request.method() == http::verb::head;
            LoopbackHttpRequest call{std::string(request.method_string()), std::string(request.target())};
            auto handled = handler(call);
            answer = handled ? std::move(*handled) : http_not_found();
        }
        if (answer.close_listener) stop = true;
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        for (const auto& field : answer.headers) response.set(field.name, field.value);
        response.keep_alive(false);
        response.body() = std::move(answer.body);
        response.prepare_payload();
        if (head) response.body().clear();  // the length stays that of the GET answer
        http::write(socket, response, ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }

    LoopbackHttpPeer peer_of(const tcp::socket& socket) const {
        LoopbackHttpPeer peer;
        peer.server_port = port;
        boost::system::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        if (ec) return peer;
        peer.peer_port = remote.port();
        const auto address = remote.address();
        if (address.is_v4()) {
            peer.peer_address = address.to_v4().to_uint();
        } else if (address.to_v6().is_loopback()) {
            peer.peer_address = 0x7f000001;
        } else if (address.to_v6().is_v4_mapped()) {
            peer.peer_address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_uint();
        }
        return peer;
    }

    // A listening socket that can no longer accept ends serving; a peer's own failure (it went
    // away, or the process is short of descriptors for a moment) does not.
    static bool listener_failed(const boost::system::error_code& ec) {
        return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
               ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
    }
    void end_serving(const std::string& error) {
        stop = true;
        if (failed) failed(error);
    }

    void run() {
        while (!stop.load()) {
            pollfd waiting{acceptor.native_handle(), POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 200);
            if (ready < 0 && errno != EINTR) {
                end_serving(std::string("wait for a connection: ") + std::strerror(errno));
                break;
            }
            if (ready <= 0 || stop.load()) continue;
            boost::system::error_code ec;
            tcp::socket socket(context);
            acceptor.accept(socket, ec);
            if (ec && listener_failed(ec)) {
                end_serving("accept a connection: " + ec.message());
                break;
            }
            if (ec) continue;
            if (admit && !admit(peer_of(socket))) {
                socket.close(ec);
                continue;
            }
            serve_one(socket);
        }
        boost::system::error_code ignored;
        acceptor.close(ignored);
        // A one-use server stops right after its answer, while the client may still be reading
        // it: the thread's own ending (its stack and memory given back) waits until the owner
        // lets the server go, so it does not take the processor from that client.
        std::unique_lock lock(release_mutex);
        release_wake.wait(lock, [this] { return released; });
    }
};

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(
    std::string_view host, LoopbackHttpHandler handler, LoopbackPeerAdmission admit, LoopbackServingFailed failed) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->admit = std::move(admit);
    state->failed = std::move(failed);
    tcp::resolver resolver(state->context);
    boost::system::error_code ec;
    auto results = resolver.resolve(std::string(host), "0", ec);
    if (ec || results.empty()) return std::unexpected(std::string("could not resolve to any address"));
    std::vector<tcp::endpoint> candidates;
    for (const auto& entry : results) {
        const auto endpoint = entry.endpoint();
        if (!endpoint.address().is_loopback()) continue;
        // 127.0.0.1 first: browsers reach "localhost" there whatever the resolver's order.
        if (endpoint.address().is_v4())
            candidates.insert(candidates.begin(), endpoint);
        else
            candidates.push_back(endpoint);
    }
    if (candidates.empty()) return std::unexpected(std::string(host) + " has no loopback address");
    std::string last_error;
    for (const auto& endpoint : candidates) {
        tcp::acceptor acceptor(state->context);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last_error = ec.message();
            continue;
        }
        state->acceptor = std::move(acceptor);
        state->port = state->acceptor.local_endpoint().port();
        state->address = endpoint.address().to_string();
        break;
    }
    if (!state->acceptor.is_open()) return std::unexpected(last_error);
    // The thread holds the state too, so a server dropped from its own handler stays whole.
    // The server is handed out only once its thread runs: a new thread may wait long for its first
    // turn on a busy machine, and a client told the address would wait that long for its answer.
    std::promise<void> running;
    auto started = running.get_future();
    state->thread = std::thread([kept = state, running = std::move(running)]() mutable {
        running.set_value();
        kept->run();
    });
    started.wait();
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(state)));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    state_->stop = true;
    {
        std::lock_guard lock(state_->release_mutex);
        state_->released = true;
    }
    state_->release_wake.notify_all();
    if (!state_->thread.joinable()) return;
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // Dropped from inside its own handler: the thread ends by itself and keeps the state.
        state_->thread.detach();
        return;
    }
    state_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port; }
void LoopbackHttpServer::request_stop() { state_->stop = true; }
bool LoopbackHttpServer::stopped() const { return state_->stop.load(); }

}  // namespace orvane::net
