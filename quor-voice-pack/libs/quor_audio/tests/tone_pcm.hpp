#pragma once

// Test signals the PulseAudio tests play into a pipe source or a null sink.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace quor::audio::testing {

// `seconds` of a 440 Hz tone at half scale, 48 kHz stereo s16le, as a pipe source takes it.
inline std::string half_scale_tone_pcm(int seconds) {
    std::string pcm;
    for (int i = 0; i < 48000 * seconds; ++i) {
        const auto sample = static_cast<std::int16_t>(
            16384.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
        for (int channel = 0; channel < 2; ++channel) {
            pcm.push_back(static_cast<char>(sample & 0xff));
            pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
        }
    }
    return pcm;
}

}  // namespace quor::audio::testing
