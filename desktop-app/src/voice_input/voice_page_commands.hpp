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

// Provides both commands over `app`.
void install_voice_page_commands(surfaces::PageCommandDispatcher& dispatcher, std::shared_ptr<const VoiceApp> app);

}  // namespace orvane::voice_input
