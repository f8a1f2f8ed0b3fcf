/*
 * Records the pipeline's input audio into one 16-bit PCM WAV file without letting a failed
 * recording disturb the audio path. The first non-empty frame creates the file and fixes the rate
 * and channel count; later frames must match and are appended. A failed write is logged once and
 * disables further recording, while finalize, which the destructor also runs, closes the file.
 */
#include "quor_voice_pipeline/input_wav_capture.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/log.hpp"

namespace quor::pipeline {

struct InputWavCapture::Writer {
    SNDFILE* file = nullptr;
};

InputWavCapture::InputWavCapture(std::filesystem::path path) : path_(std::move(path)) {}

InputWavCapture::~InputWavCapture() { finalize(); }

std::optional<std::string> InputWavCapture::write(const AudioFrame& frame) {
    if (frame.sample_rate == 0 || frame.channels == 0) return "audio frame sample rate and channels must be non-zero";
    // Samples are interleaved, so a frame must hold whole groups: 7 samples over 2 channels are
    // refused, 8 pass.
    if (frame.samples.size() % frame.channels != 0) {
        return "audio frame sample count " + std::to_string(frame.samples.size()) + " is not divisible by " +
               std::to_string(frame.channels) + " channels";
    }
    if (format_fixed_ && (frame.sample_rate != rate_ || frame.channels != channels_)) {
        return "audio frame format changed from " + std::to_string(rate_) + " Hz/" + std::to_string(channels_) +
               " channels to " + std::to_string(frame.sample_rate) + " Hz/" + std::to_string(frame.channels) +
               " channels";
    }
    if (!writer_) {
        const auto parent = path_.parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return "create parent directory: " + ec.message();
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(frame.sample_rate);
        info.channels = frame.channels;
        // More than two channels use the extensible WAV header; mono and stereo keep the plain
        // one.
        info.format = (frame.channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
        // Recorded speech is the user's alone: the file is readable and writable by its owner only,
        // also when it was there before.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return "create WAV: " + std::error_code(errno, std::generic_category()).message();
        if (::fchmod(fd, 0600) != 0) {
            // Saved at once, because close may overwrite errno before the message is built.
            const int failed = errno;
            ::close(fd);
            return "create WAV: " + std::error_code(failed, std::generic_category()).message();
        }
        // SF_TRUE hands the descriptor to libsndfile, so the later sf_close closes it as well.
        SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        // A failed open has already dealt with the descriptor it was handed to close.
        if (file == nullptr) return "create WAV: " + std::string(sf_strerror(nullptr));
        writer_ = std::make_unique<Writer>();
        writer_->file = file;
        format_fixed_ = true;
        rate_ = frame.sample_rate;
        channels_ = frame.channels;
    }
    std::vector<short> pcm(frame.samples.size());
    std::transform(frame.samples.begin(), frame.samples.end(), pcm.begin(), [](float s) {
        // 1.0 becomes 32767, 0.5 becomes 16383 by truncation, and -1.5 is held at -32768 instead
        // of overflowing. NaN turns into silence, as converting it to short is undefined.
        const float scaled = std::clamp(s * 32767.0f, -32768.0f, 32767.0f);
        return static_cast<short>(std::isnan(scaled) ? 0.0f : scaled);
    });
    const sf_count_t written = sf_write_short(writer_->file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    if (written != static_cast<sf_count_t>(pcm.size())) {
        return "write PCM sample: " + std::string(sf_strerror(writer_->file));
    }
    // Counts single samples over all channels, so 480 stereo pairs add 960.
    samples_written_ += frame.samples.size();
    return std::nullopt;
}

void InputWavCapture::write_frame(const AudioFrame& frame) {
    if (disabled_ || frame.samples.empty()) return;
    if (auto failure = write(frame)) {
        disabled_ = true;
        orvane::log::write(orvane::log::Level::warn, kInputWavCaptureLogTarget,
                           "input WAV capture disabled path=" + path_.string() + " error=" + *failure);
    }
}

void InputWavCapture::finalize() {
    if (!writer_) return;
    // Taking the writer out first makes a second call, such as the destructor's after an explicit
    // finalize, a no-op.
    auto writer = std::move(writer_);
    sf_write_sync(writer->file);
    const int closed = sf_close(writer->file);
    if (closed != 0) {
        orvane::log::write(
            orvane::log::Level::warn, kInputWavCaptureLogTarget,
            "input WAV capture finalize failed path=" + path_.string() + " error=" + sf_error_number(closed));
    } else if (!disabled_) {
        // Reached only when no write failed, so the log does not call a cut-short recording saved.
        orvane::log::write(
            orvane::log::Level::info, kInputWavCaptureLogTarget,
            "input WAV capture saved path=" + path_.string() + " samples=" + std::to_string(samples_written_));
    }
}

}  // namespace quor::pipeline
