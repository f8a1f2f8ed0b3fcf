/*
 * Tells the JSON layer how the local API's keyflow records are read, written and described in the
 * type schema. Each `json_spec` overload names a record and gives rules just for the fields that
 * depart from the default, so a field without a rule is required. The step variant borrows its
 * tags and its reader from the stored form, which keeps both forms on the same set of kinds. The
 * schema registration and the procedure type table at the end build on these specs.
 */
#include "keyflows/keyflow_records.hpp"

#include <nlohmann/json.hpp>

#include "base/json/schema.hpp"
#include "surfaces/declared_types.hpp"
#include "keyflows/keyflow_forms.hpp"

namespace orvane::keyflows::api {

using json::FieldRule;
using json::Omit;
using json::RecordSpec;

namespace {

// An optional field: absent, null or a positional form ending before it give none; none is left
// out when written.
const FieldRule kKeyflowOptional{.defaulted = true, .omit = Omit::when_none};
// The same for a duration or time stamp, which the schema describes as a number.
const FieldRule kKeyflowOptionalMillis{.defaulted = true, .omit = Omit::when_none, .schema_as_double = true};
// Unlike the two rules above, this one sets no default and no omission: the time stamps of a
// keyflow must be present when read and are written every time.
const FieldRule kKeyflowMillis{.schema_as_double = true};

}  // namespace

// The pointer parameter only selects the overload and is not read. With `camel_case`,
// `windows_app_user_model_id` becomes "windowsAppUserModelId" on the wire.
json::RecordSpec json_spec(const KeyflowShortcutAppTarget*) {
    return RecordSpec("KeyflowShortcutAppTarget")
        .camel_case()
        .field("macos_bundle_id", kKeyflowOptional)
        .field("macos_app_name", kKeyflowOptional)
        .field("windows_exe", kKeyflowOptional)
        .field("windows_app_user_model_id", kKeyflowOptional)
        .field("display_name", kKeyflowOptional);
}

json::RecordSpec json_spec(const KeyflowWakeApp*) {
    return RecordSpec("KeyflowWakeApp")
        .camel_case()
        .field("timeout_ms", kKeyflowOptionalMillis)
        .field("wait_ms", kKeyflowOptionalMillis);
}
json::RecordSpec json_spec(const KeyflowVerifyFrontmost*) {
    return RecordSpec("KeyflowVerifyFrontmost")
        .camel_case()
        .field("title_keywords", kKeyflowOptional)
        .field("timeout_ms", kKeyflowOptionalMillis);
}
// Here `app` may be absent, while the wake and front checks require it; `shortcut` is the one
// required field.
json::RecordSpec json_spec(const KeyflowSendSystemHotkey*) {
    return RecordSpec("KeyflowSendSystemHotkey")
        .camel_case()
        .field("app", kKeyflowOptional)
        .field("behavior", kKeyflowOptional)
        .field("timeout_ms", kKeyflowOptionalMillis)
        .field("wait_for_trigger_release", kKeyflowOptional)
        .field("debounce_ms", kKeyflowOptionalMillis);
}
json::RecordSpec json_spec(const KeyflowEnsureInputMethod*) {
    return RecordSpec("KeyflowEnsureInputMethod")
        .camel_case()
        .field("display_name", kKeyflowOptional)
        .field("timeout_ms", kKeyflowOptionalMillis)
        .field("wait_ms", kKeyflowOptionalMillis);
}
json::RecordSpec json_spec(const KeyflowTypeText*) {
    return RecordSpec("KeyflowTypeText").camel_case().field("voice_preflight", kKeyflowOptional);
}
json::RecordSpec json_spec(const KeyflowRepeat*) { return RecordSpec("KeyflowRepeat"); }
json::RecordSpec json_spec(const KeyflowIfFrontmost*) {
    return RecordSpec("KeyflowIfFrontmost")
        .camel_case()
        .field("title_keywords", kKeyflowOptional)
        .field("timeout_ms", kKeyflowOptionalMillis)
        .field("else_steps", kKeyflowOptional);
}

// Defined here because the header declares these two before `KeyflowStep` is complete, and
// comparing their step lists needs the complete type.
bool operator==(const KeyflowRepeat&, const KeyflowRepeat&) = default;
bool operator==(const KeyflowIfFrontmost&, const KeyflowIfFrontmost&) = default;

// The tags are paired with the variant's alternatives by position, so a new kind must take the
// same place in both lists.
json::VariantSpec json_spec(const KeyflowStep*) {
    auto tags = keyflows::keyflow_step_tags();
    return json::VariantSpec("KeyflowStep").internally_tagged("type").cases({tags.begin(), tags.end()});
}

// Passes this form's own variant table to the shared reader, so the step is filled with API
// records instead of stored ones.
bool json_read(json::Reader& r, json::NodeRef n, KeyflowStep& out) {
    return keyflows::read_keyflow_step(r, n, json::detail::variant_table<KeyflowStep>(), &out);
}

json::RecordSpec json_spec(const Keyflow*) {
    return RecordSpec("Keyflow")
        .camel_case()
        .field("logo_id", kKeyflowOptional)
        .field("library_categories", kKeyflowOptional)
        .field("built_in", kKeyflowOptional)
        .field("created_at_ms", kKeyflowMillis)
        .field("updated_at_ms", kKeyflowMillis);
}

json::RecordSpec json_spec(const CreateKeyflowInput*) {
    return RecordSpec("CreateKeyflowInput").camel_case().field("logo_id", kKeyflowOptional);
}
json::RecordSpec json_spec(const UpdateKeyflowInput*) {
    return RecordSpec("UpdateKeyflowInput").camel_case().field("logo_id", kKeyflowOptional);
}
json::RecordSpec json_spec(const DeleteKeyflowInput*) { return RecordSpec("DeleteKeyflowInput").camel_case(); }
json::RecordSpec json_spec(const ValidateKeyflowInput*) { return RecordSpec("ValidateKeyflowInput").camel_case(); }

// Only the outermost records are asked for; the steps and the records within them are reached
// through their fields.
void register_keyflow_schemas(json::SchemaRegistry& schemas) {
    schemas.schema_of<Keyflow>();
    schemas.schema_of<CreateKeyflowInput>();
    schemas.schema_of<UpdateKeyflowInput>();
    schemas.schema_of<DeleteKeyflowInput>();
    schemas.schema_of<ValidateKeyflowInput>();
}

// Each row is name, input, answer. A null pointer means there is none: "list" takes no input,
// "delete" and "validate" answer with no value.
std::vector<surfaces::ProcedureTypesSpec> keyflow_procedure_types() {
    using surfaces::declared_list_of;
    using surfaces::declared_type;
    return {{"list", nullptr, declared_list_of<Keyflow>()},
            {"create", declared_type<CreateKeyflowInput>(), declared_type<Keyflow>()},
            {"update", declared_type<UpdateKeyflowInput>(), declared_type<Keyflow>()},
            {"delete", declared_type<DeleteKeyflowInput>(), nullptr},
            {"validate", declared_type<ValidateKeyflowInput>(), nullptr}};
}

}  // namespace orvane::keyflows::api

namespace orvane::json::detail {

template <>
const TypeInfo& type_info<keyflows::api::KeyflowStep>() {
    // Stores the address of the table function without calling it. A step can hold steps, so
    // building the table in this initializer could lead back here before `info` is ready.
    static const TypeInfo info = [] {
        TypeInfo t;
        t.shape = TypeInfo::Shape::variant;
        t.variant = &variant_table<keyflows::api::KeyflowStep>;
        return t;
    }();
    return info;
}

}  // namespace orvane::json::detail
