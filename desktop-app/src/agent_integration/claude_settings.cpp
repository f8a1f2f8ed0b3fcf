#include "agent_integration/claude_settings.hpp"

#include <nlohmann/json.hpp>

#include "agent_integration/config_file_editor.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "platform/environment.hpp"

namespace orvane::agent_integration {

namespace {

bool has_white_space(std::string_view text) {
    // Any code point with the White_Space property; the text is valid UTF-8 (it came from JSON).
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (utf8::is_unicode_white_space(cp)) return true;
        i += length;
    }
    return false;
}

std::vector<std::string> prefix_tokens(const nlohmann::json& member) {
    std::vector<std::string> tokens;
    auto add = [&](const nlohmann::json& value) {
        if (!value.is_string()) return;
        const std::string_view trimmed = utf8::trim_white_space(value.get_ref<const std::string&>());
        if (!trimmed.empty()) tokens.emplace_back(trimmed);
    };
    if (member.is_string()) add(member);
    if (member.is_array()) {
        for (const auto& element : member) add(element);
    }
    return tokens;
}

constexpr const char* kPrefixKeys[] = {"prefix_rule", "prefixRule", "prefix-rule"};

}  // namespace

Result<std::filesystem::path> claude_settings_path(const std::optional<std::filesystem::path>& home) {
    if (!home || home->empty()) return fail("Claude settings home directory is unavailable");
    return *home / ".claude" / "settings.json";
}

Result<std::filesystem::path> claude_settings_path() {
    auto home = platform::env_var("HOME");
    return claude_settings_path(home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
}

Result<bool> claude_settings_allow_list(nlohmann::json& settings, std::span<const std::string> rules) {
    if (!settings.is_object()) return fail("Claude settings must be a JSON object");
    if (!settings.contains("permissions")) settings["permissions"] = nlohmann::json::object();
    auto& permissions = settings["permissions"];
    if (!permissions.is_object()) return fail("Claude settings permissions must be a JSON object");
    if (!permissions.contains("allow")) permissions["allow"] = nlohmann::json::array();
    auto& allow = permissions["allow"];
    if (!allow.is_array()) return fail("Claude settings permissions.allow must be an array");
    bool added = false;
    for (const auto& rule : rules) {
        const std::string trimmed(utf8::trim_white_space(rule));
        if (trimmed.empty()) continue;
        bool present = false;
        for (const auto& element : allow)
            present |= element.is_string() && element.get_ref<const std::string&>() == trimmed;
        if (present) continue;
        allow.push_back(trimmed);
        added = true;
    }
    return added;
}

std::optional<std::string> claude_prefix_rule_text(const std::optional<nlohmann::json>& updated_input) {
    if (!updated_input || !updated_input->is_object()) return std::nullopt;
    for (const char* key : kPrefixKeys) {
        auto it = updated_input->find(key);
        if (it == updated_input->end()) continue;
        auto tokens = prefix_tokens(*it);
        if (tokens.empty()) continue;
        std::string prefix;
        for (const auto& token : tokens) prefix += (prefix.empty() ? "" : " ") + token;
        prefix = std::string(utf8::trim_white_space(prefix));
        if (prefix.empty()) return std::nullopt;
        return prefix;
    }
    return std::nullopt;
}

std::vector<std::string> claude_allow_rules_from_input(const std::optional<nlohmann::json>& updated_input) {
    auto prefix = claude_prefix_rule_text(updated_input);
    if (!prefix) return {};
    const std::string& p = *prefix;
    if (p.size() > 4 && p.starts_with("Bash(") && p.ends_with(")")) return {p};
    if (p.find('*') != std::string::npos) return {"Bash(" + p + ")"};
    if (has_white_space(p)) return {"Bash(" + p + "*)"};
    return {"Bash(" + p + ")", "Bash(" + p + " *)"};
}

std::optional<nlohmann::json> strip_claude_prefix_rule_keys(std::string_view provider,
                                                            std::optional<nlohmann::json> updated_input) {
    const std::string normalized = config::normalize_agent_provider_id(provider);
    if ((normalized != "claude-code" && normalized != "claude") || !updated_input || !updated_input->is_object()) {
        return updated_input;
    }
    for (const char* key : kPrefixKeys) updated_input->erase(key);
    if (updated_input->empty()) return std::nullopt;
    return updated_input;
}

Result<bool> add_claude_allow_rules(const std::filesystem::path& settings_file, std::span<const std::string> rules) {
    const JsonFileEditTexts texts{.read = "read Claude settings: ",
                                  .parse = "parse Claude settings: ",
                                  .create_dir = "create Claude settings directory: ",
                                  .write = "write Claude settings: "};
    std::vector<std::string> copy(rules.begin(), rules.end());
    return edit_json_file(
        settings_file, [&copy](nlohmann::json& value) { return claude_settings_allow_list(value, copy); }, texts);
}

}  // namespace orvane::agent_integration
