#pragma once

// The polish configuration: shortcut, provider, chat-model provider and model, confirmation
// time-out, templates (built-ins first) and the active template; its JSON forms and the rules
// that normalise it.
//
// Forms: `PolishConfig` reads every key as optional (object or array form); its settings entry
// "polish_config" holds the six scalar keys only, never "templates". `PolishConfigDto` and
// `PolishTemplateDto` are the local API's forms: every key required (a template's "icon" and
// "jsonSchemaJson" may be absent or null), the schema travelling as compact JSON text with
// object keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "prompt_templates/polish_template.hpp"

namespace orvane::polish {

// The built-in templates of the prompt catalog, marked system-reserved, icons resolved, aliases
// trimmed without empty or repeated ones.
std::vector<PolishTemplate> default_polish_templates();

struct PolishConfig {
    std::string shortcut = "Ctrl+Shift+P";
    std::string provider = "openai";
    std::string llm_provider_id;
    std::string llm_model;
    std::uint32_t polish_confirmation_timeout_seconds = 10;
    std::vector<PolishTemplate> templates = default_polish_templates();
    std::string active_template_id;
    friend bool operator==(const PolishConfig&, const PolishConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(PolishConfig, (),
                      (shortcut, provider, llm_provider_id, llm_model, polish_confirmation_timeout_seconds, templates,
                       active_template_id))
json::RecordSpec json_spec(const PolishConfig*);

// The configuration the managed state holds before anything is loaded.
PolishConfig default_polish_config();

// The settings entry: the six scalar keys, in this order.
struct StoredPolishConfig {
    std::string shortcut;
    std::string provider;
    std::string llm_provider_id;
    std::string llm_model;
    std::uint32_t polish_confirmation_timeout_seconds = 10;
    std::string active_template_id;
    friend bool operator==(const StoredPolishConfig&, const StoredPolishConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(StoredPolishConfig, (),
                      (shortcut, provider, llm_provider_id, llm_model, polish_confirmation_timeout_seconds,
                       active_template_id))
json::RecordSpec json_spec(const StoredPolishConfig*);
StoredPolishConfig stored_polish_config(const PolishConfig& config);

struct PolishTemplateDto {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::string prompt;
    bool system_reserved = false;
    PolishTemplateOutput output = PolishTemplateOutput::text;
    std::vector<std::string> aliases;
    std::optional<std::string> json_schema_json;
    friend bool operator==(const PolishTemplateDto&, const PolishTemplateDto&) = default;
};
BOOST_DESCRIBE_STRUCT(PolishTemplateDto, (),
                      (id, name, icon, prompt, system_reserved, output, aliases, json_schema_json))
json::RecordSpec json_spec(const PolishTemplateDto*);

struct PolishConfigDto {
    std::string shortcut;
    std::string provider;
    std::string llm_provider_id;
    std::string llm_model;
    std::uint32_t polish_confirmation_timeout_seconds = 0;
    std::vector<PolishTemplateDto> templates;
    std::string active_template_id;
    friend bool operator==(const PolishConfigDto&, const PolishConfigDto&) = default;
};
BOOST_DESCRIBE_STRUCT(PolishConfigDto, (),
                      (shortcut, provider, llm_provider_id, llm_model, polish_confirmation_timeout_seconds, templates,
                       active_template_id))
json::RecordSpec json_spec(const PolishConfigDto*);

PolishTemplateDto to_dto(const PolishTemplate& t);
PolishTemplate from_dto(const PolishTemplateDto& dto);
PolishConfigDto to_dto(const PolishConfig& config);
PolishConfig from_dto(const PolishConfigDto& dto);

// A given icon, trimmed, when text is left; otherwise the icon of the built-in id ("wand" for
// any other id).
std::string resolve_polish_template_icon(const std::optional<std::string>& icon, std::string_view id);
PolishTemplate normalize_custom_polish_template(PolishTemplate t);
// The built-ins, then the given templates that are not blank or a built-in id or alias, normalised
// as custom ones, in the given order.
std::vector<PolishTemplate> normalize_polish_templates(const std::vector<PolishTemplate>& templates);
std::vector<PolishTemplate> custom_polish_templates(const std::vector<PolishTemplate>& templates);
PolishConfig normalize_polish_config(PolishConfig config);

// The ids and aliases of the templates held.
std::set<std::string> template_names(const std::vector<PolishTemplate>& templates);

// Removes every shortcut action (its stored JSON form) whose first template-naming workflow step
// names a template not in `names`: a "voice_input" step's "templateId", or a "system_voice_action"
// whose scenario is "dictation", "translate" or "vibe_coding".
void prune_shortcut_actions_without_template(std::vector<nlohmann::json>& actions, const std::set<std::string>& names);

}  // namespace orvane::polish
