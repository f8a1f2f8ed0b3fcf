#include "commands/own_commands.hpp"

#include "base/logging.hpp"
#include "config/software_remap.hpp"
#include "voice_input/state.hpp"

namespace orvane::commands {

void install_own_page_commands(PageCommandDispatcher& dispatcher, const StateRegistry& registry) {
    dispatcher.provide_now("get_software_remap_config",
                           [remap = registry.get<config::SoftwareRemapRuntimeState>()](
                               const CommandInvocation&) -> CommandResult {
                               return config::software_remap_state_json(config::software_remap_state_snapshot(*remap));
                           });
    dispatcher.provide_now(
        "configure_dev_transcription_audio_capture",
        [capture = registry.get<voice_input::VoiceInputAudioCaptureState>()](
            const CommandInvocation& call) -> CommandResult {
            auto directory = read_optional_argument<std::string>(call, "outputDirectory");
            if (!directory) return std::unexpected(directory.error());
            // Capturing into a folder is a development aid; release builds can only switch it off.
            if (*directory) return std::unexpected(Json("transcription audio capture is only available in debug builds"));
            capture->clear();
            ORVANE_LOG_INFO("commands", "[VoiceInput] Transcription audio capture disabled");
            return Json(nullptr);
        });
}

}  // namespace orvane::commands
