#pragma once

// The product's start: the active models back at the product defaults, the stored cloud voice and
// chat-model configurations loaded, the voice personalization data started in the background, and
// the maker's own cloud provider ("orvane-cloud") brought to the form every start gives it, in the
// cloud voice configuration, the active models and the chat-model configuration, in that order.
// Runs on the caller's thread and returns before the background load ends; every failure is
// logged and the start goes on.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app {

inline constexpr std::string_view kProductStartupLogTarget = "app_lib::product_startup";

struct ProductStartupOwners {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<platform::SecretStore> secrets;
    // Where the background load runs (the blocking pool).
    boost::asio::any_io_executor background;
    // The signed-in account's access token, when there is one.
    std::function<std::optional<std::string>()> access_token;
    // The catalogue's profile template of the maker's cloud chat provider, when it has one.
    std::function<std::optional<llm::LlmProviderProfile>()> cloud_llm_template;
    // Loads the voice personalization data (blocking). Empty while its owner has not been built:
    // "voice_data" is then not recorded at all, so no page is told it is ready.
    std::function<Result<void>()> init_voice_personalization;
    // The same load as a coroutine, run on `background` without holding a thread while it waits;
    // taken instead of the blocking form when set.
    std::function<boost::asio::awaitable<Result<void>>()> init_voice_personalization_async;
};

// The owners as the program has them: the catalogue's template, the account's token (none
// without an account).
ProductStartupOwners landed_product_startup_owners(std::shared_ptr<settings_store::SettingsStore> settings,
                                                   std::shared_ptr<platform::SecretStore> secrets,
                                                   boost::asio::any_io_executor background,
                                                   std::shared_ptr<const llm::AccountTokenSource> account);

void run_product_startup(const StateRegistry& registry, const ProductStartupOwners& owners);

}  // namespace orvane::app
