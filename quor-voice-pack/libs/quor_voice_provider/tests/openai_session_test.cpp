#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/speech.hpp"
#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/google.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"
#include "quor_voice_provider/xai.hpp"
#include "support/openai_stub_service.hpp"
#include "support/session_harness.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::testing;
using nlohmann::json;
using namespace std::chrono_literals;
namespace platform = orvane::platform;

std::shared_ptr<openai::OpenAiClient> client(const std::string& base, std::string key = "sk-test",
                                             std::optional<boost::asio::any_io_executor> blocking = std::nullopt) {
    auto config = openai::openai_voice_config_default();
    config.base_url = base;
    config.api_key = std::move(key);
    return openai::openai_client_new(std::move(config), std::move(blocking));
}

// The highest resident memory of this test process so far, in KiB.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Waits until the stand-in has logged `count` requests (it logs before it answers).
bool await_requests(const StubService& service, std::size_t count) {
    for (int i = 0; i < 1200; ++i) {
        if (service.requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<float> speech_samples(const std::filesystem::path& dir, const std::string& words) {
    auto spawner = platform::make_process_spawner();
    const auto wav = dir / "speech.wav";
    EXPECT_TRUE(platform::fakes::speak_to_wav(*spawner, wav, words, {"-s", "120", "-v", "en-us"}));
    const auto pcm = platform::fakes::wav_to_pcm(*spawner, wav, dir / "speech.raw", 16000, 1);
    EXPECT_TRUE(pcm);
    return platform::fakes::pcm_to_floats(pcm.value_or(""));
}

// As a user would hear it: spoken words go up as a WAV file and come back as text.
TEST(OpenAiSession, SpeechComesBackAsText) {
    platform::fakes::TempDir dir;
    StubService service(dir.path());
    const auto samples = speech_samples(dir.path(), "hello world. the weather is good today.");
    ASSERT_GT(samples.size(), 16000u);
    SessionHarness session(client(service.base_url()));
    for (std::size_t i = 0; i < samples.size(); i += 320) {
        ASSERT_TRUE(session.audio({samples.begin() + static_cast<std::ptrdiff_t>(i),
                                   samples.begin() + static_cast<std::ptrdiff_t>(std::min(i + 320, samples.size()))}));
    }
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    const auto events = session.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("world"), std::string::npos) << events[0];
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/audio/transcriptions");
    EXPECT_EQ(requests[0]["auth"], "Bearer sk-test");
    EXPECT_EQ(requests[0]["filename"], "audio.wav");
    EXPECT_EQ(requests[0]["model"], "gpt-4o-transcribe");
    EXPECT_EQ(requests[0]["format"], "verbose_json");
    EXPECT_EQ(requests[0]["rate"], 16000);
    EXPECT_EQ(requests[0]["frames"], samples.size());
}

TEST(OpenAiSession, StatusErrorsAndEmptyTextAndNothingSaid) {
    platform::fakes::TempDir dir;
    {
        StubService service(dir.path(), {"401", "denied"});
        SessionHarness session(client(service.base_url()));
        session.audio({0.1f, 0.2f});
        session.end_audio();
        EXPECT_EQ(session.result(), "upstream returned error: 401 denied");
    }
    std::filesystem::remove(dir.path() / "port");
    std::filesystem::remove(dir.path() / "requests.log");
    {
        StubService service(dir.path(), {"200", R"({"text":""})"});
        SessionHarness session(client(service.base_url()));
        session.audio({0.1f});
        session.end_audio();
        EXPECT_EQ(session.result(), "ok");
        EXPECT_TRUE(session.events().empty()) << "an empty transcript sends nothing";
        // Nothing said: no request at all.
        SessionHarness silent(client(service.base_url()));
        silent.end_audio();
        EXPECT_EQ(silent.result(), "ok");
        EXPECT_EQ(service.requests().size(), 1u);
        // A key that would break the header line is refused before anything is sent.
        SessionHarness hostile(client(service.base_url(), "sk\r\nX-Evil: 1"));
        hostile.audio({0.1f});
        hostile.end_audio();
        EXPECT_TRUE(hostile.result().starts_with("upstream request failed: ")) << hostile.result();
        EXPECT_EQ(service.requests().size(), 1u);
    }
}

// The whole-file upload only starts at the end of the audio, so an answer well past the streaming
// services' 3 s still counts.
TEST(OpenAiSession, SlowAnswerWithinTheBudgetArrives) {
    platform::fakes::TempDir dir;
    StubService service(dir.path(), {"--delay", "4", "200", R"({"text":"hello world"})"});
    SessionHarness session(client(service.base_url()));
    ASSERT_TRUE(session.audio({0.1f, 0.2f}));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), std::vector<std::string>{"F:hello world"});
}

// A huge error reply is neither held whole nor quoted whole.
TEST(OpenAiSession, HugeErrorBodyIsCutAndNeverHeld) {
    platform::fakes::TempDir dir;
    StubService service(dir.path(), {"--huge-error", std::to_string(300L * 1024 * 1024)});
    SessionHarness session(client(service.base_url()));
    ASSERT_TRUE(session.audio({0.1f}));
    session.end_audio();
    const std::string result = session.result();
    EXPECT_TRUE(result.starts_with("upstream request failed: reply body larger than 1048576 bytes")) << result;
    EXPECT_LE(result.size(), 512u + 100u);
    EXPECT_LT(peak_resident_kib(), 200L * 1024) << "the body was held in memory";

    // An error reply under the cap is quoted, but only its first 512 bytes.
    std::filesystem::remove(dir.path() / "port");
    StubService long_error(dir.path(), {"502", std::string(5000, 'e')});
    SessionHarness quoted(client(long_error.base_url()));
    ASSERT_TRUE(quoted.audio({0.1f}));
    quoted.end_audio();
    EXPECT_EQ(quoted.result(), "upstream returned error: 502 " + std::string(512, 'e') + "\u2026");
}

// The bridge cancels an abandoned session while its upload runs: the session ends, the request is
// left behind, and nothing is thrown on the pool's thread, which goes on serving.
TEST(OpenAiSession, CancelledDuringTheUploadEndsQuietly) {
    platform::fakes::TempDir dir;
    StubService service(dir.path(), {"--delay", "60", "200", R"({"text":"too late"})"});
    boost::asio::thread_pool blocking(1);
    boost::asio::io_context context;
    boost::asio::cancellation_signal cancel;
    auto [atx, arx] = orvane::async::make_channel<AsrAudioChunk>(kAudioChannelCapacity);
    auto [etx, erx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
    std::shared_ptr<const AsrStreamProvider> provider = client(service.base_url(), "sk-test", blocking.get_executor());
    auto outcome = boost::asio::co_spawn(
        context,
        [provider, arx = std::move(arx), etx = std::move(etx)]() mutable -> boost::asio::awaitable<ProviderResult> {
            auto session = provider->open_stream(std::move(arx), std::move(etx), {});
            co_return co_await std::move(session);
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    auto work = boost::asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    EXPECT_TRUE(atx.try_send(AsrAudioChunk{{0.1f, 0.2f}}));
    { [[maybe_unused]] auto end = std::move(atx); }
    EXPECT_TRUE(await_requests(service, 1));
    boost::asio::post(context, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    const bool ended = outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    work.reset();
    if (!ended) context.stop();
    runner.join();
    ASSERT_TRUE(ended) << "the cancelled session did not end";
    const auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "connection error: session cancelled");
    EXPECT_FALSE(erx.try_recv()) << "nothing delivered";
    // The pool's thread is still there for the next job once the abandoned request has ended.
    std::promise<bool> served;
    boost::asio::post(blocking, [&] { served.set_value(true); });
    auto next = served.get_future();
    EXPECT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// Whoever waits on a session reads how long the provider may take after the end of the audio:
// streaming services have their results almost ready, the upload only starts then.
TEST(PostCommitBudget, EachProviderStatesItsOwn) {
    const std::pair<std::shared_ptr<const AsrStreamProvider>, std::chrono::milliseconds> rows[] = {
        {client("http://127.0.0.1:9/v1/"), 120s},
        {std::make_shared<xai::XaiProvider>(xai::XaiSettings{}), 3s},
        {alibaba::aliyun_provider_new("k", "", "", std::nullopt), 3s},
        {std::make_shared<VolcengineAsrProvider>(VolcengineAsrConfig{}), 3s},
        {google::google_client_new(google::google_voice_config_default()), 3s},
    };
    for (const auto& [provider, budget] : rows) EXPECT_EQ(provider->post_commit_budget(), budget);
}

}  // namespace
