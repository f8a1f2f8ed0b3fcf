/*
 * Pins the ZMK Studio codec to literal Protobuf bytes in both directions. Requests are encoded and
 * compared with hex text; responses go from hex text through decode_zmk_response into a
 * ZmkMessage, which is then walked by field number, printed as diagnostic text or converted to
 * plain structs. The numbers passed to message and scalar are those in the wire keys, a key being
 * field number * 8 + wire type: 2a is field 5 with a length. The tests share no state. ASSERT
 * guards a decoded result before it is dereferenced, while EXPECT lets the remaining checks run.
 */
#include "orvane_keyboard/zmk_studio_messages.hpp"

#include <gtest/gtest.h>

#include "zmk_test_support.hpp"

namespace orvane::keyboard {
namespace {

using zmk_testing::hex;

// Zero scalars in these requests leave no bytes, but a message that is set is written even when
// empty. In "set binding" layer 0 is therefore absent, 10 05 is key position 5, 1a 04 opens the
// binding, 08 02 is behaviour 1 in zigzag form and 10 04 the first parameter; the second, 0, is
// absent again.
TEST(ZmkStudioEncode, TheSixRequestsAndTheirEdgesAsBytes) {
    struct Case {
        const char* what;
        ZmkRequest request;
        const char* bytes;
    };
    const Case cases[] = {
        {"device info", zmk_testing::request(1, ZmkCoreRequest{true}), "08 01 1a 02 08 01"},
        {"behaviour list", zmk_testing::request(2, ZmkBehaviorsRequest{ZmkListAllBehaviors{}}), "08 02 22 02 08 01"},
        {"behaviour details", zmk_testing::request(3, ZmkBehaviorsRequest{ZmkGetBehaviorDetailsRequest{3}}),
         "08 03 22 04 12 02 08 03"},
        {"keymap", zmk_testing::request(4, ZmkKeymapRequest{ZmkGetKeymap{}}), "08 04 2a 02 08 01"},
        {"save", zmk_testing::request(5, ZmkKeymapRequest{ZmkSaveChanges{}}), "08 05 2a 02 20 01"},
        {"set binding",
         zmk_testing::request(6, ZmkKeymapRequest{ZmkSetLayerBindingRequest{0, 5, ZmkBehaviorBinding{1, 4, 0}}}),
         "08 06 2a 0a 12 08 10 05 1a 04 08 02 10 04"},
        {"id 0 is no field", zmk_testing::request(0, ZmkKeymapRequest{ZmkGetKeymap{}}), "2a 02 08 01"},
        {"negative key position takes ten bytes, an all-zero binding is still written",
         zmk_testing::request(0, ZmkKeymapRequest{ZmkSetLayerBindingRequest{0, -1, ZmkBehaviorBinding{}}}),
         "2a 0f 12 0d 10 ff ff ff ff ff ff ff ff ff 01 1a 00"},
        {"behaviour 0 is the member with an empty message",
         zmk_testing::request(0, ZmkBehaviorsRequest{ZmkGetBehaviorDetailsRequest{0}}), "22 02 12 00"},
        {"a subsystem request without a member has length 0", zmk_testing::request(0, ZmkCoreRequest{}), "1a 00"},
        {"negative behaviour ids are zigzagged",
         zmk_testing::request(7, ZmkKeymapRequest{ZmkSetLayerBindingRequest{2, 0, ZmkBehaviorBinding{-1, 0, 0}}}),
         "08 07 2a 08 12 06 08 02 1a 02 08 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_zmk_request(c.request), hex(c.bytes)) << c.what;

    // Into a fixed buffer: it fits exactly, or nothing is written.
    const auto save = zmk_testing::request(5, ZmkKeymapRequest{ZmkSaveChanges{}});
    std::array<std::uint8_t, 6> exact{};
    ASSERT_EQ(encode_zmk_request_into(save, exact), 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(exact.begin(), exact.end()), hex("08 05 2a 02 20 01"));
    // One byte less than the six the message needs, so the size has to be known before the first
    // byte goes out.
    std::array<std::uint8_t, 5> short_room{};
    auto refused = encode_zmk_request_into(save, short_room);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "failed to encode Protobuf message; insufficient buffer capacity (required: 6, remaining: 5)");
    // The first byte of this message is 08, so a partial write would show up against the zeroed
    // array.
    EXPECT_EQ(short_room, (std::array<std::uint8_t, 5>{}));
}

// Steps from the outer response into its field 1, the answer to a request. Call it only on a
// successfully decoded response that holds this member: a function returning a value cannot use
// ASSERT, so the EXPECT records a mismatch but the dereference still follows. Callers keep the
// response in a named variable while they use the reference.
const ZmkMessage& zmk_request_response(const ZmkMessage& response) {
    EXPECT_EQ(response.set_member(1), 1u);
    return *response.message(1);
}

TEST(ZmkStudioDecode, AMetaErrorAndItsDiagnosticText) {
    // 0a 06 wraps the answer, 08 01 is request id 1, 12 02 opens the meta member and 10 02 sets
    // its field 2 to enum value 2, printed as RpcNotFound.
    auto response = decode_zmk_response(hex("0a 06 08 01 12 02 10 02"));
    ASSERT_TRUE(response) << response.error().message();
    const auto& rr = zmk_request_response(*response);
    EXPECT_EQ(rr.scalar(1), 1);
    EXPECT_EQ(rr.set_member(2), 2u);
    // The oneof text includes the Some(Meta(...)) wrapping, while the message text below starts at
    // the member itself.
    EXPECT_EQ(zmk_oneof_text(rr, 2), "Some(Meta(Response { response_type: Some(SimpleError(RpcNotFound)) }))");
    EXPECT_EQ(zmk_message_text(*rr.message(2)), "Response { response_type: Some(SimpleError(RpcNotFound)) }");
}

TEST(ZmkStudioDecode, NotificationsEmptyPayloadsAndUnlistedMembers) {
    // The outer key 12 is field 2, which makes this a notification and not an answer, so
    // zmk_request_response does not apply.
    auto notification = decode_zmk_response(hex("12 04 2a 02 08 01"));
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->set_member(1), 2u);
    EXPECT_EQ(zmk_message_text(*notification->message(2)),
              "Notification { subsystem: Some(Keymap(Notification { notification_type: "
              "Some(UnsavedChangesStatusChanged(true)) })) }");

    auto empty = decode_zmk_response({});
    ASSERT_TRUE(empty);
    // set_member gives the number of the field that is set within the oneof, and 0 when none is.
    // An empty payload is a valid message, not an error.
    EXPECT_EQ(empty->set_member(1), 0u);
    EXPECT_EQ(zmk_message_text(*empty), "Response { r#type: None }");

    // Field 3 of a core response is no member: skipped, so nothing is set.
    auto core = decode_zmk_response(hex("0a 04 1a 02 18 01"));
    ASSERT_TRUE(core);
    const auto& rr = zmk_request_response(*core);
    EXPECT_EQ(zmk_message_text(*rr.message(3)), "Response { response_type: None }");
}

// The bytes hold one packed run (0a 02 01 02), two single values (08 01 08 02) and a mix of both
// (08 01 0a 01 02). A decoder has to accept all three for a repeated number and append in wire
// order.
TEST(ZmkStudioDecode, PackedAndUnpackedBehaviourListsGiveTheSameIds) {
    for (const char* bytes :
         {"0a 08 22 06 0a 04 0a 02 01 02", "0a 08 22 06 0a 04 08 01 08 02", "0a 09 22 07 0a 05 08 01 0a 01 02"}) {
        auto response = decode_zmk_response(hex(bytes));
        ASSERT_TRUE(response) << bytes << ": " << response.error().message();
        const auto& behaviors = *zmk_request_response(*response).message(4);
        EXPECT_EQ(zmk_behavior_ids_from(*behaviors.message(1)), (std::vector<std::uint32_t>{1, 2})) << bytes;
    }
}

TEST(ZmkStudioDecode, ZigzagSignedFieldsAndUnlistedEnumValues) {
    // The innermost 18 01 is the key's x: zigzag maps 0, 1, 2, 3 to 0, -1, 1, -2, so 1 reads as
    // -1. Fields not on the wire print as 0 or as an empty name.
    auto attrs = decode_zmk_response(hex("0a 0a 2a 08 32 06 12 04 12 02 18 01"));
    ASSERT_TRUE(attrs) << attrs.error().message();
    EXPECT_EQ(zmk_oneof_text(*zmk_request_response(*attrs).message(5), 1),
              "Some(GetPhysicalLayouts(PhysicalLayouts { active_layout_index: 0, layouts: [PhysicalLayout { name: "
              "\"\", keys: [KeyPhysicalAttrs { width: 0, height: 0, x: -1, y: 0, r: 0, rx: 0, ry: 0 }] }] }))");

    // Nested as keymap, layer, binding; the last pair 08 03 is the behaviour id, and zigzag 3 is
    // -2.
    auto binding = decode_zmk_response(hex("0a 0a 2a 08 0a 06 0a 04 1a 02 08 03"));
    ASSERT_TRUE(binding) << binding.error().message();
    const auto keymap = zmk_keymap_from(*zmk_request_response(*binding).message(5)->message(1));
    ASSERT_EQ(keymap.layers.size(), 1u);
    ASSERT_EQ(keymap.layers[0].bindings.size(), 1u);
    EXPECT_EQ(keymap.layers[0].bindings[0].behavior_id, -2);

    // Value 7 has no name in the enum. It is kept and printed as a number, so an unfamiliar result
    // code does not make the whole response fail.
    auto code = decode_zmk_response(hex("0a 04 2a 02 10 07"));
    ASSERT_TRUE(code);
    EXPECT_EQ(zmk_oneof_text(*zmk_request_response(*code).message(5), 1), "Some(SetLayerBinding(7))");
}

// The last member on the wire wins, except that a message member repeated directly is merged field
// by field: 10 08 and then 18 14 in two GetKeymap parts give 8 layers and name length 20 together.
TEST(ZmkStudioDecode, OneofSetTwiceMergesTheSameMessageAndReplacesOtherwise) {
    struct Case {
        const char* what;
        const char* keymap_response;  // the keymap response's own bytes
        const char* text;
    };
    const Case cases[] = {
        {"the same message member merges", "0a 02 10 08 0a 02 18 14",
         "Some(GetKeymap(Keymap { layers: [], available_layers: 8, max_layer_name_length: 20 }))"},
        {"a scalar member is replaced", "10 01 10 02", "Some(SetLayerBinding(SetLayerBindingRespInvalidBehavior))"},
        {"another member replaces", "18 01 0a 02 10 03",
         "Some(GetKeymap(Keymap { layers: [], available_layers: 3, max_layer_name_length: 0 }))"},
        {"and back again", "0a 02 10 03 28 00", "Some(DiscardChanges(false))"},
    };
    for (const auto& c : cases) {
        auto inner = hex(c.keymap_response);
        // Adds the two outer headers by hand: field 1 around field 5 around the case's bytes.
        // Eight inner bytes give 0a 0a 2a 08. Each length is a single byte, so a case must stay at
        // 125 bytes or fewer.
        std::vector<std::uint8_t> payload{0x0a, static_cast<std::uint8_t>(inner.size() + 2), 0x2a,
                                          static_cast<std::uint8_t>(inner.size())};
        payload.insert(payload.end(), inner.begin(), inner.end());
        auto response = decode_zmk_response(payload);
        ASSERT_TRUE(response) << c.what << ": " << response.error().message();
        EXPECT_EQ(zmk_oneof_text(*zmk_request_response(*response).message(5), 1), c.text) << c.what;
    }
}

TEST(ZmkStudioDecode, DiagnosticTextQuotesStringsListsBytesAndNamesEmptyMessages) {
    // The name's seven bytes are C, o, a quote, r, a backslash, a newline and 01, which covers
    // each kind of escape in the text.
    auto info = decode_zmk_response(hex("0a 11 1a 0f 0a 0d 0a 07 43 6f 22 72 5c 0a 01 12 02 01 02"));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(zmk_message_text(*zmk_request_response(*info).message(3)),
              "Response { response_type: Some(GetDeviceInfo(GetDeviceInfoResponse { name: \"Co\\\"r\\\\\\n\\u{1}\", "
              "serial_number: [1, 2] })) }");
    const auto device = zmk_device_info_from(*zmk_request_response(*info).message(3)->message(1));
    // The converted struct holds the raw characters; escaping belongs to the diagnostic text
    // alone.
    EXPECT_EQ(device.name, "Co\"r\\\n\x01");
    EXPECT_EQ(device.serial_number, (std::vector<std::uint8_t>{1, 2}));

    // 0a 00 is a present but empty Ok message. It prints as the bare name RemoveLayerOk, without
    // braces.
    auto removed = decode_zmk_response(hex("0a 06 2a 04 52 02 0a 00"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(zmk_message_text(*zmk_request_response(*removed).message(5)),
              "Response { response_type: Some(RemoveLayer(RemoveLayerResponse { result: Some(Ok(RemoveLayerOk)) })) }");
    auto added = decode_zmk_response(hex("0a 08 2a 06 4a 04 0a 02 08 02"));
    ASSERT_TRUE(added);
    EXPECT_EQ(zmk_oneof_text(*zmk_request_response(*added).message(5), 1),
              "Some(AddLayer(AddLayerResponse { result: Some(Ok(AddLayerResponseDetails { index: 2, layer: None "
              "})) }))");
}

// Builds `depth` start keys of group 3 (1b) followed by as many end keys (1c). Response has no
// field 3, so the groups are skipped, and the skipping itself has to count the depth. `depth` must
// not be negative, as it is cast to an unsigned size.
std::vector<std::uint8_t> zmk_nested_groups(int depth) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(depth), 0x1b);
    out.insert(out.end(), static_cast<std::size_t>(depth), 0x1c);
    return out;
}

// The path in an error runs from the innermost field outwards, each entry naming the message that
// declares the field. Errors met while reading a key or skipping an unlisted field add no entry of
// their own. The key 80 80 80 80 10 is 16 shifted left by 28 bits, 4294967296, one more than 32
// bits hold.
TEST(ZmkStudioDecode, EveryErrorTextWithItsFieldPath) {
    const std::string prefix = "failed to decode Protobuf message: ";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        std::string error;
    };
    const Case cases[] = {
        {"ten bytes with the high bit", hex("ff ff ff ff ff ff ff ff ff ff"), "invalid varint"},
        {"ends inside a key", hex("80"), "invalid varint"},
        {"a tenth byte above 1", hex("18 ff ff ff ff ff ff ff ff ff 02"), "invalid varint"},
        {"a key past 32 bits", hex("80 80 80 80 10"), "invalid key value: 4294967296"},
        {"wire type 6", hex("0e"), "invalid wire type value: 6"},
        {"wire type 7", hex("0f"), "invalid wire type value: 7"},
        {"field number 0", hex("02 00"), "invalid tag value: 0"},
        {"an end group outside a group", hex("1c"), "unexpected end group tag"},
        {"a group closed by another number", hex("1b 24"), "unexpected end group tag"},
        {"a known field with the wrong wire type", hex("0c"),
         "Response.r#type: invalid wire type: EndGroup (expected LengthDelimited)"},
        {"an id as a string", hex("0a 02 0a 00"),
         "RequestResponse.request_id: Response.r#type: invalid wire type: LengthDelimited (expected Varint)"},
        {"a length past the payload", hex("0a 05 08"), "Response.r#type: buffer underflow"},
        {"a skipped fixed field past the payload", hex("1d 01 02"), "buffer underflow"},
        {"a field running past its message", hex("0a 01 08 01"), "Response.r#type: delimited length exceeded"},
        {"101 nested groups", zmk_nested_groups(101), "recursion limit reached"},
        {"a layer name that is not UTF-8", hex("0a 09 2a 07 0a 05 0a 03 12 01 ff"),
         "Layer.name: Keymap.layers: Response.response_type: RequestResponse.subsystem: Response.r#type: invalid "
         "string value: data is not UTF-8 encoded"},
        {"a packed list running past its length", hex("0a 08 22 06 0a 04 0a 01 81 01"),
         "ListAllBehaviorsResponse.behaviors: Response.response_type: RequestResponse.subsystem: Response.r#type: "
         "delimited length exceeded"},
        {"an error in an unlisted field names only the fields around it", hex("0a 04 1a 02 18 80"),
         "RequestResponse.subsystem: Response.r#type: invalid varint"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_zmk_response(c.payload);
        ASSERT_FALSE(decoded) << c.what;
        // The prefix appears once in front of the path, however deep the error arose.
        EXPECT_EQ(decoded.error().message(), prefix + c.error) << c.what;
    }
    // One level less is still within the limit.
    EXPECT_TRUE(decode_zmk_response(zmk_nested_groups(100)));
}

TEST(ZmkStudioDecode, BehaviourDetailsWithTheirParameterDescriptions) {
    // Details { id 1, "Key Press", metadata [{ param1 [{ "Key", HidUsage { 255, 127 } }] }] }
    auto whole = decode_zmk_response(hex(
        "0a 21 22 1f 12 1d 08 01 12 09 4b 65 79 20 50 72 65 73 73 1a 0e 0a 0c 0a 03 4b 65 79 2a 05 08 ff 01 10 7f"));
    ASSERT_TRUE(whole) << whole.error().message();
    // The id here is a plain varint, so 08 01 is 1, unlike the zigzagged behaviour id inside a key
    // binding.
    const auto details = zmk_behavior_details_from(*zmk_request_response(*whole).message(4)->message(2));
    EXPECT_EQ(details.id, 1u);
    EXPECT_EQ(details.display_name, "Key Press");
    ASSERT_EQ(details.metadata.size(), 1u);
    ASSERT_EQ(details.metadata[0].param1.size(), 1u);
    EXPECT_EQ(details.metadata[0].param1[0].name, "Key");
    // get_if gives null when the variant holds another kind of parameter, hence the ASSERT before
    // its fields are read.
    const auto* usage = std::get_if<ZmkParameterHidUsage>(&details.metadata[0].param1[0].value_type);
    ASSERT_TRUE(usage);
    // 255 needs two varint bytes: ff gives the low seven bits, 127, and 01 adds 128.
    EXPECT_EQ(usage->keyboard_max, 255u);
    EXPECT_EQ(usage->consumer_max, 127u);
}

}  // namespace
}  // namespace orvane::keyboard
