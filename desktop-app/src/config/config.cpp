/*
 * Loads the voice shortcut, its activation mode and the shortcut actions from a settings snapshot,
 * and writes the actions and the active models back through the store. The loaders go through one
 * helper that asks the store for a snapshot on each call, so two loads in a row may see different
 * states of the file. Saved elements that do not convert travel beside the actions with the index
 * they had, and the save weaves them back in. When actions are removed in between, those indices
 * must be recomputed first, or the kept elements land beside the wrong neighbours.
 */
#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::config {

namespace keys = settings_store::keys;
using settings_store::SettingsFileSnapshot;

namespace {

constexpr std::string_view kConfigLog = "config";

void warn(std::string message) { log::write(log::Level::warn, kConfigLog, message); }

// The file as the loaders see it; path and read failures are logged here, the rest is silent.
SettingsFileSnapshot load_settings_file(const settings_store::SettingsStore& store) {
    auto snapshot = store.snapshot();
    if (snapshot.state == SettingsFileSnapshot::State::path_failed)
        warn("[Dorvik] Could not get config path: " + snapshot.error);
    else if (snapshot.state == SettingsFileSnapshot::State::read_failed)
        warn("[Dorvik] Could not read config file: " + snapshot.error);
    return snapshot;
}

}  // namespace

Result<VoiceShortcutActivationMode> parse_voice_shortcut_activation_mode(std::string_view text) {
    if (text == "long_press") return VoiceShortcutActivationMode::long_press;
    if (text == "short_press") return VoiceShortcutActivationMode::short_press;
    return fail("Unsupported voice shortcut activation mode: " + std::string(text));
}

std::string load_voice_shortcut(const settings_store::SettingsStore& store) {
    auto snapshot = load_settings_file(store);
    // The snapshot stays in a local while this pointer is in use. An absent member and one that is
    // not a string both end at the default.
    const auto* value = snapshot.member(keys::kShortcut);
    if (value && value->is_string()) return value->get<std::string>();
    return std::string(kDefaultVoiceShortcut);
}

VoiceShortcutActivationMode load_voice_shortcut_activation_mode(const settings_store::SettingsStore& store) {
    auto snapshot = load_settings_file(store);
    const auto* value = snapshot.member(keys::kVoiceShortcutActivationMode);
    if (value && value->is_string()) {
        auto mode = parse_voice_shortcut_activation_mode(value->get_ref<const std::string&>());
        // A saved text that does not parse is not reported: the error is dropped and the long
        // press default applies.
        if (mode) return *mode;
    }
    return VoiceShortcutActivationMode::long_press;
}

namespace {

class ShortcutModuleRecords final : public ShortcutActionRecords {
public:
    std::vector<ShortcutAction> default_shortcut_actions(std::string_view voice_shortcut,
                                                         VoiceShortcutActivationMode mode,
                                                         std::string_view polish_shortcut,
                                                         std::string_view active_template_id) const override {
        // The shortcut:: qualifier matters in these forwarders: the member has the same name as
        // the free function, so an unqualified call would find the member itself.
        return shortcut::default_shortcut_actions(voice_shortcut, mode, polish_shortcut, active_template_id);
    }
    Result<ShortcutAction> shortcut_action_from_wire(const nlohmann::json& stored) const override {
        return shortcut::shortcut_action_from_wire(stored);
    }
    ShortcutAction normalize_shortcut_action_config(ShortcutAction action) const override {
        return shortcut::normalize_shortcut_action_config(std::move(action));
    }
    Result<void> shortcut_action_to_wire(const ShortcutAction& action, nlohmann::json& out) const override {
        out = shortcut::shortcut_action_to_value(action);
        // This implementation reports success each time; the error branch in the save serves other
        // implementations of the interface.
        return {};
    }
};

}  // namespace

const ShortcutActionRecords& shortcut_action_records() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const ShortcutModuleRecords records;
    return records;
}

PolishShortcutSettings default_polish_shortcut_settings() { return {"Ctrl+Shift+P", "vibe_coding"}; }

// Kept elements are equal when their positions and JSON contents are, not their pointers, because
// two loads of one file allocate separate copies. Each stored pointer must be non-null, since it
// is dereferenced here and in the save.
bool operator==(const StoredShortcutActions& a, const StoredShortcutActions& b) {
    if (a.actions != b.actions || a.unreadable.size() != b.unreadable.size()) return false;
    for (std::size_t i = 0; i < a.unreadable.size(); ++i) {
        if (a.unreadable[i].position != b.unreadable[i].position) return false;
        if (*a.unreadable[i].stored != *b.unreadable[i].stored) return false;
    }
    return true;
}

StoredShortcutActions load_shortcut_actions(const settings_store::SettingsStore& store,
                                            const ShortcutActionRecords& records,
                                            const PolishShortcutSettings& polish) {
    auto snapshot = load_settings_file(store);
    // With no file content to consult, the defaults use the built-in voice shortcut and long
    // press. An unparsable file takes the other route, through the member lookup below.
    switch (snapshot.state) {
        case SettingsFileSnapshot::State::path_failed:
        case SettingsFileSnapshot::State::missing:
        case SettingsFileSnapshot::State::read_failed:
            return {records.default_shortcut_actions(kDefaultVoiceShortcut, VoiceShortcutActivationMode::long_press,
                                                     polish.shortcut, polish.active_template_id),
                    {}};
        case SettingsFileSnapshot::State::unparsable:
        case SettingsFileSnapshot::State::parsed: break;
    }
    const auto* stored = snapshot.member(keys::kShortcutActions);
    // A missing or mistyped list is rebuilt around the voice shortcut and mode saved under their
    // own keys. An empty array is a valid list and gives no actions, not the defaults.
    if (!stored || !stored->is_array()) {
        return {records.default_shortcut_actions(load_voice_shortcut(store), load_voice_shortcut_activation_mode(store),
                                                 polish.shortcut, polish.active_template_id),
                {}};
    }
    StoredShortcutActions loaded;
    std::size_t position = 0;
    for (const auto& element : *stored) {
        auto action = records.shortcut_action_from_wire(element);
        if (action) {
            loaded.actions.push_back(records.normalize_shortcut_action_config(std::move(*action)));
        } else {
            warn("[Dorvik] Ignoring unsupported saved shortcut action: " + action.error().message());
            // The element is copied because the snapshot ends with this function. The position
            // counts readable and unreadable elements alike: [A, bad, B] gives the actions A and
            // B, and one kept element at position 1.
            loaded.unreadable.push_back({position, std::make_shared<const nlohmann::json>(element)});
        }
        ++position;
    }
    return loaded;
}

Result<void> save_shortcut_actions(settings_store::SettingsStore& store, const ShortcutActionRecords& records,
                                   const std::vector<ShortcutAction>& actions,
                                   const std::vector<UnreadableShortcutAction>& unreadable) {
    auto list = nlohmann::json::array();
    auto kept = unreadable.begin();
    // Puts back each kept element whose turn has come, judged by the length of the output so far.
    // Actions A and B with kept X at 1 and Y at 9 come out as [A, X, B, Y]. Positions must ascend:
    // a large one in front holds back the smaller ones behind it.
    auto put_kept = [&] {
        while (kept != unreadable.end() && kept->position <= list.size()) list.push_back(*(kept++)->stored);
    };
    for (const auto& action : actions) {
        put_kept();
        nlohmann::json stored;
        auto converted = records.shortcut_action_to_wire(records.normalize_shortcut_action_config(action), stored);
        // Leaves before the write, so one action that does not convert means that nothing of the
        // new list is stored.
        if (!converted) return fail("Serialize error: " + converted.error().message());
        list.push_back(std::move(stored));
    }
    put_kept();
    for (; kept != unreadable.end(); ++kept) list.push_back(*kept->stored);
    return store.write_setting(keys::kShortcutActions, list);
}

std::vector<UnreadableShortcutAction> unreadable_after_removing_actions(
    const std::vector<UnreadableShortcutAction>& unreadable, const std::vector<bool>& removed) {
    // The list as the save lays it out, walked with and without the removed actions.
    std::vector<UnreadableShortcutAction> moved;
    moved.reserve(unreadable.size());
    // Both count list slots: before includes the removed actions and decides when a kept element
    // is due, after leaves them out and gives its new position. For [A, X, B] with A removed, X is
    // due when before is 1 and gets position 0, so the next save writes [X, B].
    std::size_t before = 0, after = 0;
    auto kept = unreadable.begin();
    auto put_kept = [&] {
        for (; kept != unreadable.end() && kept->position <= before; ++kept, ++before) {
            moved.push_back({after++, kept->stored});
        }
    };
    for (const bool gone : removed) {
        put_kept();
        ++before;
        if (!gone) ++after;
    }
    put_kept();
    // Elements beyond the end get consecutive positions after the remaining ones, in the order in
    // which the save would append them.
    for (; kept != unreadable.end(); ++kept) moved.push_back({after++, kept->stored});
    return moved;
}

ActiveModels default_active_models(const SpeechVoiceCatalog& voices) {
    ActiveModels models;
    models.asr = std::string(kDefaultAsrModel);
    models.tts = std::string(kDefaultTtsProvider);
    auto listed = voices.voices_for_provider(kDefaultTtsProvider);
    // A provider that lists no voices leaves tts_voice as ActiveModels initialises it.
    if (!listed.empty()) models.tts_voice = listed.front();
    return models;
}

Result<void> save_active_models(settings_store::SettingsStore& store, const ActiveModels& models) {
    return store.write_setting(keys::kActiveModels, models);
}

std::string normalize_agent_provider_id(std::string_view id) {
    auto trimmed = utf8::trim_white_space(id);
    // Only ASCII keys can match, and no non-ASCII letter lower-cases to one of their letters, so
    // ASCII lower-casing decides the same matches as full Unicode lower-casing.
    std::string key;
    // The key serves only for comparing: "Claude Code" and "claude_code" both become "claudecode"
    // and return "claude-code". An id that matches neither agent comes back with its case and
    // inner separators, so "My-Agent " gives "My-Agent".
    for (char c : trimmed) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '_') continue;
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (key == "codex") return "codex";
    if (key == "claude" || key == "claudecode") return "claude-code";
    return std::string(trimmed);
}

}  // namespace orvane::config
