/*
 * Runs whole recognition sessions of the client against a WebSocket server on the loopback
 * interface, whose behaviour each test scripts as a coroutine. Audio pushed by the test goes
 * through a channel to the client, which sends it as frames; the server decodes these into a
 * record shared under a mutex and writes back replies made by the frame builders. The client turns
 * the replies into events, which the test reads after waiting for the session's result. A session
 * ends when its audio channel is closed and the server answers, or earlier by a final frame, an
 * error or a lost connection. The last tests call the header, endpoint and sample conversion
 * functions directly.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "platform/testing/log_capture.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"
#include "support/big_endian.hpp"
#include "support/loopback_ws_server.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::volcengine;
using namespace quor::voice::testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Whether the client logged `line` ("LEVEL message") while the test's capture lived.
bool logged(const std::string& line) {
    for (const auto& record : orvane::testing_support::LogCapture::all()) {
        // The whole line must match, level included, and it must come from the client's own log
        // target. That lets a test also assert that a text was not logged at a given level.
        if (record.target == "quor_voice_provider::volcengine::ws_asr" &&
            std::string(orvane::log::level_name_upper(record.level)) + " " + record.message == line)
            return true;
    }
    return false;
}

// A frame as the client sent it.
struct ClientFrame {
    // Type and flags are the two halves of the frame's second byte. The sequence is signed because
    // the last packet carries a negative one.
    int type = 0;
    int flags = 0;
    std::int32_t sequence = 0;
    std::string payload;  // decompressed
};

// Reads the layout the client uses for both request and audio: four header bytes, a sequence, a
// length, then the payload from offset 12.
ClientFrame decode_client_frame(const std::string& m) {
    EXPECT_GE(m.size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(m[0]), 0x11);
    ClientFrame f;
    f.type = static_cast<unsigned char>(m[1]) >> 4;
    f.flags = static_cast<unsigned char>(m[1]) & 0x0F;
    const auto u32 = [&](std::size_t at) {
        // Each byte becomes unsigned before it is widened. A plain char of 0x80 or more may be
        // negative and would fill the upper bits with ones.
        return (std::uint32_t(static_cast<unsigned char>(m[at])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(m[at + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(m[at + 2])) << 8) |
               std::uint32_t(static_cast<unsigned char>(m[at + 3]));
    };
    // The cast brings the sign back: FF FF FF FC is -4.
    f.sequence = static_cast<std::int32_t>(u32(4));
    // The length in the frame is that of the compressed bytes, which must be the rest of the
    // message.
    EXPECT_EQ(u32(8), m.size() - 12);
    // A payload that does not decompress becomes a marker text, so a later comparison fails with
    // something readable.
    f.payload = gzip_decompress(m.substr(12)).value_or("<not gzip>");
    return f;
}

std::string response(const std::string& json, int flags, std::int32_t sequence) {
    const std::string gz = gzip_compress(json);
    // Bit 1 is added to the flags because a sequence is written in every such frame: 2 becomes 3,
    // 0 becomes 1.
    return std::string{0x11, static_cast<char>(0x90 | flags | 1), 0x11, 0x00} +
           be32(static_cast<std::uint32_t>(sequence)) + be32(gz.size()) + gz;
}
std::string partial(const std::string& text, std::int32_t seq) {
    // The text is pasted in unescaped, so it must not contain quotes or backslashes.
    return response(R"({"result":{"text":")" + text + R"("}})", 0, seq);
}
std::string final_frame(const std::string& text, std::int32_t seq) {
    // Callers pass a positive number and it is negated here, so 5 goes out as -5. The text is also
    // listed as a closed utterance, which makes it a final in its own right and not a promoted
    // hypothesis.
    return response(R"({"result":{"text":")" + text + R"(","utterances":[{"text":")" + text +
                        R"(","start_time":0,"end_time":100,"definite":true}]}})",
                    2, -seq);
}
std::string error_frame(std::uint32_t code, const std::string& message) {
    // The message is sent as it is; the third byte is 0x10 where the gzipped responses have 0x11.
    return std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(code) + be32(message.size()) + message;
}

// What the scripted server saw of the one session.
struct Seen {
    // Guards all the fields below: the server's coroutine writes them while the test thread may be
    // reading.
    std::mutex mutex;
    std::vector<ClientFrame> frames;
    std::map<std::string, std::string> headers;
    std::string target;
    bool client_closed = false;
};

// Reads client frames into `seen` until one with the last flag (true) or the end (false).
asio::awaitable<bool> read_audio_until_last(ServerConnection& c, Seen& seen) {
    for (;;) {
        auto m = co_await c.read();
        if (!m) co_return false;
        auto frame = decode_client_frame(m->data);
        // Taken before the frame is moved into the record, after which it must not be read.
        const bool last = frame.flags == 0x3;
        {
            // The lock lives in its own block so that it is released before the next co_await; a
            // coroutine must not be suspended while holding it.
            std::lock_guard lock(seen.mutex);
            seen.frames.push_back(std::move(frame));
        }
        if (last) co_return true;
    }
}

// Has to be the script's first step: it stores the handshake data and then the first message,
// which the tests expect at frames[0] as the request. If the client leaves before sending one, no
// frame is recorded.
asio::awaitable<void> note_request(ServerConnection& c, Seen& seen) {
    {
        std::lock_guard lock(seen.mutex);
        seen.headers = c.headers;
        seen.target = c.target;
    }
    auto m = co_await c.read();
    if (!m) co_return;
    std::lock_guard lock(seen.mutex);
    seen.frames.push_back(decode_client_frame(m->data));
}

// The client's close reaches the server a moment after the session completes.
bool client_closed_eventually(Seen& seen) {
    // Polls up to 500 times at 10 ms, about five seconds, and lets go of the mutex before each
    // sleep so that the server can set the flag.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(seen.mutex);
            if (seen.client_closed) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

asio::awaitable<void> wait_client_close(ServerConnection& c, Seen& seen) {
    // Messages that still arrive are read and discarded; the loop ends when the connection does.
    // The server thus stays connected until the client leaves.
    while (co_await c.read()) {
    }
    std::lock_guard lock(seen.mutex);
    seen.client_closed = true;
}

// Runs one session against the server, feeding audio from the test thread.
class Session {
public:
    Session(std::uint16_t port, VolcengineAsrConfig config = {}, AsrSessionOptions options = {}) {
        // The port matters only when the configuration names no endpoint. A test that sets its own
        // endpoint can pass any port.
        if (config.endpoint.empty()) {
            config.endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/api/v3/sauc/bigmodel_async";
        }
        // The audio channel is bounded and the event channel is not, so events can pile up unread
        // until the test drains them.
        auto [atx, arx] = orvane::async::make_channel<AsrAudioChunk>(kAudioChannelCapacity);
        auto [etx, erx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
        audio_.emplace(std::move(atx));
        events_.emplace(std::move(erx));
        auto provider = std::make_shared<VolcengineAsrProvider>(std::move(config));
        // The client's ends of both channels move into the coroutine, so they go away with the
        // session; the test keeps the other two. The lambda holds the provider by shared pointer,
        // which keeps it alive until the session completes.
        result_ = asio::co_spawn(
            context_,
            [provider, arx = std::move(arx), etx = std::move(etx),
             options = std::move(options)]() mutable -> asio::awaitable<ProviderResult> {
                auto session = provider->open_stream(std::move(arx), std::move(etx), std::move(options));
                co_return co_await std::move(session);
            },
            asio::use_future);
        // Two threads run the context, so successive steps of one session may run on different
        // threads, as the client must allow.
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~Session() {
        // Dropping the sender tells a session that is still listening that the audio is over.
        // Dropping the work guard then lets run() return once nothing is left to do.
        audio_.reset();
        work_.reset();
        // The future is no longer valid after result() has taken its value, and waiting on it then
        // is undefined, hence the check. A session still running after 20 seconds is stopped, as
        // the joins below would otherwise block for good.
        if (result_.valid() && result_.wait_for(20s) != std::future_status::ready) context_.stop();
        for (auto& t : threads_) t.join();
    }

    bool audio(std::vector<float> samples) {
        if (!audio_) return false;
        // try_send does not wait: false means that the chunk was not accepted, for instance
        // because the session has dropped its receiver.
        return audio_->try_send(AsrAudioChunk{std::move(samples)}).has_value();
    }
    // The end of the audio has no message of its own; destroying the sender is the signal.
    void end_audio() { audio_.reset(); }

    std::string result() {
        // A stuck session gives the text "hang", so the comparison in the test fails instead of
        // the run blocking.
        if (result_.wait_for(20s) != std::future_status::ready) return "hang";
        auto r = result_.get();
        return r ? "ok" : r.error().display();
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Takes what has arrived so far without waiting, so tests call it after result(), when the
        // session sends no more. Unlike the frame tests' version, it does not mark revisions.
        while (auto e = events_->try_recv()) {
            if (auto* p = std::get_if<AsrPartial>(&*e)) out.push_back("P:" + p->text);
            if (auto* f = std::get_if<AsrFinal>(&*e)) out.push_back("F:" + f->text);
        }
        return out;
    }
    std::optional<AudioSender>& sender() { return audio_; }

private:
    // Declared first and so destroyed last, after the work guard, the channel ends and the future
    // that depend on it.
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
    std::optional<AudioSender> audio_;
    std::optional<ResultReceiver> events_;
    std::future<ProviderResult> result_;
    std::vector<std::thread> threads_;
};

class VolcengineSessionTest : public ::testing::Test {
protected:
    // Captures from debug level up, because one test checks a line written only at that level. The
    // capture ends with each test, so log lines do not carry over to the next.
    void SetUp() override { log_.emplace(orvane::log::Level::debug); }
    void TearDown() override { log_.reset(); }
    std::optional<orvane::testing_support::LogCapture> log_;
    Seen seen_;
};

using V = std::vector<std::string>;

TEST_F(VolcengineSessionTest, StreamsPacketsAndReturnsTheTranscript) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        // The request is read before anything is written, so the partial is sent while the client
        // is still in its streaming phase.
        co_await note_request(c, seen_);
        {
            ServerMessage reply{true, partial("hel", 2)};
            (void)co_await c.write(std::move(reply));
        }
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            ServerMessage reply{true, final_frame("Hello world", 5)};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);
    });
    // The endpoint, keys and language are set here and the rest stays at the defaults, which is
    // why the expected request and resource header below pin default values too.
    VolcengineAsrConfig config = default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel_async";
    config.access_key = "ak ";
    config.app_key = "app";
    config.language = "en-US";
    AsrSessionOptions options{.text_hints = {{"app", "editor"}},
                              .hotwords = AsrHotwordList{.entries = {{.word = "x"}}}};
    Session session(server.port(), config, options);
    // One chunk of 7000 samples is 14000 bytes of 16-bit audio, more than two packets hold, so the
    // client has to split it.
    ASSERT_TRUE(session.audio(std::vector<float>(7000, 0.5f)));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), (V{"P:hel", "F:Hello world"}));
    EXPECT_TRUE(client_closed_eventually(seen_));

    // Locked only after the wait above, which takes the same mutex itself; holding it across that
    // call would deadlock.
    std::lock_guard lock(seen_.mutex);
    // An ASSERT, because the indexing below relies on the request and three audio frames being
    // there.
    ASSERT_EQ(seen_.frames.size(), 4u);
    const auto& request = seen_.frames[0];
    EXPECT_EQ(request.type, 1);
    EXPECT_EQ(request.flags, 1);
    EXPECT_EQ(request.sequence, 1);
    EXPECT_EQ(
        request.payload,
        R"({"user":{"uid":"quor_voice"},"audio":{"format":"pcm","rate":16000,"language":"en-US","bits":16,)"
        R"("channel":1,"codec":"pcm"},"request":{"model_name":"bigmodel","enable_itn":true,"enable_punctuation":true,)"
        R"("show_utterances":true,"enable_nonstream":true,"result_type":"full","corpus":{"context":)"
        R"("{\"hotwords\":[{\"word\":\"x\"}],\"text_hints\":[{\"kind\":\"app\",\"text\":\"editor\"}]}"}}})");
    // Flags, sequence and payload bytes of each audio frame. The 14000 bytes split into 6400, 6400
    // and 1200; numbering goes on from the request's 1, and the last packet has flags 3 and a
    // negated sequence.
    const std::tuple<int, std::int32_t, std::size_t> audio[] = {{1, 2, 6400}, {1, 3, 6400}, {3, -4, 1200}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& f = seen_.frames[i + 1];
        EXPECT_EQ(f.type, 2);
        EXPECT_EQ(f.flags, std::get<0>(audio[i]));
        EXPECT_EQ(f.sequence, std::get<1>(audio[i]));
        EXPECT_EQ(f.payload.size(), std::get<2>(audio[i]));
    }
    // 0.5 times 32767 is 16383.5, cut to 16383 or 0x3FFF, with the low byte first.
    EXPECT_EQ(seen_.frames[1].payload.substr(0, 2), "\xFF\x3F");  // 0.5 -> 16383
    // HTTP header names ignore case; the server's record has them in lower case, so the lookups do
    // too.
    EXPECT_EQ(seen_.headers["x-api-app-key"], "app");
    EXPECT_EQ(seen_.headers["x-api-resource-id"], "volc.bigasr.sauc.duration");
    EXPECT_EQ(seen_.headers["x-api-connect-id"].size(), 36u);
    EXPECT_EQ(seen_.headers.count("x-api-access-key"), 1u);
    // This test sets no bearer token, and without one there must be no such header, not an empty
    // one.
    EXPECT_EQ(seen_.headers.count("authorization"), 0u);
    EXPECT_EQ(seen_.target, "/api/v3/sauc/bigmodel_async");
    EXPECT_TRUE(logged("INFO Volcano ASR: handshake ok, status=101 Switching Protocols"));
    EXPECT_TRUE(logged("INFO Volcano ASR: sending recognition context hotwords=1 hints=1"));
    EXPECT_TRUE(logged("INFO Volcano ASR: session results complete"));
}

TEST_F(VolcengineSessionTest, AudioClosedBeforeAnySampleSendsOneEmptyLastPacket) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            // The reply is marked final but has no result. With no hypothesis to promote either,
            // the session ends well, sends no events and logs a warning.
            ServerMessage reply{true, response("{}", 2, -2)};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);
    });
    Session session(server.port());
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), V{});
    std::lock_guard lock(seen_.mutex);
    // The request and one audio frame. Even without samples a last packet has to go out, since its
    // flags and the sequence -2 tell the server that the audio is over.
    ASSERT_EQ(seen_.frames.size(), 2u);
    EXPECT_EQ(seen_.frames[1].sequence, -2);
    EXPECT_EQ(seen_.frames[1].flags, 3);
    EXPECT_EQ(seen_.frames[1].payload, "");
    EXPECT_TRUE(logged("WARN Volcano ASR: session ended with no result"));
}

TEST_F(VolcengineSessionTest, SmallChunksGatherIntoPackets) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            ServerMessage reply{true, final_frame("ok", 4)};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);
    });
    Session session(server.port());
    // 64 chunks of 100 samples make 12800 bytes, exactly two packets, so nothing is left over when
    // the audio ends.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(session.audio(std::vector<float>(100, -1.5f)));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    std::lock_guard lock(seen_.mutex);
    // The request, two full packets and an empty last one. Both full packets were sent as ordinary
    // ones, so the end mark needs a frame of its own.
    ASSERT_EQ(seen_.frames.size(), 4u);
    EXPECT_EQ(seen_.frames[1].sequence, 2);
    EXPECT_EQ(seen_.frames[2].sequence, 3);
    EXPECT_EQ(seen_.frames[3].sequence, -4);
    EXPECT_EQ(seen_.frames[3].payload, "");
    // The length is given because the first byte is zero and would otherwise end the text.
    EXPECT_EQ(seen_.frames[1].payload.substr(0, 2), std::string("\x00\x80", 2));  // -1.5 -> -32768
}

TEST_F(VolcengineSessionTest, FinalFrameBeforeTheEndOfAudioFinishesAtOnce) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        {
            // Sent while the test still holds the audio channel open; the session has to finish on
            // this frame alone.
            ServerMessage reply{true, final_frame("early", 2)};
            (void)co_await c.write(std::move(reply));
        }
        // Anything further the client sends is recorded; a last packet must not come.
        (void)co_await read_audio_until_last(c, seen_);
        std::lock_guard lock(seen_.mutex);
        seen_.client_closed = true;
    });
    Session session(server.port());
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), V{"F:early"});
    // The session dropped its receiver when it finished, so a late chunk is refused, not queued
    // for nobody.
    EXPECT_FALSE(session.audio(std::vector<float>(10, 0.0f)));  // audio_rx is gone
    EXPECT_TRUE(client_closed_eventually(seen_));
    std::lock_guard lock(seen_.mutex);
    // Only the request: once the final result is in, the client closes without a last packet.
    EXPECT_EQ(seen_.frames.size(), 1u);
}

TEST_F(VolcengineSessionTest, CloseAfterLastPacketFlushesThePendingPartial) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            // Sent after the last packet and followed by a normal close, with no final frame. The
            // words heard so far then count as the final.
            ServerMessage reply{true, partial("abc", 3)};
            (void)co_await c.write(std::move(reply));
        }
        co_await c.close();
    });
    Session session(server.port());
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), (V{"P:abc", "F:abc"}));
    // The final's length at info; what was said only at debug.
    EXPECT_TRUE(logged("INFO Volcano ASR final: text_chars=3"));
    EXPECT_TRUE(logged("DEBUG Volcano ASR final text: abc"));
    EXPECT_FALSE(logged("INFO Volcano ASR final: abc"));
    // That line belongs to sessions in which a final frame arrived; here the result came from the
    // close.
    EXPECT_FALSE(logged("INFO Volcano ASR: session results complete"));
}

// The words the user saw for the whole turn, then a final frame that carries no result: the
// words are the session's final, never "nothing recognised". Only a final whose result says the
// text is empty takes them back.
TEST_F(VolcengineSessionTest, AFinalFrameWithoutAResultKeepsTheWordsHeard) {
    const struct {
        std::string final_payload;
        V events;
    } rows[] = {
        {R"({"audio_info":{"duration":2100}})", {"P:this is a dictation test", "F:this is a dictation test"}},
        {"{}", {"P:this is a dictation test", "F:this is a dictation test"}},
        {R"({"result":{"text":""}})", {"P:this is a dictation test", "P:"}},
    };
    for (const auto& row : rows) {
        // A fresh record for each row, declared before the server whose script refers to it, so
        // that it is destroyed after it.
        Seen seen;
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
            co_await note_request(c, seen);
            {
                ServerMessage reply{true, partial("this is a dictation test", 2)};
                (void)co_await c.write(std::move(reply));
            }
            if (!co_await read_audio_until_last(c, seen)) co_return;
            {
                // Final by both flags and sequence in every row, so only the payload decides
                // between keeping the words and taking them back.
                ServerMessage reply{true, response(row.final_payload, 2, -3)};
                (void)co_await c.write(std::move(reply));
            }
            co_await wait_client_close(c, seen);
        });
        Session session(server.port());
        ASSERT_TRUE(session.audio(std::vector<float>(3200, 0.1f)));
        // Closing the audio makes the client send its last packet, which the script waits for
        // before it answers.
        session.end_audio();
        EXPECT_EQ(session.result(), "ok") << row.final_payload;
        EXPECT_EQ(session.events(), row.events) << row.final_payload;
    }
}

// The service closes the connection after the last packet, a hypothesis pending: a normal
// closure ends the recognition (the hypothesis is its final), a close that names a failure (1011,
// its internal error) fails the session and the hypothesis is no final.
TEST_F(VolcengineSessionTest, ACloseAfterTheLastPacketThatNamesAFailureFailsTheSession) {
    const struct {
        std::uint16_t code;
        std::string result;
        V events;
    } rows[] = {
        {1000, "ok", {"P:abc", "F:abc"}},
        {1011,
         "connection error: connection lost before the final result: closed by the service with code 1011",
         {"P:abc"}},
    };
    for (const auto& row : rows) {
        Seen seen;
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
            co_await note_request(c, seen);
            if (!co_await read_audio_until_last(c, seen)) co_return;
            {
                // Written before the close on the same connection, so the client has the
                // hypothesis pending when the close reaches it.
                ServerMessage reply{true, partial("abc", 3)};
                (void)co_await c.write(std::move(reply));
            }
            co_await c.close(row.code);
        });
        Session session(server.port());
        session.end_audio();
        // The code goes into the error text, so a failure named by the service can be told from a
        // plain lost connection.
        EXPECT_EQ(session.result(), row.result) << row.code;
        EXPECT_EQ(session.events(), row.events) << row.code;
    }
}

TEST_F(VolcengineSessionTest, ServerErrorFrameWhileStreamingFailsTheSession) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        {
            // The audio is still open at this point and the test does not close it, so the error
            // alone must end the session.
            ServerMessage reply{true, error_frame(7, "x")};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);
    });
    Session session(server.port());
    EXPECT_EQ(session.result(), "protocol error: ASR error: code=7, msg=x");
    EXPECT_EQ(session.events(), V{});
}

TEST_F(VolcengineSessionTest, ServerErrorFrameWhileDrainingEndsTheSessionWithThatError) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        {
            ServerMessage reply{true, partial("transfer five hundred", 2)};
            (void)co_await c.write(std::move(reply));
        }
        // Waiting for the last packet puts the client in its draining phase before the error is
        // sent.
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            ServerMessage reply{true, error_frame(9, "late")};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);
    });
    Session session(server.port());
    ASSERT_TRUE(session.audio(std::vector<float>(3200, 0.1f)));
    session.end_audio();
    // The service's error is the session's result even though words were heard, unlike a normal
    // close at the same point.
    EXPECT_EQ(session.result(), "protocol error: ASR error: code=9, msg=late");
    EXPECT_EQ(session.events(), V{"P:transfer five hundred"});  // the partial is never promoted
    EXPECT_TRUE(logged("ERROR Volcano ASR drain error: protocol error: ASR error: code=9, msg=late"));
}

TEST_F(VolcengineSessionTest, SilentServerAfterTheEndOfAudioFailsAtTheDeadline) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        {
            // A pending hypothesis makes the case stricter: running out of time must not turn it
            // into a final.
            ServerMessage reply{true, partial("almost", 2)};
            (void)co_await c.write(std::move(reply));
        }
        co_await wait_client_close(c, seen_);  // never answers
    });
    Session session(server.port());
    ASSERT_TRUE(session.audio(std::vector<float>(3200, 0.1f)));
    session.end_audio();
    // The client's limit really elapses here, so the test takes about three seconds, well inside
    // the 20 that result() allows.
    EXPECT_EQ(session.result(), "connection error: no final result within 3000 ms after the end of the audio");
    EXPECT_EQ(session.events(), V{"P:almost"});  // not reported as a final transcript
}

TEST_F(VolcengineSessionTest, DroppedConnectionIsAFailureNotATruncatedTranscript) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        {
            ServerMessage reply{true, partial("half a sen", 2)};
            (void)co_await c.write(std::move(reply));
        }
        (void)co_await c.read();
        // Ends the connection in mid-session, where close() would end it in order. The client has
        // to report this as a failure.
        c.drop();
    });
    Session session(server.port());
    ASSERT_TRUE(session.audio(std::vector<float>(3200, 0.1f)));
    const std::string result = session.result();
    // Only the start of the message is compared; what follows it may depend on how the loss was
    // noticed.
    EXPECT_TRUE(result.starts_with("connection error: connection lost before the final result")) << result;
    EXPECT_EQ(session.events(), V{"P:half a sen"});
}

TEST_F(VolcengineSessionTest, DroppedConnectionWhileDrainingIsAFailure) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        if (!co_await read_audio_until_last(c, seen_)) co_return;
        {
            ServerMessage reply{true, partial("half", 2)};
            (void)co_await c.write(std::move(reply));
        }
        // The same steps as the test with a normal close after the last packet, up to this call.
        // There the pending words become the final, here they must not.
        c.drop();
    });
    Session session(server.port());
    session.end_audio();
    const std::string result = session.result();
    EXPECT_TRUE(result.starts_with("connection error: connection lost before the final result")) << result;
    EXPECT_EQ(session.events(), V{"P:half"});
}

TEST_F(VolcengineSessionTest, OversizedInflatedPayloadFailsTheSession) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await note_request(c, seen_);
        // One byte over the inflated limit, all blanks, so the frame itself stays small: the limit
        // has to apply to the decompressed size, not to what arrives.
        const std::string bomb = gzip_compress(std::string(kMaxInflatedPayload + 1, ' '));
        // Flags 0 announce no sequence, so the length follows the header directly.
        ServerMessage message{true, std::string{0x11, static_cast<char>(0x90), 0x11, 0x00} + be32(bomb.size()) + bomb};
        (void)co_await c.write(std::move(message));
        co_await wait_client_close(c, seen_);
    });
    Session session(server.port());
    const std::string result = session.result();
    EXPECT_TRUE(result.starts_with("protocol error: parse ASR response JSON: ")) << result;
}

TEST_F(VolcengineSessionTest, HostileHeaderValueIsRefusedBeforeConnecting) {
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> { co_await note_request(c, seen_); });
    VolcengineAsrConfig config = default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel";
    // The line break would end this header and start another one in the handshake, so the value
    // must be refused and not sent.
    config.access_key = "key\r\nX-Injected: 1";
    Session session(server.port(), config);
    EXPECT_EQ(session.result(), "connection error: header: failed to parse header value");
    // The value is checked before the client opens a connection, so the server has seen none.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(VolcengineSessionTest, UnparseableEndpointIsARequestBuildError) {
    VolcengineAsrConfig config = default_volcengine_asr_config();
    // No server is needed: building the request fails first, and the port passed below goes unused
    // because an endpoint is set.
    config.endpoint = "not a url";
    Session session(1, config);
    EXPECT_TRUE(session.result().starts_with("connection error: request build: ")) << session.result();
}

TEST(VolcengineHeaders, SentAsConfiguredWhenNotBlank) {
    VolcengineAsrConfig config = default_volcengine_asr_config();
    // A key of blanks counts as not set, and its header is left out of the list expected below.
    config.access_key = "   ";
    // The trailing blank is kept for this header, while the token two lines on is trimmed: "  tok
    // " is sent as "Bearer tok".
    config.app_key = "app ";
    config.bearer_token = "  tok  ";
    auto headers = build_handshake_headers(config, "id");
    ASSERT_TRUE(headers);
    std::vector<std::string> lines;
    for (const auto& h : *headers) lines.push_back(h.name + "=" + h.value);
    EXPECT_EQ(lines, (V{"X-Api-App-Key=app ", "X-Api-Resource-Id=volc.bigasr.sauc.duration", "X-Api-Connect-Id=id",
                        "Authorization=Bearer tok"}));
    // Without a token the list ends at the connect id.
    config.bearer_token = std::nullopt;
    EXPECT_EQ(build_handshake_headers(config, "id")->back().name, "X-Api-Connect-Id");
    // The check covers the resource id as well as the keys: a line break in it fails the whole
    // header list.
    config.resource_id = "r\n";
    EXPECT_EQ(build_handshake_headers(config, "id").error().display(),
              "connection error: header: failed to parse header value");
}

TEST(VolcengineEndpoint, NonstreamOnlyForTheSynchronousPath) {
    // False needs a path whose last part is exactly "bigmodel", once query, fragment and trailing
    // slashes are set aside. Anything else gives true, including an empty endpoint and the shorter
    // "bigmode".
    EXPECT_FALSE(enable_nonstream_for("wss://h/api/v3/sauc/bigmodel"));
    EXPECT_FALSE(enable_nonstream_for("wss://h/api/v3/sauc/bigmodel/?x=1"));
    EXPECT_FALSE(enable_nonstream_for("wss://h/api/v3/sauc/bigmodel//#frag"));
    EXPECT_TRUE(enable_nonstream_for("wss://h/api/v3/sauc/bigmodel_async"));
    EXPECT_TRUE(enable_nonstream_for(""));
    EXPECT_TRUE(enable_nonstream_for("/sauc/bigmode"));
    EXPECT_EQ(default_volcengine_asr_config().endpoint, "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async");
}

TEST(VolcenginePcm, ScalesThenClamps) {
    // Scaling by 32767 comes first: -1.5 gives -49150.5, which clamps to -32768, while -1.0 gives
    // -32767. Clamping to -1..1 first would make the two equal. Not-a-number becomes silence, 0.
    const float in[] = {-1.5f, 1.5f, 0.5f, NAN, -1.0f};
    // Five samples, two bytes each with the low byte first. The explicit length of 10 keeps the
    // zero bytes inside.
    EXPECT_EQ(volcengine_pcm16le(in), std::string("\x00\x80\xFF\x7F\xFF\x3F\x00\x00\x01\x80", 10));
}

}  // namespace
