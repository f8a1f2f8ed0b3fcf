#pragma once

// The recognition runtime of a voice turn: always the maker's cloud recognition proxy, in the
// Volcengine streaming protocol, with the signed-in account's token as bearer. Signed out, the
// turn fails with the sign-in text before anything else is checked.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_voice/cloud_voice_config.hpp"
#include "quor_voice_provider/engine_config.hpp"
#include "voice_input/cloud_voice_runtime.hpp"

namespace orvane::cloud_voice {

inline constexpr std::string_view kSignInRequired = "请先登录后再使用语音输入";
inline constexpr std::string_view kFallbackAsrModel = "volcengine/seed-asr";
inline constexpr std::string_view kProxyPath = "/proxy/asr/ws?model=";
inline constexpr std::string_view kRecognitionLanguage = "zh-CN";

// The stored "orvane-cloud" entry, or the default one built from the environment.
GenericCloudVoiceProviderConfig orvane_cloud_voice_provider_entry(const CloudVoiceConfig& config);
// The entry's model for `capability` (else `default_model`), as the catalog's upstream id.
std::string resolve_orvane_cloud_model(const GenericCloudVoiceProviderConfig& entry, std::string_view capability,
                                       std::string_view default_model);
std::optional<std::string> cloud_voice_provider_proxy(const GenericCloudVoiceProviderConfig& entry);
// RFC 3986 percent-encoding of a whole query value: only unreserved characters pass.
std::string encode_query_value(std::string_view value);

using TokenFn = std::function<std::optional<std::string>()>;

std::expected<quor::voice::AsrEngineConfig, std::string> resolve_orvane_cloud_asr_runtime(
    const CloudVoiceConfig& config, const TokenFn& access_token);

// The session core's seam: copies the shared configuration per turn; the token comes from the
// process-wide account state.
std::shared_ptr<voice_input::CloudVoiceRuntime> make_cloud_voice_runtime(std::shared_ptr<CloudVoiceConfigState> config,
                                                                         TokenFn access_token);

}  // namespace orvane::cloud_voice
