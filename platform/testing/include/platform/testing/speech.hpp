#pragma once

// Speech for the microphone and the recognisers under test: espeak-ng says the words, sox turns
// them into the raw audio a peer takes (signed 16-bit little-endian PCM).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/files.hpp"

namespace orvane::platform::fakes {

// espeak-ng says `words` into `wav`; `options` go before the words ("-s", "120", "-v", "en-us").
inline bool speak_to_wav(ProcessSpawner& spawner, const std::filesystem::path& wav, const std::string& words,
                         std::vector<std::string> options = {}) {
    options.insert(options.end(), {"-w", wav.string(), words});
    auto done = spawner.run({.program = "espeak-ng", .args = std::move(options), .deadline = std::chrono::seconds(60)});
    return done && done->succeeded();
}

// sox writes `wav` to `raw` as PCM at `rate` Hz with `channels`, then `effects` ("pad", "0.5",
// "1.0" for silence around it); the bytes, or nothing when sox failed.
inline std::optional<std::string> wav_to_pcm(ProcessSpawner& spawner, const std::filesystem::path& wav,
                                             const std::filesystem::path& raw, int rate, int channels,
                                             const std::vector<std::string>& effects = {}) {
    std::vector<std::string> args = {
        wav.string(), "-r",  std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "-e", "signed-integer",
        "-t",         "raw", raw.string()};
    args.insert(args.end(), effects.begin(), effects.end());
    auto done = spawner.run({.program = "sox", .args = std::move(args), .deadline = std::chrono::seconds(60)});
    if (!done || !done->succeeded()) return std::nullopt;
    return testing_support::read_file_bytes(raw);
}

// PCM samples as floats in [-1, 1).
inline std::vector<float> pcm_to_floats(std::string_view pcm) {
    std::vector<float> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                     (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

}  // namespace orvane::platform::fakes
