#include "program/codex_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/logging.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "platform/environment.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kCodexSetupLog = "app_lib::codex_runtime";

class ManagedCodexShutdown final : public CodexRuntimeShutdown {
public:
    explicit ManagedCodexShutdown(std::shared_ptr<codex_runtime::CodexRuntimeManager> manager)
        : manager_(std::move(manager)) {}
    asio::awaitable<void> shutdown_codex_runtime() override { co_await manager_->shutdown(); }

private:
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager_;
};

asio::awaitable<void> log_codex_sessions(codex_runtime::CodexRuntimeManager& manager, Runtime& runtime) {
    auto listed = co_await manager.list_sessions(runtime);
    if (!listed) {
        ORVANE_LOG_WARN(kCodexSetupLog, "[CodexRuntime] codex session listing failed: {}", listed.error().display());
        co_return;
    }
    ORVANE_LOG_INFO(kCodexSetupLog, "[CodexRuntime] codex sessions count={}", listed->size());
    for (const quor::core::SessionSummary& session : *listed) {
        ORVANE_LOG_INFO(kCodexSetupLog, "[CodexRuntime] codex session id={} source={} updated_at={} title={}",
                        session.key.session_id, session.key.source_kind,
                        session.updated_at ? std::to_string(*session.updated_at) : "-", session.title.value_or("-"));
    }
}

}  // namespace

std::shared_ptr<CodexRuntimeShutdown> make_codex_runtime_shutdown(
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager) {
    return std::make_shared<ManagedCodexShutdown>(std::move(manager));
}

void install_codex_runtime(StateRegistry& registry, Runtime& runtime, ExitTasks& exit_tasks) {
    auto manager = registry.get<codex_runtime::CodexRuntimeManager>();
    exit_tasks.codex = make_codex_runtime_shutdown(manager);
    // "auto" is the Codex program discovery finds (PATH, then the Node tool folders).
    manager->set_executable_resolver(
        quor::codex::codex_discovery_resolver(runtime, std::make_shared<quor::codex::CodexDiscovery>()));
    if (platform::env_var(kCodexListAtStartVariable) == "1") {
        asio::co_spawn(runtime.executor(), log_codex_sessions(*manager, runtime), asio::detached);
    }
    auto address = platform::env_var(kCodexAppServerAtStartVariable);
    if (!address || address->empty()) return;
    manager->set_config_source([url = *address] {
        auto config = quor::codex::codex_app_server_default_config();
        config.listen_url = url;
        return config;
    });
    asio::co_spawn(runtime.executor(), manager->ensure_started(),
                   [manager](std::exception_ptr failure, quor::codex::ConnectorResult<void> started) {
                       if (failure) {
                           ORVANE_LOG_WARN(kCodexSetupLog, "[CodexRuntime] start failed");
                       } else if (!started) {
                           ORVANE_LOG_WARN(kCodexSetupLog, "[CodexRuntime] start failed: {}",
                                           started.error().display());
                       }
                   });
}

asio::awaitable<Result<std::vector<session_store::KnownSession>>> list_codex_sessions(
    codex_runtime::CodexRuntimeManager& manager, Runtime& runtime) {
    auto listed = co_await manager.list_sessions(runtime);
    if (!listed) co_return fail(listed.error().display());
    std::vector<session_store::KnownSession> sessions;
    for (quor::core::SessionSummary& summary : *listed) {
        sessions.push_back(
            session_store::KnownSession{std::move(summary.key.session_id), quor::core::AgentProvider::Kind::codex});
    }
    co_return sessions;
}

}  // namespace orvane::app
