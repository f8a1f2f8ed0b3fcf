/*
 * Carries an agent's switch over to what runs outside the settings: hook entries are written or
 * removed through the facade, and Codex's managed app server is started or stopped to match. Both
 * app server paths first ask the facade for the "app_server" capability and differ in whether a
 * fresh discovery is demanded. A failed start ends in the log, while a failed hook change goes
 * back to the caller.
 */
#include "agent_runtime/agent_switches.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "base/error.hpp"
#include "base/logging.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"

namespace orvane::agent_runtime {

namespace {

constexpr std::string_view kAgentSwitchesLog = "app_lib::codex_runtime";

class FacadeHookInstaller final : public agent_integration::AgentHookInstaller {
public:
    FacadeHookInstaller(std::shared_ptr<AgentRuntimeFacade> facade, BridgePreparation prepare)
        : facade_(std::move(facade)), prepare_(std::move(prepare)) {}

    // The provider text is normalized before anything else, so an unsupported one fails without
    // the bridge being prepared or the facade being reached.
    asio::awaitable<Result<void>> install_agent_hooks(std::string provider, bool enabled) override {
        const auto canonical = agent_integration::normalize_coding_agent_provider_id(provider);
        if (!canonical) co_return fail("Unsupported hook provider: " + provider);
        if (enabled) {
            // The entries run the bridge from beside the program: without it nothing is written.
            ORVANE_CO_TRY_VOID(co_await prepare_());
        }
        // Any canonical id other than "codex" is taken as Claude Code. A further id accepted by
        // the normalizer would land on Claude Code's hooks unless this choice is extended too.
        const AgentProvider kind =
            *canonical == "codex" ? AgentProvider::Kind::codex : AgentProvider::Kind::claude_code;
        co_return co_await facade_->configure_hooks(kind, enabled);
    }

private:
    std::shared_ptr<AgentRuntimeFacade> facade_;
    BridgePreparation prepare_;
};

// A failed query counts as "not available": its error is dropped here, so callers get a plain yes
// or no.
asio::awaitable<bool> codex_app_server_available(AgentRuntimeFacade& facade, bool refresh) {
    auto available = co_await facade.is_capability_available(AgentProvider::Kind::codex, "app_server", refresh);
    co_return available&&* available;
}

// Both pointers are taken by value because the task is detached: the coroutine's own copies keep
// the facade and the manager alive while it is suspended.
asio::awaitable<void> reconcile_codex_at_startup(std::shared_ptr<AgentRuntimeFacade> facade,
                                                 std::shared_ptr<codex_runtime::CodexRuntimeManager> manager) {
    const bool available = co_await codex_app_server_available(*facade, false);
    if (!available) co_return;
    auto started = co_await manager->ensure_started();
    if (!started)
        ORVANE_LOG_WARN(kAgentSwitchesLog, "[CodexRuntime] startup reconciliation failed: {}",
                        started.error().display());
}

}  // namespace

std::shared_ptr<agent_integration::AgentHookInstaller> make_agent_hook_installer(
    std::shared_ptr<AgentRuntimeFacade> facade, BridgePreparation prepare_bridge) {
    return std::make_shared<FacadeHookInstaller>(std::move(facade), std::move(prepare_bridge));
}

asio::awaitable<void> set_codex_runtime_enabled(AgentRuntimeFacade& facade, codex_runtime::CodexRuntimeManager& manager,
                                                bool enabled) {
    bool serve = enabled;
    // The capability is queried only when switching on. With `enabled` true but no app server
    // offered, `serve` drops to false and the manager is stopped, just as for switching off.
    if (serve) serve = co_await codex_app_server_available(facade, true);
    if (!serve) {
        co_await manager.stop();
        co_return;
    }
    auto started = co_await manager.ensure_started();
    if (!started)
        ORVANE_LOG_WARN(kAgentSwitchesLog, "[CodexRuntime] enable reconciliation failed: {}",
                        started.error().display());
}

void spawn_codex_runtime_startup(Runtime& runtime, std::shared_ptr<AgentRuntimeFacade> facade,
                                 std::shared_ptr<codex_runtime::CodexRuntimeManager> manager) {
    // The switch has to be read before `facade` is moved into the task below; with Codex off, no
    // task is spawned.
    if (!agent_integration::is_agent_provider_enabled(*facade->settings(), "codex")) return;
    asio::co_spawn(runtime.executor(), reconcile_codex_at_startup(std::move(facade), std::move(manager)),
                   asio::detached);
}

}  // namespace orvane::agent_runtime
