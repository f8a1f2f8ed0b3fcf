#pragma once

// Time limits of a recognition session. Services may stay silent while audio flows (some answer
// only after the end of the audio), so nothing limits the streaming phase itself; only opening
// the connection and waiting for the last result after the end of the audio are bounded.

#include <chrono>

namespace quor::voice {

// TCP connect, proxy tunnel, TLS and WebSocket handshake together.
inline constexpr std::chrono::milliseconds kConnectDeadline{10'000};

// From the end of the audio to the service's last result.
inline constexpr std::chrono::milliseconds kPostCommitDeadline{3'000};

}  // namespace quor::voice
