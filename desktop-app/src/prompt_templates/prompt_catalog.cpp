/*
 * Parses the embedded prompt catalog once and renders its messages, or a loose text, against a
 * JSON context. Every render first passes the context through `build_prompt_render_context`, which
 * adds the local date and time. Failures come back as results with a prefix naming the stage,
 * except that an unreadable embedded catalog ends the process.
 */
#include "prompt_templates/prompt_catalog.hpp"

#include <ctime>
#include <mutex>

#include "base/json/yaml.hpp"
#include "base/utf8.hpp"
#include "prompt_templates/template_engine.hpp"

namespace orvane::prompt_templates {

json::RecordSpec json_spec(const PromptRenderMessage*) { return json::RecordSpec("PromptRenderMessage"); }

// `messages` is the one field without a default, so a render template has to give it.
json::RecordSpec json_spec(const PromptRenderTemplate*) {
    return json::RecordSpec("PromptRenderTemplate")
        .field("aliases", {.defaulted = true})
        .field("output", {.defaulted = true})
        .field("json_schema", {.defaulted = true});
}

json::RecordSpec json_spec(const PromptCatalogFile*) { return json::RecordSpec("PromptCatalogFile").all_defaulted(); }

Result<PromptCatalogFile> parse_prompt_catalog(std::string_view text) {
    auto catalog = json::from_yaml<PromptCatalogFile>(text);
    if (!catalog) return fail("parse embedded prompt catalog: " + catalog.error().message());
    return catalog;
}

Result<PromptCatalogFile> parse_prompt_catalog() { return parse_prompt_catalog(embedded_prompt_catalog()); }

const PromptCatalogFile& prompt_catalog() {
    // A function-local static is initialised once even when several threads arrive together; later
    // calls return the same object.
    static const PromptCatalogFile catalog = [] {
        auto parsed = parse_prompt_catalog();
        // `fatal` must not return, since the next statement dereferences `parsed`.
        if (!parsed) fatal("failed to load prompt catalog: " + parsed.error().message());
        return std::move(*parsed);
    }();
    return catalog;
}

nlohmann::json build_prompt_render_context(const nlohmann::json& context, std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char date[32], time[64];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const long offset = local.tm_gmtoff;
    // The sign is split off first, so that division and remainder work on a positive number: an
    // offset of -12600 seconds gives 210 minutes and the zone "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    // The trailing space in the format separates the time from the zone appended below.
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S ", &local);

    nlohmann::json out = context.is_object() ? context : nlohmann::json{{"value", context}};
    // A caller's own value wins, even a null one, because only the key's presence is tested.
    if (!out.contains("current_date")) out["current_date"] = date;
    if (!out.contains("current_time")) out["current_time"] = std::string(time) + zone;
    return out;
}

nlohmann::json build_prompt_render_context(const nlohmann::json& context) {
    return build_prompt_render_context(context, std::chrono::system_clock::now());
}

Result<std::vector<PromptRenderMessage>> render_named_prompt_template(std::string_view name,
                                                                      const nlohmann::json& context) {
    const PromptCatalogFile& catalog = prompt_catalog();
    const PromptRenderTemplate* found = nullptr;
    if (auto it = catalog.render_templates.find(std::string(name)); it != catalog.render_templates.end()) {
        found = &it->second;
    } else {
        // Aliases are tried only after the exact key fails, in the map's key order. The alias is
        // trimmed but `name` is not, so a name with spaces around it matches no alias.
        for (const auto& [key, candidate] : catalog.render_templates) {
            for (const auto& alias : candidate.aliases)
                if (utf8::trim_white_space(alias) == name) found = &candidate;
            if (found) break;
        }
    }
    if (!found) return fail("prompt template not found: " + std::string(name));
    // Built once for all the messages, so they share one `current_time`.
    const nlohmann::json variables = build_prompt_render_context(context);
    std::vector<PromptRenderMessage> out;
    for (const auto& message : found->messages) {
        auto rendered = render_template(message.content, variables);
        // One failing message discards those already rendered.
        if (!rendered) return fail("render prompt template " + std::string(name) + ": " + rendered.error().message());
        std::string_view text = utf8::trim_white_space(*rendered);
        if (text.empty()) continue;
        out.push_back(PromptRenderMessage{message.role, std::string(text)});
    }
    return out;
}

// `text` is the template itself, not a name: the catalog is not consulted.
Result<std::string> lookup_prompt_template(std::string_view text, const nlohmann::json& context) {
    auto rendered = render_template(text, build_prompt_render_context(context));
    if (!rendered) return fail("render prompt fragment: " + rendered.error().message());
    return std::string(utf8::trim_white_space(*rendered));
}

std::string flatten_prompt_messages(const std::vector<PromptRenderMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        // Added before every block but the first: two messages give "[system]\nA\n\n[user]\nB".
        if (!out.empty()) out += "\n\n";
        out += "[" + m.role + "]\n" + m.content;
    }
    return out;
}

}  // namespace orvane::prompt_templates
