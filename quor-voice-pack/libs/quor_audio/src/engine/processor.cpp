/*
 * Mixes two voice signals and one music signal into stereo output, lowering the music while a
 * voice is heard, and converts the result to the device rate when that differs.
 * OutputResampler::fill is the pull side: it asks its processor for just the source frames it
 * lacks and interpolates between them. PlaybackProcessor::process takes one sample per ring for
 * each frame, so an empty ring yields silence or fading music and never blocks. The frame counter
 * and the flush flag are shared pointers, so code outside the audio callback can read progress and
 * request a flush.
 */
#include <cmath>

#include "base/log.hpp"
#include "quor_audio/playback.hpp"

namespace quor::audio {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// An absent ring and an empty ring both read as silence, so the mixer needs no separate case for
// them.
float next_or_zero(std::optional<SampleRingConsumer>& ring) {
    if (!ring) return 0.0f;
    return ring->pop().value_or(0.0f);
}

}  // namespace

// Missing shared handles are replaced with private ones, so process() can dereference both without
// a check.
PlaybackProcessor::PlaybackProcessor(PlaybackParts parts)
    : rings_(std::move(parts.rings)),
      tap_(std::move(parts.tap)),
      played_frames_(parts.played_frames ? std::move(parts.played_frames)
                                         : std::make_shared<std::atomic<std::uint64_t>>(0)),
      flush_playback_(parts.flush_playback ? std::move(parts.flush_playback)
                                           : std::make_shared<std::atomic<bool>>(false)) {}

void PlaybackProcessor::process(std::span<float> buffer) {
    const std::size_t frames = buffer.size() / 2;
    played_frames_->fetch_add(frames);
    // exchange() clears the request as it reads it, so one request empties the rings once. This
    // block is silent but still counts as played.
    if (flush_playback_->exchange(false)) {
        for (auto& ring : rings_) {
            if (ring) ring->discard_all();
        }
        voice_envelope_ = 0.0f;
        hold_ = 0;
        music_presence_ = 0.0f;
        last_music_ = 0.0f;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    // 1 - 0.8 in single precision is 0.19999999, not 0.2.
    const float width = 1.0f - 0.8f;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float a = next_or_zero(rings_[0]);
        const float b = next_or_zero(rings_[1]);
        // Two voices at once are scaled to leave headroom: 0.5 and 0.5 give 0.7, while 0.5 alone
        // stays 0.5.
        const float voice = (a != 0.0f && b != 0.0f) ? 0.7f * a + 0.7f * b : a + b;

        float music;
        float present;
        std::optional<float> next = rings_[2] ? rings_[2]->pop() : std::nullopt;
        // Without a music sample the last one fades by 1% per frame, which avoids a click. An
        // absent music ring counts as an underrun too.
        if (!next) {
            underruns_ = saturating_add(underruns_, 1);
            music = last_music_ * 0.99f;
            present = 0.0f;
        } else {
            music = *next;
            present = 1.0f;
        }
        last_music_ = music;

        // Music fades in slowly after a gap (about 670 frames) and out quickly (about 50).
        music_presence_ += (present - music_presence_) * (present > music_presence_ ? 0.0015f : 0.02f);
        const float level = std::abs(voice);
        voice_envelope_ += (level - voice_envelope_) * (level > voice_envelope_ ? 0.01f : 0.0005f);

        float target;
        // The hold bridges pauses between words: after the envelope falls to the threshold, the
        // target stays at 0.24 for 7999 more frames and returns to 1 on the next.
        if (voice_envelope_ > 0.012f) {
            hold_ = 8000;
            target = 0.24f;
        } else {
            target = hold_ > 1 ? 0.24f : 1.0f;
            if (hold_ > 0) --hold_;
        }
        duck_gain_ += (target - duck_gain_) * (duck_gain_ > target ? 0.0012f : 0.00004f);

        float out = voice + duck_gain_ * (music * music_presence_);
        // Soft limiter: values up to 0.8 pass unchanged and larger ones bend towards 1.0, so 1.0
        // becomes about 0.952.
        if (std::abs(out) > 0.8f) {
            out = std::copysign(0.8f + width * std::tanh((std::abs(out) - 0.8f) / width), out);
        }
        if (tap_) (void)tap_->push(out);
        buffer[2 * frame] = out;
        buffer[2 * frame + 1] = out;
    }

    const std::uint64_t u = underruns_;
    const std::uint64_t l = reported_underruns_;
    if (u == l) return;
    // Logs the first underrun, then waits until the count doubles or grows by 48000. After a
    // report at 100, 150 stays quiet and 200 is logged.
    const std::uint64_t doubled = l > UINT64_MAX / 2 ? UINT64_MAX : 2 * l;
    if (l > 0 && u < doubled && u - l < 48000) return;
    if (orvane::log::enabled(orvane::log::Level::debug)) {
        orvane::log::write(
            orvane::log::Level::debug, kProcessorLogTarget,
            "Music ring buffer underrun samples: " + std::to_string(u) + " (+" + std::to_string(u - l) + ")");
    }
    reported_underruns_ = u;
}

OutputResampler::OutputResampler(std::shared_ptr<OutputProcessor> processor, std::uint32_t source_rate,
                                 std::uint32_t device_rate)
    : processor_(std::move(processor)), source_rate_(source_rate), device_rate_(device_rate) {}

void OutputResampler::fill(std::span<float> out) {
    const std::size_t n = out.size();
    if (n == 0 || source_rate_ == device_rate_) {
        processor_->process(out);
        return;
    }
    const std::size_t frames = n / 2;
    if (frames == 0) return;
    const double step = static_cast<double>(source_rate_) / static_cast<double>(device_rate_);
    // The last output frame interpolates between two source frames, hence the extra 2. With a step
    // of 0.5, 480 frames and position 0, floor(239.5) + 2 = 241.
    const double need_real = std::floor(static_cast<double>(frames - 1) * step + position_) + 2.0;
    const std::size_t need = need_real <= 0.0                                 ? 0
                             : need_real >= static_cast<double>(SIZE_MAX / 2) ? SIZE_MAX / 2
                                                                              : static_cast<std::size_t>(need_real);
    const std::size_t buffered = buffer_.size() / 2;
    if (buffered < need) {
        // The only allocation on the audio thread, and only while the buffer runs short.
        std::vector<float> topup(2 * (need - buffered), 0.0f);
        processor_->process(topup);
        buffer_.insert(buffer_.end(), topup.begin(), topup.end());
    }
    const std::size_t available = buffer_.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = static_cast<double>(i) * step + position_;
        const auto u = static_cast<std::size_t>(std::floor(x));
        const std::size_t v = std::min(u + 1, available - 1);
        const auto t = static_cast<float>(x - static_cast<double>(u));
        const float left_u = buffer_[2 * u], left_v = buffer_[2 * v];
        const float right_u = buffer_[2 * u + 1], right_v = buffer_[2 * v + 1];
        out[2 * i] = left_u + (left_v - left_u) * t;
        out[2 * i + 1] = right_u + (right_v - right_u) * t;
    }
    // The fraction carries over so that blocks join without a jump. In the same example the
    // position reaches 240, 240 frames are dropped, and the one left starts the next block.
    position_ = static_cast<double>(frames) * step + position_;
    const auto whole = static_cast<std::size_t>(std::floor(position_));
    if (whole > 0) {
        const std::size_t drop = std::min(2 * whole, buffer_.size());
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        position_ -= static_cast<double>(whole);
    }
}

}  // namespace quor::audio
