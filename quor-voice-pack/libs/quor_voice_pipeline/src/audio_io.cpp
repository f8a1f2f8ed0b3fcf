// Frame conversion and the pipeline error's display texts.

#include <cmath>
#include <cstdint>
#include <limits>

#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

// Kinds that carry a payload append it to a fixed prefix, while the shutdown and command channel
// kinds ignore it. Kind::other is the payload alone, so its creator must supply the whole
// sentence.
std::string PipelineError::display() const {
    switch (kind) {
        case Kind::shut_down: return "pipeline is shut down";
        case Kind::unsupported_command: return "unsupported command for pipeline: " + payload;
        case Kind::invalid_state: return "invalid pipeline state: " + payload;
        case Kind::command_channel_closed: return "pipeline command channel closed";
        case Kind::command_channel_full: return "pipeline command channel full";
        case Kind::invalid_audio_format: return "invalid audio format: " + payload;
        case Kind::join_failed: return "pipeline runner join failed: " + payload;
        case Kind::other: return payload;
    }
    return payload;
}

namespace {

// round(frames * target / source), half away from zero, saturating to the u64 range; never 0.
std::uint64_t output_frame_count(std::uint64_t frames, std::uint32_t source, std::uint32_t target) {
    // Worked in double, so the product cannot wrap as an integer would: 441 frames from 44100 to
    // 16000 give 160, and 100 frames give 36.28, hence 36.
    const double exact =
        std::round(static_cast<double>(frames) * static_cast<double>(target) / static_cast<double>(source));
    std::uint64_t n = 0;
    // Written as a negation so that NaN also lands here.
    if (!(exact > 0.0)) {
        // The cast of the u64 maximum to double rounds up to 2^64, so >= catches every value whose
        // conversion back would be undefined.
        n = 0;
    } else if (exact >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        n = std::numeric_limits<std::uint64_t>::max();
    } else {
        n = static_cast<std::uint64_t>(exact);
    }
    // Two frames from 48000 to 8000 round to 0; returning 1 keeps a short frame from vanishing.
    return n == 0 ? 1 : n;
}

}  // namespace

std::expected<AudioFrame, PipelineError> AudioFrame::convert(std::uint32_t target_rate,
                                                             std::uint16_t target_channels) const {
    if (sample_rate == 0) {
        return std::unexpected(PipelineError::invalid_audio_format("sample_rate must be greater than zero"));
    }
    if (channels == 0) {
        return std::unexpected(PipelineError::invalid_audio_format("channels must be greater than zero"));
    }
    // Samples are interleaved. A partial last frame would make the frame count below drop samples.
    if (samples.size() % channels != 0) {
        return std::unexpected(PipelineError::invalid_audio_format("sample count must be aligned to channel count"));
    }

    // Channel step: every target channel carries the same average of the source channels.
    std::vector<float> mixed;
    if (target_channels == channels) {
        mixed = samples;
    } else {
        const std::size_t frames = samples.size() / channels;
        mixed.reserve(frames * target_channels);
        for (std::size_t f = 0; f < frames; ++f) {
            // Negative zero is the true identity of float addition: a frame of only -0.0 samples
            // averages to -0.0, where a start at +0.0 would flip the sign.
            float sum = -0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
            // Stereo 0.2 and 0.6 become 0.4 in each target channel, so going from one channel to
            // several just duplicates it.
            const float average = sum / static_cast<float>(channels);
            for (std::size_t t = 0; t < target_channels; ++t) mixed.push_back(average);
        }
        // With zero target channels the loop above pushed nothing. Refusing here also keeps width,
        // a divisor in the rate step, from being zero.
        if (target_channels == 0) {
            return std::unexpected(PipelineError::invalid_audio_format("channels must be greater than zero"));
        }
    }

    // Rate step: linear interpolation between neighbouring sample frames.
    std::vector<float> out;
    if (target_rate == 0 || target_rate == sample_rate || mixed.empty()) {
        out = std::move(mixed);
    } else {
        const std::size_t width = target_channels;
        const std::uint64_t frames = mixed.size() / width;
        // A lone frame has no neighbour to interpolate with, so it passes through unstretched
        // whatever the ratio.
        if (frames == 1) {
            out = std::move(mixed);
        } else if (frames > 1) {
            const std::uint64_t n = output_frame_count(frames, sample_rate, target_rate);
            // Source frames advanced per output frame: 3 for 48000 to 16000, one third for 16000
            // to 48000.
            const double step = static_cast<double>(sample_rate) / static_cast<double>(target_rate);
            out.reserve(static_cast<std::size_t>(n) * width);
            for (std::uint64_t j = 0; j < n; ++j) {
                const double p = static_cast<double>(j) * step;
                std::uint64_t i0 = static_cast<std::uint64_t>(std::floor(p));
                if (i0 > frames - 1) i0 = frames - 1;  // keeps every read inside the frame
                // At the end both indices meet on the last frame, so its value is held. Four
                // frames tripled give twelve; the last has p = 3.67, i0 = i1 = 3, and the fraction
                // multiplies a difference of zero.
                const std::uint64_t i1 = std::min(i0 + 1, frames - 1);
                const float f = static_cast<float>(p - static_cast<double>(i0));
                for (std::size_t c = 0; c < width; ++c) {
                    const float s0 = mixed[i0 * width + c];
                    const float s1 = mixed[i1 * width + c];
                    out.push_back((s1 - s0) * f + s0);
                }
            }
        }
    }

    AudioFrame result;
    result.marker = marker;
    result.source = source;
    result.samples = std::move(out);
    result.sample_rate = target_rate;
    result.channels = target_channels;
    return result;
}

}  // namespace quor::pipeline
