/*
 * Puts Codex behind the provider-neutral connector. Surfaces come from the program discovery,
 * sessions and conversations from the managed runtime, and hook changes go to the Codex hook
 * functions, so a call touches just one of the three. The conversion of discovery records at the
 * end keeps no state and serves the Claude connector as well.
 */
#include "agent_runtime/codex_connector.hpp"

#include "agent_integration/codex_hooks.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_agent_codex/surface_status.hpp"

namespace orvane::agent_runtime {

namespace {

// Both collaborators are shared with other owners, while the runtime is held by reference and must
// outlive the connector. The pointers are dereferenced without a check, so neither may be null.
class CodexAgentConnector final : public AgentConnector {
public:
    CodexAgentConnector(Runtime& runtime, std::shared_ptr<quor::codex::CodexDiscovery> discovery,
                        std::shared_ptr<codex_runtime::CodexRuntimeManager> manager)
        : runtime_(runtime), discovery_(std::move(discovery)), manager_(std::move(manager)) {}

    AgentProvider provider() const override { return AgentProvider::Kind::codex; }

    // The discovery answers its inventories directly, without an error to pass on: finding nothing
    // gives a successful empty list.
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surfaces() override {
        auto inventories = co_await discovery_->surfaces(runtime_);
        co_return agent_surface_statuses_from(inventories);
    }

    asio::awaitable<Result<void>> configure_hooks(bool enabled) override {
        if (enabled) co_return co_await agent_integration::install_codex_hooks(runtime_);
        co_return co_await agent_integration::uninstall_codex_hooks(runtime_);
    }

    // The active-only flag is left unnamed because it changes nothing here: true and false both
    // give the manager's listing, so a caller cannot count on every entry being a running session.
    asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool) override {
        auto listed = co_await manager_->list_sessions(runtime_);
        // The manager's error is of another type than this interface answers, so only its display
        // text is carried over; callers cannot tell causes apart except by that text.
        if (!listed) co_return fail(listed.error().display());
        co_return std::move(*listed);
    }

    asio::awaitable<Result<quor::core::SessionConversation>> read_conversation(std::string session_id) override {
        auto read = co_await manager_->read_conversation(runtime_, std::move(session_id));
        if (!read) co_return fail(read.error().display());
        co_return std::move(*read);
    }

private:
    Runtime& runtime_;
    std::shared_ptr<quor::codex::CodexDiscovery> discovery_;
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager_;
};

}  // namespace

// Gives one status per inventory, in the same order. No user setting is read here: `enabled` is
// false on each status whatever the stored switches say, so it means nothing until a caller fills
// it in.
std::vector<agent_integration::AgentSurfaceStatus> agent_surface_statuses_from(
    const std::vector<quor::codex::SurfaceInventory>& inventories) {
    std::vector<agent_integration::AgentSurfaceStatus> statuses;
    for (const auto& inventory : inventories) {
        const quor::codex::AgentSurfaceStatus found = quor::codex::agent_surface_status(inventory);
        agent_integration::AgentSurfaceStatus status{.provider = found.provider,
                                                     .surface = found.surface,
                                                     .display_name = found.display_name,
                                                     .installed = found.installed,
                                                     .enabled = false,
                                                     .target_id = found.target_id,
                                                     .version = found.version,
                                                     .provenance = found.provenance,
                                                     .capabilities = {}};
        // Capabilities keep their order and their own surface lists. A surface with two
        // capabilities, the first affecting two surfaces and the second none, gives one status
        // with two entries, holding two texts and an empty list.
        for (const auto& capability : found.capabilities) {
            // The kinds become owned strings because the status outlives `found`, which is gone at
            // the end of this pass.
            agent_integration::AgentCapabilityStatus entry{.capability = std::string(capability.capability.text()),
                                                           .available = capability.available,
                                                           .preferred_target_id = capability.preferred_target_id,
                                                           .unavailable_reason = capability.unavailable_reason,
                                                           .affected_surfaces = {}};
            for (const auto& surface : capability.affected_surfaces)
                entry.affected_surfaces.emplace_back(surface.text());
            status.capabilities.push_back(std::move(entry));
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

// The manager passed in should be the one the Codex switch starts and stops; with a second one,
// listings would go through a runtime the switch does not control.
std::shared_ptr<AgentConnector> make_codex_agent_connector(
    Runtime& runtime, std::shared_ptr<quor::codex::CodexDiscovery> discovery,
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager) {
    return std::make_shared<CodexAgentConnector>(runtime, std::move(discovery), std::move(manager));
}

}  // namespace orvane::agent_runtime
