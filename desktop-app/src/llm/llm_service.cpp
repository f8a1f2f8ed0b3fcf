/*
 * Keeps three copies of the configuration in step: the held state with real keys, the settings
 * entry normally without keys, and the secret store with one key per profile. A save turns the
 * page's masks back into keys, normalises, stores secrets and then the file, and only then
 * replaces the held state and announces it masked. Startup goes the other way, joining file and
 * secrets and then forcing the cloud profile's fixed values. Real keys never go out through the
 * command result or the event.
 */
#include "llm/llm_service.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "llm/cloud_endpoints.hpp"
#include "settings_store/record_codec.hpp"
#include "settings_store/settings_keys.hpp"

// The same settings entry is written as LlmConfig and read as LlmConfigWire, so that older blocks
// and leftover plaintext keys can be seen before normalisation.
template <>
struct orvane::settings_store::SettingCodec<orvane::llm::LlmConfig>
    : orvane::settings_store::RecordCodec<orvane::llm::LlmConfig> {};
template <>
struct orvane::settings_store::SettingCodec<orvane::llm::LlmConfigWire>
    : orvane::settings_store::RecordCodec<orvane::llm::LlmConfigWire> {};

namespace orvane::llm {
namespace {

constexpr std::string_view kLlmServiceLog = "app_lib::llm";

// The pointer leads into `config` and lasts only as long as that object and its list are
// unchanged.
const LlmProviderProfile* find_profile(const LlmConfig& config, std::string_view id) {
    auto it = std::find_if(config.providers.begin(), config.providers.end(),
                           [id](const LlmProviderProfile& p) { return p.id == id; });
    return it == config.providers.end() ? nullptr : &*it;
}

// The profile id normalisation gives a page's profile.
std::string normalized_id(const LlmProviderProfile& p) {
    // Has to agree with how `normalize_llm_config` forms an id; otherwise `resolve_masks` would
    // count different duplicates from those that are merged there.
    std::string id(utf8::trim_white_space(p.id));
    if (id.empty()) id = std::string(utf8::trim_white_space(p.provider));
    return canonical_provider_id(id);
}

// Plaintext keys an earlier version left in the file, by profile id.
std::map<std::string, std::string> plaintext_keys_in_file(const settings_store::SettingsStore& settings) {
    std::map<std::string, std::string> out;
    auto wire = settings.read_setting<LlmConfigWire>(settings_store::keys::kLlmConfig);
    if (!wire) return out;
    // Goes through the conversion so that keys in the older blocks are found too, under the ids of
    // the profiles they turn into.
    for (const auto& p : llm_config_from_wire(*wire).providers)
        if (!p.api_key.empty()) out[p.id] = p.api_key;
    return out;
}

// Puts the page's masks back to the keys they stand for, or refuses them.
Result<void> resolve_masks(LlmConfigWire& wire, const LlmConfig& current) {
    // A key other than the mask passes unchanged, including an empty one, which means the user
    // removed it. A mask needs a held, non-empty key under that id.
    auto resolve = [&current](std::string& key, std::string_view id) -> Result<void> {
        if (key != kApiKeyMask) return {};
        const LlmProviderProfile* held = find_profile(current, id);
        if (!held || held->api_key.empty())
            return fail("API key mask for profile " + std::string(id) + " stands for no stored key");
        key = held->api_key;
        return {};
    };
    // Counting comes first because normalisation merges profiles with one id and lets the last key
    // win. With "openai" sent twice, the count is 2 and a mask on either is refused, as it could
    // restore a key the other profile was meant to replace.
    std::map<std::string, int> per_id;
    for (const auto& p : wire.providers) ++per_id[normalized_id(p)];
    for (auto& p : wire.providers) {
        if (p.api_key != kApiKeyMask) continue;
        if (per_id[normalized_id(p)] > 1)
            return fail("API key mask for profile " + p.id + " is carried by a merged profile");
        ORVANE_TRY(resolve(p.api_key, p.id));
    }
    // The blocks matter only when the list is empty, the same rule as in `llm_config_from_wire`,
    // so masks in ignored blocks are not looked at.
    if (wire.providers.empty()) {
        const std::pair<std::string_view, std::optional<quor::catalog::LlmProviderConfig>*> blocks[] = {
            {"openai", &wire.openai}, {"deepseek", &wire.deepseek}, {"ollama", &wire.ollama}};
        for (auto& [id, block] : blocks)
            if (*block) ORVANE_TRY(resolve((*block)->api_key, id));
    }
    return {};
}

// The command's argument: a configuration as the page sends it, its profiles always named. A
// call without them would put the defaults over every profile the user set up (their keys with
// them), so it is refused with the missing field instead.
struct LlmConfigArgument {
    std::string active_provider_id;
    std::vector<LlmProviderProfile> providers;
    std::optional<quor::catalog::LlmProviderConfig> openai;
    std::optional<quor::catalog::LlmProviderConfig> deepseek;
    std::optional<quor::catalog::LlmProviderConfig> ollama;
};
BOOST_DESCRIBE_STRUCT(LlmConfigArgument, (), (active_provider_id, providers, openai, deepseek, ollama))
json::RecordSpec json_spec(const LlmConfigArgument*) {
    // `providers` is deliberately absent from the defaulted fields; adding it would let a call
    // without the list through.
    return json::RecordSpec("LlmConfigWire")
        .camel_case()
        .field("active_provider_id", {.defaulted = true})
        .field("openai", {.defaulted = true})
        .field("deepseek", {.defaulted = true})
        .field("ollama", {.defaulted = true});
}

}  // namespace

// For "openai" this gives "llm-profile:openai". Saving, loading and deleting all go through this
// name, so a changed prefix would leave the stored keys unreachable.
std::string llm_secret_key(std::string_view profile_id) { return "llm-profile:" + std::string(profile_id); }

Result<LlmConfig> snapshot_llm_config(const StateRegistry& registry) {
    auto state = registry.try_get<LlmConfigState>();
    if (!state) return fail("LLM state is not available");
    return state->get();
}

// Works on its own copy. Empty keys stay empty, which lets a page tell a profile with a key from
// one without.
LlmConfig masked_llm_config(LlmConfig config) {
    for (auto& p : config.providers)
        if (!p.api_key.empty()) p.api_key = std::string(kApiKeyMask);
    return config;
}

// Secrets are saved first, the file second, and obsolete secrets are deleted last. A failure in
// the first two steps undoes the saved secrets and is returned; once the file is written, a failed
// deletion is only logged. `config` must hold real keys, and `previous` supplies the keys to
// restore.
Result<void> store_llm_config(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                              const LlmConfig& config, const LlmConfig& previous) {
    const auto plaintext = plaintext_keys_in_file(settings);
    LlmConfig written = config;
    std::set<std::string> kept_in_file;
    std::vector<std::pair<std::string, std::string>> saved;  // profile id, key it replaced

    // Restores each replaced key, or deletes the secret if there was none before. Results are
    // ignored, because the caller already returns the error that led here.
    auto roll_back = [&] {
        for (const auto& [id, old_key] : saved) {
            if (old_key.empty())
                (void)secrets.delete_secret(llm_secret_key(id));
            else
                (void)secrets.save_secret(llm_secret_key(id), old_key);
        }
    };

    for (const auto& p : config.providers) {
        // Storing the mask would overwrite the real key with its placeholder, so a mask that got
        // this far stops the save.
        if (p.api_key == kApiKeyMask) {
            roll_back();
            return fail("the API key mask of profile " + p.id + " is not a key");
        }
        if (p.api_key.empty()) continue;
        const LlmProviderProfile* before = find_profile(previous, p.id);
        const std::string old_key = before ? before->api_key : std::string();
        if (auto stored = secrets.save_secret(llm_secret_key(p.id), p.api_key); !stored) {
            // If the secret store refuses a key that already stands in the file as plaintext,
            // leaving it there loses nothing and the save goes on. A new or changed key is not
            // written to the file as a way out; the whole save fails.
            auto legacy = plaintext.find(p.id);
            if (legacy != plaintext.end() && legacy->second == p.api_key) {
                kept_in_file.insert(p.id);
                ORVANE_LOG_WARN(kLlmServiceLog, "[LLM] The API key of profile {} stays in settings.json: {}", p.id,
                                stored.error().message());
                continue;
            }
            roll_back();
            return std::unexpected(stored.error());
        }
        // Recorded only after a successful save, so a rollback touches just the secrets this call
        // replaced.
        saved.emplace_back(p.id, old_key);
    }

    // Keys now in the secret store are blanked in the written copy, which is also how old
    // plaintext leaves the file.
    for (auto& p : written.providers)
        if (!kept_in_file.contains(p.id)) p.api_key.clear();
    if (auto file = settings.write_setting(settings_store::keys::kLlmConfig, written); !file) {
        roll_back();
        return file;
    }

    // Keys that are gone: emptied profiles and profiles that left the configuration.
    std::vector<std::string> gone;
    // Deletion waits until the file is written, since a failed write must leave the previous keys
    // usable. A profile that was already without a key is not deleted again.
    for (const auto& p : config.providers) {
        const LlmProviderProfile* before = find_profile(previous, p.id);
        if (p.api_key.empty() && before && !before->api_key.empty()) gone.push_back(p.id);
    }
    for (const auto& p : previous.providers)
        if (!find_profile(config, p.id)) gone.push_back(p.id);
    for (const auto& id : gone) {
        if (auto removed = secrets.delete_secret(llm_secret_key(id)); !removed) {
            ORVANE_LOG_WARN(kLlmServiceLog, "[LLM] Could not delete the API key of profile {}: {}", id,
                            removed.error().message());
        }
    }
    return {};
}

// Empty when there is no readable entry, which lets the caller choose the defaults. The result is
// not normalised.
std::optional<LlmConfig> load_stored_llm_config(const settings_store::SettingsStore& settings,
                                                platform::SecretStore& secrets) {
    auto wire = settings.read_setting<LlmConfigWire>(settings_store::keys::kLlmConfig);
    if (!wire) return std::nullopt;
    LlmConfig config = llm_config_from_wire(*wire);
    bool warned = false;
    for (auto& p : config.providers) {
        if (!p.api_key.empty()) continue;  // a plaintext key of an earlier version wins
        auto key = secrets.read_secret(llm_secret_key(p.id));
        // An unreadable secret leaves that profile without a key and loading continues; only the
        // first failure is logged, so a store that is down does not give one warning per profile.
        if (!key) {
            if (!warned) ORVANE_LOG_WARN(kLlmServiceLog, "[LLM] API keys not loaded: {}", key.error().message());
            warned = true;
            continue;
        }
        // A successful read may still find no secret, and then the key stays empty.
        if (*key) p.api_key = **key;
    }
    return config;
}

LlmConfigService::LlmConfigService(std::shared_ptr<LlmConfigState> state,
                                   std::shared_ptr<settings_store::SettingsStore> settings,
                                   std::shared_ptr<platform::SecretStore> secrets, EmitFn emit)
    : state_(std::move(state)), settings_(std::move(settings)), secrets_(std::move(secrets)), emit_(std::move(emit)) {}

nlohmann::json LlmConfigService::get_llm_config() const { return json::to_value(masked_llm_config(state_->get())); }

// Every step that can refuse comes before the state changes, so a failed call leaves the held
// configuration as it was and announces nothing.
Result<void> LlmConfigService::set_llm_config(const nlohmann::json& args) {
    const nlohmann::json* arg = args.is_object() && args.contains("config") ? &args["config"] : nullptr;
    if (!arg) return fail("invalid args `config` for command `set_llm_config`: missing required key config");
    auto argument = json::from_value<LlmConfigArgument>(*arg);
    if (!argument) {
        return fail("invalid args `config` for command `set_llm_config`: " + argument.error().message());
    }
    auto wire = std::optional<LlmConfigWire>(LlmConfigWire{std::move(argument->active_provider_id),
                                                           std::move(argument->providers), std::move(argument->openai),
                                                           std::move(argument->deepseek), std::move(argument->ollama)});
    const LlmConfig current = state_->get();
    // Masks are resolved before normalisation and comparison: otherwise an unchanged key would
    // look different from the held one, and the mask would travel on as if it were a key.
    ORVANE_TRY(resolve_masks(*wire, current));
    const LlmConfig next = normalize_llm_config(normalize_llm_config(llm_config_from_wire(*wire)));
    // An unchanged configuration ends here with success, without touching the file or the secret
    // store and without an event.
    if (next == current) return {};

    ORVANE_TRY(store_llm_config(*settings_, *secrets_, next, current));
    state_->set(next);
    const LlmConfig announced = masked_llm_config(state_->get());
    ORVANE_LOG_INFO(kLlmServiceLog, "[LLM] Config saved");
    if (emit_) emit_(kLlmConfigChangedEvent, json::to_value(announced));
    return {};
}

// The cloud profile's key, base and model are set anew at each start, so stored values cannot
// override them; its credential is the account's token, not a stored key.
void LlmConfigService::load_at_startup() {
    LlmConfig config = load_stored_llm_config(*settings_, *secrets_).value_or(default_llm_config());
    auto cloud = std::find_if(config.providers.begin(), config.providers.end(),
                              [](const LlmProviderProfile& p) { return p.id == kCloudProviderId; });
    if (cloud == config.providers.end()) {
        config.providers.push_back(
            LlmProviderProfile{.id = std::string(kCloudProviderId), .provider = std::string(kCloudProviderId)});
        cloud = std::prev(config.providers.end());
    }
    cloud->api_key.clear();
    cloud->base_url = cloud_chat_base_url();
    cloud->model = canonical_chat_model_id(kCloudProviderId, cloud->model);
    // Makes the cloud a candidate, not the winner: normalisation keeps a valid stored active id
    // such as "openai" and switches the cloud off again. Without one, the first enabled profile in
    // the list is chosen.
    cloud->enabled = true;
    state_->set(normalize_llm_config(config));
}

// Stops at the first secret that cannot be deleted and leaves the held state alone, though keys
// deleted before it stay deleted. It does not write the settings entry or send the change event.
Result<void> LlmConfigService::clear_keys_and_reset() {
    const LlmConfig current = state_->get();
    for (const auto& p : current.providers) {
        if (auto removed = secrets_->delete_secret(llm_secret_key(p.id)); !removed)
            return std::unexpected(removed.error());
    }
    state_->set(default_llm_config());
    return {};
}

}  // namespace orvane::llm
