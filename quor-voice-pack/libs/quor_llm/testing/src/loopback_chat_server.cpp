/*
 * Runs a small HTTP server with one accepting thread and one thread per connection, and builds
 * streaming answer bodies for it to send. A connection thread reads one request whole, records it,
 * wakes the waiters, lets the script answer on the same socket and then closes it. One mutex
 * guards the requests, sockets, threads and stop flag that these threads share with the owner.
 * Destruction shuts the sockets down first, because it then joins the threads that may be blocked
 * on them.
 */
#include "quor_llm/testing/loopback_chat_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/json/tree_text.hpp"

namespace quor::llm::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Changes ASCII letters only, independent of the locale, so header lookups work however the client
// capitalised the names.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Borrows the socket, which the shared pointer in `serve` keeps alive while the script runs.
// Socket errors in writes come back as false, not as exceptions.
class SocketReply final : public ServerReply {
public:
    explicit SocketReply(tcp::socket& socket) : socket_(socket) {}

    bool head(int status, std::string_view content_type, bool chunked) override {
        // Remembered because `body` and `finish` frame their output by it, so `head` has to come
        // first.
        chunked_ = chunked;
        // One request is served per connection. An unchunked answer carries no length, so its end
        // is the closing of the connection.
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                           "\r\nContent-Type: " + std::string(content_type) + "\r\nConnection: close\r\n";
        if (chunked) text += "Transfer-Encoding: chunked\r\n";
        text += "\r\n";
        return write(text);
    }
    bool body(std::string_view bytes) override {
        if (!chunked_) return write(bytes);
        // A chunk of size zero would mark the end of the chunked body, so an empty piece writes
        // nothing.
        if (bytes.empty()) return true;
        // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
        std::ostringstream size;
        size << std::hex << bytes.size();
        return write(size.str() + "\r\n" + std::string(bytes) + "\r\n");
    }
    bool finish() override { return chunked_ ? write("0\r\n\r\n") : true; }
    // Discards whatever still arrives until a read fails, which happens when the client closes or
    // when the server's destructor shuts the socket down.
    void wait_for_client_close() override {
        char byte;
        boost::system::error_code ec;
        while (!ec) socket_.read_some(asio::buffer(&byte, 1), ec);
    }
    void drop() override {
        boost::system::error_code ec;
        // A linger time of zero makes the close reset the connection, so the client sees a break
        // and not an orderly end.
        socket_.set_option(asio::socket_base::linger(true, 0), ec);
        socket_.close(ec);
    }

private:
    bool write(std::string_view bytes) {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }
    tcp::socket& socket_;
    bool chunked_ = true;
};

}  // namespace

struct LoopbackChatServer::Impl {
    ChatServerScript script;
    // Declared before the acceptor and the sockets: members are destroyed in reverse order, and
    // both need the context until they are gone.
    asio::io_context context;
    tcp::acceptor acceptor{context};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedRequest> requests;
    // Kept until destruction, so that the destructor can reach every accepted connection and
    // unblock its thread.
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> connections;
    std::thread accept_thread;
    bool stopping = false;
    std::uint16_t port = 0;

    void serve(std::shared_ptr<tcp::socket> socket) {
        boost::system::error_code ec;
        asio::streambuf buffer;
        // The read may take in bytes beyond the blank line. The returned size covers the head
        // only, and the rest stays in the buffer as the start of the body.
        const std::size_t head_size = asio::read_until(*socket, buffer, "\r\n\r\n", ec);
        if (ec) return;
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
        buffer.consume(head_size);
        ReceivedRequest request;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        std::istringstream first(line);
        first >> request.method >> request.target;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Splits at the first colon, so "Host: a:80" keeps "a:80" as its value. The closing
            // blank line has no colon and is skipped, and a repeated header keeps its last value.
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers[lower(line.substr(0, colon))] = value;
        }
        std::size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = std::stoul(it->second);
        // Reads only what is lacking: with a length of 100 and 30 bytes buffered, 70 more. Without
        // a length header the body is empty.
        if (buffer.size() < length) asio::read(*socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
        if (ec) return;
        request.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + length);
        {
            // The lock is released before the script runs, so a script may block for long without
            // holding up other connections or `requests`.
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        changed.notify_all();
        SocketReply reply(*socket);
        script(request, reply);
        // The script may already have dropped the connection; the error this causes lands in `ec`
        // and is ignored.
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
    }
};

LoopbackChatServer::LoopbackChatServer(ChatServerScript script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Binding to port 0 lets the system pick a free port, so the real number is known only after
    // the bind. It is stored before the thread starts and not changed later, so reading it needs
    // no lock.
    impl_->port = impl_->acceptor.local_endpoint().port();
    // A plain pointer is enough, since the destructor joins the threads before the Impl is
    // destroyed.
    Impl* impl = impl_.get();
    impl_->accept_thread = std::thread([impl] {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(impl->context);
            boost::system::error_code ec;
            impl->acceptor.accept(*socket, ec);
            // Testing the flag and storing the socket happen under one lock. A new connection is
            // thus either in the list when the destructor walks it or not served at all.
            std::lock_guard lock(impl->mutex);
            if (impl->stopping || ec) return;
            impl->sockets.push_back(socket);
            impl->connections.emplace_back([impl, socket] { impl->serve(socket); });
        }
    });
}

LoopbackChatServer::~LoopbackChatServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        boost::system::error_code ec;
        impl_->acceptor.cancel(ec);
        impl_->acceptor.close(ec);
        // Wakes connection threads that are blocked reading or writing. A script waiting on
        // something else still holds up the joins below.
        for (auto& socket : impl_->sockets) socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Unblocks a pending accept: connect once more.
    {
        boost::system::error_code ec;
        asio::io_context context;
        tcp::socket poke(context);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
    }
    // Joined first because only this thread adds connections; afterwards the list is stable and
    // can be walked without the lock.
    impl_->accept_thread.join();
    for (auto& t : impl_->connections) t.join();
}

std::uint16_t LoopbackChatServer::port() const { return impl_->port; }

std::string LoopbackChatServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<ReceivedRequest> LoopbackChatServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// The condition is tested before waiting, so requests that came earlier count. They have been read
// by then, but not necessarily answered.
bool LoopbackChatServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// The piece is escaped as JSON, so a newline inside it cannot end the event early.
std::string openai_sse_line(std::string_view piece) {
    nlohmann::json chunk{
        {"choices", nlohmann::json::array({nlohmann::json{{"delta", {{"content", piece}}}, {"index", 0}}})}};
    return "data: " + orvane::json::dump_tree(chunk) + "\n\n";
}

std::string openai_sse_answer(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += openai_sse_line(p);
    return out + "data: [DONE]\n\n";
}

std::string ollama_ndjson_answer(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += orvane::json::dump_tree(
                   nlohmann::json{{"message", {{"role", "assistant"}, {"content", p}}}, {"done", false}}) +
               "\n";
    // The closing line has empty content; with no pieces it is the whole answer.
    return out + R"({"message":{"role":"assistant","content":""},"done":true})" + "\n";
}

std::string google_sse_answer(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        nlohmann::json chunk{{"candidates", nlohmann::json::array({nlohmann::json{
                                                {"content", {{"parts", nlohmann::json::array({{{"text", p}}})}}}}})}};
        // These events end in CRLF pairs, unlike the OpenAI ones above, and no end marker follows
        // the last.
        out += "data: " + orvane::json::dump_tree(chunk) + "\r\n\r\n";
    }
    return out;
}

void stream_lines(ServerReply& reply, std::string_view content_type, std::string_view body) {
    if (!reply.head(200, content_type)) return;
    while (!body.empty()) {
        const auto cut = body.find('\n');
        // The newline stays with its line: "a\n\nb" is sent as "a\n", "\n" and "b".
        const std::size_t n = cut == std::string_view::npos ? body.size() : cut + 1;
        if (!reply.body(body.substr(0, n))) return;
        body.remove_prefix(n);
    }
    reply.finish();
}

}  // namespace quor::llm::testing
