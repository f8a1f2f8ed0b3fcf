#pragma once

// The older per-provider block of the stored chat-model configuration ("openai", "deepseek" and
// "ollama" under the settings entry "llm_config"). Only read, never written; every key required.

#include <string>

#include "base/json/record.hpp"

namespace quor::catalog {

struct LlmProviderConfig {
    bool enabled = false;
    std::string api_key;  // a secret: never logged
    std::string base_url;
    std::string model;
    std::string proxy;  // empty for none
    friend bool operator==(const LlmProviderConfig&, const LlmProviderConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmProviderConfig, (), (enabled, api_key, base_url, model, proxy))
orvane::json::RecordSpec json_spec(const LlmProviderConfig*);

}  // namespace quor::catalog
