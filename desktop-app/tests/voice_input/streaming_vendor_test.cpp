// Two dictations over the real speech engine and a loopback streaming recognition service (the
// xAI form): the first is cancelled while the service is in the middle of its turn, having sent a
// partial; the second must come back with its own words only.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <boost/asio/use_awaitable.hpp>

#include "support.hpp"
#include "support/loopback_ws_server.hpp"
#include "voice_input/session.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;
using quor::voice::testing::LoopbackWsServer;
using quor::voice::testing::ServerConnection;
using quor::voice::testing::ServerMessage;

asio::awaitable<void> say(ServerConnection& c, std::string json_text) {
    ServerMessage message{false, std::move(json_text)};
    const bool written = co_await c.write(std::move(message));
    (void)written;
}

// Reads the client's audio until its end marker (a text message); false when the client went.
asio::awaitable<bool> read_until_end_of_audio(ServerConnection& c) {
    for (;;) {
        std::optional<ServerMessage> m = co_await c.read();
        if (!m) co_return false;
        if (!m->binary) co_return true;
    }
}

asio::awaitable<void> read_until_gone(ServerConnection& c) {
    for (;;) {
        std::optional<ServerMessage> m = co_await c.read();
        if (!m) co_return;
    }
}

bool saw_partial(Harness& h, const std::string& text) {
    for (auto& sent : h.sink->sent()) {
        if (sent.event.method == "voice.partial" && params(sent.event)["text"] == text) return true;
    }
    return false;
}

// Streams audio into the running session as a page would, one 10 ms frame at a time in real
// time, until `heard` holds (the session hands out what the service said as its audio flows).
template <class Heard>
bool stream_audio_until(Harness& h, Heard heard) {
    auto session = h.active_copy();
    if (!session || !session->host_commands) return false;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (heard()) return true;
        PipelineCommand audio =
            qp::command::Audio{qp::AudioFrame{std::nullopt, "remote", std::vector<float>(160, 0.2f), 16000, 1}};
        if (!h.run(session->host_commands->send(std::move(audio)))) return false;
        std::this_thread::sleep_for(10ms);
    }
    return heard();
}

TEST(StreamingDictation, ACancelledTurnLeaksNoTextIntoTheNextSession) {
    std::atomic<int> connections{0};
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        const int turn = ++connections;
        co_await say(c, R"({"type":"transcript.created"})");
        std::optional<ServerMessage> first_audio = co_await c.read();
        if (!first_audio) co_return;
        if (turn == 1) {
            // Mid-turn: words heard so far; once the client ends the audio, the service still
            // finishes the turn it was given.
            co_await say(c, R"({"type":"transcript.partial","text":"leaked words"})");
            const bool audio_ended = co_await read_until_end_of_audio(c);
            if (audio_ended) {
                co_await say(c, R"({"type":"transcript.partial","text":"leaked final","is_final":true})");
                co_await say(c, R"({"type":"transcript.done","text":"leaked final"})");
            }
            co_await read_until_gone(c);
            co_return;
        }
        co_await say(c, R"({"type":"transcript.partial","text":"second"})");
        const bool ended = co_await read_until_end_of_audio(c);
        if (!ended) co_return;
        co_await say(c, R"({"type":"transcript.partial","text":"second turn","is_final":true})");
        co_await say(c, R"({"type":"transcript.done","text":"second turn"})");
        co_await read_until_gone(c);
    });

    Harness h;
    quor::voice::CloudAsrConfig config;
    config.vendor = "xai";
    config.base_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/";
    config.api_key = "xk";
    h.use_real_engine(config);

    StartVoiceSessionRequest request;
    request.client_id = "page-1";
    request.source_window = "main";
    request.audio_source = VoiceAudioSource::remote;

    ASSERT_TRUE(h.run(start_voice_session(h.app, request)));
    ASSERT_TRUE(stream_audio_until(h, [&] { return saw_partial(h, "leaked words"); }));
    auto cancelled = h.run(cancel_voice_session(h.app, "main", "page-1", std::nullopt));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_FALSE(h.active_copy());
    const std::size_t events_before_second = h.sink->sent().size();

    ASSERT_TRUE(h.run(start_voice_session(h.app, request)));
    ASSERT_TRUE(stream_audio_until(h, [&] { return saw_partial(h, "second"); }));
    auto stopped = h.run(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "second turn");
    EXPECT_EQ(stopped->asr_text, "second turn");
    EXPECT_EQ(connections.load(), 2);
    // Nothing the second session told the page carries the first session's words.
    const auto sent = h.sink->sent();
    for (std::size_t i = events_before_second; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].event.params_json.find("leaked"), std::string::npos)
            << sent[i].event.method << " " << sent[i].event.params_json;
    }
}

}  // namespace
