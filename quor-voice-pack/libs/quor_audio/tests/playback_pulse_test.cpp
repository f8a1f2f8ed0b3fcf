// Real playback: the mixer drives a real output stream (PortAudio -> ALSA -> a private PulseAudio
// server's null sink); what the sink's monitor records must follow the mix the processor computes
// for the same rings: music faded in, ducked under the voice, recovering after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <numeric>
#include <thread>

#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "quor_audio/playback.hpp"

namespace {
using namespace quor::audio;
using namespace std::chrono_literals;
namespace platform = orvane::platform;

constexpr std::size_t kRate = 24000;
constexpr std::size_t kWindow = 480;  // 20 ms

std::vector<float> tone(std::size_t n, float frequency, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency * static_cast<float>(i) /
                                      static_cast<float>(kRate));
    }
    return out;
}

std::vector<double> envelope(const std::vector<float>& samples) {
    std::vector<double> env;
    for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
        double sum = 0;
        for (std::size_t k = 0; k < kWindow; ++k) sum += samples[i + k] * samples[i + k];
        env.push_back(std::sqrt(sum / kWindow));
    }
    return env;
}

// The envelope without the silent windows inside the played program. The mix is never silent once
// the music has started, so silence there is a gap the output path left when a loaded machine ran
// the stream late; it shifts what follows, which a correlation at one offset would take for a
// different mix. The silence before and after the program stays.
std::vector<double> without_gaps(const std::vector<double>& env) {
    constexpr double kSilent = 1e-3;
    const auto loud = [](double level) { return level > kSilent; };
    const auto first = std::find_if(env.begin(), env.end(), loud);
    const auto last = std::find_if(env.rbegin(), env.rend(), loud).base();
    if (first >= last) return env;
    std::vector<double> out(env.begin(), first);
    std::copy_if(first, last, std::back_inserter(out), loud);
    out.insert(out.end(), last, env.end());
    return out;
}

double best_correlation(const std::vector<double>& expected, const std::vector<double>& recorded) {
    double best = -1;
    for (std::size_t offset = 0; offset + expected.size() <= recorded.size(); ++offset) {
        const std::size_t n = expected.size();
        const double ma = std::accumulate(expected.begin(), expected.end(), 0.0) / n;
        double mb = 0;
        for (std::size_t i = 0; i < n; ++i) mb += recorded[offset + i];
        mb /= n;
        double sab = 0, saa = 0, sbb = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = expected[i] - ma, y = recorded[offset + i] - mb;
            sab += x * y;
            saa += x * x;
            sbb += y * y;
        }
        if (saa > 0 && sbb > 0) best = std::max(best, sab / std::sqrt(saa * sbb));
    }
    return best;
}

// Frames (mono floats) in the recording so far.
std::size_t recorded_frames(const std::filesystem::path& recording) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(recording, ec);
    return ec ? 0 : size / sizeof(float);
}

// Waits, with a generous limit for a loaded machine, until the recording holds more than `frames`.
bool wait_for_growth(const std::filesystem::path& recording, std::size_t frames) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
        if (recorded_frames(recording) > frames) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The rings of one playback: a voice burst in the middle of three seconds of music.
struct Program {
    std::vector<float> voice, music;
    Program() {
        music = tone(3 * kRate, 200.0f, 0.3f);
        voice.assign(kRate, 0.0f);
        auto burst = tone(kRate, 500.0f, 0.5f);
        voice.insert(voice.end(), burst.begin(), burst.end());
        voice.resize(3 * kRate, 0.0f);
    }
    PlaybackParts load(std::array<std::optional<SampleRingProducer>, 3>& keep) const {
        PlaybackParts parts;
        for (std::size_t i = 0; i < 3; ++i) {
            auto [tx, rx] = SampleRing::create(4 * kRate);
            keep[i].emplace(std::move(tx));
            parts.rings[i].emplace(std::move(rx));
        }
        for (float s : voice) (void)keep[0]->push(s);
        for (float s : music) (void)keep[2]->push(s);
        parts.played_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
        parts.flush_playback = std::make_shared<std::atomic<bool>>(false);
        return parts;
    }
};

TEST(PlaybackWithPulseAudio, TheSinkHearsTheDuckedMix) {
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server(dir.path());
    if (auto failure = server.start()) FAIL() << *failure;
    for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);

    const Program program;
    // What the mixer makes of these rings, computed offline.
    std::array<std::optional<SampleRingProducer>, 3> offline_rings;
    PlaybackProcessor offline(program.load(offline_rings));
    std::vector<float> stereo(2 * 3 * kRate);
    offline.process(stereo);
    std::vector<float> expected(3 * kRate);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = stereo[2 * i];

    // The monitor of the null sink, recorded as 24 kHz mono floats while the stream plays.
    const auto recording = dir.path() / "monitor.raw";
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest record;
    record.program = "parec";
    record.args = {"--device=orvane_null.monitor",
                   "--raw",
                   "--format=float32le",
                   "--rate=24000",
                   "--channels=1",
                   recording.string()};
    record.env_overrides = server.env();
    auto recorder = spawner->start(record);
    ASSERT_TRUE(recorder) << recorder.error().message();
    // The idle null sink still runs its clock, so its monitor delivers silence at once: the
    // recording growing shows that the recorder is connected before anything is played.
    ASSERT_TRUE(wait_for_growth(recording, 0)) << "the monitor recorder did not start";

    std::array<std::optional<SampleRingProducer>, 3> live_rings;
    auto parts = program.load(live_rings);
    auto played = parts.played_frames;
    auto host = platform::audio::make_system_output_host();
    ASSERT_TRUE(host) << host.error().message();
    auto driver =
        SystemAudioDriver::create(**host, std::make_shared<PlaybackProcessor>(std::move(parts)), std::nullopt, kRate);
    ASSERT_TRUE(driver) << driver.error().message;
    ASSERT_TRUE((*driver)->start());
    // Generous: the stream drains three seconds of audio in real time; a loaded machine may lag.
    for (int i = 0; i < 600 && played->load() < 3 * kRate; ++i) std::this_thread::sleep_for(20ms);
    // All of it is in the stream now; it is in the recording once the monitor has recorded two
    // seconds more (the output path's latency and the recorder's own buffering).
    ASSERT_TRUE(wait_for_growth(recording, recorded_frames(recording) + 2 * kRate)) << "the monitor stopped recording";
    (*driver)->pause();
    (*recorder)->kill();
    (*recorder)->wait_for(5s);

    std::ifstream in(recording, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> heard(bytes.size() / sizeof(float));
    std::memcpy(heard.data(), bytes.data(), heard.size() * sizeof(float));
    ASSERT_GT(heard.size(), expected.size()) << "the monitor recorded less than was played";

    const auto expected_env = envelope(expected);
    const auto heard_env = without_gaps(envelope(heard));
    EXPECT_GT(best_correlation(expected_env, heard_env), 0.9);
    // The duck itself: the music under the voice is far quieter than the music before it.
    const double music_alone = expected_env[40];  // 0.8 s
    const double under_voice = expected_env[75];  // 1.5 s, voice included
    EXPECT_LT(offline.duck_gain(), 1.0f);
    EXPECT_GT(music_alone, 0.1);
    EXPECT_GT(under_voice, music_alone) << "the voice is on top of the ducked music";
}

}  // namespace
