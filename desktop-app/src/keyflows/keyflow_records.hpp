#pragma once

// Keyflows as the local API and its type schema carry them. The same JSON form as the stored
// records (keyflows/keyflow_forms.hpp), and the same value sets, but every field that is not
// required is optional here: none is left out when written, and absent or null reads as none.
// Durations and time stamps are described to the schema as numbers (the wire keeps integers).
//
//     json::SchemaRegistry schemas;
//     register_keyflow_schemas(schemas);   // Keyflow, KeyflowStep (once, by reference), ...

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/json/record.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::json {
class SchemaRegistry;
}

namespace orvane::keyflows::api {

struct KeyflowShortcutAppTarget {
    std::optional<std::string> macos_bundle_id;
    std::optional<std::string> macos_app_name;
    std::optional<std::string> windows_exe;
    std::optional<std::string> windows_app_user_model_id;
    std::optional<std::string> display_name;
    friend bool operator==(const KeyflowShortcutAppTarget&, const KeyflowShortcutAppTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowShortcutAppTarget, (),
                      (macos_bundle_id, macos_app_name, windows_exe, windows_app_user_model_id, display_name))
json::RecordSpec json_spec(const KeyflowShortcutAppTarget*);

// The value sets are the stored form's own: the same names and spellings in both forms.
using KeyflowHotkeyBehavior = shortcut::SystemHotkeyBehavior;
using KeyflowKeyEvent = keyflows::KeyEvent;
using KeyflowMouseButton = keyflows::MouseButton;
using KeyflowMouseAxis = keyflows::MouseAxis;
using KeyflowTypeTextVoicePreflight = keyflows::TypeTextVoicePreflight;

// The kinds without a defaulted field have one record in both forms.
using KeyflowKeyEventStep = keyflows::KeyEventStep;
using KeyflowWait = keyflows::WaitStep;
using KeyflowComment = keyflows::CommentStep;
using KeyflowDeliveryTextPrefix = keyflows::DeliveryTextPrefixStep;
using KeyflowDeliveryTextSuffix = keyflows::DeliveryTextSuffixStep;
using KeyflowOpenUrl = keyflows::OpenUrlStep;
using KeyflowClipboardText = keyflows::ClipboardTextStep;
using KeyflowScreenshot = keyflows::ScreenshotStep;
using KeyflowMouseClick = keyflows::MouseClickStep;
using KeyflowMouseScroll = keyflows::MouseScrollStep;

struct KeyflowStep;

struct KeyflowWakeApp {
    KeyflowShortcutAppTarget app;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::uint64_t> wait_ms;
    friend bool operator==(const KeyflowWakeApp&, const KeyflowWakeApp&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowWakeApp, (), (app, timeout_ms, wait_ms))
json::RecordSpec json_spec(const KeyflowWakeApp*);

struct KeyflowVerifyFrontmost {
    KeyflowShortcutAppTarget app;
    std::optional<std::vector<std::string>> title_keywords;
    std::optional<std::uint64_t> timeout_ms;
    friend bool operator==(const KeyflowVerifyFrontmost&, const KeyflowVerifyFrontmost&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowVerifyFrontmost, (), (app, title_keywords, timeout_ms))
json::RecordSpec json_spec(const KeyflowVerifyFrontmost*);

struct KeyflowSendSystemHotkey {
    std::optional<KeyflowShortcutAppTarget> app;
    std::optional<KeyflowHotkeyBehavior> behavior;
    std::string shortcut;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<bool> wait_for_trigger_release;
    std::optional<std::uint64_t> debounce_ms;
    friend bool operator==(const KeyflowSendSystemHotkey&, const KeyflowSendSystemHotkey&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowSendSystemHotkey, (),
                      (app, behavior, shortcut, timeout_ms, wait_for_trigger_release, debounce_ms))
json::RecordSpec json_spec(const KeyflowSendSystemHotkey*);

struct KeyflowEnsureInputMethod {
    std::string input_source_id;
    std::optional<std::string> display_name;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::uint64_t> wait_ms;
    friend bool operator==(const KeyflowEnsureInputMethod&, const KeyflowEnsureInputMethod&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowEnsureInputMethod, (), (input_source_id, display_name, timeout_ms, wait_ms))
json::RecordSpec json_spec(const KeyflowEnsureInputMethod*);

struct KeyflowTypeText {
    std::string text;
    std::optional<KeyflowTypeTextVoicePreflight> voice_preflight;
    friend bool operator==(const KeyflowTypeText&, const KeyflowTypeText&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyflowTypeText, (), (text, voice_preflight))
json::RecordSpec json_spec(const KeyflowTypeText*);

struct KeyflowRepeat {
    std::uint8_t count = 0;
    std::vector<KeyflowStep> steps;
    friend bool operator==(const KeyflowRepeat&, const KeyflowRepeat&);
};
BOOST_DESCRIBE_STRUCT(KeyflowRepeat, (), (count, steps))
json::RecordSpec json_spec(const KeyflowRepeat*);

struct KeyflowIfFrontmost {
    KeyflowShortcutAppTarget app;
    std::optional<std::vector<std::string>> title_keywords;
    std::optional<std::uint64_t> timeout_ms;
    std::vector<KeyflowStep> then_steps;
    std::optional<std::vector<KeyflowStep>> else_steps;
    friend bool operator==(const KeyflowIfFrontmost&, const KeyflowIfFrontmost&);
};
BOOST_DESCRIBE_STRUCT(KeyflowIfFrontmost, (), (app, title_keywords, timeout_ms, then_steps, else_steps))
json::RecordSpec json_spec(const KeyflowIfFrontmost*);

// One step, the alternatives in kind order.
struct KeyflowStep {
    std::variant<KeyflowWakeApp, KeyflowVerifyFrontmost, KeyflowSendSystemHotkey, KeyflowKeyEventStep,
                 KeyflowEnsureInputMethod, KeyflowWait, KeyflowComment, KeyflowTypeText, KeyflowDeliveryTextPrefix,
                 KeyflowDeliveryTextSuffix, KeyflowOpenUrl, KeyflowClipboardText, KeyflowScreenshot, KeyflowMouseClick,
                 KeyflowMouseScroll, KeyflowRepeat, KeyflowIfFrontmost>
        value;
    friend bool operator==(const KeyflowStep&, const KeyflowStep&) = default;
};
json::VariantSpec json_spec(const KeyflowStep*);
bool json_read(json::Reader& r, json::NodeRef n, KeyflowStep& out);

struct Keyflow {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> logo_id;
    std::optional<std::vector<std::string>> library_categories;
    std::optional<bool> built_in;
    std::vector<KeyflowStep> steps;
    std::uint64_t created_at_ms = 0;
    std::uint64_t updated_at_ms = 0;
    friend bool operator==(const Keyflow&, const Keyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(Keyflow, (),
                      (id, name, description, logo_id, library_categories, built_in, steps, created_at_ms,
                       updated_at_ms))
json::RecordSpec json_spec(const Keyflow*);

// The four procedure inputs. Only "logoId" may be absent (or null); a positional form that ends
// where it would stand still needs the fields after it.
struct CreateKeyflowInput {
    std::string name;
    std::string description;
    std::optional<std::string> logo_id;
    std::vector<KeyflowStep> steps;
    friend bool operator==(const CreateKeyflowInput&, const CreateKeyflowInput&) = default;
};
BOOST_DESCRIBE_STRUCT(CreateKeyflowInput, (), (name, description, logo_id, steps))
json::RecordSpec json_spec(const CreateKeyflowInput*);

struct UpdateKeyflowInput {
    std::string keyflow_id;
    std::string name;
    std::string description;
    std::optional<std::string> logo_id;
    std::vector<KeyflowStep> steps;
    friend bool operator==(const UpdateKeyflowInput&, const UpdateKeyflowInput&) = default;
};
BOOST_DESCRIBE_STRUCT(UpdateKeyflowInput, (), (keyflow_id, name, description, logo_id, steps))
json::RecordSpec json_spec(const UpdateKeyflowInput*);

struct DeleteKeyflowInput {
    std::string keyflow_id;
    friend bool operator==(const DeleteKeyflowInput&, const DeleteKeyflowInput&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteKeyflowInput, (), (keyflow_id))
json::RecordSpec json_spec(const DeleteKeyflowInput*);

struct ValidateKeyflowInput {
    std::string name;
    std::vector<KeyflowStep> steps;
    friend bool operator==(const ValidateKeyflowInput&, const ValidateKeyflowInput&) = default;
};
BOOST_DESCRIBE_STRUCT(ValidateKeyflowInput, (), (name, steps))
json::RecordSpec json_spec(const ValidateKeyflowInput*);

// Registers the keyflow records, their value sets and the four inputs in `schemas` (each once;
// `KeyflowStep` refers to itself by reference).
void register_keyflow_schemas(json::SchemaRegistry& schemas);
// The descriptions of the "keyflows" procedures' declared types, given whether or not a store
// keeps keyflows yet.
std::vector<surfaces::ProcedureTypesSpec> keyflow_procedure_types();

}  // namespace orvane::keyflows::api

namespace orvane::json::detail {
template <>
const TypeInfo& type_info<keyflows::api::KeyflowStep>();
}  // namespace orvane::json::detail
