#pragma once

// Transcription audio capture, a developer aid: when a capture folder is set, each voice session
// records the audio it sends to recognition into a WAV file there. The arming step decides the
// file of one session; the session's audio host writes it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "voice_input/state.hpp"

namespace orvane::voice_input {

inline constexpr std::string_view kCaptureFolderName = "transcription-audio-capture";
inline constexpr std::size_t kCaptureNamePartLimit = 96;

// One part of a capture file name: at most its first 96 characters, every character other than an
// ASCII letter, digit or hyphen one underscore; "unknown" when nothing is left.
std::string capture_file_name_part(std::string_view text);

// "20261216T114418123Z": the UTC time to the millisecond.
std::string capture_timestamp(std::chrono::system_clock::time_point at);

// The capture file of one session in `directory`. Refused unless `directory` lies inside
// `capture_root` (the data folder's capture subfolder): no folder given from outside decides where
// recorded speech goes.
std::expected<std::filesystem::path, std::string> transcription_capture_path(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& capture_root,
    std::string_view host_label, std::string_view session_label, std::chrono::system_clock::time_point at);

// Run once per session by the audio host selection: the capture target, or none when capture is
// off or its folder is refused.
std::optional<std::filesystem::path> arm_transcription_audio_capture(const VoiceApp& app, std::string_view host_label,
                                                                     std::string_view session_label);

}  // namespace orvane::voice_input
