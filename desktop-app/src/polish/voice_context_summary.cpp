#include "polish/voice_context_summary.hpp"

#include <algorithm>

namespace orvane::polish {

namespace {

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The chosen profile's id from its prompt form.
std::string delivery_profile_id(const std::optional<nlohmann::json>& profile) {
    if (!profile || !profile->is_object()) return "";
    auto id = profile->find("id");
    return id != profile->end() && id->is_string() ? id->get<std::string>() : "";
}

}  // namespace

nlohmann::json voice_delivery_context_from_session(const polish_prompt_context::PolishPromptContext& context) {
    nlohmann::json summary = nlohmann::json::object();
    summary["templateId"] = context.polish_template.id;
    summary["templateName"] = context.polish_template.name;
    summary["memoryChars"] = context.memory ? character_count(*context.memory) : 0;
    summary["hotwordCount"] = context.hotwords ? context.hotwords->size() : 0;
    summary["targetLanguage"] = context.target_language.value_or("");
    summary["focusedApp"] = context.focused_app ? context.focused_app->display_name.value_or("") : std::string();
    summary["hasSelectedText"] = context.selected_text.has_value();
    summary["deliveryProfileId"] = delivery_profile_id(context.delivery_profile);
    summary["polishScenarioId"] = context.polish_scenario ? context.polish_scenario->id : std::string();
    return summary;
}

}  // namespace orvane::polish
