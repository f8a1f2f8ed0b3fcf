// Real audio, end to end: a private PulseAudio server with a pipe source plays synthesized speech
// into the system microphone driver (PortAudio -> ALSA -> PulseAudio), and the local audio host
// delivers it to a pipeline. The frames must be 16 kHz mono and match the source.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "platform/testing/speech.hpp"
#include "quor_voice_pipeline/local_audio.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;
namespace platform = orvane::platform;
using namespace std::chrono_literals;

constexpr int kTargetRate = 16000;
constexpr int kWindow = 320;  // 20 ms at 16 kHz

std::vector<double> envelope(const std::vector<float>& samples) {
    std::vector<double> env;
    for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
        double sum = 0;
        for (std::size_t k = 0; k < kWindow; ++k) sum += samples[i + k] * samples[i + k];
        env.push_back(std::sqrt(sum / kWindow));
    }
    return env;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b, std::size_t offset) {
    const std::size_t n = a.size();
    if (offset + n > b.size()) return -1.0;
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / static_cast<double>(n);
    const double mb = std::accumulate(b.begin() + static_cast<std::ptrdiff_t>(offset),
                                      b.begin() + static_cast<std::ptrdiff_t>(offset + n), 0.0) /
                      static_cast<double>(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i] - ma, y = b[offset + i] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    return saa == 0 || sbb == 0 ? -1.0 : sab / std::sqrt(saa * sbb);
}

// Windows louder than a tenth of the loudest one.
std::size_t voiced_windows(const std::vector<double>& env, std::size_t from, std::size_t count) {
    const double peak = *std::max_element(env.begin() + static_cast<std::ptrdiff_t>(from),
                                          env.begin() + static_cast<std::ptrdiff_t>(from + count));
    std::size_t voiced = 0;
    for (std::size_t i = from; i < from + count; ++i) voiced += env[i] > peak * 0.1 ? 1 : 0;
    return voiced;
}

TEST(LocalAudioHostWithPulseAudio, SpeechReachesThePipelineAsSixteenKilohertzMono) {
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server(dir.path());

    // The speech: espeak-ng, then 48 kHz stereo 16-bit for the pipe source and 16 kHz mono as the
    // reference, each with half a second of silence around it.
    const auto spawner = platform::make_process_spawner();
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(platform::fakes::speak_to_wav(*spawner, wav,
                                              "Orvane turns what you say into text. "
                                              "The quick brown fox jumps over the lazy dog."))
        << "espeak-ng failed";
    const auto source_pcm =
        platform::fakes::wav_to_pcm(*spawner, wav, dir.path() / "speech48.raw", 48000, 2, {"pad", "0.5", "0.5"});
    ASSERT_TRUE(source_pcm) << "sox failed";
    const auto reference_pcm =
        platform::fakes::wav_to_pcm(*spawner, wav, dir.path() / "speech16.raw", 16000, 1, {"pad", "0.5", "0.5"});
    ASSERT_TRUE(reference_pcm) << "sox failed";
    const auto reference = platform::fakes::pcm_to_floats(*reference_pcm);
    ASSERT_GT(reference.size(), static_cast<std::size_t>(kTargetRate));

    if (auto failure = server.start()) FAIL() << *failure;
    // Our own process reaches the server through ALSA's pulse plugin; PortAudio is initialised
    // only when the host builds its audio manager, after this.
    for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);

    TestRuntime rt;
    auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kCommandQueueCapacity);
    auto [evt_tx, evt_rx] = orvane::async::make_channel<PipelineEvent>(kEventQueueCapacity);
    auto [done_tx, done_rx] = orvane::async::make_oneshot<std::optional<std::string>>();
    PipelineHandle pipeline(std::move(evt_rx), std::move(cmd_tx), TaskJoin(std::move(done_rx)));

    LocalAudioHostConfig config;
    config.playback_enabled = false;
    config.input_wav_capture_path = dir.path() / "captured.wav";
    auto host = spawn_local_audio_host(rt.executor(), std::move(pipeline), config);
    ASSERT_TRUE(host) << host.error().display();
    ASSERT_TRUE(rt.run(host->send_command(command::StartTurn{})));
    ASSERT_EQ(rt.run(cmd_rx.recv())->index(), 0u);

    // The microphone plays the speech in real time, then silence: the source only produces what it
    // is given, and the capture below wants the silence after the speech too.
    std::optional<platform::fakes::Microphone> microphone(std::in_place, server.fifo(), *source_pcm);

    // Collect what reaches the pipeline: the whole speech and half of the silence after it.
    std::vector<float> captured;
    const std::size_t wanted = reference.size() + kTargetRate / 2;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (captured.size() < wanted && std::chrono::steady_clock::now() < until) {
        // Polled rather than awaited, so that a silent microphone fails the test instead of
        // hanging it (the server must still be stopped).
        auto command = cmd_rx.try_recv();
        if (!command) {
            ASSERT_NE(command.error().code, orvane::async::AsyncErrc::closed) << "the host stopped sending";
            std::this_thread::sleep_for(2ms);
            continue;
        }
        auto* audio = std::get_if<command::Audio>(&*command);
        ASSERT_TRUE(audio) << "unexpected command " << command->index();
        EXPECT_EQ(audio->frame.sample_rate, 16000u);
        EXPECT_EQ(audio->frame.channels, 1);
        EXPECT_EQ(audio->frame.source, "local");
        EXPECT_LE(audio->frame.samples.size(), 512u);
        captured.insert(captured.end(), audio->frame.samples.begin(), audio->frame.samples.end());
    }
    microphone.reset();
    ASSERT_GE(captured.size(), wanted) << "only " << captured.size() << " samples arrived in 60 s";

    // The captured envelope must match the reference's at some latency.
    const auto ref_env = envelope(reference);
    const auto cap_env = envelope(captured);
    double best = -1;
    std::size_t best_offset = 0;
    for (std::size_t offset = 0; offset + ref_env.size() <= cap_env.size(); ++offset) {
        const double c = correlation(ref_env, cap_env, offset);
        if (c > best) {
            best = c;
            best_offset = offset;
        }
    }
    EXPECT_GT(best, 0.9) << "envelope correlation " << best << " at " << best_offset * 20 << " ms";
    const auto ref_voiced = voiced_windows(ref_env, 0, ref_env.size());
    const auto cap_voiced = voiced_windows(cap_env, best_offset, ref_env.size());
    EXPECT_NEAR(static_cast<double>(cap_voiced), static_cast<double>(ref_voiced), ref_voiced * 0.15)
        << "speech lasted " << ref_voiced * 20 << " ms in the source and " << cap_voiced * 20 << " ms captured";
    const double ref_peak = *std::max_element(ref_env.begin(), ref_env.end());
    const double cap_peak =
        *std::max_element(cap_env.begin() + static_cast<std::ptrdiff_t>(best_offset),
                          cap_env.begin() + static_cast<std::ptrdiff_t>(best_offset + ref_env.size()));
    EXPECT_NEAR(cap_peak / ref_peak, 1.0, 0.25) << "level changed on the way";

    ASSERT_TRUE(rt.run(host->send_command(command::Commit{})));
    ASSERT_TRUE(rt.run(host->send_command(command::Shutdown{})));
    (void)std::move(done_tx).send(std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "captured.wav"));
}

}  // namespace
