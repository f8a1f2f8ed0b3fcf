/*
 * Routes each request about a coding agent to that agent's connector and joins what the
 * connectors, the settings and the kept surface list say. Capability checks and forced or plain
 * discovery all go through surface_statuses, which alone fills the kept list; clear_surface_cache
 * empties it. Session and hook calls bypass that list and ask the connector each time. Failures
 * travel back as error results, except in the status-line check, which answers false.
 */
#include "agent_runtime/agent_runtime_facade.hpp"

#include <algorithm>
#include <system_error>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/session_identity.hpp"
#include "base/error.hpp"

namespace orvane::agent_runtime {

namespace {

// These ids are compared with the provider texts in the surface list and, through those, in the
// settings, so the spelling must be the same in all three.
std::string_view facade_provider_id(const AgentProvider& provider) {
    switch (provider.kind()) {
        case AgentProvider::Kind::claude_code: return "claude-code";
        case AgentProvider::Kind::codex: return "codex";
        default: return "unknown";
    }
}

}  // namespace

std::string unsupported_agent_provider_text(const AgentProvider& provider) {
    return "Unsupported Agent provider: " + std::string(provider.as_str());
}

AgentRuntimeFacade::AgentRuntimeFacade(Runtime& runtime, AgentRuntimeParts parts)
    : runtime_(runtime), parts_(std::move(parts)) {}

// Both the storing time and the age test come from here, so an injected clock controls expiry
// completely.
std::chrono::steady_clock::time_point AgentRuntimeFacade::now() const {
    return parts_.clock ? parts_.clock() : std::chrono::steady_clock::now();
}

// Null both for a provider kind without a connector and for a connector that was not supplied;
// callers test for it before use. The pointer is borrowed: parts_ keeps the connector alive.
AgentConnector* AgentRuntimeFacade::connector_for(const AgentProvider& provider) const {
    if (provider.kind() == AgentProvider::Kind::claude_code) return parts_.claude.get();
    if (provider.kind() == AgentProvider::Kind::codex) return parts_.codex.get();
    return nullptr;
}

asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> AgentRuntimeFacade::surface_statuses(
    bool refresh) {
    if (!refresh) {
        std::lock_guard lock(cache_mutex_);
        // The age is cut to whole seconds before the comparison: at 29.9 s it counts as 29 and the
        // list is still used, at 30.0 s it is stale. The list is copied out while the lock is
        // held.
        if (cache_ &&
            std::chrono::duration_cast<std::chrono::seconds>(now() - cache_->stored_at) < kSurfaceCacheLifetime)
            co_return cache_->surfaces;
    }
    std::vector<agent_integration::AgentSurfaceStatus> found;
    for (AgentConnector* connector : {parts_.claude.get(), parts_.codex.get()}) {
        if (!connector) continue;
        // The first failing connector returns its error from here, before the store below, so a
        // partial list is neither answered nor kept.
        ORVANE_CO_TRY(auto surfaces, co_await connector->surfaces());
        std::move(surfaces.begin(), surfaces.end(), std::back_inserter(found));
    }
    // Taken after the connectors have answered, so a slow discovery does not use up part of the
    // list's lifetime.
    const auto stored_at = now();
    {
        // The lock's scope holds no co_await; a std::mutex must be released by the thread that
        // took it, and a coroutine may resume on another.
        std::lock_guard lock(cache_mutex_);
        cache_ = StoredSurfaces{found, stored_at};
    }
    co_return found;
}

asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> AgentRuntimeFacade::discover_agent_surfaces(
    bool force) {
    co_return co_await surface_statuses(force);
}

asio::awaitable<void> AgentRuntimeFacade::clear_surface_cache() {
    std::lock_guard lock(cache_mutex_);
    cache_.reset();
    co_return;
}

// True as soon as one surface passes three tests: it belongs to the provider, the settings enable
// it, and it reports the capability as available. A surface failing one of them does not settle
// the answer; the search goes on with the next.
asio::awaitable<Result<bool>> AgentRuntimeFacade::is_capability_available(AgentProvider provider,
                                                                          std::string capability, bool refresh) {
    ORVANE_CO_TRY(auto surfaces, co_await surface_statuses(refresh));
    // The closure owns its own share of the settings store, and the load runs through
    // spawn_blocking so that it does not hold up the thread driving this coroutine.
    auto settings = parts_.settings;
    auto read = [settings] { return agent_integration::load_agent_provider_integration_config(*settings); };
    const auto config = co_await runtime_.spawn_blocking(std::move(read));
    const std::string_view wanted_provider = facade_provider_id(provider);
    for (const auto& surface : surfaces) {
        if (surface.provider != wanted_provider) continue;
        // Provider and surface must both match an enabled entry, so a discovered surface that the
        // settings do not mention counts as off.
        const bool enabled = std::any_of(config.surfaces.begin(), config.surfaces.end(), [&](const auto& entry) {
            return entry.provider == surface.provider && entry.surface == surface.surface && entry.enabled;
        });
        if (!enabled) continue;
        auto status = std::find_if(surface.capabilities.begin(), surface.capabilities.end(),
                                   [&](const auto& entry) { return entry.capability == capability; });
        if (status != surface.capabilities.end() && status->available) co_return true;
    }
    co_return false;
}

asio::awaitable<Result<void>> AgentRuntimeFacade::configure_hooks(AgentProvider provider, bool enabled) {
    AgentConnector* connector = connector_for(provider);
    if (!connector) co_return fail("Unsupported hook provider: " + std::string(provider.as_str()));
    co_return co_await connector->configure_hooks(enabled);
}

asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> AgentRuntimeFacade::list_provider_sessions(
    AgentProvider provider, bool active_only) {
    AgentConnector* connector = connector_for(provider);
    if (!connector) co_return fail(unsupported_agent_provider_text(provider));
    co_return co_await connector->list_sessions(active_only);
}

asio::awaitable<Result<quor::core::SessionConversation>> AgentRuntimeFacade::session_conversation(
    AgentProvider provider, std::string session_id) {
    AgentConnector* connector = connector_for(provider);
    if (!connector) co_return fail(unsupported_agent_provider_text(provider));
    // Asks for inactive sessions too, so the conversation of an ended session can still be found.
    // The id is resolved before the read because the caller may pass an alias.
    ORVANE_CO_TRY(auto listed, co_await connector->list_sessions(false));
    ORVANE_CO_TRY(auto resolved, resolve_agent_session_identity(listed, session_id));
    co_return co_await connector->read_conversation(std::move(resolved));
}

asio::awaitable<bool> AgentRuntimeFacade::has_claude_status_line_cache(AgentProvider provider) {
    if (provider.kind() != AgentProvider::Kind::claude_code || !parts_.claude_status_line_cache) co_return false;
    auto path = parts_.claude_status_line_cache();
    if (!path) co_return false;
    // The path is copied into the closure, which then depends on nothing in this frame. With the
    // error_code overload, a file system error gives false instead of an exception.
    auto test = [path = *path] {
        std::error_code ec;
        return std::filesystem::exists(path, ec) && !ec;
    };
    // Covers exceptions from the blocking call itself, keeping the answer a plain bool.
    try {
        co_return co_await runtime_.spawn_blocking(std::move(test));
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace orvane::agent_runtime
