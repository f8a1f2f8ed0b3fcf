#pragma once

// The program's one front for what it knows of the coding agents on this computer: their surfaces
// (kept 30 seconds, so page refreshes and repeated capability checks do not rerun the discovery),
// whether an enabled surface offers a capability, their hook entries, their session listings and a
// session's conversation, and whether Claude Code's status line has left its quota cache.
//
// The surface cache's lock is held only to copy or replace the list, never while a connector runs;
// callers that find it stale each run the discovery and the last store wins.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_integration/surface_status.hpp"
#include "agent_runtime/agent_connector.hpp"
#include "base/runtime.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_runtime {

inline constexpr std::chrono::seconds kSurfaceCacheLifetime{30};

struct AgentRuntimeParts {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<AgentConnector> claude;
    std::shared_ptr<AgentConnector> codex;
    // Claude Code's status-line quota cache; none without a home folder.
    std::function<std::optional<std::filesystem::path>()> claude_status_line_cache;
    std::function<std::chrono::steady_clock::time_point()> clock;  // steady_clock::now when empty
};

class AgentRuntimeFacade final : public agent_integration::AgentSurfaceDiscovery {
public:
    AgentRuntimeFacade(Runtime& runtime, AgentRuntimeParts parts);

    // Every connector's surfaces, Claude Code's first; a list stored less than 30 whole seconds ago
    // unless `refresh`. A connector's failure fails the listing and leaves the kept list.
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surface_statuses(bool refresh);
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> discover_agent_surfaces(
        bool force) override;
    asio::awaitable<void> clear_surface_cache() override;

    // Whether a surface of `provider` that the user enabled reports `capability` ("app_server",
    // "query_quota", ...) as available.
    asio::awaitable<Result<bool>> is_capability_available(AgentProvider provider, std::string capability, bool refresh);
    // The provider's managed hook entries written (on) or removed (off).
    asio::awaitable<Result<void>> configure_hooks(AgentProvider provider, bool enabled);
    // The provider's sessions as its store knows them.
    asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_provider_sessions(AgentProvider provider,
                                                                                            bool active_only);
    // One session's conversation: the id (its own or an alias) resolved among the listed sessions.
    asio::awaitable<Result<quor::core::SessionConversation>> session_conversation(AgentProvider provider,
                                                                                  std::string session_id);
    // Claude Code only: its status-line quota cache file exists. Never fails (false).
    asio::awaitable<bool> has_claude_status_line_cache(AgentProvider provider);

    Runtime& runtime() { return runtime_; }
    const std::shared_ptr<settings_store::SettingsStore>& settings() const { return parts_.settings; }

private:
    AgentConnector* connector_for(const AgentProvider& provider) const;
    std::chrono::steady_clock::time_point now() const;

    Runtime& runtime_;
    AgentRuntimeParts parts_;
    struct StoredSurfaces {
        std::vector<agent_integration::AgentSurfaceStatus> surfaces;
        std::chrono::steady_clock::time_point stored_at;
    };
    std::mutex cache_mutex_;
    std::optional<StoredSurfaces> cache_;
};

// "Unsupported Agent provider: <provider>".
std::string unsupported_agent_provider_text(const AgentProvider& provider);

}  // namespace orvane::agent_runtime
