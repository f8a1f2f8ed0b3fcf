/*
 * Wires the one Codex manager into the program: its shutdown goes into the exit tasks, discovery
 * becomes its executable resolver, and two environment variables can each start background work.
 * Installing returns before that work ends; the listing and the start run as coroutines on the
 * runtime's executor and report only to the log. The resolver is set before either is spawned,
 * since a start without one can run only an explicit command.
 */
#include "codex_runtime/module.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/logging.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "platform/environment.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_pallo_core/session_summary.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::codex_runtime {

namespace {

constexpr std::string_view kCodexModuleLog = "app_lib::codex_runtime";

// Adapts the manager to the exit task's interface; the shared pointer keeps the manager alive
// until the exit tasks let go of it.
class ManagedCodexShutdown final : public surfaces::CodexRuntimeShutdown {
public:
    explicit ManagedCodexShutdown(std::shared_ptr<CodexRuntimeManager> manager) : manager_(std::move(manager)) {}
    asio::awaitable<void> shutdown_codex_runtime() override { co_await manager_->shutdown(); }

private:
    std::shared_ptr<CodexRuntimeManager> manager_;
};

asio::awaitable<void> log_codex_sessions(CodexRuntimeManager& manager, Runtime& runtime) {
    auto listed = co_await manager.list_sessions(runtime);
    if (!listed) {
        ORVANE_LOG_WARN(kCodexModuleLog, "[CodexRuntime] codex session listing failed: {}", listed.error().display());
        co_return;
    }
    ORVANE_LOG_INFO(kCodexModuleLog, "[CodexRuntime] codex sessions count={}", listed->size());
    for (const quor::core::SessionSummary& session : *listed) {
        ORVANE_LOG_INFO(kCodexModuleLog, "[CodexRuntime] codex session id={} source={} updated_at={} title={}",
                        session.key.session_id, session.key.source_kind,
                        session.updated_at ? std::to_string(*session.updated_at) : "-", session.title.value_or("-"));
    }
}

}  // namespace

CodexModule::CodexModule(CodexNeeds needs) : needs_(std::move(needs)) {}

void CodexModule::install(surfaces::Surfaces& surfaces) {
    Runtime& runtime = needs_.runtime;
    auto manager = needs_.manager;
    surfaces.exit_tasks.codex = std::make_shared<ManagedCodexShutdown>(manager);
    // "auto" is the Codex program discovery finds (PATH, then the Node tool folders).
    manager->set_executable_resolver(
        quor::codex::codex_discovery_resolver(runtime, std::make_shared<quor::codex::CodexDiscovery>()));
    if (platform::env_var(kCodexListAtStartVariable) == "1") {
        // The coroutine holds the manager and the runtime by reference, so both must outlive the
        // listing; `detached` drops whatever it throws.
        asio::co_spawn(runtime.executor(), log_codex_sessions(*manager, runtime), asio::detached);
    }
    auto address = platform::env_var(kCodexAppServerAtStartVariable);
    if (!address || address->empty()) return;
    // Called when a start needs its configuration, after `install` has returned, so the address is
    // captured by value; only `listen_url` differs from the defaults.
    manager->set_config_source([url = *address] {
        auto config = quor::codex::codex_app_server_default_config();
        config.listen_url = url;
        return config;
    });
    // The handler's copy of `manager` keeps it alive until the start has finished. An exception
    // and an error result both end as a warning, so start-up goes on without Codex.
    asio::co_spawn(runtime.executor(), manager->ensure_started(),
                   [manager](std::exception_ptr failure, quor::codex::ConnectorResult<void> started) {
                       if (failure) {
                           ORVANE_LOG_WARN(kCodexModuleLog, "[CodexRuntime] start failed");
                       } else if (!started) {
                           ORVANE_LOG_WARN(kCodexModuleLog, "[CodexRuntime] start failed: {}",
                                           started.error().display());
                       }
                   });
}

}  // namespace orvane::codex_runtime
