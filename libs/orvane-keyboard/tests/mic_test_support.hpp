#pragma once

// What the microphone tests share: keyboard frames made from real speech by an independent
// encoder (Python's audioop), with that library's own decoding of each frame as the oracle.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/speech.hpp"

namespace orvane::keyboard::mic_testing {

struct SpeechFrames {
    std::vector<std::vector<std::uint8_t>> frames;     // 123-byte keyboard frames
    std::vector<std::vector<std::int16_t>> reference;  // audioop.adpcm2lin of each frame
    std::vector<float> source;                         // the speech at 15625 Hz
};

// Frames of speech, then `random_frames` frames of random codes from random start states (the
// clamps' corners among them), all encoded and decoded by audioop.
inline constexpr const char* kAudioopFramesScript = R"PY(
import audioop, random, struct, sys
raw = open(sys.argv[1], 'rb').read()
random_frames = int(sys.argv[4])
frames, refs = [], []
state = None
for k in range(len(raw) // 480):
    chunk = raw[k * 480:(k + 1) * 480]
    pred, idx = state if state is not None else (0, 0)
    adpcm, state = audioop.lin2adpcm(chunk, 2, state)
    frames.append(adpcm + struct.pack('<hB', pred, idx))
rng = random.Random(81)
corners = [(32767, 88), (-32768, 88), (32767, 0), (-32768, 0), (0, 0), (0, 88)]
for k in range(random_frames):
    pred, idx = corners[k] if k < len(corners) else (rng.randint(-32768, 32767), rng.randint(0, 88))
    adpcm = bytes(rng.randrange(256) for _ in range(120))
    frames.append(adpcm + struct.pack('<hB', pred, idx))
for frame in frames:
    pred, idx = struct.unpack('<hB', frame[120:123])
    dec, _ = audioop.adpcm2lin(frame[:120], 2, (pred, idx))
    refs.append(dec)
open(sys.argv[2], 'wb').write(b''.join(frames))
open(sys.argv[3], 'wb').write(b''.join(refs))
)PY";

inline std::optional<SpeechFrames> make_speech_frames(const std::filesystem::path& dir, int random_frames = 0,
                                                      const std::string& words =
                                                          "the quick brown fox jumps over "
                                                          "the lazy dog",
                                                      std::vector<std::string> espeak_options = {}) {
    auto spawner = platform::make_process_spawner();
    std::filesystem::create_directories(dir);
    const auto wav = dir / "speech.wav";
    if (!platform::fakes::speak_to_wav(*spawner, wav, words, std::move(espeak_options))) return std::nullopt;
    auto pcm = platform::fakes::wav_to_pcm(*spawner, wav, dir / "speech.raw", 15625, 1);
    if (!pcm) return std::nullopt;
    const auto script = dir / "frames.py";
    {
        std::ofstream out(script);
        out << kAudioopFramesScript;
    }
    auto done = spawner->run(
        {.program = "/usr/bin/python3",
         .args = {"-W", "ignore", script.string(), (dir / "speech.raw").string(), (dir / "frames.bin").string(),
                  (dir / "ref.bin").string(), std::to_string(random_frames)},
         .deadline = std::chrono::seconds(60)});
    if (!done || !done->succeeded()) return std::nullopt;
    const auto frames = testing_support::read_file_bytes(dir / "frames.bin");
    const auto ref = testing_support::read_file_bytes(dir / "ref.bin");
    SpeechFrames out;
    for (std::size_t at = 0; at + 123 <= frames.size(); at += 123)
        out.frames.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                frames.begin() + static_cast<std::ptrdiff_t>(at + 123));
    for (std::size_t at = 0; at + 480 <= ref.size(); at += 480) {
        std::vector<std::int16_t> samples(240);
        for (std::size_t i = 0; i < 240; ++i)
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
                static_cast<unsigned char>(ref[at + 2 * i]) | (static_cast<unsigned char>(ref[at + 2 * i + 1]) << 8)));
        out.reference.push_back(std::move(samples));
    }
    out.source = platform::fakes::pcm_to_floats(*pcm);
    if (out.frames.size() != out.reference.size() || out.frames.empty()) return std::nullopt;
    return out;
}

// Root mean square per window of `window` samples.
inline std::vector<double> energy_envelope(const std::vector<float>& samples, std::size_t window) {
    std::vector<double> envelope;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        envelope.push_back(std::sqrt(sum / double(window)));
    }
    return envelope;
}

inline double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace orvane::keyboard::mic_testing
