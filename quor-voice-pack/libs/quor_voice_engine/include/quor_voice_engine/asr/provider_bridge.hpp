#pragma once

// The speech engine for cloud recognition: one task that turns the pipeline's engine commands into
// provider sessions and sends their results back as engine events.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <variant>

#include "base/async/oneshot.hpp"
#include "quor_voice_engine/engine_protocol.hpp"

namespace quor::voice {

// Starts the bridge on `executor` (a strand of its own is made), in per-session mode, or in
// reusable mode when the provider supports reusable streams.
AsrEngineHandle spawn_asr_provider_bridge(const asio::any_io_executor& executor,
                                          std::shared_ptr<const AsrStreamProvider> provider,
                                          EngineCommandReceiver commands, EngineEventSender events);

}  // namespace quor::voice
