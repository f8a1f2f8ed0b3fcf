/*
 * Converts the runtime manager's session summaries into known sessions marked as codex, in the
 * order received and with only the session id kept.
 */
#include "program/codex_setup.hpp"

#include "codex_runtime/codex_runtime_manager.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace orvane::app {

asio::awaitable<Result<std::vector<session_store::KnownSession>>> list_codex_sessions(
    codex_runtime::CodexRuntimeManager& manager, Runtime& runtime) {
    auto listed = co_await manager.list_sessions(runtime);
    // A failed listing reaches the caller as an error carrying its display text, never as an empty
    // list.
    if (!listed) co_return fail(listed.error().display());
    std::vector<session_store::KnownSession> sessions;
    for (quor::core::SessionSummary& summary : *listed) {
        sessions.push_back(
            session_store::KnownSession{std::move(summary.key.session_id), quor::core::AgentProvider::Kind::codex});
    }
    co_return sessions;
}

}  // namespace orvane::app
