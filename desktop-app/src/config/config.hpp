#pragma once

// The voice shortcut settings, the configured shortcut actions and the active models, kept in the
// settings file beside the other settings, and the defaults that stand in for them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app_settings/blocking_value.hpp"
#include "base/error.hpp"
#include "app_core/active_models.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut/types.hpp"

namespace orvane::config {

inline constexpr std::string_view kDefaultVoiceShortcut = "Ctrl+Shift+Space";
inline constexpr std::string_view kDefaultAsrModel = "orvane-cloud/seed-asr";
inline constexpr std::string_view kDefaultTtsProvider = "msedge";

// The voice shortcut's accelerator text.
class VoiceShortcutText final : public app_settings::BlockingValue<std::string> {
public:
    VoiceShortcutText() : BlockingValue(std::string(kDefaultVoiceShortcut)) {}
};

using shortcut::VoiceShortcutActivationMode;

// "long_press" or "short_press" exactly; anything else fails with
// "Unsupported voice shortcut activation mode: <text>".
Result<VoiceShortcutActivationMode> parse_voice_shortcut_activation_mode(std::string_view text);

using shortcut::ShortcutAction;

// A saved element that could not be read: kept as stored, and written back at its place by the
// next save, so that a newer or damaged entry is never dropped behind the user's back.
struct UnreadableShortcutAction {
    std::size_t position = 0;  // its index in the saved list
    std::shared_ptr<const nlohmann::json> stored;
};

struct StoredShortcutActions {
    std::vector<ShortcutAction> actions;
    std::vector<UnreadableShortcutAction> unreadable;  // ascending positions
    friend bool operator==(const StoredShortcutActions& a, const StoredShortcutActions& b);
};

// The voice shortcut's activation mode.
class VoiceShortcutActivationModeState final : public app_settings::BlockingValue<VoiceShortcutActivationMode> {
public:
    VoiceShortcutActivationModeState() : BlockingValue(VoiceShortcutActivationMode::long_press) {}
};

// The configured shortcut actions, with the saved elements that could not be read.
class ShortcutActionsState final : public app_settings::BlockingValue<StoredShortcutActions> {
public:
    ShortcutActionsState() : BlockingValue(StoredShortcutActions{}) {}

    // Held across every read, change and write-back of the list (the Shortcuts section's save, the
    // keyboard profile's refresh), so that neither replaces the list with a copy older than the
    // other's change. Never held while waiting for another thread that might take it.
    std::unique_lock<std::mutex> lock_for_change() { return std::unique_lock(change_mutex_); }

private:
    std::mutex change_mutex_;
};

class ShortcutActionRecords {
public:
    virtual ~ShortcutActionRecords() = default;
    // "voice-input" on the voice shortcut, then "polish-template-<id>" on the polish shortcut when
    // the template id is not blank.
    virtual std::vector<ShortcutAction> default_shortcut_actions(std::string_view voice_shortcut,
                                                                 VoiceShortcutActivationMode mode,
                                                                 std::string_view polish_shortcut,
                                                                 std::string_view active_template_id) const = 0;
    // Reads one stored element and converts it; the error says why it is unsupported.
    virtual Result<ShortcutAction> shortcut_action_from_wire(const nlohmann::json& stored) const = 0;
    virtual ShortcutAction normalize_shortcut_action_config(ShortcutAction action) const = 0;
    virtual Result<void> shortcut_action_to_wire(const ShortcutAction& action, nlohmann::json& out) const = 0;
};

// The shortcut module's records behind that interface.
const ShortcutActionRecords& shortcut_action_records();

// The part of the polish configuration the default actions are built from.
struct PolishShortcutSettings {
    std::string shortcut;
    std::string active_template_id;
};
// The default polish configuration's.
PolishShortcutSettings default_polish_shortcut_settings();

// The model registry's speech voices.
class SpeechVoiceCatalog {
public:
    virtual ~SpeechVoiceCatalog() = default;
    virtual std::vector<std::string> voices_for_provider(std::string_view provider) const = 0;
};

// Loaders never fail: a missing, unreadable or unparsable file or an odd value gives the default.
std::string load_voice_shortcut(const settings_store::SettingsStore& store);
VoiceShortcutActivationMode load_voice_shortcut_activation_mode(const settings_store::SettingsStore& store);
// An element that does not read is logged, skipped and kept aside as stored.
StoredShortcutActions load_shortcut_actions(const settings_store::SettingsStore& store,
                                            const ShortcutActionRecords& records, const PolishShortcutSettings& polish);
// Writes the actions, normalised, with the kept-aside elements back at their positions (those beyond
// the end of the list follow it).
Result<void> save_shortcut_actions(settings_store::SettingsStore& store, const ShortcutActionRecords& records,
                                   const std::vector<ShortcutAction>& actions,
                                   const std::vector<UnreadableShortcutAction>& unreadable = {});
// The kept-aside elements' positions once the actions flagged in `removed` (one flag per action,
// in list order) leave the list: each stays where it stood among the elements that remain.
std::vector<UnreadableShortcutAction> unreadable_after_removing_actions(
    const std::vector<UnreadableShortcutAction>& unreadable, const std::vector<bool>& removed);

ActiveModels default_active_models(const SpeechVoiceCatalog& voices);
Result<void> save_active_models(settings_store::SettingsStore& store, const ActiveModels& models);

// "codex" and "claude-code" for the spellings of those two agents; the trimmed input otherwise.
std::string normalize_agent_provider_id(std::string_view id);

inline constexpr std::string_view kChatStreamCapability = "llm.chat_stream";

// The endpoints of one catalog provider that can stream chat, in catalog order.
template <class Endpoint>
std::vector<Endpoint> chat_stream_endpoints(const std::vector<Endpoint>& endpoints) {
    std::vector<Endpoint> out;
    for (const auto& endpoint : endpoints) {
        if (endpoint.capability == kChatStreamCapability) out.push_back(endpoint);
    }
    return out;
}

}  // namespace orvane::config
