/*
 * Registers the voice page commands and the in-app voice procedures on the program's surfaces,
 * handing each the parts it works with from the needs the module was made with and keeps.
 */
#include "voice_input/module.hpp"

#include "surfaces/surfaces.hpp"
#include "voice_input/voice_input_commands.hpp"
#include "voice_input/voice_page_commands.hpp"
#include "voice_input/voice_procedures.hpp"

namespace orvane::voice_input {

VoiceInputModule::VoiceInputModule(VoiceInputNeeds needs) : needs_(std::move(needs)) {}

void VoiceInputModule::install(surfaces::Surfaces& surfaces) {
    install_voice_page_commands(surfaces.page_commands, needs_.app);
    install_voice_input_page_commands(surfaces.page_commands, needs_.control, needs_.executor);
    provide_voice_procedures(surfaces.in_app_rpc, needs_.app, needs_.turns);
}

}  // namespace orvane::voice_input
