/*
 * Writes JSON text piece by piece and maps UUIDs and agent providers to and from JSON. Keys,
 * values and opening brackets pass through item(), which decides on a comma and a line break from
 * has_items_, a stack with one flag per open container, and from after_key_. Calls must therefore
 * nest: a close needs its open, and in an object a key comes before its value. The readers report
 * a mismatch through the Reader and set their output only on success.
 */
#include "quor_pallo_core/wire_json.hpp"

#include "base/json/tree_text.hpp"

#include <charconv>
#include <cmath>

namespace quor::core {

using orvane::json::Kind;
using orvane::json::NodeRef;
using orvane::json::Reader;
using orvane::json::Sink;

// ---- the text sink ------------------------------------------------------------------------------

void WireTextSink::newline(std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
}

// Before a value or a key: the separator and, when indented, the line break of its container.
void WireTextSink::item() {
    // A value right after its key takes no comma or line break: in {"a":1,"b":2} the flag set by
    // key a lets 1 follow the colon, and the comma comes with key b.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out.push_back(',');
    has_items_.back() = true;
    if (indented_) newline(has_items_.size());
}

void WireTextSink::open(char c) {
    item();
    out.push_back(c);
    has_items_.push_back(false);
}

void WireTextSink::close(char c) {
    // Read before the pop, because an empty container stays {} or [] even when indented; back()
    // needs an open container.
    const bool had = has_items_.back();
    has_items_.pop_back();
    if (had && indented_) newline(has_items_.size());
    out.push_back(c);
}

void WireTextSink::key(std::string_view k) {
    item();
    append_json_string(out, k);
    out += indented_ ? ": " : ":";
    after_key_ = true;
}

void WireTextSink::null() {
    item();
    out += "null";
}

void WireTextSink::boolean(bool v) {
    item();
    out += v ? "true" : "false";
}

void WireTextSink::unsigned_integer(std::uint64_t v) {
    item();
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

void WireTextSink::signed_integer(std::int64_t v) {
    item();
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

void WireTextSink::real(double v) {
    item();
    // JSON has no NaN or infinity, so null keeps the text readable.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += orvane::json::dump_tree(Json(v));
}

void WireTextSink::string(std::string_view v) {
    item();
    append_json_string(out, v);
}

void WireTextSink::value(const Json& v) {
    if (indented_) {
        Sink::value(v);  // walked member by member, so that it takes the indentation
        return;
    }
    item();
    append_json_value(out, v);
}

// ---- value types --------------------------------------------------------------------------------

bool json_read(Reader& r, NodeRef n, Uuid& out) {
    if (n.kind() != Kind::string) return r.invalid_type(n, "a UUID string");
    auto id = Uuid::parse(n.node().text);
    if (!id) return r.invalid_value(n, "a UUID");
    out = *id;
    return true;
}

void json_write(Sink& s, const Uuid& id) { s.string(id.to_string()); }

bool json_read(Reader& r, NodeRef n, AgentProvider& out) {
    const auto& node = n.node();
    if (node.kind == Kind::string) {
        out = AgentProvider::from_json_name(node.text);
        return true;
    }
    // An object with one null member also names a provider, but only a known one: {"codex":null}
    // reads, while an unknown name is refused here though the plain string form accepts it.
    if (node.kind == Kind::object && node.count == 1) {
        NodeRef key = n.first_child();
        if (key.next_sibling().kind() == Kind::null) {
            auto provider = AgentProvider::from_json_name(key.node().text);
            if (provider.kind() != AgentProvider::Kind::custom) {
                out = std::move(provider);
                return true;
            }
        }
    }
    return r.custom("data did not match any variant of untagged enum AgentProvider");
}

void json_write(Sink& s, const AgentProvider& provider) { s.string(provider.json_name()); }

}  // namespace quor::core
