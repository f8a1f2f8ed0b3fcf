#pragma once

// The voice core's entry into the program: the pages' voice engine and dictation commands, and the
// in-app voice procedures, over the voice road the program made.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::voice_input {

struct VoiceApp;
class VoiceTurns;
class VoiceInputControl;

struct VoiceInputNeeds {
    std::shared_ptr<const VoiceApp> app;
    // How "voice.stop" ends a turn, as every other caller does.
    std::shared_ptr<VoiceTurns> turns;
    // The pages' stop and cancel of a running dictation.
    std::shared_ptr<VoiceInputControl> control;
    boost::asio::any_io_executor executor;
};

class VoiceInputModule {
public:
    explicit VoiceInputModule(VoiceInputNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    VoiceInputNeeds needs_;
};

}  // namespace orvane::voice_input
