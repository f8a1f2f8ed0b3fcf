#include "program/product_startup.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "cloud_voice/provider_readiness.hpp"
#include "app_core/app_events.hpp"
#include "app_core/active_models.hpp"
#include "config/config.hpp"
#include "llm/cloud_endpoints.hpp"
#include "llm/llm_service.hpp"
#include "orvane_account/account_state.hpp"
#include "quor_voice_engine/model_registry.hpp"
#include "settings_store/settings_keys.hpp"
#include "settings_store/settings_store.hpp"
#include "app_core/startup_services.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kVoiceDataId = "voice_data";
constexpr std::string_view kVoiceDataLabel = "Voice Data";

// The speech voices the model registry lists for a provider, in its order.
class RegistrySpeechVoices final : public config::SpeechVoiceCatalog {
public:
    std::vector<std::string> voices_for_provider(std::string_view provider) const override {
        std::vector<std::string> ids;
        for (auto& voice : quor::voice::tts_voice_options(provider)) ids.push_back(std::move(voice.id));
        return ids;
    }
};

void report_voice_data(const StateRegistry& registry, const Result<void>& loaded) {
    if (loaded) {
        update_startup_service_status(registry, kVoiceDataId, kVoiceDataLabel, StartupServiceStatus::ready,
                                      std::nullopt);
        return;
    }
    const std::string error = loaded.error().message();
    ORVANE_LOG_WARN(kProductStartupLogTarget, "[VoicePersonalization] Startup hydration failed: {}", error);
    update_startup_service_status(registry, kVoiceDataId, kVoiceDataLabel, StartupServiceStatus::failed, error);
}

void start_voice_data_task(const StateRegistry& registry, const ProductStartupOwners& owners) {
    if (!owners.init_voice_personalization && !owners.init_voice_personalization_async) return;
    set_startup_service_status(registry, kVoiceDataId, kVoiceDataLabel, StartupServiceStatus::pending,
                               "Loading voice personalization");
    if (owners.init_voice_personalization_async) {
        // A stopping runtime drops the coroutine; no thread is left waiting for it.
        boost::asio::co_spawn(
            owners.background,
            [&registry, init = owners.init_voice_personalization_async]() -> boost::asio::awaitable<void> {
                auto loading = init();
                Result<void> loaded = co_await std::move(loading);
                report_voice_data(registry, loaded);
            },
            boost::asio::detached);
        return;
    }
    boost::asio::post(owners.background,
                      [&registry, init = owners.init_voice_personalization] { report_voice_data(registry, init()); });
}

Result<void> reconcile_active_models(const StateRegistry& registry, const ProductStartupOwners& owners) {
    const auto cloud = registry.get<cloud_voice::CloudVoiceConfigState>()->get();
    // The lock stays held across the write and the event, so the pages see the saved value.
    return registry.get<config::ActiveModelsState>()->update([&](config::ActiveModels& models) -> Result<void> {
        if (!cloud_voice::clear_unserved_models(models, cloud, owners.access_token)) return {};
        ORVANE_TRY(config::save_active_models(*owners.settings, models));
        // Without pages (headless, or before they listen) nobody is told; that is no failure.
        (void)commands::emit_app_event(registry, commands::event::ActiveModelsChanged{models});
        return {};
    });
}

// Asked when no stored chat-model configuration could be read: whether one is there all the same
// (a value of the wrong type, a file that does not parse). Its profiles are the user's, so
// start-up leaves it as it is.
bool stored_llm_config_present(const settings_store::SettingsStore& settings) {
    const auto file = settings.snapshot();
    using State = settings_store::SettingsFileSnapshot::State;
    if (file.state == State::unparsable || file.state == State::read_failed) return true;
    return file.member(settings_store::keys::kLlmConfig) != nullptr;
}

Result<void> normalize_cloud_llm_config(const StateRegistry& registry, const ProductStartupOwners& owners,
                                        bool keep_stored) {
    auto state = registry.get<llm::LlmConfigState>();
    const llm::LlmConfig previous = state->get();
    llm::LlmConfig config = previous;

    const auto cloud_template = owners.cloud_llm_template ? owners.cloud_llm_template() : std::nullopt;
    const std::string default_model = cloud_template ? cloud_template->model : std::string(llm::kCloudFallbackModel);
    const std::string base = llm::cloud_chat_base_url();

    bool found = false;
    for (auto& profile : config.providers) {
        if (profile.id != llm::kCloudProviderId) continue;
        found = true;
        profile.enabled = true;
        profile.api_key.clear();
        profile.base_url = base;
        std::string model = llm::canonical_chat_model_id(llm::kCloudProviderId, profile.model);
        profile.model = utf8::trim_white_space(model).empty() ? default_model : std::move(model);
    }
    if (!found) {
        if (!cloud_template) return fail("Orvane Cloud LLM provider is not available.");
        llm::LlmProviderProfile added = *cloud_template;
        added.enabled = true;
        added.api_key.clear();
        added.base_url = base;
        added.model = default_model;
        config.providers.push_back(std::move(added));
    }
    config = llm::normalize_llm_config(config);
    // The defaults run in memory only, until the user saves a configuration.
    if (keep_stored) {
        state->set(std::move(config));
        return {};
    }
    // Keys go to the secret store, never into the file.
    ORVANE_TRY(llm::store_llm_config(*owners.settings, *owners.secrets, config, previous));
    state->set(std::move(config));
    return {};
}

Result<void> normalize_orvane_cloud_config(const StateRegistry& registry, const ProductStartupOwners& owners,
                                           bool keep_stored_llm_config) {
    ORVANE_TRY(cloud_voice::load_cloud_voice_config_at_startup(*owners.settings, *owners.secrets,
                                                               *registry.get<cloud_voice::CloudVoiceConfigState>()));
    ORVANE_TRY(reconcile_active_models(registry, owners));
    return normalize_cloud_llm_config(registry, owners, keep_stored_llm_config);
}

}  // namespace

ProductStartupOwners landed_product_startup_owners(std::shared_ptr<settings_store::SettingsStore> settings,
                                                   std::shared_ptr<platform::SecretStore> secrets,
                                                   boost::asio::any_io_executor background,
                                                   std::shared_ptr<const llm::AccountTokenSource> account) {
    ProductStartupOwners owners;
    owners.settings = std::move(settings);
    owners.secrets = std::move(secrets);
    owners.background = std::move(background);
    owners.access_token = [account = std::move(account)]() -> std::optional<std::string> {
        return account ? account->access_token() : std::nullopt;
    };
    owners.cloud_llm_template = [] { return llm::default_llm_profile(llm::kCloudProviderId); };
    return owners;
}

void run_product_startup(const StateRegistry& registry, const ProductStartupOwners& owners) {
    // Every start begins from the configuration's defaults; the stored value is not read.
    registry.get<config::ActiveModelsState>()->set(config::default_active_models(RegistrySpeechVoices{}));
    start_voice_data_task(registry, owners);
    // The stored chat-model configuration, keys from the secret store; absent or unreadable keeps
    // the registered default.
    bool keep_stored_llm_config = false;
    if (auto stored = llm::load_stored_llm_config(*owners.settings, *owners.secrets)) {
        registry.get<llm::LlmConfigState>()->set(llm::normalize_llm_config(*stored));
    } else if (stored_llm_config_present(*owners.settings)) {
        keep_stored_llm_config = true;
        ORVANE_LOG_WARN(kProductStartupLogTarget,
                        "[LLM] Stored chat-model configuration is unreadable; using the defaults until it is saved "
                        "again");
    }
    // The cloud voice configuration is read (and its maker's entry refreshed) in the first stage.
    if (auto normalized = normalize_orvane_cloud_config(registry, owners, keep_stored_llm_config); !normalized)
        ORVANE_LOG_WARN(kProductStartupLogTarget, "[OrvaneAccount] Failed to normalize Orvane Cloud config: {}",
                        normalized.error().message());
}

}  // namespace orvane::app
