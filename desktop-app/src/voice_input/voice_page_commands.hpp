#pragma once

// The voice engine's page commands: `init_voice_engine` and `get_voice_engine_status`.

#include <memory>

#include "base/runtime.hpp"
#include "surfaces/page_call.hpp"
#include "voice_input/state.hpp"
#include "voice_input/voice_app.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::voice_input {

// Provides both commands over `app`. Window events of the voice core (the engine status, the
// latency marks, the Voice surface's events) go to the pages through `bridge` from here on.
void install_voice_page_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort& bridge,
                                 std::shared_ptr<const VoiceApp> app, std::shared_ptr<ListenerVoiceEventSink> sink);

}  // namespace orvane::voice_input
