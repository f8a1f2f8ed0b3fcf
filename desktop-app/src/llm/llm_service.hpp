#pragma once

// The managed chat-model configuration, its storage and the page commands on it.
//
// Keys never reach the settings file: storing writes every profile's "apiKey" as "" and keeps
// each non-empty key in the secret store under "llm-profile:<profile id>". Pages only ever see
// the mask "********" (a key is stored) or "" (none). A mask sent back keeps the key stored under
// the same profile id; a mask for an id with no stored key, or carried by a profile that merges
// with another one, is refused before anything is written. A new value replaces the key, ""
// deletes it, and a profile that leaves the configuration takes its key with it. A plaintext key
// left in the file by an earlier version is read (it wins over the stored one), moves into the
// secret store at the next store, and stays in the file, with a warning naming the profile, only
// while no secret store answers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app_settings/blocking_value.hpp"
#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "llm/llm_config.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::llm {

inline constexpr std::string_view kApiKeyMask = "********";
inline constexpr std::string_view kLlmConfigChangedEvent = "llm-config-changed";

// The secret store key of a profile's API key.
std::string llm_secret_key(std::string_view profile_id);

// The managed configuration (holding the real keys), behind a blocking mutex.
class LlmConfigState final : public app_settings::BlockingValue<LlmConfig> {
public:
    LlmConfigState() : BlockingValue(default_llm_config()) {}
};

// A copy of the managed configuration as it is now, for work that must not see later changes (a
// turn of the local assistant); "LLM state is not available" when the program manages none.
Result<LlmConfig> snapshot_llm_config(const StateRegistry& registry);

// The configuration as pages see it: every key replaced by the mask or "".
LlmConfig masked_llm_config(LlmConfig config);

// Writes the configuration: keys into the secret store, the rest under "llm_config". `previous`
// names the profiles whose keys go when they are not in `config` any more. On failure nothing of
// the file changes and keys already saved by this call are put back.
Result<void> store_llm_config(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                              const LlmConfig& config, const LlmConfig& previous);

// The stored configuration with its keys filled from the secret store, not yet normalised; none
// when the entry is absent or unreadable. Never fails: without a secret store the keys stay empty
// (a warning is logged).
std::optional<LlmConfig> load_stored_llm_config(const settings_store::SettingsStore& settings,
                                                platform::SecretStore& secrets);

class LlmConfigService {
public:
    using EmitFn = std::function<void(std::string_view event, const nlohmann::json& payload)>;

    LlmConfigService(std::shared_ptr<LlmConfigState> state, std::shared_ptr<settings_store::SettingsStore> settings,
                     std::shared_ptr<platform::SecretStore> secrets, EmitFn emit);

    // get_llm_config: the managed configuration, masked, as JSON.
    nlohmann::json get_llm_config() const;
    // set_llm_config: `args` is the command's argument object {"config": ...}.
    Result<void> set_llm_config(const nlohmann::json& args);
    // The program's start: the stored configuration (or the defaults), with the cloud profile made
    // present and enabled, normalised, into the managed state. Nothing is written.
    void load_at_startup();
    // Deletes the key of every profile of the managed configuration and resets it to the
    // defaults (the local data reset).
    Result<void> clear_keys_and_reset();

private:
    std::shared_ptr<LlmConfigState> state_;
    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::shared_ptr<platform::SecretStore> secrets_;
    EmitFn emit_;
};

}  // namespace orvane::llm
