#pragma once

// Loopback HTTPS account servers with a certificate authority of their own, which the HTTP client
// is told to trust: the scripted one (fake_auth_server.py, for faults a real server does not make)
// and a real Better Auth server (npm better-auth on Node). Each prints its port on its first line
// and runs until its stdin closes, that is until the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "net/tls_trust.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::orvane_account::testing {

// scripted: sign-in behaviour picked by the e-mail address; routes: every answer queued by the test
// (`script`), for the account server's own routes.
enum class AuthPeer { scripted, better_auth, routes };
// A whole program trusts only the system's authorities, so it meets Better Auth over plain http,
// which the address check allows for a loopback host only.
enum class AuthTransport { https, loopback_http };

class FakeAuthServer {
public:
    explicit FakeAuthServer(AuthPeer peer = AuthPeer::scripted, AuthTransport transport = AuthTransport::https) {
        const bool tls = transport == AuthTransport::https;
        if (!tls && peer != AuthPeer::better_auth) throw std::invalid_argument("only Better Auth serves plain http");
        std::string cert, key;  // file paths
        if (tls) {
            auto certificates = net::testing::make_test_certificates(dir_.path());
            cert = certificates.server.certificate_chain;
            key = certificates.server.private_key;
            net::set_extra_ca_file(certificates.ca_file.string());
        }

        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            if (peer == AuthPeer::scripted)
                ::execl("/usr/bin/python3", "python3", ACCOUNT_TEST_SERVER, cert.c_str(), key.c_str(), nullptr);
#ifdef ACCOUNT_ROUTES_SERVER
            else if (peer == AuthPeer::routes)
                ::execl("/usr/bin/python3", "python3", ACCOUNT_ROUTES_SERVER, cert.c_str(), key.c_str(), nullptr);
#endif
            else if (tls)
                ::execlp("node", "node", BETTER_AUTH_PEER, cert.c_str(), key.c_str(), nullptr);
            else
                ::execlp("node", "node", BETTER_AUTH_PEER, nullptr);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        FILE* out = ::fdopen(from_child[0], "r");
        char line[64] = {};
        if (!std::fgets(line, sizeof line, out))
            throw std::runtime_error("account test server did not start (better-auth comes with scripts/setup)");
        std::fclose(out);
        port_ = std::atoi(line);
        base_ = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    ~FakeAuthServer() {
        ::close(stdin_);  // the server ends when its stdin closes
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FakeAuthServer(const FakeAuthServer&) = delete;
    FakeAuthServer& operator=(const FakeAuthServer&) = delete;

    const std::string& base() const { return base_; }
    int port() const { return port_; }

    // The scripted server: every request it saw, in order. Better Auth: the live session tokens.
    nlohmann::json requests() const { return get("/__log"); }
    nlohmann::json sessions() const { return get("/__sessions"); }
    // The Better Auth peer: the one-time codes it sent, newest last, as {"email", "otp", "type"}.
    nlohmann::json sent_codes() const { return get("/__otps"); }

    // Better Auth: a browser sign-in's one-time code for peer@example.com, and how many exchanges
    // were asked for.
    std::string issue_sign_in_code() const { return get("/__issue-code").value("code", ""); }
    int exchanges() const { return get("/__exchanges").value("exchanges", -1); }
    // Better Auth: its users as {"id", "name", "email"}.
    nlohmann::json users() const { return get("/__users"); }
    // Better Auth: makes the pending code of `email` expired.
    void expire_codes(const std::string& email) const { get("/__expire?email=" + email); }
    // Better Auth: how the usage meter answers from now on: "failed" (status 500), "malformed" (a
    // meter of another version), "dropped" (the connection closed unanswered) or "normal".
    void answer_usage(const std::string& answer) const { get("/__usage?answer=" + answer); }

    // The routes server: queues one answer for `path` (see scripted_account_server.py).
    void script(const std::string& path, int status, const std::string& body, nlohmann::json extra = {}) const {
        nlohmann::json entry = extra.is_object() ? extra : nlohmann::json::object();
        entry["path"] = path;
        entry["status"] = status;
        if (!entry.contains("bodyBytes")) entry["body"] = body;
        net::HttpClientBuilder()
            .proxy_mode(net::HttpClientBuilder::ProxyMode::none)
            .build()
            .post(base_ + "/__script", "application/json", entry.dump());
    }
    void reset_scripts() const { get("/__reset"); }
    // The routes server's log: every request, with "method", "path", "headers" and "body".
    nlohmann::json log() const { return get("/__log"); }

private:
    nlohmann::json get(const std::string& path) const {
        auto reply =
            net::HttpClientBuilder().proxy_mode(net::HttpClientBuilder::ProxyMode::none).build().get(base_ + path);
        if (!reply) return nlohmann::json::array();
        return nlohmann::json::parse(reply->body);
    }

    platform::fakes::TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string base_;
};

}  // namespace orvane::orvane_account::testing
