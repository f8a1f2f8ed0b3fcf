"""Protocol Buffers' own Python library as the oracle of the ZMK Studio codec.

Run as: /usr/bin/python3 oracle.py <dir with the protoc-generated *_pb2 modules>

Prints one line per case, tab-separated:
  request <name> <hex>            the request as the library encodes it
  response <name> <hex> <text>    a response, and the library's own reading of it written in the
                                  program's diagnostic form (or "error" where it refuses the bytes)

No case gives a known field another wire type: the library skips such a field as unknown, where the
program refuses it with its "invalid wire type" text.
"""
import sys

sys.path.insert(0, sys.argv[1])

import behaviors_pb2  # noqa: E402
import core_pb2  # noqa: E402
import keymap_pb2  # noqa: E402
import meta_pb2  # noqa: E402
import studio_pb2  # noqa: E402
from google.protobuf import descriptor  # noqa: E402

FD = descriptor.FieldDescriptor


def camel(snake):
    return "".join(part.capitalize() for part in snake.lower().split("_"))


def quoted(text):
    out = '"'
    for ch in text:
        if ch == '"':
            out += '\\"'
        elif ch == "\\":
            out += "\\\\"
        elif ch == "\n":
            out += "\\n"
        elif ch == "\r":
            out += "\\r"
        elif ch == "\t":
            out += "\\t"
        elif ch == "\0":
            out += "\\0"
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out += "\\u{%x}" % ord(ch)
        else:
            out += ch
    return out + '"'


def value_text(field, value):
    if field.type == FD.TYPE_MESSAGE:
        return message_text(value)
    if field.type == FD.TYPE_BOOL:
        return "true" if value else "false"
    if field.type == FD.TYPE_ENUM:
        named = field.enum_type.values_by_number.get(value)
        return camel(named.name) if named else str(value)
    if field.type == FD.TYPE_STRING:
        return quoted(value)
    if field.type == FD.TYPE_BYTES:
        return "[" + ", ".join(str(b) for b in value) + "]"
    return str(value)


def message_text(msg):
    desc = msg.DESCRIPTOR
    if not desc.fields:
        return desc.name
    items = []
    done = set()
    for field in sorted(desc.fields, key=lambda f: f.number):
        oneof = field.containing_oneof
        if oneof is not None:
            if oneof.name in done:
                continue
            done.add(oneof.name)
            name = "r#type" if oneof.name == "type" else oneof.name
            which = msg.WhichOneof(oneof.name)
            if which is None:
                items.append(name + ": None")
            else:
                member = desc.fields_by_name[which]
                items.append("%s: Some(%s(%s))" % (name, camel(which), value_text(member, getattr(msg, which))))
            continue
        value = getattr(msg, field.name)
        if field.label == FD.LABEL_REPEATED:
            items.append(field.name + ": [" + ", ".join(value_text(field, v) for v in value) + "]")
        elif field.type == FD.TYPE_MESSAGE:
            items.append(field.name + ": " + ("Some(" + message_text(value) + ")" if msg.HasField(field.name) else "None"))
        else:
            items.append(field.name + ": " + value_text(field, value))
    return desc.name + " { " + ", ".join(items) + " }"


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def ld(field, body):
    return varint(field << 3 | 2) + varint(len(body)) + body


def request(name, req):
    print("request\t%s\t%s" % (name, req.SerializeToString().hex()))


def response(name, data):
    try:
        parsed = studio_pb2.Response.FromString(data)
        text = message_text(parsed)
    except Exception:  # the library refuses the bytes
        text = "error"
    print("response\t%s\t%s\t%s" % (name, data.hex(), text))


def rr(**kwargs):
    return studio_pb2.Response(request_response=studio_pb2.RequestResponse(**kwargs)).SerializeToString()


# ---- The six requests, with the ids of the byte vectors ----
S = studio_pb2
request("device_info", S.Request(request_id=1, core=core_pb2.Request(get_device_info=True)))
request("list_behaviors", S.Request(request_id=2, behaviors=behaviors_pb2.Request(list_all_behaviors=True)))
request("behavior_details", S.Request(request_id=3, behaviors=behaviors_pb2.Request(
    get_behavior_details=behaviors_pb2.GetBehaviorDetailsRequest(behavior_id=3))))
request("behavior_details_zero", S.Request(request_id=0, behaviors=behaviors_pb2.Request(
    get_behavior_details=behaviors_pb2.GetBehaviorDetailsRequest(behavior_id=0))))
request("keymap", S.Request(request_id=4, keymap=keymap_pb2.Request(get_keymap=True)))
request("save", S.Request(request_id=5, keymap=keymap_pb2.Request(save_changes=True)))
request("set_binding", S.Request(request_id=6, keymap=keymap_pb2.Request(set_layer_binding=keymap_pb2.SetLayerBindingRequest(
    layer_id=0, key_position=5, binding=keymap_pb2.BehaviorBinding(behavior_id=1, param1=4, param2=0)))))
request("set_binding_negative", S.Request(request_id=300, keymap=keymap_pb2.Request(
    set_layer_binding=keymap_pb2.SetLayerBindingRequest(layer_id=7, key_position=-1,
                                                        binding=keymap_pb2.BehaviorBinding(behavior_id=-5, param1=0x070004)))))
request("set_binding_zero", S.Request(request_id=0, keymap=keymap_pb2.Request(
    set_layer_binding=keymap_pb2.SetLayerBindingRequest(binding=keymap_pb2.BehaviorBinding()))))

# ---- Responses ----
K = keymap_pb2
B = behaviors_pb2
layers = [
    K.Layer(id=0, name="Base", bindings=[K.BehaviorBinding(behavior_id=1, param1=0x070004),
                                          K.BehaviorBinding(behavior_id=-2, param1=1, param2=0xFFFFFFFF)]),
    K.Layer(id=5, name="Lower \u00e9\u4e2d", bindings=[K.BehaviorBinding()]),
]
response("keymap", rr(request_id=7, keymap=K.Response(get_keymap=K.Keymap(layers=layers, available_layers=8,
                                                                          max_layer_name_length=20))))
metadata = [B.BehaviorBindingParametersSet(
    param1=[B.BehaviorParameterValueDescription(name="Key", hid_usage=B.BehaviorParameterHidUsage(keyboard_max=255, consumer_max=4095)),
            B.BehaviorParameterValueDescription(name="Off", nil=B.BehaviorParameterNil()),
            B.BehaviorParameterValueDescription(name="Three", constant=3),
            B.BehaviorParameterValueDescription(name="Span", range=B.BehaviorParameterValueDescriptionRange(min=-4, max=9))],
    param2=[B.BehaviorParameterValueDescription(name="Layer", layer_id=B.BehaviorParameterLayerId())])]
response("behavior_details", rr(request_id=8, behaviors=B.Response(get_behavior_details=B.GetBehaviorDetailsResponse(
    id=3, display_name='Key "Press"\\', metadata=metadata))))
response("behaviors_packed", rr(request_id=9, behaviors=B.Response(
    list_all_behaviors=B.ListAllBehaviorsResponse(behaviors=[1, 2, 300, 70000]))))
unpacked = B.UnpackedBehaviors(behaviors=[1, 2, 300]).SerializeToString()
response("behaviors_unpacked", ld(1, varint(1 << 3) + varint(9) + ld(4, ld(1, unpacked))))
mixed = unpacked + ld(1, varint(4) + varint(5))
response("behaviors_mixed", ld(1, ld(4, ld(1, mixed))))
response("meta_not_found", rr(request_id=10, meta=meta_pb2.Response(simple_error=meta_pb2.RPC_NOT_FOUND)))
response("meta_no_response", rr(request_id=11, meta=meta_pb2.Response(no_response=True)))
response("meta_unknown_condition", ld(1, ld(2, varint(2 << 3) + varint(9))))
response("device_info", rr(request_id=12, core=core_pb2.Response(get_device_info=core_pb2.GetDeviceInfoResponse(
    name="Corne\tv2", serial_number=bytes([0, 0xAB, 0xFF])))))
response("lock_notification", studio_pb2.Response(notification=studio_pb2.Notification(
    core=core_pb2.Notification(lock_state_changed=core_pb2.ZMK_STUDIO_CORE_LOCK_STATE_UNLOCKED))).SerializeToString())
response("oneof_same_message_merged",
         rr(request_id=13, keymap=K.Response(get_keymap=K.Keymap(available_layers=3, layers=layers[:1])))
         + rr(keymap=K.Response(get_keymap=K.Keymap(max_layer_name_length=9, layers=layers[1:]))))
response("oneof_other_member_replaces",
         rr(request_id=14, keymap=K.Response(check_unsaved_changes=True))
         + rr(keymap=K.Response(save_changes=K.SaveChangesResponse(err=K.SAVE_CHANGES_ERR_NOT_SUPPORTED))))
response("oneof_scalar_replaced",
         rr(request_id=15, keymap=K.Response(set_layer_binding=K.SET_LAYER_BINDING_RESP_INVALID_LOCATION))
         + rr(keymap=K.Response(set_layer_binding=K.SET_LAYER_BINDING_RESP_INVALID_PARAMETERS)))
response("subsystem_replaced", rr(request_id=16, core=core_pb2.Response(reset_settings=True))
         + rr(behaviors=B.Response(list_all_behaviors=B.ListAllBehaviorsResponse(behaviors=[4]))))
group = varint(9 << 3 | 3) + varint(1 << 3) + varint(5) + varint(2 << 3 | 3) + ld(3, b"xy") + varint(2 << 3 | 4) \
    + varint(9 << 3 | 4)
response("unknown_group_skipped", group + rr(request_id=17, keymap=K.Response(discard_changes=True)))
response("unknown_fields_inside", ld(1, varint(1 << 3) + varint(18) + varint(15 << 3 | 5) + b"\x01\x02\x03\x04"
                                     + varint(16 << 3 | 1) + bytes(8) + ld(5, varint(13 << 3) + varint(1) + ld(4, varint(8) + varint(1)))))
response("set_binding_unlisted_code", rr(request_id=19, keymap=K.Response(set_layer_binding=7)))
response("truncated_varint", bytes([0x0A, 0x02, 0x08, 0x80]))
response("length_past_the_end", bytes([0x0A, 0x05, 0x08]))
