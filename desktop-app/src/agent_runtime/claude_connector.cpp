/*
 * Reaches Claude Code's sessions, surfaces and hooks for the integration. One shared
 * ClaudeConnector holds the discovery and the two repositories, and the AgentConnector built over
 * it forwards its calls to the free functions below or to the hook installer. Listings and
 * conversation reads follow the same path: pick a repository, fail if there is none, refresh it,
 * then read. Repository errors are turned into plain display texts on the way out.
 */
#include "agent_runtime/claude_connector.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "agent_integration/claude_hooks.hpp"
#include "agent_runtime/codex_connector.hpp"
#include "base/error.hpp"
#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "quor_agent_claude/discovery.hpp"
#include "quor_agent_claude/repository.hpp"

namespace orvane::agent_runtime {

namespace {

constexpr std::string_view kClaudeSetupLog = "app_lib::claude_connector";
// The one switch that has the Codex listing logged at start-up too.
constexpr std::string_view kClaudeListAtStartVariable = "ORVANE_CODEX_LIST_AT_START";

// The answer may be null, which callers must check. It is a shared copy, so the chosen repository
// stays alive across the caller's awaits even if the connector's own pointer is replaced
// meanwhile.
std::shared_ptr<quor::claude::ClaudeSessionRepository> repository_of(ClaudeConnector& connector,
                                                                     ClaudeListing listing) {
    return listing == ClaudeListing::live ? connector.live : connector.history;
}

// The task is detached, so it holds the connector by value; the runtime is only referenced and has
// to outlive it.
asio::awaitable<void> log_claude_sessions(std::shared_ptr<ClaudeConnector> connector, Runtime& runtime) {
    for (ClaudeListing listing : {ClaudeListing::live, ClaudeListing::history}) {
        const char* name = listing == ClaudeListing::live ? "live" : "history";
        auto listed = co_await list_claude_session_summaries(*connector, runtime, listing);
        if (!listed) {
            ORVANE_LOG_WARN(kClaudeSetupLog, "[ClaudeSessions] claude session listing={} failed: {}", name,
                            listed.error().message());
            // A failed listing does not end the task: when "live" fails, "history" is still tried.
            continue;
        }
        ORVANE_LOG_INFO(kClaudeSetupLog, "[ClaudeSessions] claude sessions listing={} count={}", name, listed->size());
        for (const quor::core::SessionSummary& session : *listed) {
            // Missing values are printed as "-", except the message count, where 0 stands both for
            // no messages and for an unknown count.
            ORVANE_LOG_INFO(
                kClaudeSetupLog,
                "[ClaudeSessions] claude session listing={} id={} pid={} messages={} updated_at={} title={}", name,
                session.key.session_id, session.local_process_id ? std::to_string(*session.local_process_id) : "-",
                session.message_count.value_or(0), session.updated_at ? std::to_string(*session.updated_at) : "-",
                session.title.value_or("-"));
        }
    }
}

}  // namespace

std::shared_ptr<ClaudeConnector> create_claude_connector(const std::optional<std::filesystem::path>& home,
                                                         std::shared_ptr<quor::core::UsageStore> usage) {
    auto connector = std::make_shared<ClaudeConnector>();
    connector->discovery = std::make_shared<quor::claude::ClaudeDiscovery>();
    // `usage` is copied into both calls rather than moved, since the live repository on the next
    // line needs the same store.
    connector->history = quor::claude::ClaudeSessionRepository::history(home, usage);
    connector->live = quor::claude::ClaudeSessionRepository::live(home, usage);
    return connector;
}

std::shared_ptr<ClaudeConnector> open_user_claude_connector(Runtime& runtime) {
    auto connector = create_claude_connector(quor::claude::claude_user_home());
    // Only the exact value "1" turns the logging on; "true" or "0" leave it off.
    if (platform::env_var(kClaudeListAtStartVariable) == "1") {
        asio::co_spawn(runtime.executor(), log_claude_sessions(connector, runtime), asio::detached);
    }
    return connector;
}

namespace {

// Adapts the shared ClaudeConnector to the provider-neutral interface. It keeps the connector
// alive through its own pointer, which the free functions rely on, as they take it by reference
// and suspend.
class ClaudeAgentConnector final : public AgentConnector {
public:
    ClaudeAgentConnector(std::shared_ptr<ClaudeConnector> connector, Runtime& runtime)
        : connector_(std::move(connector)), runtime_(runtime) {}

    AgentProvider provider() const override { return AgentProvider::Kind::claude_code; }

    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surfaces() override {
        // Without a discovery the answer is a successful empty list, not an error, so a caller
        // sees "no surfaces" rather than a failure.
        if (!connector_->discovery) co_return std::vector<agent_integration::AgentSurfaceStatus>{};
        auto inventories = co_await connector_->discovery->surfaces(runtime_);
        co_return agent_surface_statuses_from(inventories);
    }

    asio::awaitable<Result<void>> configure_hooks(bool enabled) override {
        if (enabled) co_return co_await agent_integration::install_claude_hooks(runtime_);
        // Only this one failure is turned into success, and it is recognized by its whole message.
        // Adding context to that text on its way here, such as a file path, would make switching
        // off fail again; other removal errors pass through unchanged.
        auto removed = co_await agent_integration::uninstall_claude_hooks(runtime_);
        // Without a Claude settings file none of our entries is there: switching off has nothing
        // to remove, and the switch is not refused for it.
        if (!removed && removed.error().message() == agent_integration::kClaudeNoSettingsFile) co_return Result<void>{};
        co_return removed;
    }

    // True picks the live repository, false the history one. The two are not joined here, so a
    // caller that wants both has to ask twice.
    asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool active_only) override {
        co_return co_await list_claude_session_summaries(*connector_, runtime_,
                                                         active_only ? ClaudeListing::live : ClaudeListing::history);
    }

    asio::awaitable<Result<quor::core::SessionConversation>> read_conversation(std::string session_id) override {
        co_return co_await read_claude_conversation(*connector_, runtime_, std::move(session_id));
    }

private:
    std::shared_ptr<ClaudeConnector> connector_;
    Runtime& runtime_;
};

}  // namespace

std::shared_ptr<AgentConnector> make_claude_agent_connector(std::shared_ptr<ClaudeConnector> connector,
                                                            Runtime& runtime) {
    return std::make_shared<ClaudeAgentConnector>(std::move(connector), runtime);
}

// Takes references although it suspends, so the caller must keep the connector and the runtime
// alive until the result is there. The start-up logging does so with its own shared pointer, the
// agent connector with its member.
asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_claude_session_summaries(
    ClaudeConnector& connector, Runtime& runtime, ClaudeListing listing) {
    auto repository = repository_of(connector, listing);
    if (!repository) co_return fail(std::string(kClaudeRepositoryUnavailable));
    // The listing below is a plain call without a runtime to wait on, so the refresh has to be
    // finished first; otherwise the sessions would be those of an earlier refresh.
    co_await repository->refresh(runtime);
    auto listed = repository->list_sessions(quor::core::SessionQuery{});
    if (!listed) co_return fail(listed.error().display());
    co_return std::move(*listed);
}

asio::awaitable<Result<quor::core::SessionConversation>> read_claude_conversation(ClaudeConnector& connector,
                                                                                  Runtime& runtime,
                                                                                  std::string session_id) {
    // The history repository is used for running sessions too, so an id taken from the live
    // listing is looked up here as well.
    auto repository = connector.history;
    if (!repository) co_return fail(std::string(kClaudeRepositoryUnavailable));
    co_await repository->refresh(runtime);
    // The kind and provider of the key come from the repository's own descriptor, so the caller
    // passes only the session id and cannot address another provider's session by mistake.
    quor::core::SessionKey key{repository->descriptor().kind, std::move(session_id), repository->descriptor().provider};
    auto read = co_await repository->get_session(runtime, std::move(key));
    if (!read) co_return fail(read.error().display());
    co_return std::move(*read);
}

}  // namespace orvane::agent_runtime
