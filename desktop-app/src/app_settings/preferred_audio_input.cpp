/*
 * Decides which microphone is in effect by laying keyboard discovery's routing over the choice
 * stored in the settings file. JSON is decoded into form structs, turned into the variant, and
 * normalized before it is stored or routed. The service reads and writes the file and the routing
 * fields under the routing state's one lock, then emits events and logs after releasing it. The
 * settings codec at the end uses the same reader and writer, so the file and the local API share
 * one form.
 */
#include "app_settings/preferred_audio_input.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "settings_store/settings_keys.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::app_settings {

// The form as the record engine reads it.
namespace audio_input_forms {
// The form structs exist for the record engine: the described members, spelled in camel case, are
// the keys it reads, so `device_id` is read from "deviceId". The keys written by `ordered_form`
// are spelled by hand and must stay in step with them.
struct AutomaticInputForm {};
BOOST_DESCRIBE_STRUCT(AutomaticInputForm, (), ())
struct SystemInputForm {
    std::string device_id;
    std::string label;
};
BOOST_DESCRIBE_STRUCT(SystemInputForm, (), (device_id, label))
inline json::RecordSpec json_spec(const SystemInputForm*) {
    return json::RecordSpec("PreferredAudioInput::System").camel_case();
}
struct KeyboardInputForm {
    std::string device_id;
    std::string display_name;
    std::string peripheral_uuid;
    std::string service_uuid;
};
BOOST_DESCRIBE_STRUCT(KeyboardInputForm, (), (device_id, display_name, peripheral_uuid, service_uuid))
inline json::RecordSpec json_spec(const KeyboardInputForm*) {
    return json::RecordSpec("PreferredAudioInput::Keyboard").camel_case();
}
struct PreferredAudioInputForm {
    std::variant<AutomaticInputForm, SystemInputForm, KeyboardInputForm> value;
};
// The spellings stand in the order of the variant's alternatives, and a new alternative needs its
// spelling at the same position.
inline json::VariantSpec json_spec(const PreferredAudioInputForm*) {
    return json::VariantSpec("PreferredAudioInput")
        .internally_tagged("type")
        .cases({"automatic", "system", "keyboard"});
}
}  // namespace audio_input_forms

namespace {

constexpr std::string_view kPreferredAudioInputLog = "app_settings";

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

// Gives back the trimmed text, or an error naming the JSON field: "  " for deviceId fails with
// "preferred audio input deviceId must not be empty".
Result<std::string> required(std::string_view text, std::string_view field) {
    auto value = trimmed(text);
    if (value.empty()) return fail("preferred audio input " + std::string(field) + " must not be empty");
    return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Comparing the lengths first also keeps `b[i]` in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Writes the text as a JSON string, so quotes and line breaks inside a device name come out
// escaped and the log entry stays readable.
std::string quote_text(std::string_view text) { return orvane::json::dump_tree(nlohmann::json(std::string(text))); }

}  // namespace

// Brings an input to its one canonical form, so equal choices compare equal. A keyboard service of
// " FFF0 " is trimmed, matches "fff0" without regard to case, and comes out as the full UUID
// constant. That constant is accepted too, so normalizing a second time changes nothing. The first
// failing check decides the error.
Result<PreferredAudioInput> normalize_preferred_audio_input(const PreferredAudioInput& input) {
    if (std::holds_alternative<AutomaticAudioInput>(input)) return input;
    if (const auto* system = std::get_if<SystemAudioInput>(&input)) {
        auto device_id = ORVANE_TRY(required(system->device_id, "deviceId"));
        // The label is only for display, so unlike the device id it may be empty.
        return SystemAudioInput{std::move(device_id), trimmed(system->label)};
    }
    const auto& keyboard = std::get<KeyboardAudioInput>(input);
    // The service is checked before the other fields, so a record from an unsupported device
    // reports that rather than a blank name.
    auto service = ORVANE_TRY(required(keyboard.service_uuid, "serviceUuid"));
    if (!equals_ignoring_ascii_case(service, "fff0") &&
        !equals_ignoring_ascii_case(service, kKeyboardMicrophoneServiceUuid))
        return fail("unsupported keyboard microphone service UUID: " + service);
    auto device_id = ORVANE_TRY(required(keyboard.device_id, "deviceId"));
    auto display_name = ORVANE_TRY(required(keyboard.display_name, "displayName"));
    auto peripheral = ORVANE_TRY(required(keyboard.peripheral_uuid, "peripheralUuid"));
    return KeyboardAudioInput{std::move(device_id), std::move(display_name), std::move(peripheral),
                              std::string(kKeyboardMicrophoneServiceUuid)};
}

namespace {

// The single place that names the written keys, used for both the tree and the text.
// `ordered_json` keeps insertion order, which is what puts "type" first in the text.
nlohmann::ordered_json ordered_form(const PreferredAudioInput& input) {
    nlohmann::ordered_json ordered;
    if (std::holds_alternative<AutomaticAudioInput>(input)) {
        ordered["type"] = "automatic";
    } else if (const auto* system = std::get_if<SystemAudioInput>(&input)) {
        ordered["type"] = "system";
        ordered["deviceId"] = system->device_id;
        ordered["label"] = system->label;
    } else {
        const auto& keyboard = std::get<KeyboardAudioInput>(input);
        ordered["type"] = "keyboard";
        ordered["deviceId"] = keyboard.device_id;
        ordered["displayName"] = keyboard.display_name;
        ordered["peripheralUuid"] = keyboard.peripheral_uuid;
        ordered["serviceUuid"] = keyboard.service_uuid;
    }
    return ordered;
}

}  // namespace

void preferred_audio_input_to_json(const PreferredAudioInput& input, nlohmann::json& out) {
    out = nlohmann::json::object();
    auto ordered = ordered_form(input);
    // Copying into a plain `json` object sorts the members by name: a system input ends up as
    // deviceId, label, type. Each value is taken as a string, so a field of another type would
    // throw here.
    for (const auto& [name, value] : ordered.items()) out[name] = value.get<std::string>();
}

std::string preferred_audio_input_json_text(const PreferredAudioInput& input) { return ordered_form(input).dump(); }

// Checks only the shape of the JSON. Texts are taken over as they are, blank ones included, so
// callers that store or route the result still have to normalize it.
Result<PreferredAudioInput> read_preferred_audio_input(const nlohmann::json& value) {
    using namespace audio_input_forms;
    auto form = json::decode_procedure_input<PreferredAudioInputForm>(value);
    if (!form) return fail(std::move(form.error().message));
    // One overload for each form: an alternative added to the variant without an overload here
    // does not compile.
    struct ToInput {
        PreferredAudioInput operator()(const AutomaticInputForm&) const { return AutomaticAudioInput{}; }
        PreferredAudioInput operator()(const SystemInputForm& f) const {
            return SystemAudioInput{f.device_id, f.label};
        }
        PreferredAudioInput operator()(const KeyboardInputForm& f) const {
            return KeyboardAudioInput{f.device_id, f.display_name, f.peripheral_uuid, f.service_uuid};
        }
    };
    return std::visit(ToInput{}, form->value);
}

std::optional<PreferredAudioInput> preferred_audio_input_from_json(const nlohmann::json& value) {
    auto read = read_preferred_audio_input(value);
    if (!read) return std::nullopt;
    return *read;
}

std::string debug_text(const PreferredAudioInput& input) {
    if (std::holds_alternative<AutomaticAudioInput>(input)) return "Automatic";
    if (const auto* system = std::get_if<SystemAudioInput>(&input)) {
        return "System { device_id: " + quote_text(system->device_id) + ", label: " + quote_text(system->label) + " }";
    }
    const auto& keyboard = std::get<KeyboardAudioInput>(input);
    return "Keyboard { device_id: " + quote_text(keyboard.device_id) +
           ", display_name: " + quote_text(keyboard.display_name) +
           ", peripheral_uuid: " + quote_text(keyboard.peripheral_uuid) +
           ", service_uuid: " + quote_text(keyboard.service_uuid) + " }";
}

namespace {

// A routed keyboard microphone wins; otherwise the user's own choice holds, before and after
// keyboard discovery has run. Discovery finding no keyboard is no reason to drop a chosen
// system microphone for the default source.
PreferredAudioInput effective(const PreferredAudioInputRoutingState::Fields& fields,
                              const PreferredAudioInput& stored) {
    if (fields.routed_keyboard_input) return *fields.routed_keyboard_input;
    return stored;
}

}  // namespace

// The emitter may be null, which turns events off. The store, the routing state and the clock are
// used without a check and must be set.
PreferredAudioInputService::PreferredAudioInputService(std::shared_ptr<settings_store::SettingsStore> store,
                                                       std::shared_ptr<PreferredAudioInputRoutingState> routing,
                                                       std::shared_ptr<WindowEventEmitter> emitter,
                                                       MonotonicClock clock)
    : store_(std::move(store)), routing_(std::move(routing)), emitter_(std::move(emitter)), clock_(std::move(clock)) {}

// Falls back to automatic both when nothing readable is stored and when the stored value does not
// normalize, such as a system input with a blank deviceId. The file is not changed by either. It
// takes no lock itself; its callers already hold the routing lock, which is not recursive.
PreferredAudioInput PreferredAudioInputService::stored_choice() const {
    auto stored = store_->read_setting<PreferredAudioInput>(settings_store::keys::kPreferredAudioInput);
    if (!stored) return AutomaticAudioInput{};
    auto normalized = normalize_preferred_audio_input(*stored);
    return normalized ? *normalized : PreferredAudioInput{AutomaticAudioInput{}};
}

PreferredAudioInput PreferredAudioInputService::effective_preferred_audio_input() const {
    // Held across the file read as well, so a concurrent choice or discovery report cannot slip in
    // between the stored value and the routing.
    std::lock_guard lock(routing_->mutex_);
    return effective(routing_->fields_, stored_choice());
}

// Stores the user's choice and returns the input in effect, which may be another one: with a
// keyboard routed, choosing a system microphone saves that microphone but still returns the
// keyboard. An input that fails to normalize, or a failed write, returns early with no event sent.
Result<PreferredAudioInput> PreferredAudioInputService::set_preferred_audio_input(
    const PreferredAudioInput& requested) {
    auto normalized = ORVANE_TRY(normalize_preferred_audio_input(requested));
    PreferredAudioInput current;
    {
        std::lock_guard lock(routing_->mutex_);
        ORVANE_TRY(store_->write_setting(settings_store::keys::kPreferredAudioInput, normalized));
        current = effective(routing_->fields_, normalized);
    }
    // Sent after the lock is released, because a listener that asks the service for the effective
    // input during the call would otherwise deadlock. It is sent even when the effective input
    // stays the same.
    emit_preferred_audio_input_changed(current);
    log::write(log::Level::info, kPreferredAudioInputLog,
               "[Orvane] Preferred audio input changed requested=" + debug_text(normalized) +
                   " effective=" + debug_text(current));
    return current;
}

bool PreferredAudioInputService::preferred_audio_input_routing_read() const {
    std::lock_guard lock(routing_->mutex_);
    // Turns true with the first accepted report, including one that found no keyboard; a rejected
    // report leaves it as it was.
    return routing_->fields_.initialized;
}

bool PreferredAudioInputService::routes_discovered_keyboard() const {
    std::lock_guard lock(routing_->mutex_);
    return routing_->fields_.routed_keyboard_input.has_value();
}

// Applies one discovery report. A found keyboard is routed at once; an empty report keeps the last
// one routed until 15 seconds have passed since it was seen, so a short dropout does not switch
// microphones. The hold is only judged when a report arrives: no timer ends it.
Result<void> PreferredAudioInputService::set_forced_keyboard_audio_input(
    const std::optional<PreferredAudioInput>& discovered) {
    std::optional<PreferredAudioInput> normalized;
    if (discovered) {
        // All checks come before the lock, so a rejected report leaves the routing and the hold
        // untouched.
        auto checked = normalize_preferred_audio_input(*discovered);
        if (!checked)
            return std::unexpected(std::move(checked).error().with_context("synchronize keyboard audio routing"));
        if (!std::holds_alternative<KeyboardAudioInput>(*checked))
            return fail("synchronize keyboard audio routing: forced keyboard audio input must use keyboard identity");
        normalized = std::move(*checked);
    }

    PreferredAudioInput previous;
    PreferredAudioInput current;
    bool holding = false;
    {
        std::lock_guard lock(routing_->mutex_);
        auto& fields = routing_->fields_;
        // Read once and used for both `previous` and `current`, so a difference between them can
        // only come from the routing.
        const auto stored = stored_choice();
        previous = effective(fields, stored);
        fields.initialized = true;
        auto now = clock_();
        std::optional<PreferredAudioInput> routed;
        if (normalized) {
            routed = normalized;
            fields.last_keyboard_input = normalized;
            // Only a real sighting moves this time. Empty reports leave it alone, otherwise
            // repeated ones would extend the hold without end.
            fields.last_keyboard_seen_at = now;
        } else if (fields.last_keyboard_input) {
            // A clock reading at or before the last sighting counts as no time passed.
            auto elapsed = now > fields.last_keyboard_seen_at ? now - fields.last_keyboard_seen_at
                                                              : std::chrono::steady_clock::duration::zero();
            // The cast drops fractions: for a keyboard seen at 100 s, an empty report at 114.9 s
            // counts 14 and holds, while one at 115 s counts 15 and lets go.
            if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 15) {
                routed = fields.last_keyboard_input;
                holding = true;
            } else {
                // Once forgotten, the keyboard returns only through a new sighting; later empty
                // reports find nothing to hold.
                fields.last_keyboard_input.reset();
            }
        }
        // Empty when no keyboard was found or held, which puts the stored choice back in effect.
        fields.routed_keyboard_input = std::move(routed);
        current = effective(fields, stored);
    }

    if (holding) {
        log::write(log::Level::info, kPreferredAudioInputLog,
                   "[Orvane] Keyboard microphone is not discoverable; holding audio routing on it "
                   "instead of falling back to the system microphone effective=" +
                       debug_text(current));
    }
    // The comparison covers every field, so a keyboard that reports a new display name also counts
    // as a change, while a repeated identical report sends nothing.
    if (previous != current) {
        emit_preferred_audio_input_changed(current);
        log::write(log::Level::info, kPreferredAudioInputLog,
                   "[Orvane] Effective audio input changed after keyboard discovery previous=" + debug_text(previous) +
                       " effective=" + debug_text(current));
    }
    return {};
}

// A failed emit is only logged: the choice or routing is already in place by then, and callers do
// not learn of the failure.
void PreferredAudioInputService::emit_preferred_audio_input_changed(const PreferredAudioInput& input) {
    if (!emitter_) return;
    auto sent = emitter_->emit_to_all_windows(kPreferredAudioInputChangedEvent, preferred_audio_input_json_text(input));
    if (!sent) {
        log::write(log::Level::warn, kPreferredAudioInputLog,
                   "[Orvane] Failed to emit preferred audio input change: " + sent.error().message());
    }
}

// Derived from the same form the reader decodes, so the declared type follows any change to the
// form.
surfaces::ProcedureTypeBuilder preferred_audio_input_declared_type() {
    return surfaces::declared_type<audio_input_forms::PreferredAudioInputForm>();
}

}  // namespace orvane::app_settings

namespace orvane::settings_store {

std::optional<app_settings::PreferredAudioInput> SettingCodec<app_settings::PreferredAudioInput>::decode(
    const nlohmann::json& value) {
    // A stored value that does not read counts as automatic; the file keeps it until the user
    // chooses again.
    auto read = app_settings::read_preferred_audio_input(value);
    if (!read) {
        log::write(log::Level::warn, "app_settings",
                   "[Orvane] stored preferred audio input is unreadable; using automatic: " + read.error().message());
        return std::nullopt;
    }
    return *read;
}

// Has no failing path; the Result is there for the codec's interface.
Result<void> SettingCodec<app_settings::PreferredAudioInput>::encode(const app_settings::PreferredAudioInput& value,
                                                                     nlohmann::json& out) {
    app_settings::preferred_audio_input_to_json(value, out);
    return {};
}

}  // namespace orvane::settings_store
