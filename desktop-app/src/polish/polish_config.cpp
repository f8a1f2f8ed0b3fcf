#include "polish/polish_config.hpp"

#include <algorithm>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "prompt_templates/prompt_catalog.hpp"

namespace orvane::polish {
namespace {

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

const std::vector<PolishTemplate>& builtin_templates() {
    static const std::vector<PolishTemplate> templates = [] {
        auto catalog = prompt_templates::parse_prompt_catalog();
        if (!catalog) fatal("failed to load prompt catalog: " + catalog.error().message());
        std::vector<PolishTemplate> out;
        for (PolishTemplate t : catalog->polish_templates) {
            t.system_reserved = true;
            t.icon = resolve_polish_template_icon(t.icon, t.id);
            std::vector<std::string> aliases;
            for (const auto& alias : t.aliases) {
                std::string a = trimmed(alias);
                if (!a.empty() && std::find(aliases.begin(), aliases.end(), a) == aliases.end())
                    aliases.push_back(std::move(a));
            }
            t.aliases = std::move(aliases);
            out.push_back(std::move(t));
        }
        return out;
    }();
    return templates;
}

bool names_builtin(std::string_view id) {
    for (const auto& b : builtin_templates()) {
        if (b.id == id) return true;
        for (const auto& alias : b.aliases)
            if (alias == id) return true;
    }
    return false;
}

}  // namespace

json::RecordSpec json_spec(const PolishConfig*) {
    return json::RecordSpec("PolishConfig").camel_case().all_defaulted();
}
json::RecordSpec json_spec(const StoredPolishConfig*) { return json::RecordSpec("StoredPolishConfig").camel_case(); }
json::RecordSpec json_spec(const PolishTemplateDto*) { return json::RecordSpec("PolishTemplateDto").camel_case(); }
json::RecordSpec json_spec(const PolishConfigDto*) { return json::RecordSpec("PolishConfigDto").camel_case(); }

std::vector<PolishTemplate> default_polish_templates() { return builtin_templates(); }

PolishConfig default_polish_config() {
    PolishConfig config;
    config.active_template_id = "vibe_coding";
    return config;
}

StoredPolishConfig stored_polish_config(const PolishConfig& c) {
    return StoredPolishConfig{
        c.shortcut,          c.provider, c.llm_provider_id, c.llm_model, c.polish_confirmation_timeout_seconds,
        c.active_template_id};
}

PolishTemplateDto to_dto(const PolishTemplate& t) {
    PolishTemplateDto dto{t.id, t.name, t.icon, t.prompt, t.system_reserved, t.output, t.aliases, std::nullopt};
    // A value tree keeps object keys in ascending byte order, so the text is compact and sorted.
    if (t.json_schema) dto.json_schema_json = orvane::json::dump_tree(*t.json_schema);
    return dto;
}

PolishTemplate from_dto(const PolishTemplateDto& dto) {
    PolishTemplate t{dto.id,     dto.name,    dto.icon,    dto.prompt, dto.system_reserved,
                     dto.output, dto.aliases, std::nullopt};
    if (dto.json_schema_json) {
        const std::string text = trimmed(*dto.json_schema_json);
        if (!text.empty()) {
            auto parsed = orvane::json::parse_tree_or_discarded(text);
            if (!parsed.is_discarded() && !parsed.is_null()) t.json_schema = std::move(parsed);
        }
    }
    return t;
}

PolishConfigDto to_dto(const PolishConfig& c) {
    PolishConfigDto dto{
        c.shortcut, c.provider,          c.llm_provider_id, c.llm_model, c.polish_confirmation_timeout_seconds,
        {},         c.active_template_id};
    for (const auto& t : c.templates) dto.templates.push_back(to_dto(t));
    return dto;
}

PolishConfig from_dto(const PolishConfigDto& dto) {
    PolishConfig c;
    c.shortcut = dto.shortcut;
    c.provider = dto.provider;
    c.llm_provider_id = dto.llm_provider_id;
    c.llm_model = dto.llm_model;
    c.polish_confirmation_timeout_seconds = dto.polish_confirmation_timeout_seconds;
    c.templates.clear();
    for (const auto& t : dto.templates) c.templates.push_back(from_dto(t));
    c.active_template_id = dto.active_template_id;
    return c;
}

std::string resolve_polish_template_icon(const std::optional<std::string>& icon, std::string_view id) {
    if (icon) {
        std::string given = trimmed(*icon);
        if (!given.empty()) return given;
    }
    static constexpr std::pair<std::string_view, std::string_view> icons[] = {
        {"voice_input_cleanup", "wand"},
        {"translate", "languages"},
        {"vibe_coding", "bot"},
        {"professional", "file-text"},
        {"casual", "message-square"},
        {"voice_brief", "volume-2"},
        {"voice_status", "activity"},
        {"voice_result", "message-square-text"},
        {"text_assistant", "message-circle-question"}};
    for (const auto& [key, name] : icons)
        if (key == id) return std::string(name);
    return "wand";
}

PolishTemplate normalize_custom_polish_template(PolishTemplate t) {
    t.id = trimmed(t.id);
    t.name = trimmed(t.name);
    t.system_reserved = false;
    t.icon = resolve_polish_template_icon(t.icon, t.id);
    t.output = PolishTemplateOutput::text;
    t.aliases.clear();
    t.json_schema.reset();
    return t;
}

std::vector<PolishTemplate> custom_polish_templates(const std::vector<PolishTemplate>& templates) {
    std::vector<PolishTemplate> out;
    for (const auto& t : templates) {
        const std::string id = trimmed(t.id);
        if (id.empty() || names_builtin(id)) continue;
        out.push_back(normalize_custom_polish_template(t));
    }
    return out;
}

std::vector<PolishTemplate> normalize_polish_templates(const std::vector<PolishTemplate>& templates) {
    std::vector<PolishTemplate> out = builtin_templates();
    for (auto& t : custom_polish_templates(templates)) out.push_back(std::move(t));
    return out;
}

PolishConfig normalize_polish_config(PolishConfig c) {
    c.llm_provider_id = trimmed(c.llm_provider_id);
    c.llm_model = trimmed(c.llm_model);
    c.polish_confirmation_timeout_seconds = std::clamp<std::uint32_t>(c.polish_confirmation_timeout_seconds, 1, 60);
    c.templates = normalize_polish_templates(c.templates);
    const bool exact = std::any_of(c.templates.begin(), c.templates.end(),
                                   [&c](const PolishTemplate& t) { return t.id == c.active_template_id; });
    if (!exact) {
        const std::string wanted = trimmed(c.active_template_id);
        std::string found;
        for (const auto& t : c.templates) {
            if (t.id == wanted) found = t.id;
            for (const auto& alias : t.aliases)
                if (found.empty() && trimmed(alias) == wanted) found = t.id;
            if (!found.empty()) break;
        }
        if (found.empty() && !c.templates.empty()) found = c.templates.front().id;
        c.active_template_id = found;
    }
    return c;
}

std::set<std::string> template_names(const std::vector<PolishTemplate>& templates) {
    std::set<std::string> out;
    for (const auto& t : templates) {
        out.insert(t.id);
        out.insert(t.aliases.begin(), t.aliases.end());
    }
    return out;
}

void prune_shortcut_actions_without_template(std::vector<nlohmann::json>& actions, const std::set<std::string>& names) {
    auto named_template = [](const nlohmann::json& step) -> std::optional<std::string> {
        if (!step.is_object()) return std::nullopt;
        const std::string type = step.value("type", "");
        if (type == "voice_input" && step.contains("templateId") && step["templateId"].is_string())
            return step["templateId"].get<std::string>();
        if (type == "system_voice_action") {
            const std::string scenario = step.value("scenario", "");
            if (scenario == "dictation") return "voice_input_cleanup";
            if (scenario == "translate" || scenario == "vibe_coding") return scenario;
        }
        return std::nullopt;
    };
    std::erase_if(actions, [&](const nlohmann::json& action) {
        if (!action.is_object() || !action.contains("steps") || !action["steps"].is_array()) return false;
        for (const auto& step : action["steps"]) {
            if (auto name = named_template(step)) return !names.contains(*name);
        }
        return false;
    });
}

}  // namespace orvane::polish
