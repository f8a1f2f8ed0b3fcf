#include "keyflows/keyflow_forms.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace orvane::keyflows {

using json::FieldRule;
using json::Kind;
using json::NodeRef;
using json::Omit;
using json::Reader;
using json::RecordSpec;

namespace {

constexpr std::array<std::string_view, kKeyflowStepKinds> kKeyflowStepTagList{"wake_app",
                                                                              "verify_frontmost",
                                                                              "send_system_hotkey",
                                                                              "key_event",
                                                                              "ensure_input_method",
                                                                              "wait",
                                                                              "comment",
                                                                              "type_text",
                                                                              "delivery_text_prefix",
                                                                              "delivery_text_suffix",
                                                                              "open_url",
                                                                              "clipboard_text",
                                                                              "screenshot",
                                                                              "mouse_click",
                                                                              "mouse_scroll",
                                                                              "repeat",
                                                                              "if_frontmost"};

// How deep the step being read on this thread stands (1 for a step of a keyflow's own list).
thread_local int keyflow_step_nesting = 0;

struct KeyflowStepNestingGuard {
    KeyflowStepNestingGuard() { ++keyflow_step_nesting; }
    ~KeyflowStepNestingGuard() { --keyflow_step_nesting; }
    KeyflowStepNestingGuard(const KeyflowStepNestingGuard&) = delete;
    KeyflowStepNestingGuard& operator=(const KeyflowStepNestingGuard&) = delete;
};

}  // namespace

std::span<const std::string_view> keyflow_step_tags() { return kKeyflowStepTagList; }

bool read_keyflow_step(Reader& r, NodeRef n, const json::detail::VariantTable& table, void* holder) {
    KeyflowStepNestingGuard nesting;
    if (keyflow_step_nesting > kMaxStepNesting) return r.custom("recursion limit exceeded", n);
    const json::Node& node = n.node();
    if (node.kind != Kind::object && node.kind != Kind::array)
        return r.invalid_type(n, "internally tagged enum " + table.name);
    std::size_t index = 0;
    json::detail::RecordContext context;
    if (node.kind == Kind::object) {
        // Members in the order the source gives them: the first "type" is judged where it
        // stands, a second one fails before its value is looked at.
        bool found = false;
        NodeRef key = n.first_child();
        for (std::uint32_t m = 0; m < node.count; ++m) {
            NodeRef value = key.next_sibling();
            NodeRef next = value.next_sibling();
            if (key.node().text == table.tag) {
                if (found) return r.duplicate_field(table.tag, key);
                found = true;
                if (!json::detail::read_variant_identifier(r, value, table.cases, index)) return false;
            }
            key = next;
        }
        if (!found) return r.missing_field(table.tag, n);
        context.skip_key = table.tag;
    } else {
        if (node.count == 0) return r.missing_field(table.tag, n);
        if (!json::detail::read_variant_identifier(r, n.first_child(), table.cases, index)) return false;
        // A screenshot has no fields: whatever follows its tag is ignored, as extra members of the
        // object form are.
        context.skip_elements = kKeyflowStepTagList[index] == "screenshot" ? node.count : 1;
    }
    // The kind's fields come from the held rest of the step: no positions, and surplus array
    // elements are counted, whatever the source.
    const std::uint32_t saved = r.enter_buffered(n);
    struct LeaveBuffered {
        Reader& reader;
        std::uint32_t saved;
        ~LeaveBuffered() { reader.leave_buffered(saved); }
    } leave{r, saved};
    const std::string expecting = "struct variant " + table.case_names[index];
    context.expecting = expecting;
    return table.read[index](r, n, holder, &context);
}

json::EnumSpec json_spec(const KeyEvent*) { return json::EnumSpec("KeyflowKeyEvent"); }
json::EnumSpec json_spec(const MouseButton*) { return json::EnumSpec("KeyflowMouseButton"); }
json::EnumSpec json_spec(const MouseAxis*) { return json::EnumSpec("KeyflowMouseAxis"); }
json::EnumSpec json_spec(const TypeTextVoicePreflight*) { return json::EnumSpec("KeyflowTypeTextVoicePreflight"); }

// The kinds with no defaulted field are the local API's records too, so they carry its schema
// names. A defaulted field keeps its initializer when absent (or when the positional form ends before
// it); an optional one is none then, and null also gives none.
json::RecordSpec json_spec(const WakeAppStep*) {
    return RecordSpec("WakeApp")
        .camel_case()
        .field("timeout_ms", {.defaulted = true})
        .field("wait_ms", {.defaulted = true, .omit = Omit::when_none});
}
json::RecordSpec json_spec(const VerifyFrontmostStep*) {
    return RecordSpec("VerifyFrontmost")
        .camel_case()
        .field("title_keywords", {.defaulted = true})
        .field("timeout_ms", {.defaulted = true});
}
json::RecordSpec json_spec(const SendSystemHotkeyStep*) {
    return RecordSpec("SendSystemHotkey")
        .camel_case()
        .field("app", {.defaulted = true, .omit = Omit::when_none})
        .field("behavior", {.defaulted = true, .omit = Omit::when_default})
        .field("timeout_ms", {.defaulted = true})
        .field("wait_for_trigger_release", {.defaulted = true})
        .field("debounce_ms", {.defaulted = true});
}
json::RecordSpec json_spec(const KeyEventStep*) { return RecordSpec("KeyflowKeyEventStep"); }
json::RecordSpec json_spec(const EnsureInputMethodStep*) {
    return RecordSpec("EnsureInputMethod")
        .camel_case()
        .field("display_name", {.defaulted = true, .omit = Omit::when_none})
        .field("timeout_ms", {.defaulted = true})
        .field("wait_ms", {.defaulted = true, .omit = Omit::when_none});
}
json::RecordSpec json_spec(const WaitStep*) {
    return RecordSpec("KeyflowWait").field("millis", {.schema_as_double = true});
}
json::RecordSpec json_spec(const CommentStep*) { return RecordSpec("KeyflowComment"); }
json::RecordSpec json_spec(const TypeTextStep*) {
    return RecordSpec("TypeText")
        .camel_case()
        .field("voice_preflight", {.defaulted = true, .omit = Omit::when_default});
}
json::RecordSpec json_spec(const DeliveryTextPrefixStep*) { return RecordSpec("KeyflowDeliveryTextPrefix"); }
json::RecordSpec json_spec(const DeliveryTextSuffixStep*) { return RecordSpec("KeyflowDeliveryTextSuffix"); }
json::RecordSpec json_spec(const OpenUrlStep*) { return RecordSpec("KeyflowOpenUrl"); }
json::RecordSpec json_spec(const ClipboardTextStep*) { return RecordSpec("KeyflowClipboardText"); }
json::RecordSpec json_spec(const ScreenshotStep*) { return RecordSpec("KeyflowScreenshot"); }
json::RecordSpec json_spec(const MouseClickStep*) { return RecordSpec("KeyflowMouseClick"); }
json::RecordSpec json_spec(const MouseScrollStep*) { return RecordSpec("KeyflowMouseScroll"); }
json::RecordSpec json_spec(const RepeatStep*) { return RecordSpec("Repeat"); }
json::RecordSpec json_spec(const IfFrontmostStep*) {
    return RecordSpec("IfFrontmost")
        .camel_case()
        .field("title_keywords", {.defaulted = true})
        .field("timeout_ms", {.defaulted = true})
        .field("else_steps", {.defaulted = true});
}

bool operator==(const RepeatStep&, const RepeatStep&) = default;
bool operator==(const IfFrontmostStep&, const IfFrontmostStep&) = default;

json::VariantSpec json_spec(const KeyflowStep*) {
    return json::VariantSpec("KeyflowStep")
        .internally_tagged("type")
        .cases({kKeyflowStepTagList.begin(), kKeyflowStepTagList.end()});
}

bool json_read(Reader& r, NodeRef n, KeyflowStep& out) {
    return read_keyflow_step(r, n, json::detail::variant_table<KeyflowStep>(), &out);
}

json::RecordSpec json_spec(const Keyflow*) {
    return RecordSpec("Keyflow")
        .camel_case()
        .field("description", {.defaulted = true})
        .field("logo_id", {.defaulted = true, .omit = Omit::when_none})
        .field("library_categories", {.defaulted = true, .omit = Omit::when_empty})
        .field("built_in", {.defaulted = true, .omit = Omit::when_false});
}

namespace {

// A list of keyflows read element by element, with its room reserved up to the cap.
bool read_keyflow_list(Reader& r, NodeRef n, std::vector<Keyflow>& out, bool reserve) {
    if (!json::detail::expect_array(r, n)) return false;
    std::vector<Keyflow> list;
    const std::uint32_t count = n.node().count;
    if (reserve) reserve_keyflow_list(list, count);
    NodeRef element = n.first_child();
    for (std::uint32_t i = 0; i < count; ++i, element = element.next_sibling()) {
        if (!json::read(r, element, list.emplace_back())) return false;
    }
    out = std::move(list);
    return true;
}

}  // namespace

Result<std::vector<Keyflow>> read_keyflows_from_value(const nlohmann::json& value) {
    auto doc = json::from_value(value);
    if (!doc) return std::unexpected(std::move(doc).error());
    Reader r(*doc, kStoredKeyflowReadOptions);
    std::vector<Keyflow> out;
    if (!read_keyflow_list(r, doc->root(), out, true)) return std::unexpected(r.take_error());
    return out;
}

Result<std::vector<Keyflow>> read_keyflows_from_text(std::string_view text) {
    json::ParseLimits limits = kStoredKeyflowReadOptions.limits;
    limits.keep_partial = true;
    auto doc = json::parse(text, limits);
    if (!doc) return std::unexpected(std::move(doc).error());
    Reader r(*doc, kStoredKeyflowReadOptions);
    std::vector<Keyflow> out;
    const bool ok = read_keyflow_list(r, doc->root(), out, false);
    if (doc->truncated) {
        if (!ok && r.error_offset() != json::no_position && r.error_offset() <= doc->syntax_consumed)
            return std::unexpected(r.take_error());
        return fail(doc->syntax_error);
    }
    if (!ok) return std::unexpected(r.take_error());
    if (doc->trailing != json::no_position) return fail(json::detail::trailing_error(*doc));
    return out;
}

}  // namespace orvane::keyflows

namespace orvane::json::detail {

template <>
const TypeInfo& type_info<keyflows::KeyflowStep>() {
    static const TypeInfo info = [] {
        TypeInfo t;
        t.shape = TypeInfo::Shape::variant;
        t.variant = &variant_table<keyflows::KeyflowStep>;
        return t;
    }();
    return info;
}

}  // namespace orvane::json::detail
