#include "config/stored_forms.hpp"

#include <algorithm>
#include <functional>

namespace orvane::config {

// The voice inbox payload: "kind" names the case; the task case allows "items" alone

namespace {

const std::vector<std::string>& payload_kinds() {
    static const std::vector<std::string> kinds = {"task", "markdown", "excerpt"};
    return kinds;
}

// The case named by `tag`, or false with the error recorded.
bool payload_kind(json::Reader& reader, json::NodeRef tag, std::string& kind) {
    if (tag.kind() != json::Kind::string) return reader.invalid_type(tag, "variant identifier");
    kind = std::string(tag.node().text);
    for (const auto& known : payload_kinds())
        if (known == kind) return true;
    return reader.unknown_variant(kind, payload_kinds(), tag);
}

}  // namespace

json::RecordSpec json_spec(const VoiceInboxTaskItem*) {
    return json::RecordSpec("VoiceInboxTaskItem").reject_unknown_keys().field("completed", {.defaulted = true});
}

namespace {

// The members of one payload form: each read into its field once, in any order, "kind" skipped.
struct PayloadMember {
    std::string_view name;
    std::function<bool(json::Reader&, json::NodeRef)> read;
    bool required = false;
    bool seen = false;
};

bool read_payload_members(json::Reader& reader, json::NodeRef node, std::vector<PayloadMember>& members) {
    std::vector<std::string> names;
    for (const auto& member : members) names.emplace_back(member.name);
    json::NodeRef key = node.first_child();
    for (std::uint32_t i = 0; i < node.node().count; ++i) {
        json::NodeRef value = key.next_sibling();
        const std::string_view name = key.node().text;
        if (name != "kind") {
            auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.name == name; });
            if (found == members.end()) return reader.unknown_field(name, names, key);
            if (found->seen) return reader.duplicate_field(name, key);
            found->seen = true;
            if (!found->read(reader, value)) return false;
        }
        key = value.next_sibling();
    }
    for (const auto& member : members)
        if (member.required && !member.seen) return reader.missing_field(member.name, node);
    return true;
}

// The same members given by position after the "kind" element; trailing optional ones may be left off.
bool read_payload_positions(json::Reader& reader, json::NodeRef node, std::vector<PayloadMember>& members,
                            std::string_view expected) {
    const std::uint32_t count = node.node().count;
    if (count - 1 > members.size()) return reader.invalid_length(count - 1, expected, node);
    json::NodeRef at = node.first_child();
    for (std::uint32_t i = 1; i < count; ++i) {
        at = at.next_sibling();
        members[i - 1].seen = true;
        if (!members[i - 1].read(reader, at)) return false;
    }
    for (const auto& member : members)
        if (member.required && !member.seen) return reader.invalid_length(count - 1, expected, node);
    return true;
}

template <class T>
std::function<bool(json::Reader&, json::NodeRef)> into(T& field) {
    return
        [&field](json::Reader& reader, json::NodeRef value) { return json::detail::read_value(reader, value, field); };
}

bool read_payload_case(json::Reader& reader, json::NodeRef node, const std::string& kind, VoiceInboxPayload& out,
                       bool positional) {
    if (kind == "task") {
        VoiceInboxTaskPayload task;
        std::vector<PayloadMember> members{{"items", into(task.items)}};
        if (!(positional ? read_payload_positions(reader, node, members, "1 element in sequence")
                         : read_payload_members(reader, node, members)))
            return false;
        out.value = std::move(task);
        return true;
    }
    if (kind == "markdown") {
        VoiceInboxMarkdownPayload markdown;
        std::vector<PayloadMember> members{{"markdown", into(markdown.markdown), true}};
        if (!(positional ? read_payload_positions(reader, node, members, "1 element in sequence")
                         : read_payload_members(reader, node, members)))
            return false;
        out.value = std::move(markdown);
        return true;
    }
    VoiceInboxExcerptPayload excerpt;
    std::vector<PayloadMember> members{{"source", into(excerpt.source)},
                                       {"sourceTime", into(excerpt.source_time)},
                                       {"sourceTitle", into(excerpt.source_title)},
                                       {"keywords", into(excerpt.keywords)},
                                       {"summary", into(excerpt.summary)},
                                       {"originalText", into(excerpt.original_text)}};
    if (!(positional ? read_payload_positions(reader, node, members, "6 elements in sequence")
                     : read_payload_members(reader, node, members)))
        return false;
    out.value = std::move(excerpt);
    return true;
}

void write_optional_text(json::Sink& sink, std::string_view key, const std::optional<std::string>& text) {
    sink.key(key);
    if (text)
        sink.string(*text);
    else
        sink.null();
}

}  // namespace

bool json_read(json::Reader& reader, json::NodeRef node, VoiceInboxPayload& out) {
    std::string kind;
    if (node.kind() == json::Kind::object) {
        std::optional<json::NodeRef> tag;
        json::NodeRef key = node.first_child();
        for (std::uint32_t i = 0; i < node.node().count; ++i) {
            json::NodeRef value = key.next_sibling();
            if (key.node().text == "kind" && !tag) tag = value;
            key = value.next_sibling();
        }
        if (!tag) return reader.missing_field("kind", node);
        if (!payload_kind(reader, *tag, kind)) return false;
        return read_payload_case(reader, node, kind, out, false);
    }
    if (node.kind() == json::Kind::array) {
        if (node.node().count == 0) return reader.missing_field("kind", node);
        if (!payload_kind(reader, node.first_child(), kind)) return false;
        return read_payload_case(reader, node, kind, out, true);
    }
    return reader.invalid_type(node, "internally tagged enum VoiceInboxPayload");
}

void json_write(json::Sink& sink, const VoiceInboxPayload& payload) {
    sink.begin_object();
    sink.key("kind");
    if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&payload.value)) {
        sink.string("task");
        sink.key("items");
        sink.begin_array();
        for (const auto& item : task->items) {
            sink.begin_object();
            sink.key("text");
            sink.string(item.text);
            sink.key("completed");
            sink.boolean(item.completed);
            sink.end_object();
        }
        sink.end_array();
    } else if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&payload.value)) {
        sink.string("markdown");
        sink.key("markdown");
        sink.string(markdown->markdown);
    } else {
        const auto& excerpt = std::get<VoiceInboxExcerptPayload>(payload.value);
        sink.string("excerpt");
        write_optional_text(sink, "source", excerpt.source);
        write_optional_text(sink, "sourceTime", excerpt.source_time);
        write_optional_text(sink, "sourceTitle", excerpt.source_title);
        sink.key("keywords");
        sink.begin_array();
        for (const auto& keyword : excerpt.keywords) sink.string(keyword);
        sink.end_array();
        write_optional_text(sink, "summary", excerpt.summary);
        sink.key("originalText");
        sink.string(excerpt.original_text);
    }
    sink.end_object();
}

}  // namespace orvane::config
