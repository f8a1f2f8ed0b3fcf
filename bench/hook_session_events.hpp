#pragma once

// One-way hook events of new agent sessions, as the bridge frames them on the hook socket: for the
// benches that flood a hook daemon (in this process or inside `orvane --headless`) with sessions.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/local_socket.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::bench {

// A Claude Code SessionStart of session `id`, sent on its own connection; false when the socket
// refused it or the write failed.
inline bool send_session_start(const std::filesystem::path& socket, const std::string& id) {
    quor::core::BridgeEnvelope e;
    e.id = *quor::core::Uuid::new_v4();
    e.provider = quor::core::AgentProvider::Kind::claude_code;
    e.session_id = id;
    e.event_type = quor::core::HookEventType::session_start;
    e.context = {{"session_id", id}, {"cwd", "/home/user/project"}, {"hook_event_name", "SessionStart"}};
    const std::string body = quor::core::write_bridge_envelope(e);
    auto connection = orvane::platform::LocalStreamConnection::connect(socket);
    if (!connection) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto written = connection->write_all(
        quor::core::frame_length_prefix(static_cast<std::uint32_t>(body.size())) + body, deadline);
    return written.status == orvane::platform::IoStatus::ok;
}

}  // namespace orvane::bench
