#include "voice_input/pipeline_host.hpp"

#include <gtest/gtest.h>

#include "platform/testing/audio_fakes.hpp"
#include "voice_input/microphone_pre_roll.hpp"
#include "support.hpp"
#include "log_capture.hpp"

namespace orvane::voice_input {
namespace {

using namespace std::chrono_literals;
using platform::fakes::FakeAudioHost;

// Counts the hosts it makes; fails while `failing` holds.
struct CountingHostMaker {
    int made = 0;
    bool failing = false;
    SystemAudioHostKeeper::MakeHost function() {
        return [this]() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
            if (failing) return fail("no sound system");
            ++made;
            return std::shared_ptr<platform::audio::AudioHost>(std::make_shared<FakeAudioHost>(
                std::vector<FakeAudioHost::Device>{{"Mic", {48000, 1, platform::audio::SampleFormat::f32}, true}}));
        };
    }
};

// Turns that follow one another share one host, so the sound system is not opened again for
// each; after a pause with no turn the host is let go, and the next turn opens a fresh one.
TEST(SystemAudioHostKeeper, TurnsInARowShareOneHostAndAPauseLetsItGo) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    CountingHostMaker maker;
    auto keeper = std::make_shared<SystemAudioHostKeeper>(runtime.executor(), 200ms, maker.function());

    auto first = keeper->acquire();
    ASSERT_TRUE(first);
    auto second = keeper->acquire();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(maker.made, 1);

    // The turns let go of their host; the keeper still holds it until the pause ends.
    first->reset();
    second->reset();
    EXPECT_TRUE(keeper->holds_host());
    ASSERT_TRUE(testing::Harness::eventually([&] { return !keeper->holds_host(); }));
    auto after_pause = keeper->acquire();
    ASSERT_TRUE(after_pause);
    EXPECT_EQ(maker.made, 2);
}

TEST(SystemAudioHostKeeper, AHostThatCannotBeMadeIsNotKeptAndIsTriedAgain) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    CountingHostMaker maker;
    maker.failing = true;
    auto keeper = std::make_shared<SystemAudioHostKeeper>(runtime.executor(), 60s, maker.function());
    auto refused = keeper->acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no sound system");
    EXPECT_FALSE(keeper->holds_host());
    maker.failing = false;
    EXPECT_TRUE(keeper->acquire());
    EXPECT_TRUE(keeper->holds_host());
    EXPECT_EQ(maker.made, 1);
}

// ---- the microphone opened at a voice shortcut's press ----------------------------------------

namespace qp = quor::pipeline;

// Two microphones, the first the default; 48 kHz stereo in, 16 kHz mono out (six samples in make
// one out).
std::shared_ptr<FakeAudioHost> two_microphones() {
    const platform::audio::StreamConfig stereo{48000, 2, platform::audio::SampleFormat::f32};
    return std::make_shared<FakeAudioHost>(
        std::vector<FakeAudioHost::Device>{{"Built-in", stereo, true}, {"USB Mic", stereo, true}}, 0);
}

void use_microphones(testing::Harness& h, const std::shared_ptr<FakeAudioHost>& mic) {
    h.app.audio_deps.audio_host = [mic]() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
        return std::shared_ptr<platform::audio::AudioHost>(mic);
    };
    h.app.pre_roll = make_microphone_pre_roll(h.app);
}

// The audio a turn's pipeline is sent after its StartTurn, until `total` samples came.
std::vector<float> turn_audio(testing::Harness& h, testing::ScriptedPipeline& pipeline, std::size_t total) {
    std::vector<float> received;
    while (received.size() < total) {
        auto command = h.run(pipeline.commands.recv());
        if (!command) break;
        if (auto* audio = std::get_if<qp::command::Audio>(&*command))
            received.insert(received.end(), audio->frame.samples.begin(), audio->frame.samples.end());
    }
    return received;
}

// The turn a shortcut's hold starts records from its press: what the microphone took before the
// turn's host existed is sent first, then what follows, from the one stream opened at the press.
TEST(MicrophonePreRoll, TheTurnsHostSendsWhatTheMicrophoneKeptSinceThePressFirst) {
    const app_settings::PreferredAudioInput preferences[] = {app_settings::AutomaticAudioInput{},
                                                             app_settings::SystemAudioInput{"USB Mic", "USB Mic"}};
    for (const auto& preference : preferences) {
        testing::Harness h;
        auto mic = two_microphones();
        use_microphones(h, mic);
        h.app.audio_input = std::make_shared<FixedAudioInputPreference>(preference);
        warm_microphone_for_shortcut(h.app, "dictate");
        ASSERT_TRUE(testing::Harness::eventually([&] { return mic->playing(); }));
        mic->deliver(std::vector<float>(1200, 0.9f));  // the first word, before the hold is known

        auto pipeline = h.pipelines->build_dictation_pipeline({}, quor::voice::VolcengineAsrConfig{}).pipeline;
        auto host =
            h.run(select_audio_host(h.app, {}, std::move(pipeline), "s-1", std::make_shared<std::atomic<bool>>(false)));
        ASSERT_TRUE(host) << host.error();
        EXPECT_FALSE(h.app.pre_roll->holds());
        ASSERT_TRUE(h.run((*host)->send_command(qp::command::StartTurn{})));
        auto scripted = h.pipelines->take();
        mic->deliver(std::vector<float>(600, 0.5f));
        const auto received = turn_audio(h, scripted, 300);
        ASSERT_EQ(received.size(), 300u);
        for (std::size_t i = 0; i < received.size(); ++i) ASSERT_FLOAT_EQ(received[i], i < 200 ? 0.9f : 0.5f) << i;
        EXPECT_EQ(mic->stream_count(), 1u) << "the turn opened a microphone of its own";
    }
}

// A press that starts no turn closes its microphone unheard: the turn after opens its own, and
// nothing taken before reaches it.
TEST(MicrophonePreRoll, ATapClosesTheMicrophoneUnheard) {
    testing::Harness h;
    auto mic = two_microphones();
    use_microphones(h, mic);
    warm_microphone_for_shortcut(h.app, "dictate");
    ASSERT_TRUE(testing::Harness::eventually([&] { return mic->playing(); }));
    mic->deliver(std::vector<float>(1200, 0.9f));
    drop_microphone_pre_roll(h.app, "tap");
    EXPECT_FALSE(h.app.pre_roll->holds());
    ASSERT_TRUE(testing::Harness::eventually([&] { return !mic->playing(); }));

    auto pipeline = h.pipelines->build_dictation_pipeline({}, quor::voice::VolcengineAsrConfig{}).pipeline;
    auto host =
        h.run(select_audio_host(h.app, {}, std::move(pipeline), "s-1", std::make_shared<std::atomic<bool>>(false)));
    ASSERT_TRUE(host) << host.error();
    ASSERT_EQ(mic->stream_count(), 2u);
    ASSERT_TRUE(h.run((*host)->send_command(qp::command::StartTurn{})));
    auto scripted = h.pipelines->take();
    mic->deliver(std::vector<float>(600, 0.5f));
    for (float sample : turn_audio(h, scripted, 100)) ASSERT_FLOAT_EQ(sample, 0.5f);
}

// Only a system microphone known without a discovery opens at the press: a voice keyboard's opens
// with its turn, and before the first discovery the turn may yet find one.
TEST(MicrophonePreRoll, NoMicrophoneOpensAtThePressWhenTheTurnMayRecordFromAKeyboard) {
    const std::shared_ptr<AudioInputPreference> preferences[] = {
        std::make_shared<FixedAudioInputPreference>(app_settings::KeyboardAudioInput{"kb", "Keys", "p", "s"}),
        std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{}, false)};
    for (const auto& preference : preferences) {
        testing::Harness h;
        auto mic = two_microphones();
        use_microphones(h, mic);
        h.app.audio_input = preference;
        warm_microphone_for_shortcut(h.app, "dictate");
        EXPECT_FALSE(h.app.pre_roll->holds());
        EXPECT_EQ(mic->stream_count(), 0u);
    }
}

// A microphone no turn takes within the limit is closed.
TEST(MicrophonePreRoll, AMicrophoneNoTurnTakesIsClosedAfterTheLimit) {
    testing::Harness h;
    auto mic = two_microphones();
    use_microphones(h, mic);
    auto open =
        [&h](const std::optional<std::string>& device) -> std::expected<MicrophonePreRoll::Devices, std::string> {
        auto opened =
            qp::open_local_audio_devices(system_microphone_host_config(device, std::nullopt), h.app.audio_deps);
        if (!opened) return std::unexpected(opened.error().display());
        return std::move(*opened);
    };
    auto pre_roll =
        std::make_shared<MicrophonePreRoll>(h.runtime.executor(), h.runtime.blocking_executor(), open, 50ms);
    pre_roll->warm(std::nullopt);
    ASSERT_TRUE(testing::Harness::eventually([&] { return mic->playing(); }));
    ASSERT_TRUE(testing::Harness::eventually([&] { return !pre_roll->holds() && !mic->playing(); }));
    EXPECT_EQ(h.run(pre_roll->take(std::nullopt)), nullptr);
}

// With no microphone at all, every press fails to open one: the terminal is told once, in the
// interface's language, and again only after a microphone has opened in between.
TEST(MicrophonePreRoll, NoMicrophoneIsToldOnceInTheInterfacesLanguage) {
    struct Case {
        const char* locale;
        const char* line;
    };
    for (const Case c :
         {Case{"en",
               "[VoiceInput] Microphone could not open at the press: No default audio input "
               "device found (not told again until a microphone opens)"},
          Case{"zh-CN",
               "[VoiceInput] 按下快捷键时无法打开麦克风：未找到默认音频输入设备（接上麦克风之前不再重复提示）"}}) {
        SCOPED_TRACE(c.locale);
        testing::Harness h;
        std::atomic<bool> present{false};
        std::atomic<int> opened{0};
        auto open = [&](const std::optional<std::string>&) -> std::expected<MicrophonePreRoll::Devices, std::string> {
            ++opened;
            if (!present) return std::unexpected(std::string("No default audio input device found"));
            return MicrophonePreRoll::Devices{};
        };
        auto pre_roll =
            std::make_shared<MicrophonePreRoll>(h.runtime.executor(), h.runtime.blocking_executor(), open, 50ms);
        pre_roll->speak_in([&] { return std::optional<std::string>(c.locale); });
        LogCapture capture(log::Level::warn);
        const auto told = [&] {
            int n = 0;
            for (const auto& [level, line] : capture.lines())
                if (line.find("麦克风") != std::string::npos ||
                    line.find("Microphone could not open") != std::string::npos) {
                    EXPECT_EQ(line, c.line);
                    ++n;
                }
            return n;
        };
        for (int press = 1; press <= 3; ++press) {
            pre_roll->warm(std::nullopt);
            ASSERT_TRUE(testing::Harness::eventually([&] { return opened == press && !pre_roll->holds(); }));
        }
        EXPECT_EQ(told(), 1);
        present = true;  // a microphone opens, then goes again
        pre_roll->warm(std::nullopt);
        ASSERT_TRUE(testing::Harness::eventually([&] { return opened == 4; }));
        pre_roll->drop("test");
        present = false;
        pre_roll->warm(std::nullopt);
        ASSERT_TRUE(testing::Harness::eventually([&] { return opened == 5 && !pre_roll->holds(); }));
        EXPECT_EQ(told(), 2);
    }
}

}  // namespace
}  // namespace orvane::voice_input
