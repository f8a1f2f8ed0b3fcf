#pragma once

// The in-app procedures the voice core answers: "voice.init", "voice.start" (the page client
// supplies the audio itself or asks for the microphone), "voice.stop", "voice.interrupt",
// "voice.policy.configure" and "voice.interaction.update". The dispatcher has checked and logged
// their parameters before they run.

#include <memory>

#include "voice_input/state.hpp"

namespace orvane::surfaces {
class RpcDispatcher;
}

namespace orvane::voice_input {

class VoiceTurns;

// The procedures of a running session only: "voice.start", "voice.interrupt",
// "voice.policy.configure" and "voice.interaction.update".
void provide_voice_session_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const VoiceApp> app);

// Every voice procedure; "voice.stop" ends the turn through `turns` as every other caller does.
void provide_voice_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const VoiceApp> app,
                              std::shared_ptr<VoiceTurns> turns);

}  // namespace orvane::voice_input
