#pragma once

// Questions product start-up asks to clear active models whose provider is off or not ready:
// two readiness tests over the cloud voice configuration, and the provider family of a model id.
// None fails; anything unknown answers false.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/active_models.hpp"
#include "cloud_voice/cloud_voice_config.hpp"

namespace orvane::cloud_voice {

bool aliyun_provider_is_ready(const CloudVoiceConfig& config);
// Signed in (per `access_token`) and an "orvane-cloud" entry with a non-blank endpoint.
bool uses_orvane_cloud_voice(const CloudVoiceConfig& config,
                             const std::function<std::optional<std::string>()>& access_token);

bool is_msedge_tts_model(std::string_view id);
bool is_aliyun_family_provider(std::string_view id);
bool is_openai_asr_model(std::string_view id);
bool is_xiaomi_tts_model(std::string_view id);
bool is_minimax_tts_model(std::string_view id);
bool is_volcengine_asr_model(std::string_view id);
bool is_volcengine_tts_model(std::string_view id);

// Clears from `models` the recognition model and the speech provider (with its voices) that no
// enabled provider of `config` serves; true when something was cleared.
bool clear_unserved_models(config::ActiveModels& models, const CloudVoiceConfig& config,
                           const std::function<std::optional<std::string>()>& access_token);

}  // namespace orvane::cloud_voice
