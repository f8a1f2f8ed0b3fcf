// Services that answer with something long where a short text is expected: whatever of it the
// session quotes in its error stays short, for every vendor, so a hostile or broken service
// cannot put megabytes into the turn's error text and the log line that carries it.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "net/transport_error.hpp"
#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"
#include "quor_voice_provider/xai.hpp"
#include "support/big_endian.hpp"
#include "support/loopback_ws_server.hpp"
#include "support/session_harness.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::testing;
namespace asio = boost::asio;

constexpr std::size_t kHostileTextBytes = std::size_t{1} << 20;

std::string hostile_base(const LoopbackWsServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
}

// Reads the client's messages until it goes away.
asio::awaitable<void> hostile_drain(ServerConnection& c) {
    for (;;) {
        auto message = co_await c.read();
        if (!message) co_return;
    }
}

std::string hostile_volcengine_error(std::uint32_t code, const std::string& message) {
    return std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(code) + be32(message.size()) + message;
}

// A full server response whose payload is sent as it is (not compressed).
std::string hostile_volcengine_plain_response(const std::string& payload) {
    return std::string{0x11, static_cast<char>(0x91), 0x10, 0x00} + be32(2) + be32(payload.size()) + payload;
}

std::shared_ptr<const AsrStreamProvider> hostile_xai_provider(const LoopbackWsServer& server) {
    auto settings = xai::xai_voice_config_default();
    settings.base_url = hostile_base(server);
    return std::make_shared<xai::XaiProvider>(std::move(settings));
}
std::shared_ptr<const AsrStreamProvider> hostile_dashscope_provider(const LoopbackWsServer& server) {
    return alibaba::aliyun_provider_new("k", hostile_base(server), "paraformer-realtime-v2", std::nullopt);
}
std::shared_ptr<const AsrStreamProvider> hostile_qwen_provider(const LoopbackWsServer& server) {
    return alibaba::aliyun_provider_new("k", hostile_base(server), "qwen3-asr-flash-realtime", std::nullopt);
}
std::shared_ptr<const AsrStreamProvider> hostile_volcengine_provider(const LoopbackWsServer& server) {
    auto config = default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel_async";
    config.access_key = "access";
    config.app_key = "app";
    return std::make_shared<VolcengineAsrProvider>(std::move(config));
}

// The service's side: after the client's opening message (when it sends one first), `says`, then
// whatever the client still sends is read until it goes.
asio::awaitable<void> hostile_answer(ServerConnection& c, bool client_first, const std::vector<ServerMessage>& says) {
    if (client_first) {
        auto opening = co_await c.read();
        if (!opening) co_return;
    }
    for (std::size_t i = 0; i < says.size(); ++i) {
        const ServerMessage message = says[i];
        if (!co_await c.write(message)) co_return;
    }
    co_await hostile_drain(c);
}

// The most memory this test process has held so far.
long hostile_peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

TEST(HostileService, LongServiceTextsAreCutInTheSessionsError) {
    const std::string filler(kHostileTextBytes, 'x');
    struct Row {
        std::string name;
        std::function<std::shared_ptr<const AsrStreamProvider>(const LoopbackWsServer&)> provider;
        bool client_first;  // the client opens with a message of its own, answered by `says`
        std::vector<ServerMessage> says;
        std::string error_starts;
    };
    const ServerMessage ready{false, R"({"type":"transcript.created"})"};
    const std::string long_error = nlohmann::json{{"type", "error"}, {"message", filler}}.dump();
    const std::vector<Row> rows = {
        {"xAI error event with a long message",
         hostile_xai_provider,
         false,
         {ready, {false, long_error}},
         "protocol error: xAI STT error: xxx"},
        {"xAI event that is no JSON",
         hostile_xai_provider,
         false,
         {ready, {false, R"({"type":")" + filler}},
         "protocol error: xAI STT event parse: "},
        {"DashScope event that is no JSON",
         hostile_dashscope_provider,
         true,
         {{false, R"({"header":{"event":")" + filler}},
         "protocol error: parse ASR event: "},
        {"Qwen event that is no JSON",
         hostile_qwen_provider,
         true,
         {{false, R"({"type":")" + filler}},
         "protocol error: parse Qwen-ASR realtime event: "},
        {"Volcengine error frame with a long message",
         hostile_volcengine_provider,
         true,
         {{true, hostile_volcengine_error(9, filler)}},
         "protocol error: ASR error: code=9, msg=xxx"},
        {"Volcengine response that is no JSON",
         hostile_volcengine_provider,
         true,
         {{true, hostile_volcengine_plain_response(R"({"result":{"text":")" + filler)}},
         "protocol error: parse ASR response JSON: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackWsServer server([&row](ServerConnection& c) -> asio::awaitable<void> {
            co_await hostile_answer(c, row.client_first, row.says);
        });
        SessionHarness session(row.provider(server));
        const std::string error = session.result();
        EXPECT_TRUE(error.starts_with(row.error_starts)) << error.substr(0, 200);
        // The prefixes, and at most the quoted start of what the service sent.
        EXPECT_LE(error.size(), std::size_t{100} + orvane::net::kErrorBodyBytes) << error.substr(0, 200);
    }
}

// A message that only opens arrays, as deep as the transport lets a message be: read into a tree
// it would take well over a gigabyte. The session fails with the reader's refusal instead, and
// the test process stays small.
TEST(HostileService, DeeplyNestedMessagesAreRefusedUnread) {
    const std::string nested(std::size_t{12} << 20, '[');
    struct Row {
        std::string name;
        std::function<std::shared_ptr<const AsrStreamProvider>(const LoopbackWsServer&)> provider;
        bool client_first;
        std::vector<ServerMessage> says;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"xAI",
         hostile_xai_provider,
         false,
         {{false, R"({"type":"transcript.created"})"}, {false, nested}},
         "protocol error: xAI STT event parse: recursion limit exceeded"},
        {"DashScope",
         hostile_dashscope_provider,
         true,
         {{false, nested}},
         "protocol error: parse ASR event: recursion limit exceeded"},
        {"Qwen",
         hostile_qwen_provider,
         true,
         {{false, nested}},
         "protocol error: parse Qwen-ASR realtime event: recursion limit exceeded"},
        {"Volcengine",
         hostile_volcengine_provider,
         true,
         {{true, hostile_volcengine_plain_response(nested)}},
         "protocol error: parse ASR response JSON: recursion limit exceeded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackWsServer server([&row](ServerConnection& c) -> asio::awaitable<void> {
            co_await hostile_answer(c, row.client_first, row.says);
        });
        SessionHarness session(row.provider(server));
        EXPECT_EQ(session.result(), row.error);
    }
    EXPECT_LT(hostile_peak_resident_mib(), 600);
}

// A reply whose JSON holds a byte that is no UTF-8: the reader's refusal quotes what it last
// read, yet the session's error text must be UTF-8, since whoever shows and reports the turn's
// failure writes it into JSON. (A WebSocket text message with such a byte is refused by the
// transport itself; Volcengine's results come in binary frames, OpenAI's in an HTTP body.)
TEST(HostileService, ErrorTextsStayUtf8WhenTheServiceSendsInvalidBytes) {
    const std::string bad = "{\"result\":{\"text\":\"caf\xC3(\xFF\"}}";  // "caf", then two bytes that are no UTF-8
    {
        LoopbackWsServer server([&bad](ServerConnection& c) -> asio::awaitable<void> {
            const std::vector<ServerMessage> says{{true, hostile_volcengine_plain_response(bad)}};
            co_await hostile_answer(c, true, says);
        });
        SessionHarness session(hostile_volcengine_provider(server));
        const std::string error = session.result();
        EXPECT_TRUE(error.starts_with("protocol error: parse ASR response JSON: ")) << error;
        EXPECT_TRUE(orvane::utf8::is_valid(error)) << error;
    }
    {
        orvane::net::testing::LoopbackHttpServer service(bad);
        auto config = openai::openai_voice_config_default();
        config.base_url = "http://127.0.0.1:" + std::to_string(service.port()) + "/v1";
        SessionHarness session(openai::openai_client_new(std::move(config)));
        session.audio(std::vector<float>(1600, 0.1f));
        session.end_audio();
        const std::string error = session.result();
        EXPECT_TRUE(error.starts_with("protocol error: OpenAI ASR parse: ")) << error;
        EXPECT_TRUE(orvane::utf8::is_valid(error)) << error;
    }
}

}  // namespace
