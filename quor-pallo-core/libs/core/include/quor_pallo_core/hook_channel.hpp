#pragma once

// Where the hook channel lives and how its frames and stage reports look. Built into both the
// desktop program and quor_hook_bridge.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/udp.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

// The largest frame body either side accepts.
inline constexpr std::uint32_t kMaxFrameBody = 1024 * 1024;
// How long the bridge waits for the daemon's decision on a request; then it prints nothing and
// the agent asks in its own terminal.
inline constexpr std::chrono::seconds kBridgeResponseLimit{120};
// What a waiting bridge writes after its frame when its agent is gone (its parent changed, or
// nobody reads its output any more), before it hangs up: the daemon then ends the request and
// the session as the agent's, not as a call the agent stopped waiting for.
inline constexpr std::string_view kAgentGoneNotice = "agent-gone";
// What a waiting bridge writes when its own wait (`kBridgeResponseLimit`) is up, before it hangs
// up: the daemon, which may have read the frame well after it was written (a flood ahead of it),
// then knows the request expired rather than that its agent stopped waiting.
inline constexpr std::string_view kBridgeGaveUpNotice = "gave-up";

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();
// The user's home folder: HOME when it is an absolute path, else none.
std::optional<std::filesystem::path> agent_home_dir(const EnvLookup& env);

// "quor-hooks-" and the user name (USERNAME, else USER, else "default") with every character
// other than an ASCII letter, digit or '-' replaced by one '_'.
std::string hook_channel_name(const EnvLookup& env);
// The socket path: the channel name in the user's runtime directory.
Result<std::filesystem::path> hook_socket_path(const EnvLookup& env);

// 4-byte little-endian length, then the body.
std::string frame_length_prefix(std::uint32_t length);
std::uint32_t decode_frame_length(const char bytes[4]);

// ---- stage reports ------------------------------------------------------------------------------

bool is_hook_report_enabled(std::string_view value);
// Destination of stage reports: the address QUOR_PALLO_HOOK_REPORT_ADDR names, or nothing when it
// is unset, does not parse, or QUOR_PALLO_HOOK_REPORT switches reports off.
std::optional<orvane::platform::SocketAddress> hook_report_address(const EnvLookup& env);

struct HookStageReport {
    std::string source;  // "bridge", "daemon" or a custom text
    std::string stage;
    std::optional<Uuid> envelope_id;
    std::optional<AgentProvider> provider;
    std::optional<std::string> session_id;
    std::optional<HookEventType> event_type;
    std::optional<bool> expects_response;
    std::optional<std::string> tool_name;
    std::optional<std::string> outcome;
    std::optional<std::uint64_t> duration_us;
    std::optional<std::int64_t> timestamp_unix_ms;
    std::optional<std::uint32_t> process_id;
    std::optional<std::string> detail;
};

std::string write_hook_stage_report(const HookStageReport& report);
std::uint64_t duration_micros(std::chrono::nanoseconds duration);
std::int64_t unix_time_ms();

// Builds the report for `envelope` and sends it as one datagram; nothing when `address` is absent.
void report_hook_stage(const std::optional<orvane::platform::SocketAddress>& address, std::string_view source,
                       std::string_view stage, const BridgeEnvelope& envelope, std::optional<std::string_view> outcome,
                       std::optional<std::chrono::nanoseconds> duration);

}  // namespace quor::core
