#pragma once

// The OpenAI file transcription request, without the HTTP client: address, the uploaded WAV file,
// the multipart body and the reading of the reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::openai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
// The service refuses files above 25 MB; a longer recording is refused before upload.
inline constexpr std::size_t kMaxUploadBytes = 25 * 1000 * 1000;
inline constexpr std::uint32_t kUploadSampleRate = 16000;

struct OpenAiConfig {
    std::string base_url{kDefaultBaseUrl};
    std::string api_key;
    std::string asr_model = "gpt-4o-transcribe";
    std::string tts_model = "gpt-4o-mini-tts";
    std::string voice = "alloy";
    std::string tts_format = "pcm";
    std::optional<std::string> proxy;
    std::uint32_t sample_rate = 24000;
};

OpenAiConfig openai_voice_config_default();

// base_url unchanged when it already ends with "/audio/transcriptions"; otherwise without its
// trailing slashes and with that path appended.
std::string transcription_url(std::string_view base_url);

// A RIFF/WAVE file around 16-bit little-endian mono PCM.
std::string wav_from_pcm16(std::string_view pcm, std::uint32_t sample_rate);

struct MultipartBody {
    std::string content_type;  // "multipart/form-data; boundary=..."
    std::string body;
};

// The three parts, in order: "file" (audio.wav, no part content type), "model", "response_format".
MultipartBody build_transcription_body(std::string_view boundary, std::string_view wav, std::string_view model);
// A fresh random boundary.
std::string new_boundary();

struct TranscriptionSegmentResponse {
    std::int32_t id = 0;
    double start = 0;
    double end = 0;
    std::string text;
};

struct TranscriptionResponse {
    std::string text;
    std::optional<std::string> language;
    std::optional<double> duration;
    std::vector<TranscriptionSegmentResponse> segments;
};

std::expected<TranscriptionResponse, ProviderError> parse_transcription_response(std::string_view body);

}  // namespace quor::voice::openai
