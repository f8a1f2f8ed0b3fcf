#include "program/codex_setup.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/logging.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "platform/environment.hpp"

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

}  // namespace

std::shared_ptr<CodexRuntimeShutdown> make_codex_runtime_shutdown(
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager) {
    return std::make_shared<ManagedCodexShutdown>(std::move(manager));
}

void install_codex_runtime(StateRegistry& registry, Runtime& runtime, ExitTasks& exit_tasks) {
    auto manager = registry.get<codex_runtime::CodexRuntimeManager>();
    exit_tasks.codex = make_codex_runtime_shutdown(manager);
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
    codex_runtime::CodexRuntimeManager& manager) {
    if (auto started = co_await manager.ensure_started(); !started) co_return fail(started.error().display());
    auto listed = co_await manager.list_threads();
    if (!listed) co_return fail(listed.error().display());
    const quor::codex::Json* data = quor::codex::json_member(*listed, "data");
    if (!data || !data->is_array()) co_return fail("Codex thread/list returned invalid data");
    std::vector<session_store::KnownSession> sessions;
    for (const quor::codex::Json& thread : *data) {
        auto id = quor::codex::json_string(thread, "id");
        if (!id || id->empty()) co_return fail("Codex thread/list returned invalid data");
        sessions.push_back(session_store::KnownSession{std::move(*id), quor::core::AgentProvider::Kind::codex});
    }
    co_return sessions;
}

}  // namespace orvane::app
