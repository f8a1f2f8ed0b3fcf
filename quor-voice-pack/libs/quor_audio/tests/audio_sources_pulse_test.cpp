// The sound server's sources on a private PulseAudio server: listed with their descriptions and
// whether they are a sink's monitor, a clear failure when no server answers, and a source taken by
// its name records that source, not the default one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_device.hpp"
#include "platform/audio_sources.hpp"
#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "tone_pcm.hpp"

namespace {
namespace platform = orvane::platform;
using platform::audio::AudioSource;
using namespace std::chrono_literals;

// A server with its pipe microphone (the default source), a described null sink whose monitor is
// listed, and a described null source.
struct DescribedServer {
    // Declared before the server, which is built on its path; members are destroyed in reverse
    // order, so the directory outlives the server.
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server{dir.path()};

    // Returns the reason for a failure, or nothing on success. The server must be up before pactl
    // can load modules into it, and the environment is set last, so that audio clients in this
    // process then connect to the private server.
    std::optional<std::string> start() {
        if (auto failure = server.start()) return failure;
        // The single quotes keep the property list together as one module argument, and the inner
        // double quotes protect the space in the description.
        if (!server.run("pactl", {"load-module", "module-null-sink", "sink_name=desk_speakers",
                                  "sink_properties='device.description=\"Desk Speakers\"'"})) {
            return "cannot add the described null sink";
        }
        if (!server.run("pactl", {"load-module", "module-null-source", "source_name=desk_headset",
                                  "description='Desk Headset'"})) {
            return "cannot add the described null source";
        }
        for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);
        return std::nullopt;
    }
};

// The result points into the caller's vector and is valid only while that vector lives unchanged;
// null means no source has that name.
const AudioSource* source_named(const std::vector<AudioSource>& sources, std::string_view name) {
    auto found = std::find_if(sources.begin(), sources.end(), [&](const AudioSource& s) { return s.name == name; });
    return found == sources.end() ? nullptr : &*found;
}

TEST(AudioSourcesWithPulseAudio, ListsEverySourceWithItsDescriptionAndMonitorsAsSuch) {
    DescribedServer described;
    if (auto failure = described.start()) FAIL() << *failure;

    auto sources = platform::audio::make_system_audio_source_list()->input_sources();
    ASSERT_TRUE(sources) << sources.error().message();
    // A sink's monitor is named after the sink with .monitor added, and its description starts
    // with Monitor of. Each entry is looked up by name, so the order of the list does not matter
    // and further sources are allowed.
    const std::vector<AudioSource> expected = {
        {"desk_speakers.monitor", "Monitor of Desk Speakers", true},
        {"desk_headset", "Desk Headset", false},
        {"orvane_null.monitor", "Monitor of Null Output", true},
    };
    for (const auto& want : expected) {
        const AudioSource* got = source_named(*sources, want.name);
        ASSERT_NE(got, nullptr) << want.name << " is not listed";
        EXPECT_EQ(*got, want);
    }
    const AudioSource* pipe = source_named(*sources, "orvane_mic");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(pipe->monitor);
    // The test gives the pipe microphone no description of its own, so only its presence is
    // checked.
    EXPECT_FALSE(pipe->description.empty());
}

TEST(AudioSourcesWithPulseAudio, NoServerIsAClearFailure) {
    platform::fakes::TempDir dir;
    // The directory is new and holds no socket of that name, so connecting fails whether or not
    // the machine runs a sound server.
    platform::set_env_var("PULSE_SERVER", "unix:" + (dir.path() / "nobody-listens").string());
    auto sources = platform::audio::make_system_audio_source_list()->input_sources();
    ASSERT_FALSE(sources);
    EXPECT_NE(sources.error().message().find("the audio server is unreachable"), std::string::npos)
        << sources.error().message();
}

TEST(AudioSourcesWithPulseAudio, ASourceTakenByNameRecordsThatSourceAndNotTheDefault) {
    DescribedServer described;
    if (auto failure = described.start()) FAIL() << *failure;
    // The default source, the pipe microphone, hears only silence; the tone plays into the
    // described sink, so only its monitor hears it.
    platform::fakes::Microphone silence(described.server.fifo());
    const auto tone = described.dir.path() / "tone.raw";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // pacat opens it.
    std::ofstream(tone, std::ios::binary) << quor::audio::testing::half_scale_tone_pcm(4);

    auto host = platform::audio::make_system_audio_host();
    ASSERT_TRUE(host) << host.error().message();
    auto device = (*host)->sound_server_source("desk_speakers.monitor");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name().value_or("?"), "desk_speakers.monitor");
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error().message();
    // The block callback writes loudest while the test reads it, so both take the mutex. Both
    // variables are declared before the stream, so they are still there when it is destroyed.
    std::mutex mutex;
    float loudest = 0.0f;
    auto stream = device->build_input_stream(
        *config,
        [&](std::span<const float> block) {
            std::lock_guard lock(mutex);
            for (float s : block) loudest = std::max(loudest, std::abs(s));
        },
        [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error().message();
    // Recording starts before the player, so the beginning of the tone is not missed.
    ASSERT_TRUE((*stream)->play());
    // Playing runs on its own thread so that the loop below can listen meanwhile. Nothing before
    // the join may leave the test, since destroying a std::thread that is still joinable ends the
    // process.
    std::thread player([&] {
        described.server.run("pacat", {"--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                       "--latency-msec=20", "--device=desk_speakers", tone.string()});
    });
    // Generous: only catches a stream that never delivers the tone.
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (bool heard = false; !heard && std::chrono::steady_clock::now() < until;) {
        // The sleep comes before the lock, so the callback can get the mutex while the test waits.
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        heard = loudest > 0.25f;
    }
    player.join();
    // Paused before the mutex is taken: a callback waiting for the mutex could otherwise hold up
    // the pause.
    ASSERT_TRUE((*stream)->pause());
    std::lock_guard lock(mutex);
    EXPECT_GT(loudest, 0.25f) << "the named source did not record what plays into its sink";
}

TEST(AudioSourcesWithPulseAudio, NamesTheServerDoesNotHaveOrThatCouldSteerTheDeviceStringGiveNoDevice) {
    DescribedServer described;
    if (auto failure = described.start()) FAIL() << *failure;
    auto host = platform::audio::make_system_audio_host();
    ASSERT_TRUE(host) << host.error().message();
    // Several of these begin with the name of a real source and go on with a quote, space or
    // comma, so matching only the beginning would accept them. The last would add a second DEVICE
    // argument that names another source.
    for (const std::string name : {"no_such_source", "", "desk_headset\",CARD=0", "desk_headset\"", "desk headset",
                                   "desk_headset,DEVICE=orvane_mic"}) {
        EXPECT_EQ((*host)->sound_server_source(name), nullptr) << name;
    }
    // The bare name still works, so the refusals above are due to the extra characters and not to
    // a missing source.
    EXPECT_NE((*host)->sound_server_source("desk_headset"), nullptr);
}

}  // namespace
