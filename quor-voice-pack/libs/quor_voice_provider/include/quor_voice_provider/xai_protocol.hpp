#pragma once

// The xAI streaming speech-to-text protocol, without sockets: the session URL with its key terms,
// and what each server event asks of the session.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::xai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.x.ai/v1";
// The one text message the client sends: the end of the audio.
inline constexpr std::string_view kAudioDoneMarker = R"({"type":"audio.done"})";

struct XaiSettings {
    std::string base_url{kDefaultBaseUrl};
    std::string api_key;
    std::string language = "en";
    std::string voice = "eve";
    std::string format = "pcm";
    std::optional<std::string> proxy;
    std::uint32_t sample_rate = 16000;
    bool interim_results = true;
};

XaiSettings xai_voice_config_default();

// Adds the trimmed text unless it is empty or already present (byte-exact).
void push_unique_keyterm(std::vector<std::string>& terms, std::string_view text);
// Hotword words first, then text hint texts.
std::vector<std::string> collect_keyterms(const AsrSessionOptions& options);
std::string websocket_base_url(std::string_view base_url);
std::string build_xai_stt_url(const XaiSettings& settings, const std::vector<std::string>& keyterms);
// application/x-www-form-urlencoded byte serialization.
std::string form_urlencode(std::string_view text);

struct XaiErrorPayload {
    std::optional<std::string> code;
    std::optional<std::string> message;
};

enum class XaiResult { none, partial, final };

struct XaiEventOutcome {
    XaiResult result = XaiResult::none;
    std::string text;
    bool ready = false;
    bool done = false;
};

std::expected<XaiEventOutcome, ProviderError> interpret_xai_event(std::string_view text);

std::string xai_error_text(std::string_view kind, const std::optional<std::string>& code,
                           const std::optional<std::string>& message, const std::optional<XaiErrorPayload>& error);

}  // namespace quor::voice::xai
