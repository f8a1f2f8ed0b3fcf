#pragma once

// What the readers of the tracked agent sessions work over in tests: the agents' switches and
// listings as scripted, and a hook daemon with its session table and no socket, put in the
// registry's daemon slot, whose sessions they see as they would those of a running daemon.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/channel.hpp"
#include "base/state_registry.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "session_store/agent_session_listing.hpp"

namespace orvane::testing_support {

// The agents' switches and listings, counting the listings asked for.
class FakeListing final : public session_store::AgentSessionListing {
public:
    std::map<std::string, bool, std::less<>> enabled{{"claude-code", true}, {"codex", true}};
    std::map<quor::core::AgentProvider::Kind, Result<std::vector<session_store::KnownSession>>> answers;
    std::atomic<int> lists{0};

    bool provider_enabled(std::string_view id) override {
        auto it = enabled.find(id);
        return it != enabled.end() && it->second;
    }
    asio::awaitable<Result<std::vector<session_store::KnownSession>>> list(
        quor::core::AgentProvider provider) override {
        ++lists;
        auto it = answers.find(provider.kind());
        if (it == answers.end()) co_return std::vector<session_store::KnownSession>{};
        co_return it->second;
    }
};

inline std::shared_ptr<quor::core::HookDaemon> daemon_without_socket() {
    auto tracker =
        std::make_shared<quor::core::HookSessionTracker>(async::BroadcastSender<quor::core::HookSessionEvent>(8),
                                                         std::make_unique<quor::core::DefaultToolApprovalPolicy>());
    auto [shutdown, ignored] = async::make_channel<int>(1);
    return std::make_shared<quor::core::HookDaemon>(
        nullptr, std::move(tracker), async::BroadcastSender<quor::core::BridgeEnvelope>(8),
        async::BroadcastSender<quor::core::HookSessionEvent>(8), std::move(shutdown));
}

// Registers the daemon slot and a daemon tracking `sessions`.
inline void start_daemon_tracking(StateRegistry& registry, const asio::any_io_executor& executor,
                                  std::vector<quor::core::HookSession> sessions) {
    registry.manage_new<quor::core::HookDaemonSlot>();
    auto daemon = daemon_without_socket();
    run_awaitable_on(executor, [&]() -> asio::awaitable<void> {
        auto table = co_await daemon->sessions()->sessions().lock();
        for (auto& s : sessions) (*table)->emplace(s.key, s);
        auto slot = co_await registry.get<quor::core::HookDaemonSlot>()->daemon->lock();
        **slot = daemon;
    }());
}

}  // namespace orvane::testing_support
