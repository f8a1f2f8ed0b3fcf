#pragma once

// The keyboard profile: what the voice keyboard's three classic keys do and how their status
// lights show the coding agents. It lives in settings.json under "work_modes_config" and is read
// in one normal form: three colours, three actions and three key records, canonical providers,
// trimmed texts, values outside their sets replaced by defaults. A stored value that differs from
// its normal form is written back once; one that cannot be read is answered as the default and
// left untouched until the page saves a new profile.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/stored_forms.hpp"
#include "keyboard/agent_bindings.hpp"
#include "shortcut/grammar.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::voice_keyboard {

// Key positions 0, 1 and 2 send these function keys.
inline constexpr std::array<std::string_view, 3> kClassicKeyFunctionKeys = {"F20", "F19", "F18"};
// The managed shortcut action of position n is "keyboard-profile-classic-key-<n + 1>".
std::string managed_profile_action_id(std::size_t position);

// The device code a managed profile action's function key is taken by: the Linux input codes
// KEY_F20, KEY_F19 and KEY_F18 (190, 189, 188) for the bare keys of the managed actions. Many
// laptops send the same KEY_F20 for their microphone-mute key, which then runs the first key's
// action too.
std::optional<std::uint16_t> managed_profile_key_device_code(std::string_view action_id,
                                                             const shortcut::GlobalHotkey& hotkey);

// ---- the actions of the keys

// Whether a key with this action takes its function key as a managed shortcut: true for the voice,
// activation, agent, keyflow and screenshot kinds, whatever their members; false for the remap,
// macro and send-key kinds, which leave the key to the user's own shortcuts and remap rules.
bool binds_managed_shortcut(const config::WorkModeKeyAction& action);
// The action as the runtime's log line names it: "voice_action(scenario=Dictation)", "activate", ...
std::string describe_work_mode_key_action(const config::WorkModeKeyAction& action);

// ---- defaults and the normal form

// Dictation into the focused input.
config::WorkModeKeyAction default_classic_action();
// "unassigned", hold, confirm before send, fall back to the focused input.
config::ClassicKeyConfig default_classic_key();
config::WorkModesConfig default_work_modes_config();
// The profile's defaults for `config::read_work_modes_config`.
const config::WorkModeDefaults& profile_work_mode_defaults();

// "codex" stays, "claude" and "claude-code" give "claude-code"; byte for byte after trimming.
std::optional<std::string> canonical_profile_agent_provider(std::string_view provider);
// "#" and six hexadecimal digits in lower case, "#" put in front when missing; none otherwise.
std::optional<std::string> normalize_key_color(std::string_view text);
std::string normalize_classic_key_target(std::string_view target, std::string_view fallback);
std::optional<shortcut::ShortcutAppTarget> normalize_app_target(shortcut::ShortcutAppTarget app);
std::optional<config::KeyboardVoiceActivationTarget> normalize_voice_activation_target(
    std::optional<config::KeyboardVoiceActivationTarget> target);
config::WorkModeKeyAction normalize_classic_action(config::WorkModeKeyAction action);
config::WorkModesConfig normalize_work_modes_config(config::WorkModesConfig config);

// ---- queries

// The twelve shortcut-action ids the profile manages now or managed in earlier versions.
bool is_profile_key_action_id(std::string_view id);
// "F20", "F19" or "F18" exactly, when the action at that position binds a managed shortcut.
bool profile_handles_key(const config::WorkModesConfig& config, std::string_view key);

// A key slot's state: off, standby, idle, busy or pending (the keyboard's agent binding view).
using KeySlotState = AgentSlotState;
std::string status_color_for_slot_state(KeySlotState state, std::span<const std::string> colors);

// "[k1=codex/s1,k2=-,k3=unassigned_agent]"
std::string format_agent_slot_summary(const config::WorkModesConfig& config);
// "[k1=off,k2=busy,k3=off]"
std::string format_slot_states(const std::array<KeySlotState, 3>& states);

enum class ProfileShortcutSourceKind : std::uint8_t { unmanaged, system_keyboard, keyboard_profile };
struct ProfileShortcutSource {
    ProfileShortcutSourceKind kind = ProfileShortcutSourceKind::unmanaged;
    std::optional<std::string> lighting_device_id;
    friend bool operator==(const ProfileShortcutSource&, const ProfileShortcutSource&) = default;
};

// Whether a voice session started by `action_id` belongs to the profile, and which keyboard shows
// it on its lights: the enabled RX83154 selected in the device configuration.
ProfileShortcutSource keyboard_voice_trigger_defaults(const settings_store::SettingsStore& settings,
                                                      std::string_view action_id);

// ---- the stored profile

// One reader and writer of "work_modes_config". A read that rewrites a stored value into its
// normal form and a save hold the same lock, so a rewrite never replaces a profile saved after
// the read.
class WorkModesConfigStore {
public:
    explicit WorkModesConfigStore(std::shared_ptr<settings_store::SettingsStore> settings);

    // The stored profile in normal form; none when nothing is stored or it cannot be read.
    std::optional<config::WorkModesConfig> load();
    // `load`, or the default profile.
    config::WorkModesConfig effective();
    // Whether the settings file holds "work_modes_config" at all, readable or not.
    bool has_saved_config() const;
    // Stores a profile already in normal form.
    Result<void> save(const config::WorkModesConfig& config);

    settings_store::SettingsStore& settings() { return *settings_; }

private:
    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::mutex write_mutex_;
};

// The pages' reply of `get_keyboard_profile_runtime_config`: {"config": ..., "hasSavedConfig": ...}.
nlohmann::json keyboard_profile_runtime_config_response(WorkModesConfigStore& store);

}  // namespace orvane::voice_keyboard
