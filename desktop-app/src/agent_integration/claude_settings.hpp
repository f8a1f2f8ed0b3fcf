#pragma once

// Claude Code's user settings ("~/.claude/settings.json") as far as this program adds permission
// rules to it: the "allow" list under "permissions".

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::agent_integration {

// "<home>/.claude/settings.json"; without a home, "Claude settings home directory is unavailable".
Result<std::filesystem::path> claude_settings_path(const std::optional<std::filesystem::path>& home);
// The same for the user's own home ($HOME).
Result<std::filesystem::path> claude_settings_path();

// Appends the trimmed rules not yet in "permissions"."allow" (inserting both when missing) and
// answers whether any was appended. Errors: "Claude settings must be a JSON object", "Claude
// settings permissions must be a JSON object", "Claude settings permissions.allow must be an array".
Result<bool> claude_settings_allow_list(nlohmann::json& settings, std::span<const std::string> rules);

// The Bash rules a prefix rule in an approval's updated input stands for ("prefix_rule",
// "prefixRule" or "prefix-rule"; a text or a list of texts); empty when there is none.
std::vector<std::string> claude_allow_rules_from_input(const std::optional<nlohmann::json>& updated_input);
// The prefix itself (the tokens joined by single spaces), or none.
std::optional<std::string> claude_prefix_rule_text(const std::optional<nlohmann::json>& updated_input);

// For Claude Code, the updated input without its prefix-rule members (none when nothing is left);
// other providers' inputs come back unchanged.
std::optional<nlohmann::json> strip_claude_prefix_rule_keys(std::string_view provider,
                                                            std::optional<nlohmann::json> updated_input);

// Adds the rules to the settings file through the locked editor. Failures: the path error, "read
// Claude settings: …", "parse Claude settings: …", the three structural errors, "create Claude
// settings directory: …", "write Claude settings: …". Blocking.
Result<bool> add_claude_allow_rules(const std::filesystem::path& settings_file, std::span<const std::string> rules);

}  // namespace orvane::agent_integration
