#pragma once

// Time limits of a recognition session. Services may stay silent while audio flows (some answer
// only after the end of the audio), so nothing limits the streaming phase itself; only opening
// the connection and waiting for the last result after the end of the audio are bounded.

#include <chrono>

namespace quor::voice {

// TCP connect, proxy tunnel, TLS and WebSocket handshake together.
inline constexpr std::chrono::milliseconds kConnectDeadline{10'000};

// From the end of the audio to the service's last result, for services that stream their
// results while the audio flows.
inline constexpr std::chrono::milliseconds kPostCommitDeadline{3'000};

// A whole-file upload only starts once the audio has ended, so its last result can take as long
// as the HTTP request itself is allowed to run.
inline constexpr std::chrono::milliseconds kUploadPostCommitBudget{120'000};

}  // namespace quor::voice
