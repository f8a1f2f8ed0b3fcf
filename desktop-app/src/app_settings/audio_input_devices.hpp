#pragma once

// The microphones the Settings page offers: the sound server's input sources as
// `list_audio_input_devices` answers them, each a {"name", "description", "monitor"} record in the
// server's order. The page stores the chosen source's name as the preferred system input, and the
// audio engine records from the source of that name.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "platform/audio_sources.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::app_settings {

inline constexpr std::string_view kListAudioInputDevicesCommand = "list_audio_input_devices";

nlohmann::json audio_input_devices_json(const std::vector<platform::audio::AudioSource>& sources);

// Lists on the blocking pool (reaching the sound server may wait up to its deadline); a server
// that cannot be reached answers its error text.
void install_audio_input_device_commands(surfaces::PageCommandDispatcher& dispatcher,
                                         std::shared_ptr<platform::audio::AudioSourceList> sources, Runtime& runtime);

}  // namespace orvane::app_settings
