#pragma once

// A scripted Codex app server on 127.0.0.1 for the client's tests: it answers "initialize",
// records every message the client sends, and hands the others to the test's handler, which may
// reply, push notifications and server requests, or stay silent.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "base/json/tree_text.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "platform/testing/log_capture.hpp"
#include "quor_agent_codex/json_fields.hpp"

// ASSERT_* for coroutines: the failure ends the coroutine with co_return.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "expected true: " #condition; \
        co_return;                                     \
    }
#define CO_ASSERT_FALSE(condition) CO_ASSERT_TRUE(!(condition))

namespace quor::codex::testing {

using orvane::net::testing::ServerConnection;
using orvane::net::testing::ServerMessage;

// Whether a captured log message holds `part`.
inline bool logged(std::string_view part) {
    for (const auto& message : orvane::testing_support::LogCapture::messages()) {
        if (message.find(part) != std::string::npos) return true;
    }
    return false;
}

class FakeAppServer {
public:
    // Answers false to end the connection's script (after a drop).
    using Handler = std::function<boost::asio::awaitable<bool>(ServerConnection&, const Json&)>;

    explicit FakeAppServer(Handler handler = {})
        : handler_(std::move(handler)), server_([this](ServerConnection& connection) { return serve(connection); }) {}

    std::uint16_t port() const { return server_.port(); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()); }
    void set_silent(bool silent) { server_.set_silent(silent); }

    std::vector<Json> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The messages received with this method.
    std::vector<Json> received(std::string_view method) const {
        std::vector<Json> out;
        for (auto& message : received()) {
            if (json_string(message, "method") == std::optional<std::string>(std::string(method)))
                out.push_back(message);
        }
        return out;
    }

    static boost::asio::awaitable<bool> send(ServerConnection& connection, const Json& message) {
        ServerMessage frame{false, orvane::json::dump_tree(message)};
        co_return co_await connection.write(std::move(frame));
    }

private:
    boost::asio::awaitable<void> serve(ServerConnection& connection) {
        for (;;) {
            auto message = co_await connection.read();
            if (!message) co_return;
            const Json parsed = orvane::json::parse_tree_or_discarded(message->data);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(parsed);
            }
            if (json_string(parsed, "method") == std::optional<std::string>("initialize")) {
                const Json reply{{"id", parsed.at("id")}, {"result", Json{{"userAgent", "fake"}}}};
                co_await send(connection, reply);
            } else if (handler_ && !co_await handler_(connection, parsed)) {
                co_return;
            }
        }
    }

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<Json> received_;
    orvane::net::testing::LoopbackWsServer server_;
};

}  // namespace quor::codex::testing
