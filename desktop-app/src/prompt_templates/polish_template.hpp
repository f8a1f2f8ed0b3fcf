#pragma once

// One polish template: a prompt with variables, an icon and the kind of answer it asks for. Read
// from JSON (and from the prompt catalog's YAML) as an object keyed by the field names or as an
// array of the values in field order (id, name, icon and prompt present; icon may be null).
// "systemReserved" is also read as "system_reserved"; "output" is "text" or "json".

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace orvane::polish {

enum class PolishTemplateOutput { text, json };
BOOST_DESCRIBE_ENUM(PolishTemplateOutput, text, json)
json::EnumSpec json_spec(const PolishTemplateOutput*);

struct PolishTemplate {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::string prompt;
    bool system_reserved = false;  // true exactly for the built-in templates
    PolishTemplateOutput output = PolishTemplateOutput::text;
    std::vector<std::string> aliases;
    std::optional<nlohmann::json> json_schema;
    friend bool operator==(const PolishTemplate&, const PolishTemplate&) = default;
};
BOOST_DESCRIBE_STRUCT(PolishTemplate, (), (id, name, icon, prompt, system_reserved, output, aliases, json_schema))
json::RecordSpec json_spec(const PolishTemplate*);

}  // namespace orvane::polish
