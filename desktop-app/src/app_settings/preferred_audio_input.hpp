#pragma once

// Which microphone a voice session records from: chosen automatically, a system capture device,
// or a voice keyboard's microphone. The user's choice is stored in the settings file; once
// keyboard discovery has reported, the routed keyboard microphone (or automatic) takes over.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "settings_store/setting_codec.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::app_settings {

inline constexpr std::string_view kKeyboardMicrophoneServiceUuid = "0000fff0-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kPreferredAudioInputChangedEvent = "preferred-audio-input-changed";

struct AutomaticAudioInput {
    friend bool operator==(const AutomaticAudioInput&, const AutomaticAudioInput&) = default;
};
struct SystemAudioInput {
    std::string device_id;
    std::string label;
    friend bool operator==(const SystemAudioInput&, const SystemAudioInput&) = default;
};
struct KeyboardAudioInput {
    std::string device_id;
    std::string display_name;
    std::string peripheral_uuid;
    std::string service_uuid;
    friend bool operator==(const KeyboardAudioInput&, const KeyboardAudioInput&) = default;
};

using PreferredAudioInput = std::variant<AutomaticAudioInput, SystemAudioInput, KeyboardAudioInput>;

// Trims every text, requires the non-optional ones, and pins a keyboard's service to FFF0.
Result<PreferredAudioInput> normalize_preferred_audio_input(const PreferredAudioInput& input);

// The JSON form as a tree (its members ordered by name, as everywhere in the settings file).
void preferred_audio_input_to_json(const PreferredAudioInput& input, nlohmann::json& out);
// The JSON form as text: "type" first, then the variant's fields in declaration order.
std::string preferred_audio_input_json_text(const PreferredAudioInput& input);
// The one reader of the form, by the record engine's internally tagged rule on "type": an object,
// or an array of the spelling and the variant's values in order. Its errors are the engine's texts
// ("invalid type: null, expected internally tagged enum PreferredAudioInput", "missing field
// `label`", "unknown variant ...", "invalid length 2, expected struct variant
// PreferredAudioInput::System with 2 elements").
Result<PreferredAudioInput> read_preferred_audio_input(const nlohmann::json& value);
// The declared type of the value as the local API reads and answers it.
surfaces::ProcedureTypeBuilder preferred_audio_input_declared_type();
// The same, absent where it fails.
std::optional<PreferredAudioInput> preferred_audio_input_from_json(const nlohmann::json& value);
// The log form: Automatic, System { device_id: "..", label: ".." }, Keyboard { ... }.
std::string debug_text(const PreferredAudioInput& input);

// Sends an application event to every window (the desktop shell's event bridge). The payload is
// JSON text.
class WindowEventEmitter {
public:
    virtual ~WindowEventEmitter() = default;
    virtual Result<void> emit_to_all_windows(std::string_view event, std::string payload_json) = 0;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The routing that keyboard discovery maintains. It carries its own lock; the lock is taken
// before the settings file is read or written and released before any event is sent.
class PreferredAudioInputRoutingState {
public:
    struct Fields {
        std::optional<PreferredAudioInput> routed_keyboard_input;
        std::optional<PreferredAudioInput> last_keyboard_input;
        std::chrono::steady_clock::time_point last_keyboard_seen_at{};
        bool initialized = false;
    };

    // The fields, for tests and diagnostics.
    Fields fields_for_test() const {
        std::lock_guard lock(mutex_);
        return fields_;
    }

private:
    friend class PreferredAudioInputService;
    mutable std::mutex mutex_;
    Fields fields_;
};

class PreferredAudioInputService {
public:
    PreferredAudioInputService(std::shared_ptr<settings_store::SettingsStore> store,
                               std::shared_ptr<PreferredAudioInputRoutingState> routing,
                               std::shared_ptr<WindowEventEmitter> emitter, MonotonicClock clock);

    PreferredAudioInput effective_preferred_audio_input() const;
    Result<PreferredAudioInput> set_preferred_audio_input(const PreferredAudioInput& requested);
    bool preferred_audio_input_routing_read() const;
    // Keyboard discovery's report: the keyboard microphone it selected, or none.
    Result<void> set_forced_keyboard_audio_input(const std::optional<PreferredAudioInput>& discovered);
    // Whether the routing names a discovered keyboard now: found by the last report, or held
    // after it went.
    bool routes_discovered_keyboard() const;
    void emit_preferred_audio_input_changed(const PreferredAudioInput& input);

private:
    PreferredAudioInput stored_choice() const;

    std::shared_ptr<settings_store::SettingsStore> store_;
    std::shared_ptr<PreferredAudioInputRoutingState> routing_;
    std::shared_ptr<WindowEventEmitter> emitter_;
    MonotonicClock clock_;
};

}  // namespace orvane::app_settings

namespace orvane::settings_store {
template <>
struct SettingCodec<app_settings::PreferredAudioInput> {
    static std::optional<app_settings::PreferredAudioInput> decode(const nlohmann::json& value);
    static Result<void> encode(const app_settings::PreferredAudioInput& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
