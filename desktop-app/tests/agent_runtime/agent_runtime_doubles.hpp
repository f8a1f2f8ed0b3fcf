/*
 * Supplies in-memory agents and a throwaway settings store, so a test can drive the runtime with
 * no real agent installed. A test fills a connector's public answer fields, hands the connector
 * over as an AgentConnector, and afterwards reads what the calls recorded. A filled failure field
 * turns the matching call into an error, but only after the call has been recorded. The surface
 * builder leaves surfaces disabled, because the switches live in the settings home, which saves
 * them through the settings store.
 */
#pragma once

// The doubles the agent runtime's tests share: a scripted coding-agent connector that counts its
// discoveries and records its hook switches, and an agent-settings home in a temporary folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_connector.hpp"
#include "base/runtime.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_runtime::testing {

// An unavailable capability must carry a reason and an available one none, so both are derived
// from the one flag.
inline agent_integration::AgentCapabilityStatus capability(std::string name, bool available) {
    return {.capability = std::move(name),
            .available = available,
            .preferred_target_id = std::nullopt,
            .unavailable_reason = available ? std::nullopt : std::optional<std::string>("not_installed"),
            .affected_surfaces = {}};
}

inline agent_integration::AgentSurfaceStatus surface(std::string provider, std::string kind,
                                                     std::vector<agent_integration::AgentCapabilityStatus> caps,
                                                     bool installed = true) {
    return {.provider = std::move(provider),
            .surface = std::move(kind),
            .display_name = "",
            .installed = installed,
            .enabled = false,
            .target_id = std::nullopt,
            .version = std::nullopt,
            .provenance = std::nullopt,
            .capabilities = std::move(caps)};
}

// The provider is written twice, on the summary and inside its key, so code that reads either one
// sees the same agent.
inline quor::core::SessionSummary listed_session(AgentProvider provider, std::string id,
                                                 std::vector<quor::core::SessionAlias> aliases = {}) {
    quor::core::SessionSummary summary;
    summary.provider = provider;
    summary.key.provider = provider;
    summary.key.session_id = std::move(id);
    summary.aliases = std::move(aliases);
    return summary;
}

class ScriptedConnector final : public AgentConnector {
public:
    explicit ScriptedConnector(AgentProvider provider) : provider_(std::move(provider)) {}
    AgentProvider provider() const override { return provider_; }
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surfaces() override {
        // Counted before the failure check, so a discovery that fails still raises the count;
        // cache tests rely on this to tell a failed attempt from an answer served without asking.
        ++discoveries;
        if (surface_failure) co_return fail(*surface_failure);
        co_return found;
    }
    asio::awaitable<Result<void>> configure_hooks(bool enabled) override {
        hook_switches.push_back(enabled);
        if (hook_failure) co_return fail(*hook_failure);
        co_return Result<void>{};
    }
    asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool active_only) override {
        listings.push_back(active_only);
        if (listing_failure) co_return fail(*listing_failure);
        co_return sessions;
    }
    // Cannot be made to fail: it answers one fixed message for whatever id it is given, so the
    // recorded id is what tells a test which session was asked for.
    asio::awaitable<Result<quor::core::SessionConversation>> read_conversation(std::string session_id) override {
        reads.push_back(session_id);
        quor::core::SessionConversation conversation;
        conversation.key.session_id = session_id;
        conversation.messages.push_back({.text = "hello", .id = "m1", .timestamp = 1'700'000'000, .role = 0});
        conversation.complete = true;
        co_return conversation;
    }

    std::vector<agent_integration::AgentSurfaceStatus> found;
    std::optional<std::string> surface_failure;
    std::optional<std::string> hook_failure;
    std::optional<std::string> listing_failure;
    std::vector<quor::core::SessionSummary> sessions;
    std::atomic<int> discoveries{0};
    std::vector<bool> hook_switches;
    std::vector<bool> listings;
    std::vector<std::string> reads;

private:
    AgentProvider provider_;
};

// A user's settings in a temporary folder, with the agents' surfaces switched as asked.
class AgentSettingsHome {
public:
    // Starts from the default configuration on each call, so a second call replaces the first
    // one's switches instead of adding to them. A pair that matches no default surface changes
    // nothing. It returns void because ASSERT_TRUE needs that, and a failed save ends only this
    // helper, not the calling test.
    void enable_surfaces(const std::vector<std::pair<std::string, std::string>>& on) {
        auto config = agent_integration::default_agent_provider_integration_config();
        for (auto& entry : config.surfaces)
            for (const auto& [provider, kind] : on)
                if (entry.provider == provider && entry.surface == kind) entry.enabled = true;
        ASSERT_TRUE(agent_integration::save_agent_provider_integration_config(*settings, config));
    }

    // Must stay declared before the settings, whose initializer reads its path.
    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
};

}  // namespace orvane::agent_runtime::testing
