// The speech proxy stand-in against the program's own recognition client: a signed-in turn through
// the cloud voice runtime and the Volcengine engine, with spoken words, comes back as what
// pocketsphinx heard; the scripted stand-in answers its text.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "cloud_voice/cloud_voice_runtime.hpp"
#include "net/tls_trust.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "platform/testing/speech.hpp"
#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace asio = boost::asio;
using namespace quor::voice;
using namespace std::chrono_literals;

// Speaks the words into a WAV file, resamples that to 16 kHz mono and answers it as floats. A
// failed step is noted as a test failure but does not leave the function: missing PCM becomes an
// empty text, so the caller has to check how many samples it got.
std::vector<float> speech_samples(const std::filesystem::path& dir, const std::string& words) {
    auto spawner = platform::make_process_spawner();
    const auto wav = dir / "speech.wav";
    EXPECT_TRUE(platform::fakes::speak_to_wav(*spawner, wav, words, {"-s", "120", "-v", "en-us"}));
    const auto pcm = platform::fakes::wav_to_pcm(*spawner, wav, dir / "speech.raw", 16000, 1);
    EXPECT_TRUE(pcm);
    return platform::fakes::pcm_to_floats(pcm.value_or(""));
}

// One recognition turn of a signed-in user (token "session-token") against the stand-in.
std::vector<std::string> run_turn(std::uint16_t port, std::vector<float> samples) {
    auto secrets = std::make_shared<platform::fakes::MemorySecretStore>();
    const orvane_account::StoredCredential session{{"u-1", {}, {}, {}}, "session-token", std::nullopt};
    // The credential has to be in the store before the account hydrates from it below, or the turn
    // would run without a token.
    EXPECT_TRUE(secrets->save_secret(orvane_account::account_credential_target_name(),
                                     *orvane_account::write_stored_credential(session)));
    auto account = orvane_account::OrvaneAccountState::hydrate_from_secure_store(
        orvane_account::make_secret_store_credential_store(secrets));

    auto shared = std::make_shared<cloud_voice::CloudVoiceConfigState>();
    cloud_voice::CloudVoiceConfig config;
    cloud_voice::refresh_orvane_cloud_entry(config);
    // Set after the refresh, so nothing the refresh puts into this entry can replace the loopback
    // address.
    config.providers["orvane-cloud"].endpoint = "https://127.0.0.1:" + std::to_string(port) + "/v1";
    shared->set(config);
    auto runtime = cloud_voice::make_cloud_voice_runtime(shared, [account] { return account->access_token(); });
    auto engine_config = runtime->resolve_cloud_voice_runtime("orvane-cloud/seed-asr");
    EXPECT_TRUE(engine_config);
    if (!engine_config) return {};

    std::vector<std::string> outcome;
    asio::io_context context;
    // Keeps run() from returning while nothing is queued yet; without it the runner thread could
    // end before the engine is created.
    auto work = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    auto commands = orvane::async::make_unbounded_channel<AsrEngineCommand>();
    auto events = orvane::async::make_unbounded_channel<AsrEngineEvent>();
    auto engine =
        create_asr_engine(context.get_executor(), *engine_config, std::move(commands.second), std::move(events.first));
    EXPECT_TRUE(engine);
    if (engine) {
        // Both commands are queued before the first event is awaited; the channel is unbounded, so
        // neither has to wait for the engine to take it.
        EXPECT_TRUE(commands.first.try_send(AsrStartWithAudio{{std::move(samples)}}));
        EXPECT_TRUE(commands.first.try_send(AsrCommit{}));
        // A good turn gives two events, the final and the session's end, so two reads are enough.
        // An error, a closed channel or 180 silent seconds ends the reading early, and the outcome
        // then holds what came before.
        for (int i = 0; i < 2; ++i) {
            auto next = asio::co_spawn(context, events.second.recv(), asio::use_future);
            if (next.wait_for(180s) != std::future_status::ready) break;
            auto event = next.get();
            if (!event) break;
            if (auto* f = std::get_if<AsrEngineFinal>(&*event)) outcome.push_back("final " + f->text);
            if (std::holds_alternative<AsrSessionEnded>(*event)) outcome.push_back("ended");
            if (auto* e = std::get_if<AsrEngineError>(&*event)) {
                outcome.push_back("error " + e->text);
                break;
            }
        }
        EXPECT_TRUE(commands.first.try_send(AsrShutdown{}));
        // wait() runs on the context, so the runner must still be going here; the work guard is
        // released only afterwards.
        auto done = asio::co_spawn(context, engine->wait(), asio::use_future);
        EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
    }
    // Lets run() return once its remaining handlers are done. The join below would otherwise never
    // end.
    work.reset();
    runner.join();
    return outcome;
}

class ProxyStandIn : public ::testing::Test {
protected:
    ProxyStandIn() : certificates(net::testing::make_test_certificates(dir.path())) {
        net::set_extra_ca_file(certificates.ca_file.string());
    }
    platform::fakes::TempDir dir;
    net::testing::TestCertificates certificates;
};

TEST_F(ProxyStandIn, SpokenWordsComeBackAsWhatPocketsphinxHeard) {
    VolcengineProxyStandIn proxy({.bearer_token = "session-token", .tls = certificates.server});
    auto samples = speech_samples(dir.path(), "hello world. the weather is good today.");
    // More than one second at 16 kHz. A failed synthesis stops the test here instead of showing up
    // later as an empty transcript.
    ASSERT_GT(samples.size(), 16000u);
    const auto outcome = run_turn(proxy.port(), samples);
    // The stand-in transcribes at the commit; on a loaded machine that can outlast the client's
    // wait for the final, so the stand-in's own record is awaited here.
    const auto limit = std::chrono::steady_clock::now() + 180s;
    while (proxy.turns().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
    const auto turns = proxy.turns();
    ASSERT_EQ(turns.size(), 1u) << ::testing::PrintToString(outcome);
    EXPECT_EQ(turns[0].authorization, "Bearer session-token");
    // The model asked for as "orvane-cloud/seed-asr" at an endpoint ending in /v1 reaches the
    // proxy under this path, named volcengine/seed-asr with its slash percent-encoded.
    EXPECT_EQ(turns[0].target, "/proxy/asr/ws?model=volcengine%2Fseed-asr");
    // The client sends each float as a 16-bit sample, so 20000 samples arrive as 40000 bytes. A
    // lost or repeated packet would break the equality.
    EXPECT_EQ(turns[0].audio_bytes, samples.size() * 2);
    EXPECT_NE(turns[0].answer.find("world"), std::string::npos) << turns[0].answer;
    ASSERT_FALSE(outcome.empty());
    if (outcome.front().starts_with("final ")) {
        // The client's final is the stand-in's answer byte for byte.
        EXPECT_EQ(outcome, (std::vector<std::string>{"final " + turns[0].answer, "ended"}));
    } else {
        // The other accepted outcome: the client stopped waiting while pocketsphinx was still
        // decoding. The checks on the recorded turn above hold in both cases.
        EXPECT_NE(outcome.front().find("no final result"), std::string::npos) << outcome.front();
    }
}

TEST_F(ProxyStandIn, TheScriptedStandInAnswersItsTextAndStampsTheFinal) {
    VolcengineProxyStandIn scripted(
        {.bearer_token = "session-token", .tls = certificates.server, .scripted_text = "Scripted 文本 ✓"});
    // Half a second of a constant level. With a scripted text no decoder is started, so the
    // content of the samples does not matter.
    const auto outcome = run_turn(scripted.port(), std::vector<float>(8000, 0.1f));
    EXPECT_EQ(outcome, (std::vector<std::string>{"final Scripted 文本 ✓", "ended"}));
    ASSERT_EQ(scripted.turns().size(), 1u);
    EXPECT_GT(scripted.turns()[0].final_sent_ns, 0u);
}

TEST(ProxyFrames, AFinalResponseReadsBackThroughTheClientCodec) {
    // A negative sequence checks the sign as well: -3 travels as the bytes FF FF FF FD and must
    // come back as -3.
    const std::string frame = encode_final_response(final_result_json("hi"), -3);
    auto parsed = volcengine::parse_server_frame(frame);
    ASSERT_TRUE(parsed);
    auto* response = std::get_if<volcengine::ServerResponse>(&*parsed);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->sequence, -3);
    EXPECT_EQ(response->payload, final_result_json("hi"));
    auto audio = parse_client_frame(volcengine::encode_audio_frame("\x01\x02", 4, true));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->message_type, 0x2);
    EXPECT_EQ(audio->payload, "\x01\x02");
    // Two bytes are less than the shortest possible frame of eight, so the parser refuses them
    // before it reads the header.
    EXPECT_FALSE(parse_client_frame("\x11\x20"));
}

}  // namespace
}  // namespace orvane::testing
