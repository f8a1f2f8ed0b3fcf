#include "commands/own_commands.hpp"

#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "voice_input/state.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;
using surfaces::PageCommandDispatcher;
using surfaces::read_argument;
using surfaces::read_optional_argument;

void install_own_page_commands(PageCommandDispatcher& dispatcher, const StateRegistry& registry,
                               OwnCommandsOptions options) {
    dispatcher.provide_now(
        "configure_dev_transcription_audio_capture",
        [capture =
             registry.get<voice_input::VoiceInputAudioCaptureState>()](const CommandInvocation& call) -> CommandResult {
            auto directory = read_optional_argument<std::string>(call, "outputDirectory");
            if (!directory) return std::unexpected(directory.error());
            // Capturing into a folder is a development aid; release builds can only switch it off.
            if (*directory)
                return std::unexpected(Json("transcription audio capture is only available in debug builds"));
            capture->clear();
            ORVANE_LOG_INFO("commands", "[VoiceInput] Transcription audio capture disabled");
            return Json(nullptr);
        });
    if (!options.home_dir) {
        options.home_dir = []() -> std::expected<std::filesystem::path, std::string> {
            auto home = platform::env_var("HOME");
            if (!home || home->empty()) return std::unexpected(std::string("HOME is not set"));
            return std::filesystem::path(*home);
        };
    }
    dispatcher.provide_now(
        "export_keyboard_edition_legacy_migration",
        [home_dir = std::move(options.home_dir),
         validation = std::move(options.profile_validation)](const CommandInvocation& call) -> CommandResult {
            auto migration = read_argument<config::KeyboardEditionLegacyMigration>(call, "migration");
            if (!migration) return std::unexpected(migration.error());
            const auto home = home_dir();
            auto written = write_legacy_migration_handoff(home ? std::optional(*home) : std::nullopt,
                                                          home ? "" : home.error(), *migration, *validation);
            if (!written) return std::unexpected(Json(written.error().message()));
            return Json(*written);
        });
}

}  // namespace orvane::commands
