#include "keyboard/remap_rules.hpp"

#include <algorithm>
#include <map>

#include "base/utf8.hpp"
#include "shortcut/grammar.hpp"

namespace orvane::voice_keyboard {

using json::Omit;
using json::RecordSpec;

json::RecordSpec json_spec(const SoftwareMacro*) { return RecordSpec("SoftwareMacro").camel_case(); }
json::RecordSpec json_spec(const SoftwareRemapRule*) {
    return RecordSpec("SoftwareRemapRule")
        .camel_case()
        .field("enabled", {.defaulted = true})
        .field("target_shortcut", {.defaulted = true})
        .field("macro", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const SoftwareRemapConfig*) {
    return RecordSpec("SoftwareRemapConfig").camel_case().field("rules", {.defaulted = true});
}

namespace {

enum class RemapModifier : std::uint8_t { shift, ctrl, alt, cmd };

struct RemapModifierName {
    std::string_view spelling;
    RemapModifier modifier;
};

constexpr RemapModifierName kRemapModifierSpellings[] = {
    {"SHIFT", RemapModifier::shift},
    {"CTRL", RemapModifier::ctrl},
    {"CONTROL", RemapModifier::ctrl},
    {"CMDORCTRL", RemapModifier::ctrl},
    {"CMDORCONTROL", RemapModifier::ctrl},
    {"COMMANDORCTRL", RemapModifier::ctrl},
    {"COMMANDORCONTROL", RemapModifier::ctrl},
    {"ALT", RemapModifier::alt},
    {"OPTION", RemapModifier::alt},
    {"CMD", RemapModifier::cmd},
    {"COMMAND", RemapModifier::cmd},
    {"SUPER", RemapModifier::cmd},
};

std::string_view remap_modifier_canonical(RemapModifier m) {
    switch (m) {
        case RemapModifier::shift: return "Shift";
        case RemapModifier::ctrl: return "Ctrl";
        case RemapModifier::alt: return "Alt";
        case RemapModifier::cmd: return "Cmd";
    }
    return "Shift";
}

RemapVirtualKey remap_modifier_virtual_key(RemapModifier m) {
    switch (m) {
        case RemapModifier::shift: return 0xA0;
        case RemapModifier::ctrl: return 0xA2;
        case RemapModifier::alt: return 0xA4;
        case RemapModifier::cmd: return 0x5B;
    }
    return 0xA0;
}

std::optional<RemapModifier> remap_modifier_of_upper(std::string_view upper) {
    for (const RemapModifierName& m : kRemapModifierSpellings) {
        if (m.spelling == upper) return m.modifier;
    }
    return std::nullopt;
}

std::optional<RemapModifier> remap_modifier_of_canonical(std::string_view name) {
    for (auto m : {RemapModifier::shift, RemapModifier::ctrl, RemapModifier::alt, RemapModifier::cmd}) {
        if (remap_modifier_canonical(m) == name) return m;
    }
    return std::nullopt;
}

struct RemapKeyCode {
    std::string_view name;
    RemapVirtualKey code;
};

// The keys with names of more than one letter or digit; letters, digits and F1-F24 go by rule.
constexpr RemapKeyCode kRemapNamedKeys[] = {
    {"BACKSPACE", 0x08},   {"TAB", 0x09},        {"ENTER", 0x0D},     {"ESCAPE", 0x1B},    {"SPACE", 0x20},
    {"PAGEUP", 0x21},      {"PAGEDOWN", 0x22},   {"END", 0x23},       {"HOME", 0x24},      {"ARROWLEFT", 0x25},
    {"ARROWUP", 0x26},     {"ARROWRIGHT", 0x27}, {"ARROWDOWN", 0x28}, {"DELETE", 0x2E},    {"POWER", 0x5E},
    {";", 0xBA},           {"SEMICOLON", 0xBA},  {"=", 0xBB},         {"EQUAL", 0xBB},     {",", 0xBC},
    {"COMMA", 0xBC},       {"-", 0xBD},          {"MINUS", 0xBD},     {".", 0xBE},         {"PERIOD", 0xBE},
    {"/", 0xBF},           {"SLASH", 0xBF},      {"`", 0xC0},         {"BACKQUOTE", 0xC0}, {"[", 0xDB},
    {"BRACKETLEFT", 0xDB}, {"\\", 0xDC},         {"BACKSLASH", 0xDC}, {"]", 0xDD},         {"BRACKETRIGHT", 0xDD},
    {"'", 0xDE},           {"QUOTE", 0xDE},
};

struct RemapKeyAlias {
    std::string_view name;
    std::string_view canonical;
};

constexpr RemapKeyAlias kRemapKeyAliases[] = {
    {"UP", "ARROWUP"},       {"DOWN", "ARROWDOWN"}, {"LEFT", "ARROWLEFT"},
    {"RIGHT", "ARROWRIGHT"}, {"ESC", "ESCAPE"},     {"RETURN", "ENTER"},
};

// "KEYA" to "KEYZ" are the letter alone.
std::string remap_key_alias(std::string upper) {
    for (const RemapKeyAlias& alias : kRemapKeyAliases) {
        if (alias.name == upper) return std::string(alias.canonical);
    }
    if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z') return upper.substr(3);
    return upper;
}

Result<void> check_remap_text_length(std::string_view text, std::string_view what) {
    if (text.size() > kMaxSoftwareRemapTextBytes) {
        return fail(std::string(what) + " is longer than " + std::to_string(kMaxSoftwareRemapTextBytes) + " bytes");
    }
    return {};
}

std::vector<std::string_view> split_remap_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view raw =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        tokens.push_back(utf8::trim_white_space(raw));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return tokens;
}

}  // namespace

std::optional<RemapVirtualKey> remap_key_virtual_key(std::string_view canonical) {
    if (canonical.size() == 1) {
        const char c = canonical[0];
        if (c >= '0' && c <= '9') return static_cast<RemapVirtualKey>(c);
        if (c >= 'A' && c <= 'Z') return static_cast<RemapVirtualKey>(c);
    }
    if (canonical.size() >= 2 && canonical.size() <= 3 && canonical[0] == 'F') {
        int number = 0;
        for (char c : canonical.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // "F01" is not a key name.
        if (canonical[1] == '0' || number < 1 || number > 24) return std::nullopt;
        return static_cast<RemapVirtualKey>(0x6F + number);
    }
    for (const RemapKeyCode& k : kRemapNamedKeys) {
        if (k.name == canonical) return k.code;
    }
    return std::nullopt;
}

Result<std::string> parse_remap_source_key(std::string_view text) {
    ORVANE_TRY(check_remap_text_length(text, "Key"));
    ORVANE_TRY(shortcut::validate_system_key_name(text));
    const std::string upper = shortcut::upper_case_key_name(utf8::trim_white_space(text));
    if (remap_modifier_of_upper(upper)) {
        return fail("Modifier-only source keys are not supported: " + std::string(text));
    }
    std::string canonical = remap_key_alias(upper);
    if (!remap_key_virtual_key(canonical)) return fail("Unsupported software remap key: " + std::string(text));
    return canonical;
}

Result<std::string> normalize_remap_target(std::string_view text) {
    ORVANE_TRY(check_remap_text_length(text, "Shortcut"));
    ORVANE_TRY(shortcut::validate_system_hotkey_shortcut(text));
    std::vector<RemapModifier> modifiers;
    std::optional<std::string> key;
    for (std::string_view token : split_remap_tokens(text)) {
        if (auto m = remap_modifier_of_upper(shortcut::upper_case_key_name(token))) {
            if (key) return fail("Software remap modifiers must precede the key: " + std::string(text));
            if (std::find(modifiers.begin(), modifiers.end(), *m) == modifiers.end()) modifiers.push_back(*m);
            continue;
        }
        if (key) return fail("Software remap target has multiple keys: " + std::string(text));
        key = ORVANE_TRY(parse_remap_source_key(token));
    }
    if (!key) return fail("Software remap target is missing a key: " + std::string(text));
    std::string normalized;
    for (RemapModifier m : modifiers) {
        normalized += remap_modifier_canonical(m);
        normalized += '+';
    }
    return normalized + *key;
}

RemapChord parse_remap_chord(std::string_view normalized) {
    RemapChord chord;
    for (std::string_view token : split_remap_tokens(normalized)) {
        if (auto m = remap_modifier_of_canonical(token)) {
            const RemapVirtualKey vk = remap_modifier_virtual_key(*m);
            if (std::find(chord.modifiers.begin(), chord.modifiers.end(), vk) == chord.modifiers.end()) {
                chord.modifiers.push_back(vk);
            }
        } else if (auto vk = remap_key_virtual_key(token)) {
            chord.key = *vk;
        }
    }
    return chord;
}

Result<void> validate_software_macro_steps(SoftwareMacro& macro) {
    if (macro.steps.empty() || macro.steps.size() > kMaxSoftwareMacroSteps) {
        return fail("must contain between 1 and 20 steps");
    }
    for (SoftwareMacroStep& step : macro.steps) {
        step.shortcut = ORVANE_TRY(normalize_remap_target(step.shortcut));
        if (step.delay_after_ms > kMaxSoftwareMacroDelayMs) return fail("delay cannot exceed 5000 ms");
    }
    return {};
}

Result<ParsedSoftwareRemapRules> parse_software_remap_rules(const SoftwareRemapConfig& config) {
    ParsedSoftwareRemapRules parsed;
    parsed.config.rules.reserve(config.rules.size());
    std::set<std::string> ids;
    std::map<std::string, std::string> owners;  // canonical source key -> id of the enabled rule holding it
    for (const SoftwareRemapRule& given : config.rules) {
        SoftwareRemapRule rule = given;
        ORVANE_TRY(check_remap_text_length(rule.id, "Software remap rule id"));
        rule.id = utf8::trimmed(rule.id);
        if (rule.id.empty()) return fail("Software remap rule id cannot be empty");
        if (!ids.insert(rule.id).second) return fail("Duplicate software remap rule id: " + rule.id);
        rule.source_key = ORVANE_TRY(parse_remap_source_key(rule.source_key));

        std::variant<RemapChord, std::vector<CompiledRemapMacroStep>> action;
        if (!rule.macro) {
            rule.target_shortcut = ORVANE_TRY(normalize_remap_target(rule.target_shortcut));
            action = parse_remap_chord(rule.target_shortcut);
        } else {
            if (!utf8::is_blank(rule.target_shortcut)) {
                return fail("Software macro rule " + rule.id + " cannot also define targetShortcut");
            }
            if (auto checked = validate_software_macro_steps(*rule.macro); !checked) {
                return fail("Software macro " + rule.id + " " + checked.error().message());
            }
            std::vector<CompiledRemapMacroStep> steps;
            for (const SoftwareMacroStep& step : rule.macro->steps) {
                steps.push_back({parse_remap_chord(step.shortcut), step.delay_after_ms});
            }
            action = std::move(steps);
        }
        const RemapVirtualKey source_vk = *remap_key_virtual_key(rule.source_key);

        if (rule.enabled) {
            if (auto [owner, inserted] = owners.emplace(rule.source_key, rule.id); !inserted) {
                return fail("Software remap source " + rule.source_key + " is already owned by rule " + owner->second);
            }
            const auto* chord = std::get_if<RemapChord>(&action);
            if (chord && chord->modifiers.empty() && rule.target_shortcut == rule.source_key) {
                return fail("Software remap " + rule.source_key + " must change the source key");
            }
            parsed.compiled.push_back({rule.id, rule.source_key, source_vk, std::move(action)});
        }
        parsed.config.rules.push_back(std::move(rule));
    }
    return parsed;
}

std::optional<std::string> shortcut_primary_key(std::string_view shortcut) {
    if (shortcut.size() > kMaxSoftwareRemapTextBytes) return std::nullopt;
    for (std::string_view token : split_remap_tokens(shortcut)) {
        if (remap_modifier_of_upper(shortcut::upper_case_key_name(token))) continue;
        auto key = parse_remap_source_key(token);
        if (!key) return std::nullopt;
        return *key;
    }
    return std::nullopt;
}

std::set<std::string> remap_owned_keys(std::span<const SoftwareRemapRule> rules) {
    std::set<std::string> owned;
    for (const SoftwareRemapRule& rule : rules) {
        if (!rule.enabled) continue;
        if (auto key = parse_remap_source_key(rule.source_key)) owned.insert(std::move(*key));
    }
    return owned;
}

}  // namespace orvane::voice_keyboard
