// libFuzzer target for the voice inbox's readers: arbitrary bytes as a stored item list, a save
// request and a model's flash note. Every input is either refused with an error text or read into
// records that write back to text reading as the same records; a payload fitted to any type stays
// within its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_inbox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    using namespace orvane::voice_data;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto items = json::from_text<std::vector<VoiceInboxItem>>(text, model_json_read_options())) {
        auto again = json::from_text<std::vector<VoiceInboxItem>>(json::to_text(*items));
        if (!again || *again != *items) std::abort();
        for (const auto& item : *items)
            (void)render_voice_inbox_export_markdown(VoiceInboxExportTarget::markdown, {item});
    }
    if (auto request = json::from_text<SaveVoiceInboxItemRequest>(text, model_json_read_options())) {
        for (auto type : {VoiceInboxItemType::task, VoiceInboxItemType::idea, VoiceInboxItemType::note}) {
            auto fitted = normalize_voice_inbox_payload(request->payload, type, request->title, request->content,
                                                        request->transcript);
            if (fitted) {
                if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&fitted->value);
                    task && task->items.size() > 20)
                    std::abort();
                if (const auto* excerpt = std::get_if<VoiceInboxExcerptPayload>(&fitted->value);
                    excerpt && excerpt->keywords.size() > 12)
                    std::abort();
            }
        }
        if (request->task_day) (void)normalize_task_day(*request->task_day);
    }
    if (auto note = read_staged_flash_note(text)) (void)derive_capture_title(note->content);
    return 0;
}
