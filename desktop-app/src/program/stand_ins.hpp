#pragma once

// The program's stand-ins: one named stand-in for each neighbour whose module has not been built
// yet, all here, so this file is the list of what the program does not do yet. Each answers as a
// program without that module must (a refusal with its reason, or nothing to report) and keeps
// nothing of the user's.
//
//   stand-in                  until the program has
//   NoKeyflowRunner           keyflows (a workflow's keyflow step, a keyflow target)
//   no keyboard microphone    the voice keyboard's microphone over Bluetooth LE
//   no keyboard profiles      the voice keyboard's profiles (and its status light)
//   no keyflow store          the keyflow store: the keyflow procedures answer "not available yet"
//   SlotCountValidation       «Keyboard edition profile and app catalog»: the edition profile is
//                             checked for its slot count alone (the default of the own page
//                             commands, `commands::OwnCommandsOptions::profile_validation`)

#include <functional>
#include <memory>

#include "local_agent/local_agent_domain.hpp"
#include "delivery/neighbours.hpp"
#include "voice_input/seams.hpp"
#include "delivery/target_route_choice.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::keyflows {
class KeyflowStore;
}

namespace orvane::app {

// A keyflow fails with its reason: no keyflow can be read or run yet.
std::shared_ptr<keyflows::KeyflowRunner> make_no_keyflow_runner();

// The voice keyboard's microphone, until «Voice session core: keyboard microphone» brings its frame
// source over the keyboard library's PCM sessions: never found, so a turn records from the system
// microphone `routing` chooses.
std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing);
std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles();

// No keyflow store: nothing keeps keyflows, so their procedures are left unprovided.
std::shared_ptr<keyflows::KeyflowStore> make_no_keyflow_store();

}  // namespace orvane::app
