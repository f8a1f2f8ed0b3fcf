/*
 * Runs one managed codex app-server at a time, starts it on demand and answers session queries
 * from it, with the local session files as a second source. The slot holds the running server and
 * is read or changed only under the slot mutex. Queries call ensure_started first, then take the
 * lock again and look at the slot anew. stop empties the slot and allows a later start, while
 * shutdown cancels the manager's stop token, after which every start is refused. Coroutines here
 * keep using the manager after each suspension, so it must outlive them.
 */
#include "codex_runtime/codex_runtime_manager.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "quor_agent_codex/local_sessions.hpp"
#include "quor_agent_codex/thread_results.hpp"

namespace orvane::codex_runtime {

namespace {

using namespace asio::experimental::awaitable_operators;
using quor::core::ConnectorError;

constexpr std::string_view kCodexRuntimeLog = "app_lib::codex_runtime";

ConnectorError manager_error(std::string text) { return ConnectorError(ConnectorError::Kind::other, std::move(text)); }

}  // namespace

CodexRuntimeManager::CodexRuntimeManager() : CodexRuntimeManager(quor::codex::codex_app_server_default_config) {}

CodexRuntimeManager::CodexRuntimeManager(ConfigSource config, CodexRuntimeBounds bounds)
    : config_(std::move(config)),
      bounds_(bounds),
      processes_(std::make_unique<quor::codex::CodexServerProcesses>(platform::make_process_spawner())) {
    // Without a sessions root local_ stays null, and the queries then rely on the server alone.
    if (auto root = quor::codex::default_codex_sessions_root()) {
        local_ = std::make_shared<quor::codex::CodexLocalSessions>(std::move(*root));
    }
}

void CodexRuntimeManager::set_local_sessions(std::shared_ptr<quor::codex::CodexLocalSessions> local) {
    local_ = std::move(local);
}

// The server is asked first and its answer wins. On failure its error is kept in served while the
// local files are tried.
asio::awaitable<ConnectorResult<quor::core::SessionConversation>> CodexRuntimeManager::read_conversation(
    Runtime& runtime, std::string thread_id) {
    // This error stands if the slot is found empty after a successful start, which can happen when
    // stop runs between the two locks.
    ConnectorResult<quor::core::SessionConversation> served =
        std::unexpected(manager_error("codex app-server runtime is not running"));
    if (auto started = co_await ensure_started(); !started) {
        served = std::unexpected(started.error());
    } else {
        // Held until the read ends, so requests, starts and stops wait for one another; it is
        // released before the local files are read.
        auto guard = co_await slot_mutex_.lock();
        if (guard && slot_) {
            auto client = slot_->client;
            auto read = co_await client->read_thread_checked(thread_id);
            if (!read) {
                served = std::unexpected(read.error());
            } else {
                co_return quor::codex::codex_app_server_conversation(*read);
            }
        }
    }
    // A copy of the pointer keeps the sessions object alive across the suspension, even if
    // set_local_sessions replaces it meanwhile.
    auto local = local_;
    if (!local) co_return served;
    // The job is a named local: GCC 12 destroys a temporary inside a co_await twice.
    struct LocalConversationRead {
        std::shared_ptr<quor::codex::CodexLocalSessions> local;
        std::string id;
        ConnectorResult<quor::core::SessionConversation> operator()() { return local->read_local_conversation(id); }
    };
    LocalConversationRead job{local, thread_id};
    // Reading files blocks, so the job is handed to the runtime instead of running on this
    // coroutine's executor. It owns its id and pointer, and needs nothing from this frame.
    auto found = co_await runtime.spawn_blocking(std::move(job));
    if (found) co_return found;
    // Not finding the session locally says less than the server's failure, so the server's error
    // is returned. Any other local error is returned itself.
    if (found.error().kind() == ConnectorError::Kind::session_not_found) co_return served;
    co_return found;
}

asio::awaitable<ConnectorResult<std::vector<quor::core::SessionSummary>>> CodexRuntimeManager::list_sessions(
    Runtime& runtime) {
    using Summaries = std::vector<quor::core::SessionSummary>;
    auto local = local_;
    ConnectorResult<Summaries> served = std::unexpected(manager_error("codex app-server runtime is not running"));
    if (auto started = co_await ensure_started(); !started) {
        served = std::unexpected(started.error());
        // The local list is refreshed even when the server cannot start, since it may be the only
        // answer left.
        if (local) co_await local->refresh(runtime);
    } else {
        // The slot stays locked for the request and the local refresh, which run side by side.
        auto guard = co_await slot_mutex_.lock();
        if (guard && slot_) {
            auto client = slot_->client;
            ConnectorResult<Json> listed = std::unexpected(manager_error("codex app-server runtime is not running"));
            if (local) {
                auto request = client->list_threads();
                auto refresh = local->refresh(runtime);
                // Waits for both. The refresh yields no value, so the combined result is just the
                // thread list. A failed listing is an ordinary value here, not an exception, and
                // so does not cancel the refresh.
                listed = co_await (std::move(request) && std::move(refresh));
            } else {
                listed = co_await client->list_threads();
            }
            if (listed) {
                served = quor::codex::codex_thread_list_summaries(*listed);
            } else {
                served = std::unexpected(listed.error());
            }
        } else if (local) {
            co_await local->refresh(runtime);
        }
    }
    // Taken after the refresh on every path above, so the summaries reflect it.
    Summaries kept = local ? local->summaries({}) : Summaries{};
    if (served) co_return quor::codex::merge_codex_session_summaries(std::move(*served), std::move(kept));
    // With no local summaries there is nothing to fall back on, and the server's error is
    // reported. Otherwise the failure is only logged and the local list returned as a success.
    if (kept.empty()) co_return std::unexpected(served.error());
    ORVANE_LOG_WARN(kCodexRuntimeLog,
                    "[CodexRuntime] codex app-server session listing unavailable; using local "
                    "summaries error={}",
                    served.error().display());
    co_return kept;
}

// Only signals: a destructor cannot await, so an orderly end needs shutdown to be awaited
// beforehand.
CodexRuntimeManager::~CodexRuntimeManager() { stop_.cancel(); }

// Takes effect at the next start; a server already running keeps the configuration it was started
// with.
void CodexRuntimeManager::set_config_source(ConfigSource config) { config_ = std::move(config); }

void CodexRuntimeManager::set_executable_resolver(quor::codex::CodexExecutableResolver resolve) {
    resolve_ = std::move(resolve);
}

asio::awaitable<ConnectorResult<void>> CodexRuntimeManager::ensure_started() {
    if (stop_.is_cancelled()) co_return std::unexpected(manager_error("codex app-server runtime is shutting down"));
    // The lock is held for the whole start. Two callers arriving together therefore start one
    // server: the second waits, finds the slot filled and returns success.
    auto guard = co_await slot_mutex_.lock();
    if (!guard) co_return std::unexpected(manager_error("codex app-server runtime is shutting down"));
    if (slot_) co_return ConnectorResult<void>{};
    // Each runtime stops on a token of its own: its client cancels that token when it shuts down,
    // and a runtime stopped because the user switched Codex off must not refuse the next start.
    ORVANE_CO_TRY(auto runtime, co_await quor::codex::codex_app_server_runtime_run(config_(), *processes_,
                                                                                   stop_.child(), events_, resolve_));
    // The token is tested again because the start suspends and shutdown may have run during it.
    // Without this test a server could be put in the slot after shutdown had given up waiting for
    // the lock.
    if (stop_.is_cancelled()) {
        // The exit came while it started: it does not outlive the program.
        co_await quor::codex::codex_app_server_runtime_shutdown(std::move(runtime), *processes_, bounds_.client,
                                                                bounds_.processes);
        co_return std::unexpected(manager_error("codex app-server runtime is shutting down"));
    }
    ORVANE_LOG_INFO(kCodexRuntimeLog, "[CodexRuntime] managed app-server ready listen_url={}", runtime.listen_url);
    slot_.emplace(std::move(runtime));
    co_return ConnectorResult<void>{};
}

// Unlike list_sessions, this neither starts the server nor looks at local files: an empty slot is
// an error.
asio::awaitable<ConnectorResult<Json>> CodexRuntimeManager::list_threads() {
    auto guard = co_await slot_mutex_.lock();
    if (!guard || !slot_) co_return std::unexpected(manager_error("codex app-server runtime is not running"));
    auto client = slot_->client;
    co_return co_await client->list_threads();
}

asio::awaitable<std::optional<std::string>> CodexRuntimeManager::listen_url() {
    auto guard = co_await slot_mutex_.lock();
    if (!guard || !slot_) co_return std::nullopt;
    co_return slot_->listen_url;
}

orvane::async::BroadcastReceiver<quor::core::AgentSessionEvent> CodexRuntimeManager::subscribe() const {
    return events_.subscribe();
}

asio::awaitable<void> CodexRuntimeManager::shutdown() {
    // Set before the lock is taken: a start or request holding the slot ends at its next step.
    stop_.cancel();
    std::optional<quor::codex::CodexAppServerRuntime> taken;
    {
        // Bounds the wait for the lock, so a start or request that hangs cannot block the exit for
        // ever.
        asio::steady_timer timer(co_await asio::this_coro::executor, bounds_.slot_lock);
        // The first to finish cancels the other. Index 0 is the lock and index 1 the timer, and
        // the guard inside the result keeps the slot locked until this block ends.
        auto locked = co_await (slot_mutex_.lock() || timer.async_wait(asio::use_awaitable));
        if (locked.index() == 0 && std::get<0>(locked)) {
            taken = std::move(slot_);
            // A moved-from optional still has a value, so without the reset the slot would look
            // occupied by a running server.
            slot_.reset();
        } else {
            ORVANE_LOG_WARN(kCodexRuntimeLog, "[CodexRuntime] a start still holds the runtime; stopping its servers");
        }
    }
    // Done after the lock is released, so callers waiting for the slot are not held up by the
    // server's own shutdown.
    if (taken) {
        ORVANE_LOG_INFO(kCodexRuntimeLog, "[CodexRuntime] shutting down managed app-server");
        co_await quor::codex::codex_app_server_runtime_shutdown(std::move(*taken), *processes_, bounds_.client,
                                                                bounds_.processes);
    }
    // Whatever a start in flight has started goes too, and nothing is started after this.
    co_await processes_->close(bounds_.processes);
}

// Leaves stop_ and the process group open, so ensure_started can start a new server later. It
// waits for the lock without a limit, and returns quietly when nothing is running.
asio::awaitable<void> CodexRuntimeManager::stop() {
    std::optional<quor::codex::CodexAppServerRuntime> taken;
    {
        auto guard = co_await slot_mutex_.lock();
        if (!guard) co_return;
        // Emptying the slot under the lock means that of two concurrent calls only one gets the
        // server to shut down; the other finds nothing.
        taken = std::move(slot_);
        slot_.reset();
    }
    if (!taken) co_return;
    ORVANE_LOG_INFO(kCodexRuntimeLog, "[CodexRuntime] shutting down managed app-server");
    co_await quor::codex::codex_app_server_runtime_shutdown(std::move(*taken), *processes_, bounds_.client,
                                                            bounds_.processes);
}

}  // namespace orvane::codex_runtime
