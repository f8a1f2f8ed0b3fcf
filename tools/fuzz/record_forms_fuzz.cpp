// libFuzzer target for the readers of records that reach the program from outside: the voice
// inbox payloads, the account service's replies, the voice keyboard's device, firmware and key
// records, the pet's records, the screenshot page's requests, the continuation request, the
// dictionaries, the memory profile patch and mutations, the local assistant's message request and
// the shortcut action. Every input goes through every reader. Each must refuse it with an error
// text or read a value whose written form reads back and is written the same again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent_conversation/completion_continuation.hpp"
#include "config/stored_forms.hpp"
#include "keyboard/device_config.hpp"
#include "keyboard/firmware_update_info.hpp"
#include "keyboard/remap_rules.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "keyflows/keyflow_records.hpp"
#include "local_agent/records.hpp"
#include "local_agent/search_client.hpp"
#include "orvane_account/account_records.hpp"
#include "pet_floating/pet_config.hpp"
#include "screenshot_quick_ask/page_requests.hpp"
#include "shortcut/types.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"

namespace {

using namespace orvane;

// What reads is written and read again, and then written the same. A number that is not finite
// is written as null, which the record's own reader refuses; such a text holds a "null".
template <class T>
void read_write_read(std::string_view text) {
    auto read = json::from_text<T>(text);
    if (!read) {
        if (read.error().message().empty()) std::abort();
        return;
    }
    const std::string written = json::to_text(*read);
    auto again = json::from_text<T>(written);
    if (!again) {
        if (written.find("null") == std::string::npos) std::abort();
        return;
    }
    if (json::to_text(*again) != written) std::abort();
}

template <class R>
void refused_with_text(const R& result) {
    if (!result && result.error().message().empty()) std::abort();
}

void account_replies(std::string_view text) {
    using namespace orvane_account;
    if (auto credential = read_stored_credential(text)) {
        auto written = write_stored_credential(*credential);
        if (!written) std::abort();
        auto again = read_stored_credential(*written);
        if (!again || !(*again == *credential)) std::abort();
    }
    refused_with_text(read_sign_in_response_text(text));
    refused_with_text(read_registration_response_text(text));
    refused_with_text(read_otp_verification_response_text(text));
    refused_with_text(read_success_response_text(text));
    refused_with_text(read_account_profile_response_text(text));
    refused_with_text(read_usage_summary_text(text));
    refused_with_text(read_exchange_response_text(text));
    refused_with_text(read_session_response_text(text));
}

void pet_records(std::string_view text) {
    if (auto config = pet_floating::read_pet_floating_config(text)) {
        auto again =
            pet_floating::read_pet_floating_config(std::string_view(pet_floating::write_pet_floating_config(*config)));
        if (!again) std::abort();
    }
    read_write_read<pet_floating::PetCircleMenuItem>(text);
    read_write_read<pet_floating::PetFloatingManualPosition>(text);
    read_write_read<pet_floating::PetFloatingAnchorEdge>(text);
    read_write_read<config::PetState>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The voice inbox's stored payloads and their task entries.
    read_write_read<config::VoiceInboxPayload>(text);
    read_write_read<config::VoiceInboxTaskItem>(text);
    read_write_read<voice_data::VoiceInboxItemType>(text);
    read_write_read<voice_data::VoiceInboxItemStatus>(text);
    read_write_read<voice_data::VoiceInboxExportTarget>(text);
    // The account service's replies and the stored session.
    account_replies(text);
    // The voice keyboard: device configuration, firmware update information, key and work-mode
    // records, the edition profile and the software remap rules.
    read_write_read<voice_keyboard::OrvaneDeviceConfig>(text);
    read_write_read<voice_keyboard::Rx83154FirmwareUpdateInfo>(text);
    read_write_read<config::ClassicKeyConfig>(text);
    read_write_read<config::WorkModeKeyAction>(text);
    read_write_read<config::WorkMode>(text);
    read_write_read<config::KeyboardEditionProfile>(text);
    read_write_read<voice_keyboard::SoftwareRemapConfig>(text);
    // The pet's records.
    pet_records(text);
    // The screenshot page's requests and the continuation request.
    read_write_read<desktop::NormalizedBounds>(text);
    read_write_read<screenshot_quick_ask::ScreenshotSelectionRequest>(text);
    read_write_read<screenshot_quick_ask::ScreenshotImageRequest>(text);
    read_write_read<screenshot_quick_ask::ScreenshotSubmitRequest>(text);
    read_write_read<agent_conversation::ArmCompletionContinuationRequest>(text);
    // Personalization: the dictionaries, the memory profile's patch and the model's mutations.
    read_write_read<voice_data::VoiceDictionaryConfig>(text);
    read_write_read<voice_data::LegacyVoiceDictionaryConfig>(text);
    read_write_read<voice_data::MemoryProfileSettingsPatch>(text);
    refused_with_text(voice_data::read_memory_mutations(text));
    // The local assistant's message request, the search service's reply and the search tool's
    // arguments.
    read_write_read<local_agent::LocalAgentSendMessageRequest>(text);
    if (auto results = local_agent::read_voice_server_search_response(text))
        (void)local_agent::normalize_voice_server_results(*results);
    refused_with_text(local_agent::read_web_search_args(text));
    // The shortcut action, a keyflow's update and a stored step.
    read_write_read<shortcut::ShortcutActionWire>(text);
    read_write_read<keyflows::api::UpdateKeyflowInput>(text);
    if (auto step = json::from_text<keyflows::KeyflowStep>(text, keyflows::kStoredKeyflowReadOptions))
        if (!json::from_text<keyflows::KeyflowStep>(json::to_text(*step), keyflows::kStoredKeyflowReadOptions))
            std::abort();
    return 0;
}
