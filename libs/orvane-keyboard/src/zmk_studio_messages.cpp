/*
 * Turns requests into Protobuf bytes and response bytes into typed values. Requests are written by
 * hand, field by field, while responses are driven by constant schema tables: ZmkDecoder looks up
 * each incoming field number in the current message's table and stores the value in the slot at
 * the same index of a generic ZmkMessage. The same tables drive the diagnostic text used in error
 * messages. The typed reads at the end copy a decoded message into plain structs and expect a
 * message built on the matching table.
 */
#include "orvane_keyboard/zmk_studio_messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvane::keyboard {

// ---- The schema ----

enum class ZmkFieldKind : std::uint8_t { uint32, int32, sint32, boolean, enumeration, string, bytes, message };

// `names` is indexed by the enumeration's numeric value, so the entries have to stay in value
// order without gaps. A value at or past `count` is printed as a number.
struct ZmkEnumDesc {
    const std::string_view* names;
    std::size_t count;
};

// `message` has to be set for a message field and `enumeration` for an enumeration, because the
// decoder and the printer use them without a null test. Members of one oneof are tied together
// just by having the same `name` and a non-empty `member`.
struct ZmkFieldDesc {
    std::uint32_t number;
    std::string_view name;    // the field's name, or the oneof's for a member
    std::string_view member;  // a oneof member's name; empty for an ordinary field
    ZmkFieldKind kind;
    // For scalar kinds this accepts both packed and one-by-one encoding. The string and bytes
    // branch of the decoder does not look at it and keeps a single value.
    bool repeated = false;
    const ZmkMessageDesc* message = nullptr;
    const ZmkEnumDesc* enumeration = nullptr;
};

// A field's position in `fields` is also its slot index in a ZmkMessage, while `number` is what
// travels on the wire. The two need not agree.
struct ZmkMessageDesc {
    std::string_view name;
    std::span<const ZmkFieldDesc> fields;
};

namespace {

using ZmkKind = ZmkFieldKind;

// With no fields in the table, anything received inside such a message is skipped as unknown, and
// its text is the bare name.
constexpr ZmkMessageDesc zmk_empty_message(std::string_view name) { return ZmkMessageDesc{name, {}}; }

// Enumerations, by value from 0.
constexpr std::string_view kZmkMetaErrorNames[] = {"Generic", "UnlockRequired", "RpcNotFound", "MsgDecodeFailed",
                                                   "MsgEncodeFailed"};
constexpr ZmkEnumDesc kZmkMetaErrorCondition{kZmkMetaErrorNames, std::size(kZmkMetaErrorNames)};
constexpr std::string_view kZmkLockStateNames[] = {"ZmkStudioCoreLockStateLocked", "ZmkStudioCoreLockStateUnlocked"};
constexpr ZmkEnumDesc kZmkLockState{kZmkLockStateNames, std::size(kZmkLockStateNames)};
constexpr std::string_view kZmkSetLayerBindingCodeNames[] = {
    "SetLayerBindingRespOk", "SetLayerBindingRespInvalidLocation", "SetLayerBindingRespInvalidBehavior",
    "SetLayerBindingRespInvalidParameters"};
constexpr ZmkEnumDesc kZmkSetLayerBindingCode{kZmkSetLayerBindingCodeNames, std::size(kZmkSetLayerBindingCodeNames)};
constexpr std::string_view kZmkSaveChangesErrNames[] = {"SaveChangesErrOk", "SaveChangesErrGeneric",
                                                        "SaveChangesErrNotSupported", "SaveChangesErrNoSpace"};
constexpr ZmkEnumDesc kZmkSaveChangesErr{kZmkSaveChangesErrNames, std::size(kZmkSaveChangesErrNames)};
constexpr std::string_view kZmkSetActiveLayoutErrNames[] = {"SetActivePhysicalLayoutErrOk",
                                                            "SetActivePhysicalLayoutErrGeneric",
                                                            "SetActivePhysicalLayoutErrInvalidLayoutIndex"};
constexpr ZmkEnumDesc kZmkSetActiveLayoutErr{kZmkSetActiveLayoutErrNames, std::size(kZmkSetActiveLayoutErrNames)};
constexpr std::string_view kZmkMoveLayerErrNames[] = {"MoveLayerErrOk", "MoveLayerErrGeneric",
                                                      "MoveLayerErrInvalidLayer", "MoveLayerErrInvalidDestination"};
constexpr ZmkEnumDesc kZmkMoveLayerErr{kZmkMoveLayerErrNames, std::size(kZmkMoveLayerErrNames)};
constexpr std::string_view kZmkAddLayerErrNames[] = {"AddLayerErrOk", "AddLayerErrGeneric", "AddLayerErrNoSpace"};
constexpr ZmkEnumDesc kZmkAddLayerErr{kZmkAddLayerErrNames, std::size(kZmkAddLayerErrNames)};
constexpr std::string_view kZmkRemoveLayerErrNames[] = {"RemoveLayerErrOk", "RemoveLayerErrGeneric",
                                                        "RemoveLayerErrInvalidIndex"};
constexpr ZmkEnumDesc kZmkRemoveLayerErr{kZmkRemoveLayerErrNames, std::size(kZmkRemoveLayerErrNames)};
constexpr std::string_view kZmkRestoreLayerErrNames[] = {"RestoreLayerErrOk", "RestoreLayerErrGeneric",
                                                         "RestoreLayerErrInvalidId", "RestoreLayerErrInvalidIndex"};
constexpr ZmkEnumDesc kZmkRestoreLayerErr{kZmkRestoreLayerErrNames, std::size(kZmkRestoreLayerErrNames)};
constexpr std::string_view kZmkSetLayerPropsCodeNames[] = {"SetLayerPropsRespOk", "SetLayerPropsRespErrGeneric",
                                                           "SetLayerPropsRespErrInvalidId"};
constexpr ZmkEnumDesc kZmkSetLayerPropsCode{kZmkSetLayerPropsCodeNames, std::size(kZmkSetLayerPropsCodeNames)};

// zmk.meta
constexpr ZmkFieldDesc kZmkMetaResponseFields[] = {
    {1, "response_type", "NoResponse", ZmkKind::boolean},
    {2, "response_type", "SimpleError", ZmkKind::enumeration, false, nullptr, &kZmkMetaErrorCondition},
};
constexpr ZmkMessageDesc kZmkMetaResponse{"Response", kZmkMetaResponseFields};

// zmk.core
constexpr ZmkFieldDesc kZmkDeviceInfoFields[] = {
    {1, "name", "", ZmkKind::string},
    {2, "serial_number", "", ZmkKind::bytes},
};
// Tables refer to their submessages by address, so a submessage's constant has to be declared
// above the table that uses it.
constexpr ZmkMessageDesc kZmkGetDeviceInfoResponse{"GetDeviceInfoResponse", kZmkDeviceInfoFields};
// Number 3 has no entry, so a response carrying it is skipped as an unknown field and leaves the
// oneof empty. The client then reports an unexpected response.
constexpr ZmkFieldDesc kZmkCoreResponseFields[] = {
    {1, "response_type", "GetDeviceInfo", ZmkKind::message, false, &kZmkGetDeviceInfoResponse},
    {2, "response_type", "GetLockState", ZmkKind::enumeration, false, nullptr, &kZmkLockState},
    {4, "response_type", "ResetSettings", ZmkKind::boolean},
};
constexpr ZmkMessageDesc kZmkCoreResponse{"Response", kZmkCoreResponseFields};
constexpr ZmkFieldDesc kZmkCoreNotificationFields[] = {
    {1, "notification_type", "LockStateChanged", ZmkKind::enumeration, false, nullptr, &kZmkLockState},
};
constexpr ZmkMessageDesc kZmkCoreNotification{"Notification", kZmkCoreNotificationFields};

// zmk.behaviors
constexpr ZmkFieldDesc kZmkListAllBehaviorsFields[] = {{1, "behaviors", "", ZmkKind::uint32, true}};
constexpr ZmkMessageDesc kZmkListAllBehaviorsResponse{"ListAllBehaviorsResponse", kZmkListAllBehaviorsFields};
constexpr ZmkMessageDesc kZmkParameterNil = zmk_empty_message("BehaviorParameterNil");
constexpr ZmkMessageDesc kZmkParameterLayerId = zmk_empty_message("BehaviorParameterLayerId");
// A negative bound arrives as a ten-byte varint, and convert() keeps its low 32 bits to get the
// sign back.
constexpr ZmkFieldDesc kZmkRangeFields[] = {{1, "min", "", ZmkKind::int32}, {2, "max", "", ZmkKind::int32}};
constexpr ZmkMessageDesc kZmkParameterRange{"BehaviorParameterValueDescriptionRange", kZmkRangeFields};
constexpr ZmkFieldDesc kZmkHidUsageFields[] = {{1, "keyboard_max", "", ZmkKind::uint32},
                                               {2, "consumer_max", "", ZmkKind::uint32}};
constexpr ZmkMessageDesc kZmkParameterHidUsage{"BehaviorParameterHidUsage", kZmkHidUsageFields};
// Members 2 to 6 form one oneof and have to stay next to each other: zmk_append_message folds only
// neighbouring members into a single entry, so a field placed between them would make value_type
// print twice.
constexpr ZmkFieldDesc kZmkValueDescriptionFields[] = {
    {1, "name", "", ZmkKind::string},
    {2, "value_type", "Nil", ZmkKind::message, false, &kZmkParameterNil},
    {3, "value_type", "Constant", ZmkKind::uint32},
    {4, "value_type", "Range", ZmkKind::message, false, &kZmkParameterRange},
    {5, "value_type", "HidUsage", ZmkKind::message, false, &kZmkParameterHidUsage},
    {6, "value_type", "LayerId", ZmkKind::message, false, &kZmkParameterLayerId},
};
constexpr ZmkMessageDesc kZmkValueDescription{"BehaviorParameterValueDescription", kZmkValueDescriptionFields};
constexpr ZmkFieldDesc kZmkParametersSetFields[] = {
    {1, "param1", "", ZmkKind::message, true, &kZmkValueDescription},
    {2, "param2", "", ZmkKind::message, true, &kZmkValueDescription},
};
constexpr ZmkMessageDesc kZmkParametersSet{"BehaviorBindingParametersSet", kZmkParametersSetFields};
constexpr ZmkFieldDesc kZmkBehaviorDetailsFields[] = {
    {1, "id", "", ZmkKind::uint32},
    {2, "display_name", "", ZmkKind::string},
    {3, "metadata", "", ZmkKind::message, true, &kZmkParametersSet},
};
constexpr ZmkMessageDesc kZmkBehaviorDetails{"GetBehaviorDetailsResponse", kZmkBehaviorDetailsFields};
constexpr ZmkFieldDesc kZmkBehaviorsResponseFields[] = {
    {1, "response_type", "ListAllBehaviors", ZmkKind::message, false, &kZmkListAllBehaviorsResponse},
    {2, "response_type", "GetBehaviorDetails", ZmkKind::message, false, &kZmkBehaviorDetails},
};
constexpr ZmkMessageDesc kZmkBehaviorsResponse{"Response", kZmkBehaviorsResponseFields};

// zmk.keymap
constexpr ZmkFieldDesc kZmkBindingFields[] = {
    {1, "behavior_id", "", ZmkKind::sint32},
    {2, "param1", "", ZmkKind::uint32},
    {3, "param2", "", ZmkKind::uint32},
};
// The behavior id is zigzag-coded here, and zmk_encode_keymap writes it the same way in a request.
// Changing the kind on one side alone would turn id 5 into 10 or the reverse.
constexpr ZmkMessageDesc kZmkBehaviorBinding{"BehaviorBinding", kZmkBindingFields};
constexpr ZmkFieldDesc kZmkLayerFields[] = {
    {1, "id", "", ZmkKind::uint32},
    {2, "name", "", ZmkKind::string},
    {3, "bindings", "", ZmkKind::message, true, &kZmkBehaviorBinding},
};
constexpr ZmkMessageDesc kZmkLayer{"Layer", kZmkLayerFields};
constexpr ZmkFieldDesc kZmkKeymapFields[] = {
    {1, "layers", "", ZmkKind::message, true, &kZmkLayer},
    {2, "available_layers", "", ZmkKind::uint32},
    {3, "max_layer_name_length", "", ZmkKind::uint32},
};
constexpr ZmkMessageDesc kZmkKeymap{"Keymap", kZmkKeymapFields};
constexpr ZmkFieldDesc kZmkKeyAttrsFields[] = {
    {1, "width", "", ZmkKind::sint32}, {2, "height", "", ZmkKind::sint32}, {3, "x", "", ZmkKind::sint32},
    {4, "y", "", ZmkKind::sint32},     {5, "r", "", ZmkKind::sint32},      {6, "rx", "", ZmkKind::sint32},
    {7, "ry", "", ZmkKind::sint32},
};
constexpr ZmkMessageDesc kZmkKeyPhysicalAttrs{"KeyPhysicalAttrs", kZmkKeyAttrsFields};
constexpr ZmkFieldDesc kZmkPhysicalLayoutFields[] = {
    {1, "name", "", ZmkKind::string},
    {2, "keys", "", ZmkKind::message, true, &kZmkKeyPhysicalAttrs},
};
constexpr ZmkMessageDesc kZmkPhysicalLayout{"PhysicalLayout", kZmkPhysicalLayoutFields};
constexpr ZmkFieldDesc kZmkPhysicalLayoutsFields[] = {
    {1, "active_layout_index", "", ZmkKind::uint32},
    {2, "layouts", "", ZmkKind::message, true, &kZmkPhysicalLayout},
};
constexpr ZmkMessageDesc kZmkPhysicalLayouts{"PhysicalLayouts", kZmkPhysicalLayoutsFields};
constexpr ZmkFieldDesc kZmkAddLayerDetailsFields[] = {
    {1, "index", "", ZmkKind::uint32},
    {2, "layer", "", ZmkKind::message, false, &kZmkLayer},
};
constexpr ZmkMessageDesc kZmkAddLayerDetails{"AddLayerResponseDetails", kZmkAddLayerDetailsFields};
constexpr ZmkMessageDesc kZmkRemoveLayerOk = zmk_empty_message("RemoveLayerOk");
// Ok is a boolean member, so "Ok with false" and "no member at all" are different results. The
// slot's `set` flag tells them apart, not the value.
constexpr ZmkFieldDesc kZmkSaveChangesFields[] = {
    {1, "result", "Ok", ZmkKind::boolean},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkSaveChangesErr},
};
constexpr ZmkMessageDesc kZmkSaveChangesResponse{"SaveChangesResponse", kZmkSaveChangesFields};
constexpr ZmkFieldDesc kZmkSetActiveLayoutFields[] = {
    {1, "result", "Ok", ZmkKind::message, false, &kZmkKeymap},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkSetActiveLayoutErr},
};
constexpr ZmkMessageDesc kZmkSetActiveLayoutResponse{"SetActivePhysicalLayoutResponse", kZmkSetActiveLayoutFields};
constexpr ZmkFieldDesc kZmkMoveLayerFields[] = {
    {1, "result", "Ok", ZmkKind::message, false, &kZmkKeymap},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkMoveLayerErr},
};
constexpr ZmkMessageDesc kZmkMoveLayerResponse{"MoveLayerResponse", kZmkMoveLayerFields};
constexpr ZmkFieldDesc kZmkAddLayerFields[] = {
    {1, "result", "Ok", ZmkKind::message, false, &kZmkAddLayerDetails},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkAddLayerErr},
};
constexpr ZmkMessageDesc kZmkAddLayerResponse{"AddLayerResponse", kZmkAddLayerFields};
constexpr ZmkFieldDesc kZmkRemoveLayerFields[] = {
    {1, "result", "Ok", ZmkKind::message, false, &kZmkRemoveLayerOk},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkRemoveLayerErr},
};
constexpr ZmkMessageDesc kZmkRemoveLayerResponse{"RemoveLayerResponse", kZmkRemoveLayerFields};
constexpr ZmkFieldDesc kZmkRestoreLayerFields[] = {
    {1, "result", "Ok", ZmkKind::message, false, &kZmkLayer},
    {2, "result", "Err", ZmkKind::enumeration, false, nullptr, &kZmkRestoreLayerErr},
};
constexpr ZmkMessageDesc kZmkRestoreLayerResponse{"RestoreLayerResponse", kZmkRestoreLayerFields};
// The client selects answers from this table by literal numbers (1, 2 and 4), so the numbers here
// and there have to change together.
constexpr ZmkFieldDesc kZmkKeymapResponseFields[] = {
    {1, "response_type", "GetKeymap", ZmkKind::message, false, &kZmkKeymap},
    {2, "response_type", "SetLayerBinding", ZmkKind::enumeration, false, nullptr, &kZmkSetLayerBindingCode},
    {3, "response_type", "CheckUnsavedChanges", ZmkKind::boolean},
    {4, "response_type", "SaveChanges", ZmkKind::message, false, &kZmkSaveChangesResponse},
    {5, "response_type", "DiscardChanges", ZmkKind::boolean},
    {6, "response_type", "GetPhysicalLayouts", ZmkKind::message, false, &kZmkPhysicalLayouts},
    {7, "response_type", "SetActivePhysicalLayout", ZmkKind::message, false, &kZmkSetActiveLayoutResponse},
    {8, "response_type", "MoveLayer", ZmkKind::message, false, &kZmkMoveLayerResponse},
    {9, "response_type", "AddLayer", ZmkKind::message, false, &kZmkAddLayerResponse},
    {10, "response_type", "RemoveLayer", ZmkKind::message, false, &kZmkRemoveLayerResponse},
    {11, "response_type", "RestoreLayer", ZmkKind::message, false, &kZmkRestoreLayerResponse},
    {12, "response_type", "SetLayerProps", ZmkKind::enumeration, false, nullptr, &kZmkSetLayerPropsCode},
};
constexpr ZmkMessageDesc kZmkKeymapResponse{"Response", kZmkKeymapResponseFields};
constexpr ZmkFieldDesc kZmkKeymapNotificationFields[] = {
    {1, "notification_type", "UnsavedChangesStatusChanged", ZmkKind::boolean},
};
constexpr ZmkMessageDesc kZmkKeymapNotification{"Notification", kZmkKeymapNotificationFields};

// zmk.studio
constexpr ZmkFieldDesc kZmkRequestResponseFields[] = {
    {1, "request_id", "", ZmkKind::uint32},
    {2, "subsystem", "Meta", ZmkKind::message, false, &kZmkMetaResponse},
    {3, "subsystem", "Core", ZmkKind::message, false, &kZmkCoreResponse},
    {4, "subsystem", "Behaviors", ZmkKind::message, false, &kZmkBehaviorsResponse},
    {5, "subsystem", "Keymap", ZmkKind::message, false, &kZmkKeymapResponse},
};
constexpr ZmkMessageDesc kZmkRequestResponse{"RequestResponse", kZmkRequestResponseFields};
// The numbers have a gap: field 2 sits at index 0 and field 5 at index 1. Slots therefore have to
// be reached through zmk_find_field and not by number.
constexpr ZmkFieldDesc kZmkNotificationFields[] = {
    {2, "subsystem", "Core", ZmkKind::message, false, &kZmkCoreNotification},
    {5, "subsystem", "Keymap", ZmkKind::message, false, &kZmkKeymapNotification},
};
constexpr ZmkMessageDesc kZmkNotification{"Notification", kZmkNotificationFields};
constexpr ZmkFieldDesc kZmkResponseFields[] = {
    {1, "r#type", "RequestResponse", ZmkKind::message, false, &kZmkRequestResponse},
    {2, "r#type", "Notification", ZmkKind::message, false, &kZmkNotification},
};
constexpr ZmkMessageDesc kZmkResponse{"Response", kZmkResponseFields};

// `index` is written only on a hit, so callers must not use it after a null result. In
// kZmkNotification, number 5 gives index 1.
const ZmkFieldDesc* zmk_find_field(const ZmkMessageDesc& desc, std::uint32_t number, std::size_t& index) {
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
        if (desc.fields[i].number == number) {
            index = i;
            return &desc.fields[i];
        }
    }
    return nullptr;
}

// ---- Encoding ----

void zmk_put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // Seven bits go out at a time, lowest first, with the top bit set on every byte but the last.
    // For 300 the first byte is 0xAC and the rest, 2, follows as 0x02. Zero still writes one byte.
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// The low three bits hold the wire type and the rest the field number: field 3 with wire type 2
// gives 3 * 8 + 2 = 26, or 0x1A. From field 16 on, the key takes two bytes.
void zmk_put_key(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t wire) {
    zmk_put_varint(out, std::uint64_t{number} << 3 | wire);
}

// The length comes before the content, so a nested message has to be built in its own buffer
// first. An empty body still writes its key and a zero length, which is how the receiver learns
// that the message is present.
void zmk_put_delimited(std::vector<std::uint8_t>& out, std::uint32_t number, const std::vector<std::uint8_t>& body) {
    zmk_put_key(out, number, 2);
    zmk_put_varint(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// int32 is sign-extended to 64 bits, so a negative value takes ten bytes.
std::uint64_t zmk_int32_wire(std::int32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}
// Maps small values of either sign to small numbers: 0, -1, 1, -2 become 0, 1, 2, 3. For -2 the
// shifted value is 0xFFFFFFFC, and the XOR with the all-ones sign mask gives 3. The left shift is
// done unsigned so that no signed overflow can occur.
std::uint32_t zmk_zigzag(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

std::vector<std::uint8_t> zmk_encode_core(const ZmkCoreRequest& core) {
    std::vector<std::uint8_t> body;
    // Presence decides here, not the value: a oneof member is written even when it is false, since
    // leaving it out would send a request that asks for nothing.
    if (core.get_device_info) {
        zmk_put_key(body, 1, 0);
        zmk_put_varint(body, *core.get_device_info ? 1 : 0);
    }
    return body;
}

std::vector<std::uint8_t> zmk_encode_behaviors(const ZmkBehaviorsRequest& behaviors) {
    std::vector<std::uint8_t> body;
    if (const auto* list = std::get_if<ZmkListAllBehaviors>(&behaviors.request_type)) {
        zmk_put_key(body, 1, 0);
        zmk_put_varint(body, list->value ? 1 : 0);
    } else if (const auto* details = std::get_if<ZmkGetBehaviorDetailsRequest>(&behaviors.request_type)) {
        std::vector<std::uint8_t> inner;
        // A plain field equal to 0 is left out, as the receiver reads a missing one as 0. The
        // enclosing message is still written, so behavior id 0 gives the two bytes 12 00.
        if (details->behavior_id != 0) {
            zmk_put_key(inner, 1, 0);
            zmk_put_varint(inner, details->behavior_id);
        }
        zmk_put_delimited(body, 2, inner);
    }
    return body;
}

// Builds the body from the inside out: the binding goes into the set-binding message, which goes
// into the keymap request. If no known request type is held, the body is empty.
std::vector<std::uint8_t> zmk_encode_keymap(const ZmkKeymapRequest& keymap) {
    std::vector<std::uint8_t> body;
    if (const auto* get = std::get_if<ZmkGetKeymap>(&keymap.request_type)) {
        zmk_put_key(body, 1, 0);
        zmk_put_varint(body, get->value ? 1 : 0);
    } else if (const auto* set = std::get_if<ZmkSetLayerBindingRequest>(&keymap.request_type)) {
        std::vector<std::uint8_t> inner;
        if (set->layer_id != 0) {
            zmk_put_key(inner, 1, 0);
            zmk_put_varint(inner, set->layer_id);
        }
        if (set->key_position != 0) {
            zmk_put_key(inner, 2, 0);
            zmk_put_varint(inner, zmk_int32_wire(set->key_position));
        }
        // A missing binding and a binding of all zeros differ on the wire: the first writes
        // nothing, the second writes 1A 00.
        if (set->binding) {
            std::vector<std::uint8_t> binding;
            if (set->binding->behavior_id != 0) {
                zmk_put_key(binding, 1, 0);
                zmk_put_varint(binding, zmk_zigzag(set->binding->behavior_id));
            }
            if (set->binding->param1 != 0) {
                zmk_put_key(binding, 2, 0);
                zmk_put_varint(binding, set->binding->param1);
            }
            if (set->binding->param2 != 0) {
                zmk_put_key(binding, 3, 0);
                zmk_put_varint(binding, set->binding->param2);
            }
            zmk_put_delimited(inner, 3, binding);
        }
        zmk_put_delimited(body, 2, inner);
    } else if (const auto* save = std::get_if<ZmkSaveChanges>(&keymap.request_type)) {
        zmk_put_key(body, 4, 0);
        zmk_put_varint(body, save->value ? 1 : 0);
    }
    return body;
}

// ---- Decoding ----

constexpr std::string_view kZmkWireTypeNames[] = {"Varint",     "SixtyFourBit", "LengthDelimited",
                                                  "StartGroup", "EndGroup",     "ThirtyTwoBit"};
// These values double as indexes into kZmkWireTypeNames, so both lists have to keep the same
// order.
constexpr std::uint8_t kZmkVarint = 0, kZmkSixtyFourBit = 1, kZmkLengthDelimited = 2, kZmkStartGroup = 3,
                       kZmkEndGroup = 4, kZmkThirtyTwoBit = 5;
// Nesting depth allowed from the top of a payload. It bounds the recursion of merge_nested and
// skip_field, so deeply nested input ends in an error and not in an exhausted stack.
constexpr int kZmkRecursionLimit = 100;

// The views in `path` refer to names in the constant schema tables, so they stay valid after the
// payload is gone.
struct ZmkDecodeFailure {
    std::string cause;
    // (message, field) of each enclosing field, innermost first.
    std::vector<std::pair<std::string_view, std::string_view>> path;
};
// Each step answers whether it succeeded; the first failure's cause and path are kept by the
// decoder, so the common path carries nothing but a flag.
using ZmkStep = bool;

// Leaves the enclosing function with false as soon as a step fails. The cause has been recorded by
// then, so nothing needs adding at the point of use.
#define ZMK_STEP(expr)             \
    do {                           \
        if (!(expr)) return false; \
    } while (false)

// Each lead byte gives the sequence length and the first bits of the code point, and each
// following byte adds six more. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC. Empty
// text is valid.
bool zmk_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Reached by a continuation byte with no lead before it, and by 0xF8 and above, which
            // start no UTF-8 sequence.
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused without reading past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Reads over the whole payload: a nested message's fields are read from the payload and checked
// against the message's declared end afterwards, so no read ever passes the payload's end.
class ZmkDecoder {
public:
    // The payload is only referred to, so it has to outlive the decoder. Decoded strings are
    // copied into their slots and do not depend on it.
    explicit ZmkDecoder(std::span<const std::uint8_t> payload) : data_(payload.data()), size_(payload.size()) {}

    const ZmkDecodeFailure& failure() const noexcept { return failure_; }

    // The outermost message has no length of its own and runs to the end of the payload. An empty
    // payload therefore succeeds with no member set.
    ZmkStep decode_top(ZmkMessage& out) {
        while (pos_ < size_) {
            std::uint32_t tag = 0;
            std::uint8_t wire = 0;
            ZMK_STEP(read_key(tag, wire));
            ZMK_STEP(merge_field(out, tag, wire, kZmkRecursionLimit));
        }
        return true;
    }

private:
    // The subtraction cannot wrap, because each advance of `pos_` is checked against the payload's
    // end beforehand.
    std::size_t remaining() const noexcept { return size_ - pos_; }

    ZmkStep decode_fail(std::string cause) {
        failure_.cause = std::move(cause);
        return false;
    }

    // Handles a one-byte value in place. Longer values go to read_long_varint, and so does an
    // exhausted payload, which is where the error is raised.
    ZmkStep read_varint(std::uint64_t& value) {
        if (pos_ < size_ && data_[pos_] < 0x80) [[likely]] {
            value = data_[pos_++];
            return true;
        }
        return read_long_varint(value);
    }

    [[gnu::noinline]] ZmkStep read_long_varint(std::uint64_t& value) {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos_ >= size_) return decode_fail("invalid varint");
            const std::uint8_t b = data_[pos_++];
            // Nine bytes supply 63 bits, so the tenth may add only bit 63 and has to be 0 or 1.
            // The test also refuses a continuation bit there, so no varint runs past ten bytes.
            if (i == 9 && b >= 0x02) return decode_fail("invalid varint");
            value |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if (b < 0x80) return true;
        }
        return decode_fail("invalid varint");
    }

    // Splits a key into wire type and field number: 42 gives wire type 2 and field 5. After
    // success the wire type is at most 5, which check_wire needs for its name lookup, and the
    // field number is not 0.
    ZmkStep read_key(std::uint32_t& tag, std::uint8_t& wire) {
        std::uint64_t key = 0;
        ZMK_STEP(read_varint(key));
        if (key > 0xFFFFFFFFu) return decode_fail(fmt::format("invalid key value: {}", key));
        const auto wire_value = static_cast<std::uint8_t>(key & 0x07);
        if (wire_value > kZmkThirtyTwoBit) return decode_fail(fmt::format("invalid wire type value: {}", wire_value));
        wire = wire_value;
        tag = static_cast<std::uint32_t>(key) >> 3;
        if (tag == 0) return decode_fail("invalid tag value: 0");
        return true;
    }

    ZmkStep check_wire(std::uint8_t expected, std::uint8_t found) {
        if (expected == found) return true;
        return decode_fail(
            fmt::format("invalid wire type: {} (expected {})", kZmkWireTypeNames[found], kZmkWireTypeNames[expected]));
    }

    // A declared length, checked against what is left before anything is read under it.
    ZmkStep read_length(std::size_t& end) {
        std::uint64_t len = 0;
        ZMK_STEP(read_varint(len));
        // The length is compared before it is added to the position. A length near the 64-bit
        // maximum would otherwise wrap the sum to a small number and pass as a valid end.
        if (len > remaining()) return decode_fail("buffer underflow");
        end = pos_ + static_cast<std::size_t>(len);
        return true;
    }

    // Steps over a field the schema does not know. Fixed-size and delimited forms only set `len`
    // and are bounds-checked and skipped together at the bottom; varints and groups move the
    // position themselves and leave `len` at 0.
    ZmkStep skip_field(std::uint8_t wire, std::uint32_t tag, int level) {
        if (level == 0) return decode_fail("recursion limit reached");
        std::uint64_t len = 0;
        switch (wire) {
            case kZmkVarint: {
                std::uint64_t ignored = 0;
                ZMK_STEP(read_varint(ignored));
                break;
            }
            case kZmkThirtyTwoBit: len = 4; break;
            case kZmkSixtyFourBit: len = 8; break;
            case kZmkLengthDelimited: ZMK_STEP(read_varint(len)); break;
            case kZmkStartGroup:
                // A group has no length, so its fields are skipped one by one until an end marker
                // with the same field number. The inner break leaves this loop and the one after
                // it leaves the switch.
                for (;;) {
                    std::uint32_t inner_tag = 0;
                    std::uint8_t inner_wire = 0;
                    ZMK_STEP(read_key(inner_tag, inner_wire));
                    if (inner_wire == kZmkEndGroup) {
                        if (inner_tag != tag) return decode_fail("unexpected end group tag");
                        break;
                    }
                    ZMK_STEP(skip_field(inner_wire, inner_tag, level - 1));
                }
                break;
            // read_key has already refused wire types above 5, so what arrives here is an end
            // marker with no open group.
            default: return decode_fail("unexpected end group tag");
        }
        if (len > remaining()) return decode_fail("buffer underflow");
        pos_ += static_cast<std::size_t>(len);
        return true;
    }

    // A length-delimited message merged into `msg`; its fields are read one level lower.
    ZmkStep merge_nested(ZmkMessage& msg, std::uint8_t wire, int level) {
        ZMK_STEP(check_wire(kZmkLengthDelimited, wire));
        if (level == 0) return decode_fail("recursion limit reached");
        std::size_t end = 0;
        ZMK_STEP(read_length(end));
        // A field inside may run past `end`, since reads are bounded by the payload alone. If
        // `end` is 10 and the last field stops at 12, the loop finishes and the comparison below
        // rejects the message.
        while (pos_ < end) {
            std::uint32_t tag = 0;
            std::uint8_t inner_wire = 0;
            ZMK_STEP(read_key(tag, inner_wire));
            ZMK_STEP(merge_field(msg, tag, inner_wire, level - 1));
        }
        if (pos_ != end) return decode_fail("delimited length exceeded");
        return true;
    }

    // Narrows a raw varint to the field's type, then widens it to the common slot type. For int32
    // the low 32 bits of a ten-byte -1 are all ones, giving -1 again. For sint32, raw 3 becomes 1
    // XOR all ones, which is -2. Any nonzero boolean becomes 1.
    static std::int64_t convert(ZmkKind kind, std::uint64_t raw) {
        switch (kind) {
            case ZmkKind::uint32: return static_cast<std::uint32_t>(raw);
            case ZmkKind::int32:
            case ZmkKind::enumeration: return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
            case ZmkKind::sint32: {
                const auto n = static_cast<std::uint32_t>(raw);
                return static_cast<std::int32_t>((n >> 1) ^ (0u - (n & 1u)));
            }
            case ZmkKind::boolean: return raw != 0 ? 1 : 0;
            default: return 0;
        }
    }

    // Strings, bytes and messages return from inside the switch; the remaining kinds fall out of
    // it and are read as varints, so convert() is called for scalar kinds only.
    ZmkStep merge_value(ZmkMessage::Slot& slot, const ZmkFieldDesc& field, std::uint8_t wire, int level) {
        switch (field.kind) {
            case ZmkKind::string:
            case ZmkKind::bytes: {
                ZMK_STEP(check_wire(kZmkLengthDelimited, wire));
                std::size_t end = 0;
                ZMK_STEP(read_length(end));
                std::string_view text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
                pos_ = end;
                // Only string fields have to be UTF-8. A bytes field, such as the serial number,
                // may hold anything.
                if (field.kind == ZmkKind::string && !zmk_valid_utf8(text))
                    return decode_fail("invalid string value: data is not UTF-8 encoded");
                slot.bytes().assign(text);
                return true;
            }
            case ZmkKind::message: {
                if (field.repeated) {
                    ZMK_STEP(check_wire(kZmkLengthDelimited, wire));
                    // The element is built aside and appended once it is complete, so a failure
                    // leaves no half-read element in the list.
                    ZmkMessage item(field.message);
                    ZMK_STEP(merge_nested(item, wire, level));
                    slot.messages().push_back(std::move(item));
                    return true;
                }
                // A singular message merges into the one already held.
                if (slot.messages().empty()) slot.messages().emplace_back(field.message);
                // Even a message of zero length leaves one element in the slot. Readers rely on
                // this when they take message() or front() of a set member without a null test.
                return merge_nested(slot.messages().front(), wire, level);
            }
            default: break;
        }
        // Accepts both encodings of a repeated scalar. For field 1, the packed 0A 03 01 02 03 and
        // the separate 08 01 08 02 08 03 both yield 1, 2, 3, and the two may be mixed because
        // values are appended.
        if (field.repeated) {
            if (wire == kZmkLengthDelimited) {
                // A packed run of varints.
                std::size_t end = 0;
                ZMK_STEP(read_length(end));
                while (pos_ < end) {
                    std::uint64_t raw = 0;
                    ZMK_STEP(read_varint(raw));
                    slot.scalars().push_back(convert(field.kind, raw));
                }
                // The last varint of the run may have crossed the declared end; that is an error
                // even if the payload itself goes on.
                if (pos_ != end) return decode_fail("delimited length exceeded");
                return true;
            }
            ZMK_STEP(check_wire(kZmkVarint, wire));
            std::uint64_t raw = 0;
            ZMK_STEP(read_varint(raw));
            slot.scalars().push_back(convert(field.kind, raw));
            return true;
        }
        ZMK_STEP(check_wire(kZmkVarint, wire));
        std::uint64_t raw = 0;
        ZMK_STEP(read_varint(raw));
        // Assignment means that the last occurrence wins when a singular field is sent more than
        // once.
        slot.scalar = convert(field.kind, raw);
        return true;
    }

    ZmkStep merge_field(ZmkMessage& msg, std::uint32_t tag, std::uint8_t wire, int level) {
        std::size_t index = 0;
        const ZmkFieldDesc* field = zmk_find_field(*msg.desc, tag, index);
        // Unknown fields are skipped and not refused, so a message with extra fields still
        // decodes. They do have to be well formed.
        if (!field) return skip_field(wire, tag, level);
        auto& slot = msg.slots[index];
        ZmkStep step = true;
        // Taken when this member is not the one held. A repeat of the member already held goes to
        // the other branch, where a message merges and a scalar is overwritten.
        if (!field->member.empty() && !slot.set) {
            // A different member replaces whatever the oneof held; this one starts afresh.
            ZmkMessage::Slot fresh;
            step = merge_value(fresh, *field, wire, level);
            if (step) {
                // The old member is cleared only after the new value has been read in full, so a
                // failed read leaves the oneof as it was. At most one member of a oneof is ever
                // set.
                for (std::size_t i = 0; i < msg.desc->fields.size(); ++i)
                    if (msg.desc->fields[i].name == field->name && !msg.desc->fields[i].member.empty())
                        msg.slots[i] = ZmkMessage::Slot{};
                fresh.set = true;
                msg.slots[index] = std::move(fresh);
            }
        } else {
            step = merge_value(slot, *field, wire, level);
        }
        // Added while the recursion unwinds, so the innermost field comes first. A bad layer name
        // starts the path with Layer.name, then Keymap.layers. For a oneof member, the oneof's
        // name is recorded.
        if (!step) failure_.path.emplace_back(msg.desc->name, field->name);
        return step;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    // One cursor is shared by all nesting levels; a nested message carries on from here and leaves
    // it just past its own end.
    std::size_t pos_ = 0;
    ZmkDecodeFailure failure_;
};

#undef ZMK_STEP

// ---- Diagnostic text ----

void zmk_append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

// An enumeration prints its name when the table has one and otherwise its number, so lock state 1
// gives ZmkStudioCoreLockStateUnlocked and 7 gives 7. Negative values are ruled out before the
// index is used.
void zmk_append_scalar(std::string& out, const ZmkFieldDesc& field, std::int64_t value) {
    switch (field.kind) {
        case ZmkKind::boolean: out += value ? "true" : "false"; return;
        case ZmkKind::enumeration:
            if (value >= 0 && static_cast<std::size_t>(value) < field.enumeration->count) {
                out += field.enumeration->names[value];
                return;
            }
            break;
        default: break;
    }
    out += fmt::format("{}", value);
}

// Declared ahead because messages and payloads print each other recursively.
void zmk_append_message(std::string& out, const ZmkMessage& message);

// A oneof member's payload, without the member's name.
void zmk_append_payload(std::string& out, const ZmkFieldDesc& field, const ZmkMessage::Slot& slot) {
    switch (field.kind) {
        case ZmkKind::message:
            if (!slot.messages().empty()) zmk_append_message(out, slot.messages().front());
            return;
        case ZmkKind::string: zmk_append_quoted(out, slot.bytes()); return;
        case ZmkKind::bytes: {
            out += '[';
            for (std::size_t i = 0; i < slot.bytes().size(); ++i) {
                if (i) out += ", ";
                out += fmt::format("{}", static_cast<unsigned char>(slot.bytes()[i]));
            }
            out += ']';
            return;
        }
        default: zmk_append_scalar(out, field, slot.scalar);
    }
}

// The shape shows the kind of field: a repeated one is a bracketed list, a singular message is
// None or Some(...), and other fields are printed bare, with 0 or empty text when they were
// absent.
void zmk_append_field_value(std::string& out, const ZmkFieldDesc& field, const ZmkMessage::Slot& slot) {
    if (field.repeated) {
        out += '[';
        if (field.kind == ZmkKind::message) {
            for (std::size_t i = 0; i < slot.messages().size(); ++i) {
                if (i) out += ", ";
                zmk_append_message(out, slot.messages()[i]);
            }
        } else {
            for (std::size_t i = 0; i < slot.scalars().size(); ++i) {
                if (i) out += ", ";
                zmk_append_scalar(out, field, slot.scalars()[i]);
            }
        }
        out += ']';
        return;
    }
    if (field.kind == ZmkKind::message) {
        if (slot.messages().empty()) {
            out += "None";
            return;
        }
        out += "Some(";
        zmk_append_message(out, slot.messages().front());
        out += ')';
        return;
    }
    zmk_append_payload(out, field, slot);
}

// Prints the one member that is set, wrapped in its name, as in Some(Ok(true)), or None when the
// oneof is empty.
void zmk_append_oneof(std::string& out, const ZmkMessage& message, std::string_view oneof) {
    for (std::size_t i = 0; i < message.desc->fields.size(); ++i) {
        const auto& field = message.desc->fields[i];
        if (field.name != oneof || field.member.empty() || !message.slots[i].set) continue;
        out += "Some(";
        out += field.member;
        out += '(';
        zmk_append_payload(out, field, message.slots[i]);
        out += "))";
        return;
    }
    out += "None";
}

void zmk_append_message(std::string& out, const ZmkMessage& message) {
    const auto& desc = *message.desc;
    out += desc.name;
    if (desc.fields.empty()) return;
    out += " { ";
    bool first = true;
    std::string_view last_oneof;
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
        const auto& field = desc.fields[i];
        // A oneof has several table entries but is printed once, at its first member.
        // SaveChangesResponse thus gives "SaveChangesResponse { result: Some(Ok(true)) }".
        if (!field.member.empty() && field.name == last_oneof) continue;
        if (!first) out += ", ";
        first = false;
        out += field.name;
        out += ": ";
        if (!field.member.empty()) {
            last_oneof = field.name;
            zmk_append_oneof(out, message, field.name);
        } else {
            zmk_append_field_value(out, field, message.slots[i]);
        }
    }
    out += " }";
}

}  // namespace

// Appends to `out` without clearing it. Request id 1 with a device info request gives 08 01 1A 02
// 08 01: the id, then field 3 with a two-byte body. An id of 0 is left out, and with no subsystem
// held nothing more is written.
void encode_zmk_request(const ZmkRequest& request, std::vector<std::uint8_t>& out) {
    if (request.request_id != 0) {
        zmk_put_key(out, 1, 0);
        zmk_put_varint(out, request.request_id);
    }
    if (const auto* core = std::get_if<ZmkCoreRequest>(&request.subsystem))
        zmk_put_delimited(out, 3, zmk_encode_core(*core));
    else if (const auto* behaviors = std::get_if<ZmkBehaviorsRequest>(&request.subsystem))
        zmk_put_delimited(out, 4, zmk_encode_behaviors(*behaviors));
    else if (const auto* keymap = std::get_if<ZmkKeymapRequest>(&request.subsystem))
        zmk_put_delimited(out, 5, zmk_encode_keymap(*keymap));
}

std::vector<std::uint8_t> encode_zmk_request(const ZmkRequest& request) {
    std::vector<std::uint8_t> out;
    encode_zmk_request(request, out);
    return out;
}

Result<std::size_t> encode_zmk_request_into(const ZmkRequest& request, std::span<std::uint8_t> room) {
    // The message is encoded in full before the size test, so `room` is either left untouched or
    // receives the whole message. The returned count tells how much of it is in use.
    const auto bytes = encode_zmk_request(request);
    if (bytes.size() > room.size())
        return fail(
            fmt::format("failed to encode Protobuf message; insufficient buffer capacity (required: {}, remaining: {})",
                        bytes.size(), room.size()));
    std::ranges::copy(bytes, room.begin());
    return bytes.size();
}

// Makes one slot per table entry, so `slots` and the table stay parallel. Without a table there
// are no slots, and the accessors below answer null, 0 or empty text.
ZmkMessage::ZmkMessage(const ZmkMessageDesc* message_desc) : desc(message_desc) {
    if (desc) slots.resize(desc->fields.size());
}

// Null means that the table has no such number, not that the field was missing from the payload: a
// known field always has a slot, perhaps empty. That is why the typed reads can dereference the
// result directly.
const ZmkMessage::Slot* ZmkMessage::field(std::uint32_t number) const noexcept {
    if (!desc) return nullptr;
    std::size_t index = 0;
    if (!zmk_find_field(*desc, number, index)) return nullptr;
    return &slots[index];
}

// Any member's number identifies the oneof. On a RequestResponse holding a keymap answer, asking
// with 2 returns 5. The result 0 means none is set, and it cannot be mistaken for a field, as 0 is
// not a valid field number.
std::uint32_t ZmkMessage::set_member(std::uint32_t member_of) const noexcept {
    if (!desc) return 0;
    std::size_t index = 0;
    const auto* probe = zmk_find_field(*desc, member_of, index);
    if (!probe || probe->member.empty()) return 0;
    for (std::size_t i = 0; i < desc->fields.size(); ++i)
        if (desc->fields[i].name == probe->name && !desc->fields[i].member.empty() && slots[i].set)
            return desc->fields[i].number;
    return 0;
}

const ZmkMessage* ZmkMessage::message(std::uint32_t number) const noexcept {
    const auto* slot = field(number);
    if (!slot || slot->messages().empty()) return nullptr;
    return &slot->messages().front();
}

// An absent field and one sent as 0 both give 0. For oneof members, set_member() tells them apart.
std::int64_t ZmkMessage::scalar(std::uint32_t number) const noexcept {
    const auto* slot = field(number);
    return slot ? slot->scalar : 0;
}

// The view points into this message's slot, so it has to be copied if it is to outlive the
// message, as the typed reads do.
std::string_view ZmkMessage::text(std::uint32_t number) const noexcept {
    const auto* slot = field(number);
    return slot ? std::string_view(slot->bytes()) : std::string_view();
}

std::string_view ZmkMessage::name() const noexcept { return desc ? desc->name : std::string_view(); }

Result<ZmkMessage> decode_zmk_response(std::span<const std::uint8_t> payload) {
    ZmkMessage response(&kZmkResponse);
    ZmkDecoder decoder(payload);
    if (!decoder.decode_top(response)) {
        std::string text = "failed to decode Protobuf message: ";
        // Steps are joined innermost first and the cause comes last. The partly filled response is
        // dropped on failure.
        for (const auto& [message, field] : decoder.failure().path) {
            text += message;
            text += '.';
            text += field;
            text += ": ";
        }
        text += decoder.failure().cause;
        return fail(std::move(text));
    }
    return response;
}

std::string zmk_message_text(const ZmkMessage& message) {
    std::string out;
    zmk_append_message(out, message);
    return out;
}

std::string zmk_oneof_text(const ZmkMessage& message, std::uint32_t member_of) {
    std::string out;
    const auto* slot = message.field(member_of);
    // Covers both a missing table and an unknown number, so the lookup below is sure to succeed.
    // The number of an ordinary field also ends in "None", because no oneof member matches its
    // name.
    if (!slot) return "None";
    std::size_t index = 0;
    const auto* field = zmk_find_field(*message.desc, member_of, index);
    zmk_append_oneof(out, message, field->name);
    return out;
}

// ---- Typed reads ----

ZmkDeviceInfoResponse zmk_device_info_from(const ZmkMessage& info) {
    ZmkDeviceInfoResponse out;
    out.name = std::string(info.text(1));
    const auto serial = info.text(2);
    // The serial number is copied as raw bytes; it was not checked as text and may contain zeros.
    out.serial_number.assign(serial.begin(), serial.end());
    return out;
}

ZmkKeymap zmk_keymap_from(const ZmkMessage& keymap) {
    ZmkKeymap out;
    if (const auto* layers = keymap.field(1)) {
        for (const auto& layer : layers->messages()) {
            ZmkLayer entry;
            entry.id = static_cast<std::uint32_t>(layer.scalar(1));
            entry.name = std::string(layer.text(2));
            // Each layer was built on the Layer table, so field 3 exists and a layer without
            // bindings yields an empty list. Binding order is kept. The casts lose nothing, since
            // convert() has already cut the values to 32 bits.
            for (const auto& binding : layer.field(3)->messages())
                entry.bindings.push_back(ZmkBehaviorBinding{static_cast<std::int32_t>(binding.scalar(1)),
                                                            static_cast<std::uint32_t>(binding.scalar(2)),
                                                            static_cast<std::uint32_t>(binding.scalar(3))});
            out.layers.push_back(std::move(entry));
        }
    }
    out.available_layers = static_cast<std::uint32_t>(keymap.scalar(2));
    out.max_layer_name_length = static_cast<std::uint32_t>(keymap.scalar(3));
    return out;
}

namespace {

ZmkParameterValueDescription zmk_value_description_from(const ZmkMessage& description) {
    ZmkParameterValueDescription out;
    out.name = std::string(description.text(1));
    // 2 stands for the whole value_type oneof, and the cases are its members' field numbers. In
    // the Range and HidUsage cases the message pointer cannot be null, because a set message
    // member holds a message.
    switch (description.set_member(2)) {
        case 2: out.value_type = ZmkParameterNil{}; break;
        case 3: out.value_type = ZmkParameterConstant{static_cast<std::uint32_t>(description.scalar(3))}; break;
        case 4: {
            const auto* range = description.message(4);
            out.value_type = ZmkParameterRange{static_cast<std::int32_t>(range->scalar(1)),
                                               static_cast<std::int32_t>(range->scalar(2))};
            break;
        }
        case 5: {
            const auto* usage = description.message(5);
            out.value_type = ZmkParameterHidUsage{static_cast<std::uint32_t>(usage->scalar(1)),
                                                  static_cast<std::uint32_t>(usage->scalar(2))};
            break;
        }
        case 6: out.value_type = ZmkParameterLayerId{}; break;
        // With no member set, which includes a kind the table does not list, value_type keeps its
        // default.
        default: break;
    }
    return out;
}

}  // namespace

ZmkBehaviorDetails zmk_behavior_details_from(const ZmkMessage& details) {
    ZmkBehaviorDetails out;
    out.id = static_cast<std::uint32_t>(details.scalar(1));
    out.display_name = std::string(details.text(2));
    // Each metadata entry becomes one parameter set. Its param1 and param2 lists are filled
    // independently, in the order received, and may differ in length or be empty.
    for (const auto& set : details.field(3)->messages()) {
        ZmkParameterSet entry;
        for (const auto& d : set.field(1)->messages()) entry.param1.push_back(zmk_value_description_from(d));
        for (const auto& d : set.field(2)->messages()) entry.param2.push_back(zmk_value_description_from(d));
        out.metadata.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::uint32_t> zmk_behavior_ids_from(const ZmkMessage& list) {
    std::vector<std::uint32_t> out;
    // Ids are kept in the order received, duplicates included; an empty list gives an empty
    // vector.
    for (auto id : list.field(1)->scalars()) out.push_back(static_cast<std::uint32_t>(id));
    return out;
}

// An empty oneof becomes monostate, which zmk_save_changes reports as an empty response. Ok keeps
// its boolean, as false still has to be told apart from success.
ZmkSaveChangesResult zmk_save_result_from(const ZmkMessage& save) {
    switch (save.set_member(1)) {
        case 1: return ZmkSaveOk{save.scalar(1) != 0};
        case 2: return ZmkSaveErr{static_cast<std::int32_t>(save.scalar(2))};
        default: return std::monostate{};
    }
}

}  // namespace orvane::keyboard
