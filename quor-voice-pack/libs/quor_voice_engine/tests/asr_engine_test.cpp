/*
 * Tests how speech recognition engines and cloud providers are created from their configurations.
 * The first tests check which configurations are refused and with what message, then how given
 * values are laid over the defaults of each vendor. Others cover the environment variable for the
 * ONNX provider and the default configurations. The last one runs an engine against a WebSocket
 * server on the loopback address, with the io_context on its own thread while the test thread
 * sends commands and waits for events.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "platform/environment.hpp"
#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_provider/asr_provider_config.hpp"
#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/google.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/xai.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "support/loopback_ws_server.hpp"

namespace {
using namespace quor::voice;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Both channels are unbounded, so a test can queue commands or events without a reader making room
// for them.
struct Channels {
    std::pair<EngineCommandSender, EngineCommandReceiver> commands =
        orvane::async::make_unbounded_channel<AsrEngineCommand>();
    std::pair<EngineEventSender, EngineEventReceiver> events = orvane::async::make_unbounded_channel<AsrEngineEvent>();
};

// Gives the error message, or "started" when an engine was created. Nothing runs the io_context,
// so a created engine gets no chance to do its work here.
std::string refusal(AsrEngineConfig config) {
    asio::io_context context;
    Channels ch;
    auto engine = create_asr_engine(context.get_executor(), std::move(config), std::move(ch.commands.second),
                                    std::move(ch.events.first));
    if (engine) return "started";
    // The event channel's sender went with the refusal.
    EXPECT_EQ(ch.events.second.try_recv().error().code, orvane::async::AsyncErrc::closed);
    return engine.error().message();
}

TEST(CreateAsrEngine, RefusesKindsAndVendorsItCannotRun) {
    EXPECT_EQ(refusal(default_paraformer_config()), "Paraformer ASR requires the 'onnx' feature");
    EXPECT_EQ(refusal(default_streaming_zipformer_transducer_config()), "Streaming ASR requires the 'onnx' feature");
    EXPECT_EQ(refusal(default_qwen3_asr_config()), "Candle ASR requires the 'candle' feature");
    // Vendor names are matched exactly: "OpenAI" differs in case, and " xai" keeps its leading
    // space, hence the two spaces in the expected message.
    EXPECT_EQ(refusal(CloudAsrConfig{.vendor = "nope"}), "unsupported cloud ASR vendor: nope");
    EXPECT_EQ(refusal(CloudAsrConfig{.vendor = "OpenAI"}), "unsupported cloud ASR vendor: OpenAI");
    EXPECT_EQ(refusal(CloudAsrConfig{.vendor = " xai"}), "unsupported cloud ASR vendor:  xai");
    // Several names lead to the same vendor, so the aliases are tried along with the main names.
    for (const char* vendor : {"xai", "grok", "openai", "google", "gemini", "aliyun", "alibaba", "dashscope"}) {
        EXPECT_EQ(refusal(CloudAsrConfig{.vendor = vendor}), "started") << vendor;
    }
}

TEST(BuildCloudProvider, LaysTheConfigurationOverEachVendorsDefaults) {
    // `type` is a null pointer that is never read; it just carries the provider class to cast to.
    // If the factory built another class, the cast gives null and the ASSERT_TRUE that follows
    // most calls reports it.
    auto as = [](const CloudAsrConfig& config, auto* type) {
        auto built = build_cloud_provider(config);
        EXPECT_TRUE(built) << config.vendor;
        return std::dynamic_pointer_cast<const std::remove_pointer_t<decltype(type)>>(*built);
    };
    auto grok = as(CloudAsrConfig{.vendor = "grok", .base_url = "   ", .api_key = "k", .sample_rate = 0},
                   static_cast<xai::XaiProvider*>(nullptr));
    ASSERT_TRUE(grok);
    EXPECT_EQ(grok->settings().base_url, xai::kDefaultBaseUrl) << "a blank base address keeps the default";
    EXPECT_EQ(grok->settings().language, "en");
    // Here a rate of 0 is passed on as given, unlike the dashscope case below, where 0 means the
    // default.
    EXPECT_EQ(grok->settings().sample_rate, 0u);
    auto zh = as(CloudAsrConfig{.vendor = "xai", .language = "zh"}, static_cast<xai::XaiProvider*>(nullptr));
    EXPECT_EQ(zh->settings().language, "zh");

    auto openai = as(CloudAsrConfig{.vendor = "openai", .base_url = " https://h/v1", .model = ""},
                     static_cast<openai::OpenAiClient*>(nullptr));
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->config().base_url, " https://h/v1") << "not blank: kept as given";
    EXPECT_EQ(openai->config().asr_model, "") << "an empty model replaces the default";

    // The rate of 8000 is not taken over: the client keeps 24000.
    auto gemini = as(CloudAsrConfig{.vendor = "gemini", .model = "ignored", .sample_rate = 8000},
                     static_cast<google::GoogleClient*>(nullptr));
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->config().sample_rate, 24000u);

    auto dashscope = as(CloudAsrConfig{.vendor = "dashscope", .model = "paraformer-realtime-v2", .sample_rate = 0},
                        static_cast<alibaba::AliyunProvider*>(nullptr));
    ASSERT_TRUE(dashscope);
    EXPECT_EQ(dashscope->asr_sample_rate, 16000u) << "a rate of 0 keeps 16000";
    EXPECT_EQ(dashscope->client().model, "paraformer-realtime-v2");
}

// Every cloud configuration that the provider catalog yields is one the factory can build.
TEST(BuildCloudProvider, BuildsEachCloudConfigurationOfTheProviderCatalog) {
    // `model` is nullopt where the choice of model is left to build_asr_provider_config.
    struct Row {
        const char* provider;
        std::optional<std::string_view> model;
    };
    const AsrProviderSettings settings{{{"api_key", "k"}}, {{"language", "en"}}};
    for (const Row& row : std::vector<Row>{{"xai", std::nullopt},
                                           {"grok", "grok/stt"},
                                           {"aliyun", std::nullopt},
                                           {"dashscope", "paraformer-realtime-v2"},
                                           {"alibaba", "qwen3-asr-flash-realtime"}}) {
        // Adds the provider name to a failure message, since the rows share the same assertions.
        SCOPED_TRACE(row.provider);
        auto config = build_asr_provider_config(row.provider, settings, row.model);
        ASSERT_TRUE(config) << config.error().message();
        ASSERT_TRUE(std::holds_alternative<CloudAsrConfig>(*config));
        auto provider = build_cloud_provider(std::get<CloudAsrConfig>(*config));
        ASSERT_TRUE(provider) << provider.error().message();
        EXPECT_NE(*provider, nullptr);
    }
}

TEST(OnnxProviderFromEnv, TrimmedOrCpu) {
    // Covers an empty value, one of blanks only, and one with white space on both sides, including
    // a line break.
    const std::pair<std::string, std::string> cases[] = {{"", "cpu"}, {"  ", "cpu"}, {" cuda \n", "cuda"}};
    for (const auto& [value, expected] : cases) {
        orvane::platform::set_env_var("QUOR_ONNX_PROVIDER", value);
        EXPECT_EQ(onnx_provider_from_env(), expected);
        // The default configuration must pick up the variable when it is called, not once at
        // program start, or the later cases would still see the first value.
        EXPECT_EQ(default_paraformer_config().onnx_provider, expected);
    }
    // The variable belongs to the whole process, so it is put back to empty, which the first case
    // shows to mean "cpu".
    orvane::platform::set_env_var("QUOR_ONNX_PROVIDER", "");
}

TEST(DefaultConfigs, TransducerDiffersOnlyInModelType) {
    auto transducer = std::get<StreamingZipformerConfig>(default_streaming_zipformer_transducer_config());
    auto plain = default_streaming_zipformer_config();
    EXPECT_EQ(transducer.model_type, "transducer");
    // Sets the one field that may differ and then compares the whole structs, so a difference in
    // another compared field fails the test.
    plain.model_type = "transducer";
    EXPECT_EQ(transducer, plain);
    EXPECT_EQ(plain.model_id, "streaming_zipformer");
    EXPECT_EQ(plain.decoding_method, "greedy_search");
    const auto candle = default_qwen3_asr_config();
    EXPECT_EQ(candle.repository, "Qwen/Qwen3-ASR-0.6B");
    EXPECT_EQ(candle.count_d, 512u);
}

// Writes the highest byte first: 300 becomes 00 00 01 2C. The braces build the string from four
// characters, so zero bytes are kept and do not end it.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The whole road: engine commands through the factory's Volcengine engine to a loopback service.
TEST(CreateAsrEngine, VolcengineEngineEndToEnd) {
    using namespace quor::voice::testing;
    // The service reads until the connection ends. It replies just to messages whose second byte
    // has 0x3 in its low four bits, and skips the others.
    LoopbackWsServer server([](ServerConnection& c) -> asio::awaitable<void> {
        for (;;) {
            auto m = co_await c.read();
            if (!m) co_return;
            if ((static_cast<unsigned char>(m->data[1]) & 0x0F) != 0x3) continue;
            const std::string json = R"({"result":{"utterances":[{"text":"done","definite":true}]}})";
            const std::string gz = volcengine::gzip_compress(json);
            ServerMessage message{
                true, std::string{0x11, static_cast<char>(0x93), 0x11, 0x00} + be32(0xFFFFFFFF) + be32(gz.size()) + gz};
            (void)co_await c.write(std::move(message));
        }
    });
    asio::io_context context;
    // Without the guard run() could return as soon as it had nothing to do, before the first
    // coroutine is started.
    auto work = asio::make_work_guard(context);
    // The test thread blocks on futures below, so the context needs a thread of its own to make
    // progress.
    std::thread runner([&] { context.run(); });
    Channels ch;
    VolcengineAsrConfig config = default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel";
    auto engine =
        create_asr_engine(context.get_executor(), config, std::move(ch.commands.second), std::move(ch.events.first));
    ASSERT_TRUE(engine);
    // Audio and commit are queued before any event is read; the engine takes them in this order.
    ASSERT_TRUE(ch.commands.first.try_send(AsrStartWithAudio{{std::vector<float>(5000, 0.2f)}}));
    ASSERT_TRUE(ch.commands.first.try_send(AsrCommit{}));
    std::vector<std::string> seen;
    // Waits for exactly two events. The limit of 20 seconds turns a lost event into a failure and
    // not a hang.
    for (int i = 0; i < 2; ++i) {
        auto next = asio::co_spawn(context, ch.events.second.recv(), asio::use_future);
        ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
        auto event = next.get();
        ASSERT_TRUE(event);
        if (auto* f = std::get_if<AsrEngineFinal>(&*event)) seen.push_back("final " + f->text);
        if (std::holds_alternative<AsrSessionEnded>(*event)) seen.push_back("ended");
        if (auto* e = std::get_if<AsrEngineError>(&*event)) seen.push_back("error " + e->text);
    }
    // Order counts: the final text must arrive before the end of the session.
    EXPECT_EQ(seen, (std::vector<std::string>{"final done", "ended"}));
    // The end of a session does not end the engine, so it is shut down by its own command, and
    // wait() must then complete.
    ASSERT_TRUE(ch.commands.first.try_send(AsrShutdown{}));
    auto done = asio::co_spawn(context, engine->wait(), asio::use_future);
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
    // Dropping the guard lets run() return once its work is done; before that, join() would block.
    work.reset();
    runner.join();
}

}  // namespace
