#pragma once

// The voice engine's initialisation and readiness. The engine is ready when the voice input
// manager exists; the pages ask for it with `init_voice_engine`, and every voice start checks the
// status first.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "voice_input/state.hpp"

namespace orvane::voice_input {

inline constexpr std::string_view kVoiceEngineServiceId = "voice_engine";
inline constexpr std::string_view kVoiceEngineServiceLabel = "Voice Engine";

// "unknown", "loading", "ready", "error".
std::string_view voice_engine_status_name(VoiceEngineState state);
// The text a start fails with while the engine is not ready; none when ready.
std::optional<std::string> asr_engine_status_text(const VoiceEngineStatus& status);

// Creates the manager once; returns at once while an initialisation runs or after one finished.
asio::awaitable<void> init_voice_engine(const VoiceApp& app);
asio::awaitable<VoiceEngineStatus> get_voice_engine_status(const VoiceApp& app);
// Stores the status, then announces it ("voice.engine_status", "voice-engine-status").
asio::awaitable<void> set_voice_engine_status(const VoiceApp& app, VoiceEngineStatus status);
asio::awaitable<std::optional<std::string>> voice_engine_unready_message(const VoiceApp& app);

}  // namespace orvane::voice_input
