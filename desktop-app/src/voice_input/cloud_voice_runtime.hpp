#pragma once

// Where a voice turn gets its recognition settings. Every turn asks once, on the task that starts
// it; the account and cloud-voice code answers with the engine configuration of the maker's cloud
// recognition (or the text the turn fails with, such as the sign-in request).

#include <expected>
#include <optional>
#include <string>

#include "quor_voice_provider/engine_config.hpp"

namespace orvane::voice_input {

class CloudVoiceRuntime {
public:
    virtual ~CloudVoiceRuntime() = default;
    // `requested_model` is the recognition model the caller asked for; it is accepted as given.
    virtual std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>& requested_model) = 0;
};

}  // namespace orvane::voice_input
