// The system audio host on a private PulseAudio server. Listing the devices makes ALSA open every
// PCM its configuration defines, and with them their plugin modules and the libraries those link
// (codecs among them): none of them may stay loaded after the listing, and the default device must
// still be found and record from the server's microphone.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_device.hpp"
#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "tone_pcm.hpp"

namespace {
namespace platform = orvane::platform;
using namespace std::chrono_literals;

// The ALSA plugin modules mapped into this process, by file name.
std::set<std::string> alsa_plugins_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        std::string name = line.substr(slash + 1);
        if (name.starts_with("libasound_module_")) names.insert(std::move(name));
    }
    return names;
}

TEST(SystemAudioHostWithPulseAudio, ListingKeepsNoProbedPluginLoadedAndTheDefaultDeviceRecords) {
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server(dir.path());
    if (auto failure = server.start()) FAIL() << *failure;
    for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);
    platform::fakes::Microphone microphone(server.fifo(), quor::audio::testing::half_scale_tone_pcm(20));

    auto host = platform::audio::make_system_audio_host();
    ASSERT_TRUE(host) << host.error().message();
    auto devices = (*host)->input_devices();
    ASSERT_TRUE(devices) << devices.error().message();
    std::vector<std::string> names;
    for (const auto& device : *devices) names.push_back(device->name().value_or("?"));
    auto device = (*host)->default_input_device();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->name().value_or("?"), "default");
    EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "pulse"), names.end());
    EXPECT_EQ(alsa_plugins_mapped(), std::set<std::string>{}) << "plugins probed by the listing are still loaded";

    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error().message();
    std::mutex mutex;
    float loudest = 0.0f;
    std::size_t received = 0;
    auto stream = device->build_input_stream(
        *config,
        [&](std::span<const float> block) {
            std::lock_guard lock(mutex);
            received += block.size();
            for (float s : block) loudest = std::max(loudest, std::abs(s));
        },
        [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE((*stream)->play());
    // Generous: only catches a stream that never delivers the tone.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (bool heard = false; !heard && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        heard = loudest > 0.25f;
    }
    ASSERT_TRUE((*stream)->pause());
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(received, 0u);
        EXPECT_GT(loudest, 0.25f) << "the default device did not record the server's microphone";
    }
    // Recording loads the one plugin the default device goes through, and only that one.
    EXPECT_EQ(alsa_plugins_mapped(), std::set<std::string>{"libasound_module_pcm_pulse.so"});
}

// Listing the devices makes ALSA and JACK say what they could not find (a card this machine
// lacks, a JACK server nobody runs). None of it reaches standard error, where the terminal of
// `scripts/run` would show it: each line is a debug line of the log.
TEST(SystemAudioHostWithPulseAudio, WhatTheAudioLibrariesSayWhileListingGoesToTheLogNotTheTerminal) {
    platform::fakes::TempDir dir;
    platform::fakes::PulseAudioServer server(dir.path());
    if (auto failure = server.start()) FAIL() << *failure;
    for (const auto& [name, value] : server.env()) platform::set_env_var(name, value);
    // A card and a JACK server that are surely not there, whatever this machine has.
    platform::set_env_var("ALSA_CARD", "OrvaneNoSuchCard");
    platform::set_env_var("JACK_DEFAULT_SERVER", "orvane-no-such-server-" + std::to_string(::getpid()));
    orvane::testing_support::LogCapture log(orvane::log::Level::debug);

    const auto said = dir.path() / "stderr.txt";
    std::fflush(stderr);
    const int kept = ::dup(2);
    ASSERT_GE(kept, 0);
    const int file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    {
        auto host = platform::audio::make_system_audio_host();
        if (host) (void)(*host)->input_devices();
        EXPECT_TRUE(host) << host.error().message();
    }
    std::fflush(stderr);
    ::dup2(kept, 2);
    ::close(kept);
    ::unsetenv("ALSA_CARD");
    ::unsetenv("JACK_DEFAULT_SERVER");

    std::ifstream in(said);
    const std::string terminal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(terminal, "") << "the audio libraries wrote to standard error";
    std::size_t alsa = 0;
    std::size_t jack = 0;
    for (const auto& record : orvane::testing_support::LogCapture::all()) {
        if (record.target != "platform::audio") continue;
        EXPECT_EQ(record.level, orvane::log::Level::debug) << record.message;
        if (record.message.starts_with("ALSA lib ")) ++alsa;
        if (record.message.starts_with("JACK ")) ++jack;
    }
    EXPECT_GT(alsa, 0u) << "ALSA's account of the missing card is in the log";
    // JACK speaks only where PortAudio was built with it.
    if (void* loaded = ::dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(loaded);
        EXPECT_GT(jack, 0u) << "JACK's account of the missing server is in the log";
    }
}

}  // namespace
