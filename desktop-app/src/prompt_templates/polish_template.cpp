/*
 * Tells the JSON record layer how polish templates are spelled: camelCase keys, one more accepted
 * spelling for the reserved flag, and four fields that may be left out.
 */
#include "prompt_templates/polish_template.hpp"

namespace orvane::polish {

json::EnumSpec json_spec(const PolishTemplateOutput*) { return json::EnumSpec("PolishTemplateOutput"); }

json::RecordSpec json_spec(const PolishTemplate*) {
    return json::RecordSpec("PolishTemplate")
        .camel_case()
        .field("system_reserved", {.aliases = {"system_reserved"}, .defaulted = true})
        .field("output", {.defaulted = true})
        .field("aliases", {.defaulted = true})
        .field("json_schema", {.defaulted = true});
}

}  // namespace orvane::polish
