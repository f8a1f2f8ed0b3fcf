#pragma once

// The choices the pages offer for what a voice key of the keyboard activates: the focused input,
// a desktop application or a coding-agent session, in headed groups. The pages store the chosen
// entry's target in the keyboard's work modes; these records only travel to the pages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "config/stored_forms.hpp"

namespace orvane::voice_keyboard {

using config::KeyboardVoiceActivationTarget;

// Which kind of target a group holds, in the order the groups are offered.
enum class KeyboardVoiceActivationGroupId : std::uint8_t {
    current_input,
    applications,
    codex_desktop,
    codex_cli,
    claude_desktop,
    claude_cli,
};
BOOST_DESCRIBE_ENUM(KeyboardVoiceActivationGroupId, current_input, applications, codex_desktop, codex_cli,
                    claude_desktop, claude_cli)
json::EnumSpec json_spec(const KeyboardVoiceActivationGroupId*);

struct KeyboardVoiceActivationOption {
    std::string id;
    std::string label;
    std::optional<std::string> description;
    std::optional<std::string> client_kind;  // a session's client: "desktop", "cli", ...
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::optional<std::string> logo_id;
    std::optional<std::string> icon_cache_key;
    bool current = false;  // the entry the voice key activates now
    KeyboardVoiceActivationTarget target;
    friend bool operator==(const KeyboardVoiceActivationOption&, const KeyboardVoiceActivationOption&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardVoiceActivationOption, (),
                      (id, label, description, client_kind, updated_at_unix_seconds, logo_id, icon_cache_key, current,
                       target))
json::RecordSpec json_spec(const KeyboardVoiceActivationOption*);

struct KeyboardVoiceActivationOptionGroup {
    KeyboardVoiceActivationGroupId id = KeyboardVoiceActivationGroupId::current_input;
    std::string label;
    std::vector<KeyboardVoiceActivationOption> options;
    friend bool operator==(const KeyboardVoiceActivationOptionGroup&,
                           const KeyboardVoiceActivationOptionGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardVoiceActivationOptionGroup, (), (id, label, options))
json::RecordSpec json_spec(const KeyboardVoiceActivationOptionGroup*);

struct KeyboardVoiceActivationOptions {
    std::vector<KeyboardVoiceActivationOptionGroup> groups;
    friend bool operator==(const KeyboardVoiceActivationOptions&, const KeyboardVoiceActivationOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardVoiceActivationOptions, (), (groups))
json::RecordSpec json_spec(const KeyboardVoiceActivationOptions*);

// The compact JSON text the pages receive: members in declaration order, camelCase, every member
// written (an absent optional as null), the target in its stored form.
std::string write_keyboard_voice_activation_options(const KeyboardVoiceActivationOptions& options);

}  // namespace orvane::voice_keyboard
