#pragma once

// The prompt catalog carried inside the program (prompt_catalog.yaml): the built-in polish
// templates and the named render templates, and the two ways of rendering with it. Every render
// compiles its texts anew with the engine of template_engine.hpp; nothing compiled is kept.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "prompt_templates/polish_template.hpp"

namespace orvane::prompt_templates {

struct PromptRenderMessage {
    std::string role;
    std::string content;
    friend bool operator==(const PromptRenderMessage&, const PromptRenderMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(PromptRenderMessage, (), (role, content))
json::RecordSpec json_spec(const PromptRenderMessage*);

struct PromptRenderTemplate {
    std::vector<std::string> aliases;
    polish::PolishTemplateOutput output = polish::PolishTemplateOutput::text;
    std::optional<nlohmann::json> json_schema;
    std::vector<PromptRenderMessage> messages;
    friend bool operator==(const PromptRenderTemplate&, const PromptRenderTemplate&) = default;
};
BOOST_DESCRIBE_STRUCT(PromptRenderTemplate, (), (aliases, output, json_schema, messages))
json::RecordSpec json_spec(const PromptRenderTemplate*);

struct PromptCatalogFile {
    std::vector<polish::PolishTemplate> polish_templates;
    std::map<std::string, PromptRenderTemplate> render_templates;
    friend bool operator==(const PromptCatalogFile&, const PromptCatalogFile&) = default;
};
BOOST_DESCRIBE_STRUCT(PromptCatalogFile, (), (polish_templates, render_templates))
json::RecordSpec json_spec(const PromptCatalogFile*);

// The built-in catalog text, byte for byte.
std::string_view embedded_prompt_catalog();

// Reads a catalog document; fails with "parse embedded prompt catalog: " and the reader's error.
Result<PromptCatalogFile> parse_prompt_catalog(std::string_view text);
Result<PromptCatalogFile> parse_prompt_catalog();

// The one parsed catalog of the process, read on first use; a built-in catalog that does not
// read stops the program with "failed to load prompt catalog: " and the error.
const PromptCatalogFile& prompt_catalog();

// The object templates see: the context (an object, else {"value": context}) with
// "current_date" ("%Y-%m-%d") and "current_time" ("%Y-%m-%d %H:%M:%S +hh:mm"), local time,
// added where the context holds none of that name.
nlohmann::json build_prompt_render_context(const nlohmann::json& context, std::chrono::system_clock::time_point now);
nlohmann::json build_prompt_render_context(const nlohmann::json& context);

// The messages of the render template `name` (a key exactly, else the first with a trimmed alias
// equal to it), each rendered and trimmed; messages left empty are dropped. Fails with
// "prompt template not found: <name>" or "render prompt template <name>: <engine error>".
Result<std::vector<PromptRenderMessage>> render_named_prompt_template(std::string_view name,
                                                                      const nlohmann::json& context);

// One template text rendered and trimmed; fails with "render prompt fragment: <engine error>".
Result<std::string> lookup_prompt_template(std::string_view text, const nlohmann::json& context);

// "[role]\ncontent" blocks joined by a blank line.
std::string flatten_prompt_messages(const std::vector<PromptRenderMessage>& messages);

}  // namespace orvane::prompt_templates
