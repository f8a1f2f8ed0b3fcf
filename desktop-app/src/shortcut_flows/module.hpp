#pragma once

// The shortcut flows' entry into the program: the page commands that act on the Voice floater and
// the pet message box through the program's shortcut objects.

#include "shortcut_flows/voice_floater_commands.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::shortcut_flows {

struct ShortcutFlowsNeeds {
    VoiceFloaterCommandParts floater;
};

class ShortcutFlowsModule {
public:
    explicit ShortcutFlowsModule(ShortcutFlowsNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    ShortcutFlowsNeeds needs_;
};

}  // namespace orvane::shortcut_flows
