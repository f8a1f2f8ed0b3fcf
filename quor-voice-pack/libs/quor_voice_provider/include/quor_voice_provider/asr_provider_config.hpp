#pragma once

// The provider configuration builder: a provider id, the user's credentials and options, and the
// provider family catalog's "asr.stream" entry become an engine configuration (Volcengine or
// Cloud) that the speech engine factory can build.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "quor_provider_catalog/family_queries.hpp"
#include "quor_voice_provider/engine_config.hpp"

namespace quor::voice {

// The user's settings, looked up by exact key. Credentials read: "api_key", "access_key",
// "asr_app_key"; options: "language", "proxy" (they override the catalog's defaults).
struct AsrProviderSettings {
    std::map<std::string, std::string> credentials;
    std::map<std::string, std::string> options;
};

// Families "xai", "openai", "google" and "aliyun" give the kind Cloud, "volcengine" the kind
// Volcengine. Fails with "provider <id as given> does not support asr.stream" when the catalog
// resolves nothing, and "provider <family> does not have an engine ASR builder for asr.stream"
// for any other family. Nothing is trimmed and no key is checked for emptiness: missing
// credentials show when a session opens. The error texts never carry a credential.
orvane::Result<AsrEngineConfig> build_asr_provider_config(std::string_view provider_id,
                                                          const AsrProviderSettings& settings,
                                                          std::optional<std::string_view> model = std::nullopt);
// The same over a given family list.
orvane::Result<AsrEngineConfig> build_asr_provider_config(catalog::famcat::Families families,
                                                          std::string_view provider_id,
                                                          const AsrProviderSettings& settings,
                                                          std::optional<std::string_view> model = std::nullopt);

}  // namespace quor::voice
