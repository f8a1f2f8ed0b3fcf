#pragma once

// A diagnostic recorder of the frames an audio host sends into its pipeline: one 16-bit PCM WAV
// file, from the first frame until finalized. It never fails its host; any problem disables it
// with a warning.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

inline constexpr std::string_view kInputWavCaptureLogTarget = "quor_voice_pipeline::local_audio::input_wav_capture";

class InputWavCapture {
public:
    explicit InputWavCapture(std::filesystem::path path);
    ~InputWavCapture();
    InputWavCapture(const InputWavCapture&) = delete;
    InputWavCapture& operator=(const InputWavCapture&) = delete;

    void write_frame(const AudioFrame& frame);
    // Completes the file; later calls do nothing.
    void finalize();

    bool disabled() const { return disabled_; }
    std::uint64_t samples_written() const { return samples_written_; }

private:
    struct Writer;
    std::optional<std::string> write(const AudioFrame& frame);

    std::filesystem::path path_;
    std::unique_ptr<Writer> writer_;
    std::uint64_t samples_written_ = 0;
    bool format_fixed_ = false;
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
    bool disabled_ = false;
};

}  // namespace quor::pipeline
