/*
 * Answers the page command that lists the sound server's input sources: the installed handler
 * sends the listing to the blocking pool, and the completion handler passes the JSON array or an
 * error text to the page's reply.
 */
#include "app_settings/audio_input_devices.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/logging.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app_settings {

namespace {

constexpr std::string_view kAudioInputDevicesLog = "app_lib::app_settings";

// What the blocking pool runs for one listing.
surfaces::CommandResult list_sources(platform::audio::AudioSourceList& sources) {
    // An unreachable server is logged and answered as a JSON string holding the error's message,
    // so the page can tell it from an empty list.
    auto listed = sources.input_sources();
    if (!listed) {
        ORVANE_LOG_WARN(kAudioInputDevicesLog, "[AppSettings] Audio input devices not listed: {}",
                        listed.error().message());
        return std::unexpected(surfaces::Json(listed.error().message()));
    }
    return audio_input_devices_json(*listed);
}

}  // namespace

nlohmann::json audio_input_devices_json(const std::vector<platform::audio::AudioSource>& sources) {
    // Starting from an explicit array makes an empty listing answer [] instead of null.
    auto list = nlohmann::json::array();
    for (const auto& source : sources) {
        list.push_back({{"name", source.name}, {"description", source.description}, {"monitor", source.monitor}});
    }
    return list;
}

void install_audio_input_device_commands(surfaces::PageCommandDispatcher& dispatcher,
                                         std::shared_ptr<platform::audio::AudioSourceList> sources, Runtime& runtime) {
    // The handler and the pool's work each hold a share of `sources`, so the list lives until a
    // running listing ends. `runtime` is held by reference and must outlive the dispatcher's use
    // of the handler.
    dispatcher.provide_task(kListAudioInputDevicesCommand, [sources, &runtime](surfaces::CommandInvocation,
                                                                               surfaces::ReplyFn reply) {
        asio::co_spawn(runtime.executor(), runtime.spawn_blocking([sources] { return list_sources(*sources); }),
                       [reply](std::exception_ptr failure, surfaces::CommandResult result) {
                           // An exception thrown by the listing arrives here instead of a result;
                           // the page then gets a fixed text, so it still has an answer.
                           if (failure) {
                               reply(std::unexpected(surfaces::Json("the audio input devices could not be listed")));
                               return;
                           }
                           reply(std::move(result));
                       });
    });
}

}  // namespace orvane::app_settings
