#pragma once

// The in-app procedures that start, interrupt and describe a page's voice session: "voice.start"
// (the page client supplies the audio itself or asks for the microphone), "voice.interrupt",
// "voice.policy.configure" and "voice.interaction.update". The dispatcher has checked and logged
// their parameters before they run.

#include <memory>

#include "voice_input/state.hpp"

namespace orvane::surfaces {
class RpcDispatcher;
}

namespace orvane::app {

void provide_voice_session_procedures(surfaces::RpcDispatcher& rpc, std::shared_ptr<const voice_input::VoiceApp> app);

}  // namespace orvane::app
