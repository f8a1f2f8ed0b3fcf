// The voice stack composed as the session core runs it: a real provider against a stand-in
// service on 127.0.0.1, the engine bridge, and the recognition node with the runtime's steady
// timer. Each row is one way the layers used to fail together.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_pipeline/asr_node.hpp"
#include "quor_voice_pipeline/dictation.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"
#include "support/loopback_ws_server.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;
using namespace std::chrono_literals;
using quor::voice::testing::LoopbackWsServer;
using quor::voice::testing::ServerConnection;
using quor::voice::testing::ServerMessage;
using Kind = AsrNodeEvent::Kind;
using tcp = asio::ip::tcp;

// A one-route HTTP service on 127.0.0.1: reads each request whole, waits, then answers with a
// fixed status and body, a body of `filler_bytes` bytes, or nothing at all.
class HttpStandIn {
public:
    struct Reply {
        std::chrono::milliseconds delay{0};
        int status = 200;
        std::string body;
        std::size_t filler_bytes = 0;  // when set, the body is this many 'x' bytes
        bool never = false;            // holds the request open without an answer
    };

    explicit HttpStandIn(Reply reply)
        : reply_(std::move(reply)), acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(context_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~HttpStandIn() {
        context_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/"; }
    int requests() const { return requests_.load(); }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        std::string data;
        auto [ec, header_end] = co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n",
                                                                asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        std::size_t length = 0;
        if (auto at = data.find("Content-Length: "); at != std::string::npos && at < header_end) {
            length = std::stoul(data.substr(at + 16));
        }
        if (data.size() < header_end + length) {
            auto [rec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(data),
                                                      asio::transfer_exactly(header_end + length - data.size()),
                                                      asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (rec) co_return;
        }
        ++requests_;
        asio::steady_timer pause(context_, reply_.never ? std::chrono::hours(1) : reply_.delay);
        (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        const std::size_t size = reply_.filler_bytes ? reply_.filler_bytes : reply_.body.size();
        std::string head = "HTTP/1.1 " + std::to_string(reply_.status) +
                           " Answer\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) +
                           "\r\nConnection: close\r\n\r\n";
        if (auto [wec, n] = co_await asio::async_write(socket, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
            wec) {
            co_return;
        }
        if (!reply_.filler_bytes) {
            (void)co_await asio::async_write(socket, asio::buffer(reply_.body), asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // Written in pieces until the client stops reading and closes.
        const std::string piece(1 << 20, 'x');
        for (std::size_t sent = 0; sent < size; sent += piece.size()) {
            auto [wec, n] = co_await asio::async_write(socket, asio::buffer(piece, std::min(piece.size(), size - sent)),
                                                       asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (wec) co_return;
        }
    }

    Reply reply_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Starts the real engine for a configuration and lets the test see when the engine's task ended.
class StackEngine final : public AsrEngineFactory {
public:
    StackEngine(asio::any_io_executor executor, voice::AsrEngineConfig config)
        : executor_(std::move(executor)), config_(std::move(config)) {}

    orvane::Result<voice::AsrEngineHandle> start(voice::EngineCommandReceiver commands,
                                                 voice::EngineEventSender events) override {
        auto engine = voice::create_asr_engine(executor_, config_, std::move(commands), std::move(events));
        if (!engine) return std::unexpected(std::move(engine.error()));
        const auto budget = engine->post_commit_budget();
        auto [tx, rx] = orvane::async::make_oneshot<std::monostate>();
        asio::co_spawn(
            executor_,
            [handle = std::move(*engine), tx = std::move(tx), ended = ended_]() mutable -> asio::awaitable<void> {
                co_await handle.wait();
                ended->store(true);
                (void)std::move(tx).send(std::monostate{});
            },
            asio::detached);
        return voice::AsrEngineHandle(std::move(rx), budget);
    }
    bool ended() const { return ended_->load(); }

private:
    asio::any_io_executor executor_;
    voice::AsrEngineConfig config_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// The real engine behind a tap that notes the kind of each command on its way in, in order.
class TappedEngine final : public AsrEngineFactory {
public:
    TappedEngine(asio::any_io_executor executor, voice::AsrEngineConfig config)
        : executor_(std::move(executor)), config_(std::move(config)) {}

    orvane::Result<voice::AsrEngineHandle> start(voice::EngineCommandReceiver commands,
                                                 voice::EngineEventSender events) override {
        auto [tx, rx] = orvane::async::make_unbounded_channel<voice::AsrEngineCommand>();
        auto engine = voice::create_asr_engine(executor_, config_, std::move(rx), std::move(events));
        if (!engine) return std::unexpected(std::move(engine.error()));
        asio::co_spawn(
            executor_,
            [commands = std::move(commands), tx = std::move(tx), seen = seen_]() mutable -> asio::awaitable<void> {
                for (;;) {
                    auto command = co_await commands.recv();
                    if (!command) co_return;
                    seen->note(command->index());
                    (void)tx.try_send(std::move(*command));
                }
            },
            asio::detached);
        return std::move(*engine);
    }
    // How many of the commands so far were of variant `index` (AsrStart is 0, AsrConfigure 4).
    std::size_t seen(std::size_t index) const { return seen_->count(index); }

private:
    struct Seen {
        mutable std::mutex mutex;
        std::vector<std::size_t> kinds;
        void note(std::size_t kind) {
            std::lock_guard lock(mutex);
            kinds.push_back(kind);
        }
        std::size_t count(std::size_t kind) const {
            std::lock_guard lock(mutex);
            return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
        }
    };
    asio::any_io_executor executor_;
    voice::AsrEngineConfig config_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

voice::AsrEngineConfig cloud(std::string vendor, std::string base_url) {
    voice::CloudAsrConfig config;
    config.vendor = std::move(vendor);
    config.base_url = std::move(base_url);
    config.api_key = "test-key";
    config.model = "whisper-1";
    return config;
}

std::string ws_base(const LoopbackWsServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/";
}

AudioFrame second_of_audio() { return AudioFrame{std::nullopt, "local", std::vector<float>(16000, 0.1f), 16000, 1}; }

// One pipeline's recognition node over the real engine.
class Stack {
public:
    explicit Stack(voice::AsrEngineConfig config) : engine_(rt_.executor(), std::move(config)) {
        node_ = spawn_asr_node(rt_.executor(), engine_, make_steady_timer());
    }
    // The node (and the engine it joins) end before the runtime stops, so no task of theirs is
    // torn down half-way by the runtime's shutdown.
    ~Stack() {
        node_.input.reset();
        while (node_.output && rt_.run(node_.output->recv())) {
        }
    }

    // Sends one turn of `seconds` seconds of audio and returns the turn's final text.
    std::string turn(int seconds) {
        send(asr_command::BeginTurn{"turn"});
        for (int i = 0; i < seconds; ++i) send(asr_command::Audio{second_of_audio(), "turn"});
        send(asr_command::FinishTurn{"turn"});
        for (;;) {
            auto event = rt_.run(node_.output->recv());
            if (!event) return "node ended";
            if (event->kind == Kind::turn_final || event->kind == Kind::turn_failed) return event->text.value_or("");
        }
    }
    void send(AsrNodeCommand command) { EXPECT_TRUE(rt_.run(node_.send(std::move(command)))); }
    // Begins a turn and feeds it 20 ms frames, as a held microphone does, until the node says
    // something other than a partial; that event, or none when it never did.
    std::optional<AsrNodeEvent> record_until_told() {
        send(asr_command::BeginTurn{"turn"});
        std::optional<AsrNodeEvent> told;
        (void)eventually([&] {
            send(
                asr_command::Audio{AudioFrame{std::nullopt, "local", std::vector<float>(320, 0.1f), 16000, 1}, "turn"});
            while (auto event = node_.output->try_recv()) {
                if (event->kind != Kind::partial) told = std::move(*event);
            }
            return told.has_value();
        });
        return told;
    }
    // Ends the turn; its final text, or its failure's diagnostic.
    std::string finish() {
        send(asr_command::FinishTurn{"turn"});
        for (;;) {
            auto event = rt_.run(node_.output->recv());
            if (!event) return "node ended";
            if (event->kind == Kind::turn_final || event->kind == Kind::turn_failed) return event->text.value_or("");
        }
    }
    // Shutdown; true once the node answered, ended and let go of its output.
    bool shut_down() {
        send(asr_command::Shutdown{});
        bool stopped = false;
        for (;;) {
            auto event = rt_.run(node_.output->recv());
            if (!event) return stopped;
            stopped = stopped || event->kind == Kind::stopped;
        }
    }
    StackEngine& engine() { return engine_; }

private:
    TestRuntime rt_;
    StackEngine engine_;
    AsrNodeHandle node_;
};

// Sends the service's JSON event as a text frame.
asio::awaitable<void> say(ServerConnection& c, std::string json_text) {
    const ServerMessage message{false, std::move(json_text)};
    co_await c.write(message);
}
asio::awaitable<void> read_until_closed(ServerConnection& c) {
    for (;;) {
        auto m = co_await c.read();
        if (!m) co_return;
    }
}
asio::awaitable<void> read_until_text(ServerConnection& c) {
    for (;;) {
        auto m = co_await c.read();
        if (!m || !m->binary) co_return;
    }
}

// Server frames of the Volcengine service: a partial result, and an error.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string volcengine_partial(const std::string& text, std::int32_t sequence) {
    const std::string gz = voice::volcengine::gzip_compress(R"({"result":{"text":")" + text + R"("}})");
    return std::string{0x11, static_cast<char>(0x91), 0x11, 0x00} + be32(static_cast<std::uint32_t>(sequence)) +
           be32(static_cast<std::uint32_t>(gz.size())) + gz;
}
std::string volcengine_final(const std::string& text, std::int32_t sequence) {
    const std::string gz = voice::volcengine::gzip_compress(
        R"({"result":{"text":")" + text + R"(","utterances":[{"text":")" + text + R"(","definite":true}]}})");
    return std::string{0x11, static_cast<char>(0x93), 0x11, 0x00} + be32(static_cast<std::uint32_t>(sequence)) +
           be32(static_cast<std::uint32_t>(gz.size())) + gz;
}
std::string volcengine_error(std::uint32_t code, const std::string& message) {
    return std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(code) +
           be32(static_cast<std::uint32_t>(message.size())) + message;
}
// Reads the client's frames up to the one flagged last (the end of the audio).
asio::awaitable<bool> read_volcengine_audio(ServerConnection& c) {
    for (;;) {
        auto m = co_await c.read();
        if (!m) co_return false;
        if (m->data.size() > 1 && (static_cast<unsigned char>(m->data[1]) & 0x0F) == 0x3) co_return true;
    }
}

voice::AsrEngineConfig volcengine_at(const LoopbackWsServer& server) {
    auto config = voice::default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel_async";
    config.access_key = "access";
    config.app_key = "app";
    return config;
}

// A response of the service's "full" result mode: the whole text so far and its utterances
// (text, start and end in milliseconds, definite), marked last or not.
struct Said {
    std::string text;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool definite = false;
    // Without times the service leaves `start_time` and `end_time` out.
    bool timed = true;
};
std::string volcengine_full_result(const std::vector<Said>& said, bool last, std::int32_t sequence) {
    nlohmann::json utterances = nlohmann::json::array();
    std::string whole;
    for (const auto& u : said) {
        nlohmann::json utterance = {{"text", u.text}, {"definite", u.definite}};
        if (u.timed) {
            utterance["start_time"] = u.start;
            utterance["end_time"] = u.end;
        }
        utterances.push_back(std::move(utterance));
        whole += (whole.empty() ? "" : " ") + u.text;
    }
    nlohmann::json result = {{"text", whole}};
    if (!said.empty()) result["utterances"] = std::move(utterances);
    const std::string gz = voice::volcengine::gzip_compress(nlohmann::json{{"result", std::move(result)}}.dump());
    return std::string{0x11, static_cast<char>(last ? 0x93 : 0x91), 0x11, 0x00} +
           be32(static_cast<std::uint32_t>(last ? -sequence : sequence)) + be32(static_cast<std::uint32_t>(gz.size())) +
           gz;
}

constexpr std::string_view kProviderDeadlineText =
    "ASR error: connection error: no final result within 3000 ms after the end of the audio";

// A whole-file upload only starts at the end of the audio: a transcript that takes 4 s is still
// the turn's text.
TEST(VoiceStack, SlowUploadStillDeliversItsTranscript) {
    HttpStandIn service({.delay = 4s, .status = 200, .body = R"({"text":"hello world"})"});
    Stack stack(cloud("openai", service.base_url()));
    EXPECT_EQ(stack.turn(1), "hello world");
    EXPECT_EQ(service.requests(), 1);
}

// A streaming service that gave a hypothesis and then fell silent: the turn ends with the
// provider's own deadline error, and the hypothesis is never promoted to the final text.
TEST(VoiceStack, SilentStreamingServiceEndsWithAnErrorNotThePartial) {
    LoopbackWsServer server([](ServerConnection& c) -> asio::awaitable<void> {
        co_await say(c, R"({"type":"transcript.created"})");
        co_await say(c, R"({"type":"transcript.partial","text":"transfer five hundred"})");
        co_await read_until_text(c);
        co_await read_until_closed(c);
    });
    Stack stack(cloud("xai", ws_base(server)));
    EXPECT_EQ(stack.turn(1), kProviderDeadlineText);
}

// A service that accepts the connection but never says it is ready: the end of the audio still
// starts the provider's deadline, so the turn ends with its error instead of hanging.
TEST(VoiceStack, ServiceNeverReadyEndsAtTheProvidersDeadline) {
    LoopbackWsServer server([](ServerConnection& c) -> asio::awaitable<void> { co_await read_until_closed(c); });
    Stack stack(cloud("xai", ws_base(server)));
    EXPECT_EQ(stack.turn(1), kProviderDeadlineText);
}

// The service refuses the connection: the turn fails while its audio still comes, in the
// provider's words, and its end then answers with the same words without waiting.
TEST(VoiceStack, ARefusedConnectionFailsTheTurnWhileItsAudioStillComes) {
    std::uint16_t closed = 0;
    {
        asio::io_context context;
        tcp::acceptor taken(context, {asio::ip::address_v4::loopback(), 0});
        closed = taken.local_endpoint().port();
    }
    auto config = voice::default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(closed) + "/api/v3/sauc/bigmodel_async";
    config.access_key = "access";
    config.app_key = "app";
    Stack stack(config);
    const auto told = stack.record_until_told();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->kind, Kind::turn_failed);
    const std::string failure = told->text.value_or("");
    EXPECT_TRUE(failure.starts_with("ASR error: connection error: ")) << failure;
    EXPECT_NE(failure.find("refused"), std::string::npos) << failure;
    EXPECT_EQ(stack.finish(), failure);
}

// The service fails while the last results are drained: the turn ends with the failure after
// what was committed, and the partial hypothesis is not reported as the final text.
TEST(VoiceStack, FailureDuringTheDrainEndsTheTurnWithTheError) {
    struct Row {
        bool drop;  // the connection is dropped instead of an error frame
        std::string text_starts;
    };
    const Row rows[] = {
        {false, "ASR error: protocol error: ASR error: code=9, msg=late"},
        {true, "ASR error: connection error: connection lost before the final result"},
    };
    for (const auto& row : rows) {
        LoopbackWsServer server([drop = row.drop](ServerConnection& c) -> asio::awaitable<void> {
            (void)co_await c.read();  // the session request
            if (!co_await read_volcengine_audio(c)) co_return;
            {
                ServerMessage reply{true, volcengine_partial("transfer five hundred", 2)};
                (void)co_await c.write(std::move(reply));
            }
            if (drop) {
                c.drop();
                co_return;
            }
            {
                ServerMessage reply{true, volcengine_error(9, "late")};
                (void)co_await c.write(std::move(reply));
            }
            co_await read_until_closed(c);
        });
        auto config = voice::default_volcengine_asr_config();
        config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel_async";
        config.access_key = "access";
        config.app_key = "app";
        Stack stack(config);
        const std::string text = stack.turn(1);
        EXPECT_TRUE(text.starts_with(row.text_starts)) << text;
        EXPECT_EQ(text.find("transfer"), std::string::npos) << text;
    }
}

// A 300 MB error reply: the client stops reading it early, and only a short quote of it reaches
// the turn's text (and the log).
TEST(VoiceStack, HugeErrorBodyIsCutShort) {
    HttpStandIn service({.status = 500, .filler_bytes = std::size_t{300} << 20});
    Stack stack(cloud("openai", service.base_url()));
    const std::string text = stack.turn(1);
    EXPECT_TRUE(text.starts_with("ASR error: ")) << text.substr(0, 200);
    EXPECT_LE(text.size(), std::size_t{512 + 200}) << text.substr(0, 200);
}

// Shutdown while the upload is in flight: the engine ends, nothing aborts, and the process goes
// on to serve another session.
TEST(VoiceStack, ShutdownDuringAnUploadEndsTheEngineAndTheProcessContinues) {
    HttpStandIn service({.never = true});
    {
        TestRuntime rt;
        auto [cmd_tx, cmd_rx] = orvane::async::make_unbounded_channel<voice::AsrEngineCommand>();
        auto [ev_tx, ev_rx] = orvane::async::make_unbounded_channel<voice::AsrEngineEvent>();
        auto engine = voice::create_asr_engine(rt.executor(), cloud("openai", service.base_url()), std::move(cmd_rx),
                                               std::move(ev_tx));
        ASSERT_TRUE(engine);
        ASSERT_TRUE(cmd_tx.try_send(voice::AsrStartWithAudio{{std::vector<float>(16000, 0.1f)}}));
        ASSERT_TRUE(cmd_tx.try_send(voice::AsrCommit{}));
        ASSERT_TRUE(eventually([&] { return service.requests() == 1; }));  // the upload is under way
        ASSERT_TRUE(cmd_tx.try_send(voice::AsrShutdown{}));
        rt.run(engine->wait());
    }
    HttpStandIn next({.status = 200, .body = R"({"text":"still here"})"});
    Stack stack(cloud("openai", next.base_url()));
    EXPECT_EQ(stack.turn(1), "still here");
}

// While the connection is still being opened (a server that accepts TCP and never answers)
// nobody reads the audio: it backs up behind the session, yet Shutdown is heard and the engine
// ends.
TEST(VoiceStack, ShutdownWithAudioBackedUpEndsTheEngine) {
    LoopbackWsServer server([](ServerConnection& c) -> asio::awaitable<void> { co_await read_until_closed(c); });
    server.set_silent(true);
    Stack stack(cloud("xai", ws_base(server)));
    stack.send(asr_command::BeginTurn{"turn"});
    for (int i = 0; i < 200; ++i) stack.send(asr_command::Audio{second_of_audio(), "turn"});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(stack.shut_down());
    EXPECT_TRUE(eventually([&] { return stack.engine().ended(); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    orvane::log::write(orvane::log::Level::info, "voice_stack_test",
                       "engine ended " + std::to_string(took.count()) + " ms after Shutdown");
}

// The microphone pump reads its frame while the turn still captures and queues it behind the
// commit that closed the turn's audio, so the dictation pipeline meets a frame of the committed
// turn. The turn's recognition is over: the frame opens no second session with the service (a
// connection the user never asked for, with audio sent for nothing), and the turn's text stands.
TEST(VoiceStack, AFrameThatFollowsTheCommitOpensNoSecondRecognition) {
    std::atomic<int> answered{0};
    LoopbackWsServer server([&answered](ServerConnection& c) -> asio::awaitable<void> {
        (void)co_await c.read();  // the session request
        if (!co_await read_volcengine_audio(c)) co_return;
        ++answered;
        {
            ServerMessage reply{true, volcengine_final("hello", -2)};
            (void)co_await c.write(std::move(reply));
        }
        co_await read_until_closed(c);
    });
    TestRuntime rt;
    TappedEngine engine(rt.executor(), volcengine_at(server));
    auto pipeline = build_dictation_pipeline(rt.executor(), PipelineOptions{}, engine, make_steady_timer());
    auto send = [&](PipelineCommand command) { EXPECT_TRUE(rt.run(pipeline.send_command(std::move(command)))); };
    send(command::StartTurn{});
    send(command::Audio{second_of_audio()});
    send(command::Commit{});
    send(command::Audio{AudioFrame{std::nullopt, "local", std::vector<float>(320, 0.1f), 16000, 1}});
    // Reaches the engine after whatever the late frame made of it.
    send(command::UpdateContext{std::nullopt, AsrContext{{{"k", "v"}}, std::nullopt}});

    std::optional<std::string> final_text;
    bool ended = false;
    while (!ended) {
        auto event = rt.run(pipeline.next_event());
        ASSERT_TRUE(event);
        if (auto* final_event = std::get_if<event::AsrTurnFinal>(&*event)) final_text = final_event->text;
        ended = std::holds_alternative<event::TurnEnded>(*event);
    }
    EXPECT_EQ(final_text, "hello");
    ASSERT_TRUE(eventually([&] { return engine.seen(4) == 1; }));  // the context, last in
    EXPECT_EQ(engine.seen(0), 1u);                                 // one AsrStart: the turn's own

    send(command::Shutdown{});
    while (rt.run(pipeline.next_event())) {
    }
    EXPECT_TRUE(rt.run(pipeline.join()));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(answered.load(), 1);
}

// In its "full" result mode the service sends the whole text so far in every response, and its
// last word is the turn's text: a guess it takes back is never typed, an empty final types
// nothing, and a sentence it reads again replaces the one taken instead of following it. Each row
// is one scripted stream after the end of the audio, the last response marked final unless the
// service just closes.
TEST(VoiceStack, TheTurnsTextIsWhatAFullResultServiceLastSaid) {
    struct Row {
        const char* name;
        std::vector<std::vector<Said>> responses;
        bool final_frame;
        std::string text;
    };
    const Row rows[] = {
        {"a guess taken back", {{{"um", 0, 300, false}}, {}, {}}, true, ""},
        {"an empty final after silence", {{{"um", 0, 300, false}}, {}}, true, ""},
        {"a sentence read again with another end and punctuation",
         {{{"this is a dictation test", 0, 2100, true}},
          {{"This is a dictation test.", 0, 2300, true}},
          {{"This is a dictation test.", 0, 2300, true}}},
         true,
         "This is a dictation test."},
        {"the first sentence revised while the next is heard",
         {{{"第一句", 0, 1500, true}, {"第二", 1500, 1900, false}},
          {{"第一句。", 0, 1480, true}, {"第二", 1500, 1900, false}},
          {{"第一句。", 0, 1480, true}, {"第二句。", 1500, 3000, true}}},
         true,
         "第一句。第二句。"},
        {"a service that ends without a final frame", {{{"abc", 0, 400, false}}}, false, "abc"},
        // Each response the whole list so far, or (a service that sends each sentence once) only
        // what is new: neither drops a sentence that overlaps its neighbour, has no times, or
        // lies at the ends of the 64-bit range.
        {"a sentence that overlaps the end of the one before",
         {{{"Send the report.", 0, 1400, true}},
          {{"Send the report.", 0, 1400, true}, {"Thanks.", 1300, 1500, true}},
          {{"Send the report.", 0, 1400, true}, {"Thanks.", 1300, 1500, true}}},
         true,
         "Send the report. Thanks."},
        {"the same, each sentence sent once",
         {{{"Send the report.", 0, 1400, true}}, {{"Thanks.", 1300, 1500, true}}},
         true,
         "Send the report. Thanks."},
        {"sentences without times",
         {{{"first part", 0, 0, true, false}}, {{"first part", 0, 0, true, false}, {"second part", 0, 0, true, false}}},
         true,
         "first part second part"},
        {"sentences without times, each sent once",
         {{{"first part", 0, 0, true, false}}, {{"second part", 0, 0, true, false}}},
         true,
         "first part second part"},
        {"sentences each over the whole turn",
         {{{"One.", 0, 3000, true}, {"Two.", 0, 3000, true}, {"Three.", 0, 3000, false}},
          {{"One.", 0, 3000, true}, {"Two.", 0, 3000, true}, {"Three.", 0, 3000, true}}},
         true,
         "One. Two. Three."},
        {"sentences at the ends of the 64-bit range",
         {{{"Far.", 0, INT64_MAX, true}},
          {{"Far.", 0, INT64_MAX, true}, {"Away.", INT64_MAX - 1000, INT64_MAX, true}},
          {{"Far.", 0, INT64_MAX, true},
           {"Away.", INT64_MAX - 1000, INT64_MAX, true},
           {"End.", INT64_MIN, INT64_MAX, true}}},
         true,
         "Far. Away. End."},
        {"the same, each sentence sent once",
         {{{"Far.", 0, INT64_MAX, true}},
          {{"Away.", INT64_MAX - 1000, INT64_MAX, true}},
          {{"End.", INT64_MIN, INT64_MAX, true}}},
         true,
         "Far. Away. End."},
        {"a closed sentence the service no longer lists",
         {{{"Hello.", 0, 900, true}, {"Um.", 900, 1100, true}},
          {{"Hello.", 0, 900, true}, {"Send the", 1100, 1900, false}},
          {{"Hello.", 0, 900, true}, {"Send the report.", 1100, 2500, true}}},
         true,
         "Hello. Send the report."},
    };
    for (const auto& row : rows) {
        LoopbackWsServer server([&row](ServerConnection& c) -> asio::awaitable<void> {
            (void)co_await c.read();  // the session request
            if (!co_await read_volcengine_audio(c)) co_return;
            for (std::size_t i = 0; i < row.responses.size(); ++i) {
                const bool last = row.final_frame && i + 1 == row.responses.size();
                ServerMessage reply{true,
                                    volcengine_full_result(row.responses[i], last, static_cast<std::int32_t>(i + 2))};
                (void)co_await c.write(std::move(reply));
            }
            if (!row.final_frame) {
                co_await c.close();
                co_return;
            }
            co_await read_until_closed(c);
        });
        Stack stack(volcengine_at(server));
        EXPECT_EQ(stack.turn(1), row.text) << row.name;
    }
}

}  // namespace
