#pragma once

// The software remap's configuration and the checks that turn it into the rules the remap
// runtime plays: source keys and targets named in the system key vocabulary, four modifiers,
// targets in one normalised form ("Ctrl+Shift+ARROWUP"), macros of 1 to 20 steps. Every check is
// pure and answers one English text; nothing here logs. The same target normalisation and macro
// check serve the work-mode keys' and the keyboard edition's remap and macro actions.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "config/software_macro_step.hpp"

namespace orvane::voice_keyboard {

// A Windows virtual-key code: the remap's rules name their keys by these, and each backend maps
// its own key codes to them.
using RemapVirtualKey = std::uint16_t;

using config::SoftwareMacroStep;

struct SoftwareMacro {
    std::vector<SoftwareMacroStep> steps;
    friend bool operator==(const SoftwareMacro&, const SoftwareMacro&) = default;
};
BOOST_DESCRIBE_STRUCT(SoftwareMacro, (), (steps))
json::RecordSpec json_spec(const SoftwareMacro*);

// One rule: its source key sends the target shortcut instead, or plays the macro. "macro" is left
// out of the written form when the rule has none; "targetShortcut" is always written.
struct SoftwareRemapRule {
    std::string id;
    bool enabled = true;
    std::string source_key;
    std::string target_shortcut;
    std::optional<SoftwareMacro> macro;
    friend bool operator==(const SoftwareRemapRule&, const SoftwareRemapRule&) = default;
};
BOOST_DESCRIBE_STRUCT(SoftwareRemapRule, (), (id, enabled, source_key, target_shortcut, macro))
json::RecordSpec json_spec(const SoftwareRemapRule*);

// The rules in the user's order: the order decides which rule owns a key and which error is
// reported first.
struct SoftwareRemapConfig {
    std::vector<SoftwareRemapRule> rules;
    friend bool operator==(const SoftwareRemapConfig&, const SoftwareRemapConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(SoftwareRemapConfig, (), (rules))
json::RecordSpec json_spec(const SoftwareRemapConfig*);

// A normalised target compiled: its modifiers' virtual keys (left Shift 0xA0, left Control 0xA2,
// left Alt 0xA4, left Windows 0x5B) in order without repeats, and its key's virtual key.
struct RemapChord {
    std::vector<RemapVirtualKey> modifiers;
    RemapVirtualKey key = 0;
    friend bool operator==(const RemapChord&, const RemapChord&) = default;
};

struct CompiledRemapMacroStep {
    RemapChord chord;
    std::uint64_t delay_after_ms = 0;
    friend bool operator==(const CompiledRemapMacroStep&, const CompiledRemapMacroStep&) = default;
};

// What the runtime plays for one enabled rule.
struct CompiledRemapRule {
    std::string id;          // trimmed
    std::string source_key;  // canonical
    RemapVirtualKey source_virtual_key = 0;
    std::variant<RemapChord, std::vector<CompiledRemapMacroStep>> action;
    friend bool operator==(const CompiledRemapRule&, const CompiledRemapRule&) = default;
};

struct ParsedSoftwareRemapRules {
    SoftwareRemapConfig config;               // every rule normalised, disabled ones too
    std::vector<CompiledRemapRule> compiled;  // the enabled rules, in rule order
};

// Texts longer than this are refused before they are read further: a key name, a shortcut or a
// rule id is a few dozen characters at most.
inline constexpr std::size_t kMaxSoftwareRemapTextBytes = 256;
inline constexpr std::size_t kMaxSoftwareMacroSteps = 20;
inline constexpr std::uint64_t kMaxSoftwareMacroDelayMs = 5000;

// The canonical name of one key ("Q", "ESCAPE", "ARROWUP", ","), or the first error text.
Result<std::string> parse_remap_source_key(std::string_view text);
// The virtual key of a canonical key name; none for any other text.
std::optional<RemapVirtualKey> remap_key_virtual_key(std::string_view canonical);
// "ctrl + shift+ctrl + a" -> "Ctrl+Shift+A", or the first error text.
Result<std::string> normalize_remap_target(std::string_view text);
// Only for text `normalize_remap_target` produced.
RemapChord parse_remap_chord(std::string_view normalized);
// Checks a macro and rewrites each step's shortcut into its normalised form.
Result<void> validate_software_macro_steps(SoftwareMacro& macro);
// The configuration normalised with the compiled enabled rules, or the first failing rule's text.
Result<ParsedSoftwareRemapRules> parse_software_remap_rules(const SoftwareRemapConfig& config);
// The canonical name of a shortcut's first token that is not a modifier; none when that token
// names no remap key or every token is a modifier.
std::optional<std::string> shortcut_primary_key(std::string_view shortcut);
// The canonical source keys of the enabled rules; rules whose source key does not parse own none.
std::set<std::string> remap_owned_keys(std::span<const SoftwareRemapRule> rules);

}  // namespace orvane::voice_keyboard
