#pragma once

// Test servers on 127.0.0.1, port 0: a WebSocket server (plain or TLS) whose connections run a
// scripted coroutine, a test certificate authority made with the openssl program, and a tinyproxy
// started with its own configuration.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::net::testing {

namespace asio = boost::asio;

struct ServerMessage {
    bool binary = true;
    std::string data;
};

// One accepted WebSocket connection, as the script sees it.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;
    // Nothing once the client closed or the connection failed.
    virtual asio::awaitable<std::optional<ServerMessage>> read() = 0;
    virtual asio::awaitable<bool> write(ServerMessage message) = 0;
    // A close frame (with `code`: a normal closure unless told); then waits for the client's
    // answer.
    virtual asio::awaitable<void> close(std::uint16_t code) = 0;
    asio::awaitable<void> close() { return close(1000); }
    // Ends the TCP connection without a close frame. No read or write may be pending.
    virtual void drop() = 0;

    std::string target;                          // request target of the handshake
    std::map<std::string, std::string> headers;  // handshake request fields, names lower-cased
    bool client_sent_close = false;              // read() ended on the client's close frame
};

using ConnectionScript = std::function<asio::awaitable<void>(ServerConnection&)>;

struct TlsFiles {
    std::string certificate_chain;  // PEM
    std::string private_key;        // PEM
};

class LoopbackWsServer {
public:
    explicit LoopbackWsServer(ConnectionScript script, std::optional<TlsFiles> tls = std::nullopt);
    ~LoopbackWsServer();
    std::uint16_t port() const { return port_; }
    // Accepts TCP but never answers (for connect deadlines).
    void set_silent(bool silent) { silent_ = silent; }
    int connections() const { return connections_.load(); }

private:
    asio::awaitable<void> accept_loop();
    asio::io_context context_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ConnectionScript script_;
    std::optional<TlsFiles> tls_;
    std::uint16_t port_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A certificate authority and a server certificate for "localhost" and 127.0.0.1 it signed.
struct TestCertificates {
    std::filesystem::path ca_file;
    TlsFiles server;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir);

// A tinyproxy on 127.0.0.1 with Basic authentication "user" / "s3cret". With `log_file` it logs
// each request it forwards there.
class TinyProxy {
public:
    explicit TinyProxy(const std::filesystem::path& dir, std::optional<std::filesystem::path> log_file = std::nullopt);
    ~TinyProxy();
    std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_;
    std::unique_ptr<orvane::platform::ChildProcess> child_;
    std::uint16_t port_ = 0;
};

// A plain HTTP server answering every request with 200 and `body`.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string body);
    ~LoopbackHttpServer();
    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    asio::io_context context_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace orvane::net::testing
