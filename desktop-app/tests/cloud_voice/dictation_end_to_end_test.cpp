// One dictation turn of a signed-in user through the cloud voice runtime and the Volcengine engine
// to a loopback wss recognition proxy that checks the bearer token and the model query.

#include <gtest/gtest.h>

#include "../orvane_account/result_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "cloud_voice/cloud_voice_runtime.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "net/tls_trust.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"

namespace orvane::cloud_voice {
namespace {

namespace asio = boost::asio;
using namespace quor::voice;
using namespace std::chrono_literals;

using orvane::testing::error_of;

// Writes the most significant byte first, the order the frame fields use: 60 becomes 00 00 00 3C.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Filled by the proxy's connection coroutine and read by the test body, so both sides hold the
// mutex while they touch the strings.
struct Seen {
    std::mutex mutex;
    std::string target;
    std::string authorization;
};

// Refuses a handshake without the expected bearer; otherwise answers the last audio frame with a
// final result.
net::testing::ConnectionScript proxy_script(std::shared_ptr<Seen> seen) {
    return [seen](net::testing::ServerConnection& c) -> asio::awaitable<void> {
        {
            // The inner block releases the lock before the first co_await. A lock held across a
            // suspension would block the test's reader and might be released on another thread.
            std::lock_guard lock(seen->mutex);
            seen->target = c.target;
            seen->authorization = c.headers.contains("authorization") ? c.headers.at("authorization") : "";
        }
        for (;;) {
            auto m = co_await c.read();
            // An empty read means the connection is over, which is the only way out of the loop.
            if (!m) co_return;
            // The low four bits of the second byte tell the last audio frame from the others: 0x23
            // leaves 0x3 and is answered, 0x21 leaves 0x1 and is skipped.
            if ((static_cast<unsigned char>(m->data[1]) & 0x0F) != 0x3) continue;
            const std::string gz =
                volcengine::gzip_compress(R"({"result":{"utterances":[{"text":"你好","definite":true}]}})");
            // The frame is four header bytes, a 32-bit word, the payload length and the payload;
            // the length counts the compressed bytes. The braces build the string from single
            // characters, so the 0x00 byte is kept instead of ending the text.
            net::testing::ServerMessage message{
                true, std::string{0x11, static_cast<char>(0x93), 0x11, 0x00} + be32(0xFFFFFFFF) + be32(gz.size()) + gz};
            (void)co_await c.write(std::move(message));
        }
    };
}

TEST(DictationEndToEnd, SignedInTurnReachesTheProxyWithTheBearer) {
    platform::fakes::TempDir dir;
    auto certificates = net::testing::make_test_certificates(dir.path());
    // Has to be set before the engine connects, because the proxy's certificate comes from this
    // temporary directory and no system store knows its issuer.
    net::set_extra_ca_file(certificates.ca_file.string());
    auto seen = std::make_shared<Seen>();
    net::testing::LoopbackWsServer proxy(proxy_script(seen), certificates.server);

    // Signed in: the session is placed in the secret store and restored as at start.
    auto secrets = std::make_shared<platform::fakes::MemorySecretStore>();
    const orvane_account::StoredCredential session{{"u-1", {}, {}, {}}, "session-token", std::nullopt};
    // Saving precedes the hydration below, which reads the session back from this same store.
    ASSERT_TRUE(secrets->save_secret(orvane_account::account_credential_target_name(),
                                     *orvane_account::write_stored_credential(session)));
    auto account = orvane_account::OrvaneAccountState::hydrate_from_secure_store(
        orvane_account::make_secret_store_credential_store(secrets));

    auto shared = std::make_shared<CloudVoiceConfigState>();
    CloudVoiceConfig config;
    refresh_orvane_cloud_entry(config);
    // The port is known only once the proxy listens. The /v1 ending is there to be dropped: the
    // target checked below has no trace of it.
    config.providers["orvane-cloud"].endpoint = "https://127.0.0.1:" + std::to_string(proxy.port()) + "/v1";
    shared->set(config);
    // The token is asked for at each resolve, so the sign-out at the end is seen by this same
    // runtime.
    auto runtime = make_cloud_voice_runtime(shared, [account] { return account->access_token(); });

    auto engine_config = runtime->resolve_cloud_voice_runtime("orvane-cloud/seed-asr");
    ASSERT_TRUE(engine_config) << engine_config.error();

    asio::io_context context;
    // Keeps run() from returning while no work is queued, for instance before the engine is
    // created.
    auto work = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    auto commands = orvane::async::make_unbounded_channel<AsrEngineCommand>();
    auto events = orvane::async::make_unbounded_channel<AsrEngineEvent>();
    // The engine takes the receiving end of the commands and the sending end of the events; the
    // test keeps the opposite ends.
    auto engine =
        create_asr_engine(context.get_executor(), *engine_config, std::move(commands.second), std::move(events.first));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(commands.first.try_send(AsrStartWithAudio{{std::vector<float>(5000, 0.2f)}}));
    // Ends the audio, so that the engine sends the last frame, the one the proxy script answers.
    ASSERT_TRUE(commands.first.try_send(AsrCommit{}));
    std::vector<std::string> outcome;
    // Reads exactly two events. A kind not listed below adds nothing to the outcome, so it shows
    // up as a missing entry in the comparison.
    for (int i = 0; i < 2; ++i) {
        auto next = asio::co_spawn(context, events.second.recv(), asio::use_future);
        // The runner thread drives the receive while this thread blocks; the limit turns a lost
        // event into a failure instead of a hang.
        ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
        auto event = next.get();
        ASSERT_TRUE(event);
        if (auto* f = std::get_if<AsrEngineFinal>(&*event)) outcome.push_back("final " + f->text);
        if (std::holds_alternative<AsrSessionEnded>(*event)) outcome.push_back("ended");
        if (auto* e = std::get_if<AsrEngineError>(&*event)) outcome.push_back("error " + e->text);
    }
    EXPECT_EQ(outcome, (std::vector<std::string>{"final 你好", "ended"}));
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->target, "/proxy/asr/ws?model=volcengine%2Fseed-asr");
        EXPECT_EQ(seen->authorization, "Bearer session-token");
    }
    ASSERT_TRUE(commands.first.try_send(AsrShutdown{}));
    auto done = asio::co_spawn(context, engine->wait(), asio::use_future);
    EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
    // The order matters: with the guard still in place run() would not return and the join would
    // wait forever. The engine is awaited first because its work needs the running context.
    work.reset();
    runner.join();

    // Signed out, the next turn fails with the sign-in text and opens nothing.
    const int connections = proxy.connections();
    ASSERT_TRUE(account->sign_out());
    EXPECT_EQ(error_of(runtime->resolve_cloud_voice_runtime(std::nullopt)), kSignInRequired);
    EXPECT_EQ(proxy.connections(), connections);
}

}  // namespace
}  // namespace orvane::cloud_voice
