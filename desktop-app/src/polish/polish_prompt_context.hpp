#pragma once

// The context of one polish request and the variables its prompt is rendered with: a JSON object
// for rendering here, and a map of texts handed to the dictation pipeline with a prompt rendered
// in advance around the placeholder "{{dictation_text}}" for the transcript.
//
// The pipeline fills the rendered prompt's "{{name}}" placeholders from that map, line by line.
// What the user said or selected is already in the rendered prompt, so every other "{{" in it is
// written as "{{open_braces}}", which the map gives back as "{{": nothing the user wrote (such as
// "{{memory}}", "{{dictation_text}}" or an unclosed "{{" in code) is taken for a placeholder, and
// no line of it is dropped. The selection also reaches prompts JSON-encoded ("selected_text_json"),
// so it cannot close the tag that holds it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "llm/llm_config.hpp"
#include "polish/polish_config.hpp"
#include "prompt_templates/polish_template.hpp"
#include "prompt_templates/prompt_catalog.hpp"

namespace orvane::polish_prompt_context {

struct FocusedAppContext {
    std::optional<std::string> platform_identity;
    std::optional<std::string> display_name;
    std::optional<std::uint32_t> process_id;  // left out when the desktop gives none
    std::optional<std::string> executable_path;
    friend bool operator==(const FocusedAppContext&, const FocusedAppContext&) = default;
};
BOOST_DESCRIBE_STRUCT(FocusedAppContext, (), (platform_identity, display_name, process_id, executable_path))
json::RecordSpec json_spec(const FocusedAppContext*);

struct SelectedTextContext {
    std::string text;  // trimmed, never empty
    std::string capture_method = "clipboard_copy";
    friend bool operator==(const SelectedTextContext&, const SelectedTextContext&) = default;
};
BOOST_DESCRIBE_STRUCT(SelectedTextContext, (), (text, capture_method))
json::RecordSpec json_spec(const SelectedTextContext*);

struct VoicePolishScenarioExample {
    std::string spoken;
    std::string formatted;
    friend bool operator==(const VoicePolishScenarioExample&, const VoicePolishScenarioExample&) = default;
};
BOOST_DESCRIBE_STRUCT(VoicePolishScenarioExample, (), (spoken, formatted))
json::RecordSpec json_spec(const VoicePolishScenarioExample*);

struct MatchedVoicePolishScenario {
    std::string id;
    std::string label;
    std::string reference;
    std::vector<VoicePolishScenarioExample> examples;
    friend bool operator==(const MatchedVoicePolishScenario&, const MatchedVoicePolishScenario&) = default;
};
BOOST_DESCRIBE_STRUCT(MatchedVoicePolishScenario, (), (id, label, reference, examples))
json::RecordSpec json_spec(const MatchedVoicePolishScenario*);

struct PolishPromptContext {
    std::string template_id;  // the matched template's own id
    polish::PolishTemplate polish_template;
    // The snapshots the request was prepared with; later changes do not reach it.
    polish::PolishConfig polish_config;
    llm::LlmConfig llm_config;
    std::optional<std::string> memory;
    std::optional<std::vector<std::string>> hotwords;
    std::optional<std::string> target_language;
    std::optional<SelectedTextContext> selected_text;
    std::optional<nlohmann::json> delivery_profile;  // the resolved delivery profile's JSON form
    std::optional<MatchedVoicePolishScenario> polish_scenario;
    std::optional<FocusedAppContext> focused_app;
};

// The label of a language code (trimmed, ASCII lower-cased), for the codes of the table only.
std::optional<std::string> label_for_target_language(const std::optional<std::string>& code);

// "input" and the ten names of the request (plus "selected_text_json").
nlohmann::json build_polish_prompt_variables(const PolishPromptContext& context, std::string_view input);

// memory, hotwords, target_language, target_language_label, selected_text: texts; focused_app,
// delivery_profile, polish_scenario: compact JSON, or "null" when absent.
std::map<std::string, std::string> polish_prompt_variable_map(const PolishPromptContext& context);

// Where the rendered prompt puts the transcript, and the map entry that stands for a literal "{{".
inline constexpr std::string_view kDictationPlaceholder = "{{dictation_text}}";
inline constexpr std::string_view kOpenBracesName = "open_braces";
inline constexpr std::string_view kOpenBraces = "{{";

struct DictationPrompt {
    std::vector<prompt_templates::PromptRenderMessage> messages;  // exactly one, role "user"
};

// The template's trimmed prompt rendered with "{{dictation_text}}" where it writes out the input,
// every other "{{" written as "{{open_braces}}".
Result<DictationPrompt> render_prompt_dictation_text(const PolishPromptContext& context);

// The variables the dictation pipeline renders that prompt with: the variable map and the entry
// for "{{open_braces}}"; the pipeline adds "dictation_text".
std::map<std::string, std::string> dictation_prompt_variables(const PolishPromptContext& context);

}  // namespace orvane::polish_prompt_context
