/*
 * Reads typed values out of parsed JSON or YAML nodes and writes them back through sinks. Tables
 * built from specs describe the fields of records and the cases of enumerations; the generic
 * readers walk a node against such a table and call the stored per-field or per-case functions.
 * Readers return false on failure and leave the message in the Reader, which keeps the first one
 * until take_error turns it into an Error. While buffered content is read, errors carry no
 * position, and the code that enters this state has to restore it. Output goes through the Sink
 * interface, which produces compact text, indented text or a nlohmann value.
 */
#include "base/json/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

namespace orvane::json {

// ---------------------------------------------------------------------------------------------
// Reader: error texts and their positions

std::string Reader::describe(NodeRef found) const {
    const Node& n = found.node();
    std::string out;
    switch (n.kind) {
        case Kind::null: return "null";
        case Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::u64: return "integer `" + std::to_string(n.u64) + "`";
        case Kind::i64: return "integer `" + std::to_string(n.i64) + "`";
        case Kind::f64:
            out = "floating point `";
            append_double(out, n.f64, options_.float_in_errors);
            out += "`";
            return out;
        case Kind::string:
            out = "string ";
            append_quoted_for_error(out, n.text);
            return out;
        case Kind::scalar: {
            if (n.plain) {
                if (detail::yaml_plain_is_null(n.text)) return "unit value";
                if (n.text == "true" || n.text == "True" || n.text == "TRUE") return "boolean `true`";
                if (n.text == "false" || n.text == "False" || n.text == "FALSE") return "boolean `false`";
                Node resolved;
                if (detail::yaml_core_number(n.text, resolved)) {
                    // Wraps the resolved number in a one-node document so that the number cases
                    // above can word it. The recursion stops there, because a resolved number is
                    // of kind u64, i64 or f64.
                    Document tmp;
                    tmp.nodes.push_back(resolved);
                    return describe(tmp.root());
                }
            }
            out = "string ";
            append_quoted_for_error(out, n.text);
            return out;
        }
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "unknown";
}

// Position for errors that are known only once the whole node has been read. Inside buffered
// content there is none, and a container cut short by a syntax error has no known end either.
std::uint32_t Reader::end_of(NodeRef n) const {
    if (buffered_end_ != no_position) return no_position;
    return n.node().end;
}

std::uint32_t Reader::after(NodeRef n) const {
    if (buffered_end_ != no_position) return no_position;
    const Node& node = n.node();
    // A scalar has been read whole when its type is judged; a container only peeked at.
    if (node.kind == Kind::array || node.kind == Kind::object) return node.begin;
    // In {"a": [1]} an array found where a string was expected is reported at its begin offset, 6,
    // whereas a scalar is reported at the offset after its last byte.
    return node.end;
}

// The first message wins: later calls on the way out change nothing, so the innermost cause
// survives. It returns false each time, which lets the error methods and their callers return its
// result directly.
bool Reader::set(std::string message, std::uint32_t consumed) {
    if (message_.empty()) {
        message_ = std::move(message);
        offset_ = consumed;
    }
    return false;
}

bool Reader::invalid_type(NodeRef found, std::string_view expected) {
    return set("invalid type: " + describe(found) + ", expected " + std::string(expected), after(found));
}

bool Reader::invalid_value(NodeRef found, std::string_view expected) {
    return set("invalid value: " + describe(found) + ", expected " + std::string(expected), after(found));
}

// Takes the found value already worded, for callers that checked a resolved number rather than the
// node's own kind.
bool Reader::invalid_value_text(std::string_view found, std::string_view expected, NodeRef at) {
    return set("invalid value: " + std::string(found) + ", expected " + std::string(expected), after(at));
}

bool Reader::invalid_length(std::size_t length, std::string_view expected, NodeRef at) {
    return set("invalid length " + std::to_string(length) + ", expected " + std::string(expected), end_of(at));
}

// Reported at the end of the record, since only there is it certain that the key does not come.
bool Reader::missing_field(std::string_view key, NodeRef record) {
    return set("missing field `" + std::string(key) + "`", end_of(record));
}

bool Reader::duplicate_field(std::string_view key, NodeRef key_node) {
    return set("duplicate field `" + std::string(key) + "`", end_of(key_node));
}

bool Reader::unknown_field(std::string_view key, const std::vector<std::string>& expected, NodeRef key_node) {
    // An empty list is worded separately here, because list_names has no form for it.
    std::string m = "unknown field `" + std::string(key) + "`, ";
    m += expected.empty() ? "there are no fields" : "expected " + detail::list_names(expected);
    return set(std::move(m), end_of(key_node));
}

bool Reader::unknown_variant(std::string_view name, const std::vector<std::string>& expected, NodeRef at) {
    std::string m = "unknown variant `" + std::string(name) + "`, ";
    m += expected.empty() ? "there are no variants" : "expected " + detail::list_names(expected);
    return set(std::move(m), end_of(at));
}

bool Reader::trailing_characters(NodeRef first_surplus) {
    if (buffered_end_ != no_position) return set("trailing characters", no_position);
    std::uint32_t begin = first_surplus.node().begin;
    // Counts the first surplus byte as read, as the parser does for text after the top-level
    // value.
    return set("trailing characters", begin == no_position ? no_position : begin + 1);
}

bool Reader::custom(std::string message, NodeRef at) { return set(std::move(message), end_of(at)); }
// Without a node there is no position to report, even outside buffered content.
bool Reader::custom(std::string message) { return set(std::move(message), no_position); }

// Returns the previous state, which the caller passes to leave_buffered when done. Because the
// state is saved and restored, buffered sections can nest.
std::uint32_t Reader::enter_buffered(NodeRef tagged) {
    std::uint32_t saved = buffered_end_;
    (void)tagged;
    buffered_end_ = 1;  // any value but no_position: inside buffered content
    return saved;
}

Error Reader::take_error() {
    std::string m = std::move(message_);
    // Covers a reader function that returned false without recording a message.
    if (m.empty()) m = "invalid input";
    if (doc_.has_positions && offset_ != no_position) {
        LineColumn lc = doc_.position_of(offset_);
        m += " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
    }
    message_.clear();
    offset_ = no_position;
    return Error(std::move(m));
}

namespace detail {

// Drops underscores and raises the ASCII letter after each: max_item_size becomes maxItemSize.
// Leading underscores vanish without raising anything, so _id becomes id, and a digit after an
// underscore uses up the raise, so a_1b becomes a1b.
std::string camel_from_snake(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = !out.empty();
            continue;
        }
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper = false;
        out.push_back(c);
    }
    return out;
}

// Raises the first letter and the one after each separator: in-progress becomes InProgress. Other
// letters keep their case.
std::string pascal_from_spelling(std::string_view spelling) {
    std::string out;
    bool upper = true;
    for (char c : spelling) {
        if (c == '_' || c == '-' || c == '.') {
            upper = true;
            continue;
        }
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper = false;
        out.push_back(c);
    }
    return out;
}

// Builds the lookup for one enumeration. spellings is indexed by member and gives the text to
// write; accepted pairs each readable text with its member index. Aliases are appended after all
// main spellings, so match_spelling prefers a main spelling if both have the same text.
EnumTable build_enum_table(const EnumSpec& spec, std::span<const std::string_view> members) {
    EnumTable t;
    t.name = std::string(spec.name_);
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::string spelling = spec.camel_ ? camel_from_snake(members[i]) : std::string(members[i]);
        // Renames are matched on the member's own name and replace the camel-case form.
        for (auto& [m, s] : spec.renames_)
            if (m == members[i]) spelling = std::string(s);
        t.spellings.push_back(spelling);
        t.accepted.emplace_back(spelling, i);
        // The fallback is named by member, not by spelling, and from then on texts nobody
        // recognises map to it.
        if (!spec.otherwise_.empty() && spec.otherwise_ == members[i]) t.otherwise = i;
    }
    for (auto& [m, s] : spec.aliases_)
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i] == m) t.accepted.emplace_back(std::string(s), i);
    return t;
}

// Builds the field list in member order. That order matters: arrays are read by position, output
// follows it, and the first missing field reported is the first in this list.
RecordTable build_record_table(const RecordSpec& spec, std::span<const MemberAccess> members) {
    RecordTable t;
    t.name = std::string(spec.name_);
    t.expecting = "struct " + t.name;
    t.reject_unknown = spec.reject_unknown_;
    t.fields.reserve(members.size());
    for (const MemberAccess& member : members) {
        FieldEntry f;
        f.key = spec.camel_ ? camel_from_snake(member.name) : std::string(member.name);
        f.optional = member.optional;
        f.defaulted = spec.all_defaulted_;
        for (auto& [m, rule] : spec.rules_) {
            // Rules refer to the member's name, whichever key it ends up with in the text.
            if (m != member.name) continue;
            if (!rule.key.empty()) f.key = std::string(rule.key);
            for (auto a : rule.aliases) f.aliases.emplace_back(a);
            // A field counts as defaulted if either the whole record or its own rule says so; a
            // rule cannot take the record-wide setting back.
            f.defaulted = f.defaulted || rule.defaulted;
            f.omit = rule.omit;
            f.schema_as_double = rule.schema_as_double;
        }
        f.type = member.type;
        f.read = member.read;
        f.write = member.write;
        f.omitted = member.omitted;
        t.fields.push_back(std::move(f));
    }
    return t;
}

// Gives `a` for one name, `a` or `b` for two, and one of `a`, `b`, `c` for more. The callers here
// handle an empty list themselves.
std::string list_names(const std::vector<std::string>& names) {
    if (names.size() == 1) return "`" + names[0] + "`";
    if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + names[i] + "`";
    }
    return out;
}

// Exact spellings only: Null counts, nULL does not. An empty scalar is null as well.
bool yaml_plain_is_null(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// YAML 1.2 core schema numbers: decimal, 0o octal and 0x hexadecimal integers; floats with
// .inf and .nan spellings.
bool yaml_core_number(std::string_view s, Node& out) {
    if (s.empty()) return false;
    auto all = [](std::string_view d, auto pred) {
        if (d.empty()) return false;
        for (char c : d)
            if (!pred(c)) return false;
        return true;
    };
    auto dec = [](char c) { return c >= '0' && c <= '9'; };
    auto set_unsigned = [&](std::string_view digits, int base, bool negative) {
        std::uint64_t v = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        // A value beyond 64 bits fails here. For decimal digits the caller goes on to try a float;
        // for octal and hexadecimal the text is then no number at all.
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
        if (!negative) {
            out.kind = Kind::u64;
            out.u64 = v;
            return true;
        }
        // Unlike the JSON parser, which keeps -0 as a floating point value, a YAML -0 becomes the
        // unsigned integer 0.
        if (v == 0) {
            out.kind = Kind::u64;
            out.u64 = 0;
            return true;
        }
        // A negative magnitude may be at most 2^63, which is the minimum int64 and is assigned
        // directly because negating it after conversion would overflow.
        if (v > (std::uint64_t{1} << 63)) return false;
        out.kind = Kind::i64;
        out.i64 =
            v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
        return true;
    };
    // The prefix is matched on the unsigned text: 0o17 is 15 and 0x1F is 31, but -0x1F falls
    // through every form below and stays text.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all(s.substr(2), [](char c) { return c >= '0' && c <= '7'; }))
        return set_unsigned(s.substr(2), 8, false);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all(s.substr(2), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return set_unsigned(s.substr(2), 16, false);
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '-' || body[0] == '+') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Leading zeros are allowed and do not mean octal: 007 is 7.
    if (all(body, dec)) {
        if (set_unsigned(body, 10, negative)) return true;
        // Too large for 64 bits: a float.
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        out.kind = Kind::f64;
        out.f64 = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // Compared with the whole text, not the body, so a signed .nan is not a number.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        out.kind = Kind::f64;
        out.f64 = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && dec(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && dec(body[i])) ++i, ++frac_digits;
    }
    // At least one digit is needed on either side of the point: "1." and ".5" pass, a lone "."
    // does not.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && dec(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Leftover characters make the text a string, as with 1.2.3.
    if (i != body.size()) return false;
    // std::from_chars does not accept a leading plus sign, so it is removed. The next two lines
    // put a zero before a bare point: -.5 becomes -0.5.
    std::string text(s[0] == '+' ? s.substr(1) : s);
    if (!text.empty() && text[0] == '.') text.insert(0, "0");
    if (text.size() > 1 && text[0] == '-' && text[1] == '.') text.insert(1, "0");
    double v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched when it is out of range, so strtod supplies the
        // rounded result. 1e999 becomes infinity here, where the JSON parser refuses it.
        v = std::strtod(text.c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return false;
    }
    out.kind = Kind::f64;
    out.f64 = v;
    return true;
}

// A plain scalar or one tagged as a boolean is judged by its text. With the tag, other text is a
// wrong value; without it, the node is simply of the wrong type, and so is an untagged quoted
// "true".
bool read_yaml_bool(Reader& r, NodeRef n, bool& out) {
    const Node& node = n.node();
    bool bool_tag = node.tag == "tag:yaml.org,2002:bool" || node.tag == "!!bool";
    if (node.plain || bool_tag) {
        std::string_view t = node.text;
        if (t == "true" || t == "True" || t == "TRUE") {
            out = true;
            return true;
        }
        if (t == "false" || t == "False" || t == "FALSE") {
            out = false;
            return true;
        }
        if (bool_tag) return r.invalid_value(n, "a boolean");
    }
    return r.invalid_type(n, "a boolean");
}

// Copies the node and replaces the copy by a number if its plain, untagged text is one. Otherwise
// the copy keeps kind scalar, which sends the numeric readers into their invalid-type branch, so
// the result is true either way.
bool resolve_yaml_number(Reader& r, NodeRef n, Node& out) {
    (void)r;
    const Node& node = n.node();
    out = node;
    if (node.plain && node.tag.empty()) {
        Node resolved;
        if (yaml_core_number(node.text, resolved)) out = resolved;
    }
    return true;
}

// Quoted text stays a string whatever it says. Plain text is tried as null, boolean and number in
// that order, and what matches none of them becomes a string.
bool yaml_scalar_to_json(Reader& r, NodeRef n, nlohmann::json& out) {
    (void)r;
    const Node& node = n.node();
    if (!node.plain) {
        out = std::string(node.text);
        return true;
    }
    std::string_view t = node.text;
    if (yaml_plain_is_null(t)) {
        out = nullptr;
        return true;
    }
    if (t == "true" || t == "True" || t == "TRUE") {
        out = true;
        return true;
    }
    if (t == "false" || t == "False" || t == "FALSE") {
        out = false;
        return true;
    }
    Node resolved;
    if (yaml_core_number(t, resolved)) {
        switch (resolved.kind) {
            case Kind::u64: out = resolved.u64; return true;
            case Kind::i64: out = resolved.i64; return true;
            default:
                if (std::isfinite(resolved.f64)) {
                    out = resolved.f64;
                } else {
                    out = nullptr;  // JSON has no infinities or NaN
                }
                return true;
        }
    }
    out = std::string(t);
    return true;
}

// Reads an enumeration case given as a tag, such as !Red with no content. The tag without its
// exclamation mark is looked up as the spelling, and real content after it is a type error because
// these cases carry no data.
bool read_yaml_tagged_enum(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index) {
    std::string_view tag = n.node().tag;
    if (!tag.empty() && tag[0] == '!') tag.remove_prefix(1);
    std::size_t i;
    if (match_spelling(table, tag, i)) {
        const Node& node = n.node();
        if (node.kind == Kind::null || yaml_plain_is_null(node.text)) {
            index = i;
            return true;
        }
        return r.invalid_type(n, r.options().unit_content_expected);
    }
    return r.unknown_variant(tag, table.spellings, n);
}

// ---------------------------------------------------------------------------------------------
// Scalars

bool read_bool(Reader& r, NodeRef n, bool& out) {
    const Node& node = n.node();
    if (node.kind == Kind::boolean) {
        out = node.boolean;
        return true;
    }
    if (node.kind == Kind::scalar) return read_yaml_bool(r, n, out);
    return r.invalid_type(n, "a boolean");
}

// A YAML scalar gives its text as written, without resolving it, so an unquoted 12 reads as the
// string "12".
bool read_string(Reader& r, NodeRef n, std::string& out) {
    const Node& node = n.node();
    if (node.kind == Kind::string || node.kind == Kind::scalar) {
        out.assign(node.text);
        return true;
    }
    return r.invalid_type(n, "a string");
}

// The widest reader, narrowed by max: with a max of 255, 256 is an invalid value. The name is the
// text that follows "expected". Floating point input is refused even if it is whole, such as 1.0.
bool read_unsigned(Reader& r, NodeRef n, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    NodeRef v = n;
    Node resolved;
    if (n.node().kind == Kind::scalar) {
        if (!resolve_yaml_number(r, n, resolved)) return false;
    } else {
        resolved = n.node();
    }
    switch (resolved.kind) {
        case Kind::u64:
            if (resolved.u64 > max) {
                return r.invalid_value_text("integer `" + std::to_string(resolved.u64) + "`", name, v);
            }
            out = resolved.u64;
            return true;
        // Both the JSON parser and yaml_core_number use i64 only for numbers below zero, which no
        // unsigned target can hold.
        case Kind::i64: return r.invalid_value_text("integer `" + std::to_string(resolved.i64) + "`", name, v);
        default: return r.invalid_type(v, name);
    }
}

// Takes the bounds of the target type; max must not be negative because it is compared as
// unsigned. Non-negative numbers arrive as u64 and are checked against max, negative ones as i64
// against min. With the range -128 to 127, 200 fails the first check and -129 the second.
bool read_signed(Reader& r, NodeRef n, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
    Node resolved;
    if (n.node().kind == Kind::scalar) {
        if (!resolve_yaml_number(r, n, resolved)) return false;
    } else {
        resolved = n.node();
    }
    switch (resolved.kind) {
        case Kind::u64:
            if (resolved.u64 > static_cast<std::uint64_t>(max)) {
                return r.invalid_value_text("integer `" + std::to_string(resolved.u64) + "`", name, n);
            }
            out = static_cast<std::int64_t>(resolved.u64);
            return true;
        case Kind::i64:
            if (resolved.i64 < min) {
                return r.invalid_value_text("integer `" + std::to_string(resolved.i64) + "`", name, n);
            }
            out = resolved.i64;
            return true;
        default: return r.invalid_type(n, name);
    }
}

namespace {
// Integers are accepted for floating point targets. Beyond 2^53 the conversion may round to a
// neighbouring double.
bool number_as_double(Reader& r, NodeRef n, std::string_view name, double& out) {
    Node resolved;
    if (n.node().kind == Kind::scalar) {
        if (!resolve_yaml_number(r, n, resolved)) return false;
    } else {
        resolved = n.node();
    }
    switch (resolved.kind) {
        case Kind::u64: out = static_cast<double>(resolved.u64); return true;
        case Kind::i64: out = static_cast<double>(resolved.i64); return true;
        case Kind::f64: out = resolved.f64; return true;
        default: return r.invalid_type(n, name);
    }
}
}  // namespace

bool read_double(Reader& r, NodeRef n, double& out) { return number_as_double(r, n, "f64", out); }

bool read_float(Reader& r, NodeRef n, float& out) {
    double d;
    if (!number_as_double(r, n, "f32", d)) return false;
    // Beyond the largest float (past the rounding midpoint) the value becomes an infinity of the
    // same sign, as rounding to the nearest float does.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::isfinite(d) && std::fabs(d) >= overflow) {
        out = d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    } else {
        out = static_cast<float>(d);
    }
    return true;
}

bool expect_array(Reader& r, NodeRef n) {
    const Node& node = n.node();
    if (node.kind == Kind::array) return true;
    return r.invalid_type(n, "a sequence");
}

bool expect_map(Reader& r, NodeRef n) {
    if (n.node().kind == Kind::object) return true;
    return r.invalid_type(n, "a map");
}

namespace {
// Copies a subtree into a nlohmann value by recursion. In an object the children alternate between
// key and value, so each round moves on by two siblings.
bool to_nlohmann(Reader& r, NodeRef n, nlohmann::json& out) {
    const Node& node = n.node();
    switch (node.kind) {
        case Kind::null: out = nullptr; return true;
        case Kind::boolean: out = node.boolean; return true;
        case Kind::u64: out = node.u64; return true;
        case Kind::i64: out = node.i64; return true;
        case Kind::f64: out = node.f64; return true;
        case Kind::string: out = std::string(node.text); return true;
        case Kind::scalar: return yaml_scalar_to_json(r, n, out);
        case Kind::array: {
            out = nlohmann::json::array();
            NodeRef e = n.first_child();
            for (std::uint32_t i = 0; i < node.count; ++i, e = e.next_sibling()) {
                nlohmann::json v;
                if (!to_nlohmann(r, e, v)) return false;
                out.push_back(std::move(v));
            }
            return true;
        }
        case Kind::object: {
            out = nlohmann::json::object();
            NodeRef k = n.first_child();
            for (std::uint32_t i = 0; i < node.count; ++i) {
                NodeRef v = k.next_sibling();
                nlohmann::json value;
                if (!to_nlohmann(r, v, value)) return false;
                // Assignment through the key means the last of several equal keys wins; duplicates
                // are no error here, unlike in read_record.
                out[std::string(k.node().text)] = std::move(value);
                k = v.next_sibling();
            }
            return true;
        }
    }
    return false;
}
}  // namespace

bool read_any(Reader& r, NodeRef n, nlohmann::json& out) { return to_nlohmann(r, n, out); }

// ---------------------------------------------------------------------------------------------
// Enumerations

bool match_spelling(const EnumTable& table, std::string_view s, std::size_t& index) {
    for (const auto& [spelling, i] : table.accepted) {
        if (spelling.size() == s.size() && std::memcmp(spelling.data(), s.data(), s.size()) == 0) {
            index = i;
            return true;
        }
    }
    if (table.otherwise) {
        index = *table.otherwise;
        return true;
    }
    return false;
}

namespace {
bool is_text(const Node& n) { return n.kind == Kind::string || n.kind == Kind::scalar; }

bool resolve_name(Reader& r, NodeRef name_node, const EnumTable& table, std::size_t& index) {
    std::string_view name = name_node.node().text;
    if (match_spelling(table, name, index)) return true;
    return r.unknown_variant(name, table.spellings, name_node);
}
}  // namespace

// Accepts a case as plain text, as a map with a single key such as {"Red": null}, or as a YAML
// tag. The map form is for documents that do not come from YAML. index is meaningful only when the
// result is true.
bool read_enum(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index) {
    const Node& node = n.node();
    if (is_text(node)) {
        // "?" and "!" are YAML's non-specific tags and name no case, so such scalars are read by
        // their text.
        if (node.kind == Kind::scalar && !node.tag.empty() && node.tag != "?" && node.tag != "!")
            return read_yaml_tagged_enum(r, n, table, index);
        return resolve_name(r, n, table, index);
    }
    if (r.document().from_yaml && (node.kind == Kind::object || node.kind == Kind::array))
        return r.invalid_type(n, "a YAML tag starting with '!'");
    if (node.kind == Kind::object) {
        if (node.count != 1) {
            // A map cut short by a syntax error has an unknown size: that error comes first.
            if (node.end == no_position && node.begin != no_position)
                return r.custom("invalid value: map, expected map with a single key");
            return r.invalid_value_text("map", "map with a single key", n);
        }
        NodeRef key = n.first_child();
        NodeRef content = key.next_sibling();
        if (!resolve_name(r, key, table, index)) return false;
        const Node& c = content.node();
        if (c.kind == Kind::null) return true;
        // In buffered content an empty map is also taken as "no data", next to null.
        if (r.buffered() && c.kind == Kind::object && c.count == 0) return true;
        return r.invalid_type(content, r.options().unit_content_expected);
    }
    // A tag may also sit on a node of kind null; there the case comes from the tag, as for a
    // scalar.
    if (node.kind == Kind::null && !node.tag.empty() && node.tag != "?" && node.tag != "!")
        return read_yaml_tagged_enum(r, n, table, index);
    return r.invalid_type(n, "string or map");
}

// Reads the tag of an internally tagged enumeration. It is narrower than read_enum, since a map is
// not accepted, but inside buffered content a number may select the case by its index.
bool read_variant_identifier(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index) {
    const Node& node = n.node();
    if (is_text(node)) return resolve_name(r, n, table, index);
    // Content held for a tagged enum around this one also names a case by its position.
    if (node.kind == Kind::u64 && r.buffered()) {
        const std::size_t cases = table.spellings.size();
        if (node.u64 < cases) {
            index = static_cast<std::size_t>(node.u64);
            return true;
        }
        return r.invalid_value_text("integer `" + std::to_string(node.u64) + "`",
                                    "variant index 0 <= i < " + std::to_string(cases), n);
    }
    return r.invalid_type(n, "variant identifier");
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// For instance "struct P with 2 elements", with the singular for exactly one field.
std::string positional_text(std::string_view expecting, std::size_t fields) {
    return std::string(expecting) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

// Words the error for an array with too many elements, which depends on the source: buffered
// content reports both lengths, text points at the first surplus element, and other documents name
// the whole array's length.
bool surplus(Reader& r, NodeRef array, NodeRef first_surplus, std::size_t given, std::size_t read) {
    if (r.buffered()) {
        return r.invalid_length(
            given, std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence"), array);
    }
    if (r.document().from_text) return r.trailing_characters(first_surplus);
    return r.invalid_length(given, "fewer elements in array", array);
}

// Returns the index of the field with this key or alias, or -1. Fields are searched in table
// order, so an earlier field's alias comes before a later field's key.
int find_field(const RecordTable& table, std::string_view key) {
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const FieldEntry& f = table.fields[i];
        if (f.key.size() == key.size() && std::memcmp(f.key.data(), key.data(), key.size()) == 0)
            return static_cast<int>(i);
        for (const auto& a : f.aliases)
            if (a == key) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Fills a record from a map by key or, outside YAML, from an array by position. Fields that are
// absent but allowed to be are not touched, so out keeps whatever value it already holds for them.
// On failure, fields read earlier have already been written.
bool read_record(Reader& r, NodeRef n, const RecordTable& table, void* out, const RecordContext& ctx) {
    const Node& node = n.node();
    const std::size_t nfields = table.fields.size();
    if (node.kind == Kind::object ||
        (node.kind == Kind::scalar && node.plain && node.text.empty() && node.tag.empty())) {
        // (An empty plain YAML scalar where a record is expected reads as a mapping with no keys.)
        bool small[64] = {};
        std::unique_ptr<bool[]> large;
        bool* seen = small;
        if (nfields > 64) {
            large = std::make_unique<bool[]>(nfields);
            seen = large.get();
        }
        std::uint32_t count = node.kind == Kind::object ? node.count : 0;
        NodeRef k = n.first_child();
        for (std::uint32_t m = 0; m < count; ++m) {
            NodeRef v = k.next_sibling();
            std::string_view key = k.node().text;
            NodeRef next = v.next_sibling();
            // Passes over the tag key of an internally tagged enumeration, which belongs to the
            // enumeration and would otherwise be refused as unknown when reject_unknown is set.
            if (!ctx.skip_key.empty() && key == ctx.skip_key) {
                k = next;
                continue;
            }
            int idx = find_field(table, key);
            if (idx < 0) {
                if (table.reject_unknown) {
                    std::vector<std::string> keys;
                    for (const auto& f : table.fields) keys.push_back(f.key);
                    return r.unknown_field(key, keys, k);
                }
                k = next;
                continue;
            }
            // Aliases lead to the same index, so a key and its alias in one map count as a
            // duplicate, reported under the main key.
            if (seen[idx]) return r.duplicate_field(table.fields[static_cast<std::size_t>(idx)].key, k);
            seen[idx] = true;
            if (!table.fields[static_cast<std::size_t>(idx)].read(r, v, out)) return false;
            k = next;
        }
        for (std::size_t i = 0; i < nfields; ++i) {
            if (seen[i]) continue;
            const FieldEntry& f = table.fields[i];
            // The two flags are equal here, but the array form below lets only defaulted fields be
            // absent.
            if (f.optional || f.defaulted) continue;
            return r.missing_field(f.key, n);
        }
        return true;
    }
    if (node.kind == Kind::array && !r.document().from_yaml) {
        // (YAML records are mappings only.)
        std::uint32_t total = node.count;
        std::uint32_t skip = std::min(ctx.skip_elements, total);
        // Counts the elements left for fields. For a tagged array of 3 with 1 to skip, given is 2
        // and the first field reads the second element.
        std::size_t given = total - skip;
        NodeRef e = n.first_child();
        for (std::uint32_t i = 0; i < skip; ++i) e = e.next_sibling();
        for (std::size_t i = 0; i < nfields; ++i) {
            const FieldEntry& f = table.fields[i];
            if (i < given) {
                if (!f.read(r, e, out)) return false;
                e = e.next_sibling();
                continue;
            }
            // An array that ends early is accepted only if all remaining fields are defaulted.
            // Being optional is not enough, because a position cannot be left out by name.
            if (f.defaulted) continue;
            return r.invalid_length(i, positional_text(ctx.expecting, nfields), n);
        }
        // Checked after the fields have been read, so an error inside an element comes before the
        // complaint about the length. The cursor e then stands on the first surplus element.
        if (given > nfields) return surplus(r, n, e, given, nfields);
        return true;
    }
    return r.invalid_type(n, ctx.expecting);
}

// Writes only the keys and values, without the surrounding braces. write_tagged relies on this to
// put the tag into the same object as the fields.
void write_record_fields(Sink& s, const RecordTable& table, const void* record) {
    for (const FieldEntry& f : table.fields) {
        if (f.omit != Omit::never && f.omitted(record, f.omit)) continue;
        s.key(f.key);
        f.write(s, record);
    }
}

// ---------------------------------------------------------------------------------------------
// Enumerations with data

namespace {

// Reads a case whose tag lies among its own fields, as in {"type":"a","x":1}, or is the first
// element of an array. The node is walked once for the tag and again by the case's reader.
bool read_internal(Reader& r, NodeRef n, const VariantTable& t, void* holder) {
    const Node& node = n.node();
    if (node.kind != Kind::object && node.kind != Kind::array)
        return r.invalid_type(n, "internally tagged enum " + t.name);
    // The tag is found while the node is walked; the variant is then read from the buffered
    // rest, whose errors carry no position.
    std::size_t index = 0;
    RecordContext ctx;
    if (node.kind == Kind::object) {
        NodeRef tag_value;
        bool found = false;
        NodeRef k = n.first_child();
        for (std::uint32_t m = 0; m < node.count; ++m) {
            NodeRef v = k.next_sibling();
            // The whole map is searched, so the tag may stand anywhere and a second one is noticed
            // before any field is read.
            if (k.node().text == t.tag) {
                if (found) return r.duplicate_field(t.tag, k);
                found = true;
                tag_value = v;
            }
            k = v.next_sibling();
        }
        if (!found) return r.missing_field(t.tag, n);
        if (!read_variant_identifier(r, tag_value, t.cases, index)) return false;
        // Tells read_record to ignore the tag, which is still present in the node it is about to
        // read.
        ctx.skip_key = t.tag;
    } else {
        if (node.count == 0) return r.missing_field(t.tag, n);
        if (!read_variant_identifier(r, n.first_child(), t.cases, index)) return false;
        ctx.skip_elements = 1;
    }
    // Entered only after the tag has been read, so errors in the tag itself still carry a
    // position.
    std::uint32_t saved = r.enter_buffered(n);
    // Restores the earlier state on every way out, including an exception. Otherwise later errors
    // of the same reader would lose their positions.
    struct Restore {
        Reader& r;
        std::uint32_t saved;
        ~Restore() { r.leave_buffered(saved); }
    } restore{r, saved};
    std::string expecting = "struct variant " + t.case_names[index];
    ctx.expecting = expecting;
    // The per-case lists of the table (read, case_names, unit, emplace, records, write) run in
    // parallel with its cases, so one index serves them all.
    return t.read[index](r, n, holder, &ctx);
}

// Reads the tag and the content from two keys in either order, or from the first two elements of
// an array. Other keys are ignored. The node is not treated as buffered here, so errors in the
// content keep their positions.
bool read_adjacent(Reader& r, NodeRef n, const VariantTable& t, void* holder) {
    const Node& node = n.node();
    NodeRef tag_value, content;
    bool has_tag = false, has_content = false;
    std::string expecting_enum = "adjacently tagged enum " + t.name;
    if (node.kind == Kind::object) {
        NodeRef k = n.first_child();
        for (std::uint32_t m = 0; m < node.count; ++m) {
            NodeRef v = k.next_sibling();
            std::string_view key = k.node().text;
            if (key == t.tag) {
                if (has_tag) return r.duplicate_field(t.tag, k);
                has_tag = true;
                tag_value = v;
            } else if (key == t.content) {
                if (has_content) return r.duplicate_field(t.content, k);
                has_content = true;
                content = v;
            }
            k = v.next_sibling();
        }
        if (!has_tag) return r.missing_field(t.tag, n);
    } else if (node.kind == Kind::array) {
        // The array form needs both elements, even for a case without data.
        if (node.count < 2) return r.invalid_length(node.count, expecting_enum, n);
        tag_value = n.first_child();
        content = tag_value.next_sibling();
        has_tag = has_content = true;
    } else {
        return r.invalid_type(n, expecting_enum);
    }
    std::size_t index;
    if (!read_enum(r, tag_value, t.cases, index)) return false;
    // A case without data accepts a missing or null content and refuses anything else.
    if (t.unit[index]) {
        if (has_content && content.node().kind != Kind::null)
            return r.invalid_type(content, "unit variant " + t.case_names[index]);
        // A unit case has nothing to read, but the value read is that case.
        t.emplace[index](holder);
    } else {
        if (!has_content) return r.missing_field(t.content, n);
        if (!t.read[index](r, content, holder, nullptr)) return false;
    }
    // Surplus elements are reported last, after errors in the tag and the content.
    if (node.kind == Kind::array && node.count > 2) return surplus(r, n, content.next_sibling(), node.count, 2);
    return true;
}

// Tries the cases in table order and takes the first that reads without error. The order therefore
// matters: a case that accepts much, placed early, hides the later ones.
bool read_untagged(Reader& r, NodeRef n, const VariantTable& t, void* holder) {
    // The alternatives are tried against a buffered copy of the node.
    std::uint32_t saved = r.enter_buffered(n);
    struct Restore {
        Reader& r;
        std::uint32_t saved;
        ~Restore() { r.leave_buffered(saved); }
    } restore{r, saved};
    for (std::size_t i = 0; i < t.read.size(); ++i) {
        if (t.read[i](r, n, holder, nullptr)) return true;
        // The reader keeps the first message it is given, so without this the failure of one
        // alternative would hide the later ones and the summary below.
        r.clear_error();
    }
    // Still inside the buffered section, as the guard runs after this expression, so the message
    // carries no position.
    return r.custom("data did not match any variant of untagged enum " + t.name, n);
}

}  // namespace

// Each tagging style has its own reader; all of them store the result through holder.
bool read_tagged(Reader& r, NodeRef n, const VariantTable& table, void* holder) {
    switch (table.tagging) {
        case Tagging::internal: return read_internal(r, n, table, holder);
        case Tagging::adjacent: return read_adjacent(r, n, table, holder);
        case Tagging::untagged: return read_untagged(r, n, table, holder);
    }
    return false;
}

// Writes what read_tagged accepts, using the map form. index must be the case that holder
// currently contains.
void write_tagged(Sink& s, const VariantTable& t, std::size_t index, const void* holder) {
    switch (t.tagging) {
        case Tagging::internal:
            s.begin_object();
            s.key(t.tag);
            s.string(t.cases.spellings[index]);
            // Adds the case's fields to the object already open, right after the tag.
            t.write[index](s, holder);
            s.end_object();
            return;
        case Tagging::adjacent:
            s.begin_object();
            s.key(t.tag);
            s.string(t.cases.spellings[index]);
            if (!t.unit[index]) {
                s.key(t.content);
                // records marks the cases whose writer emits bare fields and needs braces around
                // them; other writers emit a complete value.
                if (t.records[index]) {
                    s.begin_object();
                    t.write[index](s, holder);
                    s.end_object();
                } else {
                    t.write[index](s, holder);
                }
            }
            s.end_object();
            return;
        case Tagging::untagged:
            if (t.records[index]) {
                s.begin_object();
                t.write[index](s, holder);
                s.end_object();
            } else {
                t.write[index](s, holder);
            }
            return;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Sinks

void Sink::value(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        // Kinds without a JSON text form are written as null.
        case nlohmann::json::value_t::binary: null(); return;
        case nlohmann::json::value_t::boolean: boolean(v.get<bool>()); return;
        case nlohmann::json::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); return;
        case nlohmann::json::value_t::number_integer: signed_integer(v.get<std::int64_t>()); return;
        case nlohmann::json::value_t::number_float: real(v.get<double>()); return;
        case nlohmann::json::value_t::string: string(v.get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::array:
            begin_array();
            for (const auto& e : v) value(e);
            end_array();
            return;
        // Members follow the container's own order, which for nlohmann::json is sorted by key and
        // not the order of insertion.
        case nlohmann::json::value_t::object:
            begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                value(it.value());
            }
            end_object();
            return;
    }
}

namespace {
// Text has no NaN or infinity: they are written as null.
void append_real_or_null(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    append_double(out, v, FloatForm::plain_exponent);
}

// A separate overload so that a float reaches append_float without being widened: 0.1f as a double
// is about 0.10000000149, which would show in the digits.
void append_real_or_null(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    append_float(out, v, FloatForm::plain_exponent);
}
}  // namespace

void TextSink::unsigned_integer(std::uint64_t v) {
    sep();
    out += std::to_string(v);
}

void TextSink::signed_integer(std::int64_t v) {
    sep();
    out += std::to_string(v);
}

void TextSink::real(double v) {
    sep();
    append_real_or_null(out, v);
}

void TextSink::real32(float v) {
    sep();
    append_real_or_null(out, v);
}

// Builds the value in place. stack points at the open containers inside root, innermost last. The
// pointers stay valid because only the innermost container is added to; its ancestors do not
// change until it has been closed.
struct ValueSink::State {
    nlohmann::json root;
    bool has_root = false;
    std::vector<nlohmann::json*> stack;
    std::string pending_key;

    // Stores a value at the current place and returns where it now lives: as the root if nothing
    // is open, at the end of an array, or under pending_key in an object. In an object key() must
    // therefore come first, and a repeated key replaces the earlier value.
    nlohmann::json* put(nlohmann::json v) {
        if (stack.empty()) {
            root = std::move(v);
            has_root = true;
            return &root;
        }
        nlohmann::json* top = stack.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        nlohmann::json& slot = (*top)[pending_key];
        slot = std::move(v);
        return &slot;
    }
};

ValueSink::ValueSink() : state_(new State) {}
ValueSink::~ValueSink() { delete state_; }
void ValueSink::null() { state_->put(nullptr); }
void ValueSink::boolean(bool v) { state_->put(v); }
void ValueSink::unsigned_integer(std::uint64_t v) { state_->put(v); }
void ValueSink::signed_integer(std::int64_t v) { state_->put(v); }
// Non-finite numbers become null, matching the text sinks.
void ValueSink::real(double v) {
    if (std::isfinite(v)) {
        state_->put(v);
    } else {
        state_->put(nullptr);
    }
}
void ValueSink::string(std::string_view v) { state_->put(std::string(v)); }
// The empty array is put into its parent first, and the pointer to the stored element is what goes
// on the stack, so later values land in the tree and not in a copy.
void ValueSink::begin_array() { state_->stack.push_back(state_->put(nlohmann::json::array())); }
void ValueSink::end_array() { state_->stack.pop_back(); }
void ValueSink::begin_object() { state_->stack.push_back(state_->put(nlohmann::json::object())); }
void ValueSink::key(std::string_view k) { state_->pending_key.assign(k); }
void ValueSink::end_object() { state_->stack.pop_back(); }
// Stores the given tree in one step instead of replaying it piece by piece as the base class does.
void ValueSink::value(const nlohmann::json& v) { state_->put(v); }
// Moves the result out, so call it once, after the last container has been closed.
nlohmann::json ValueSink::take() { return std::move(state_->root); }

void PrettyTextSink::newline(std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
}

// Runs before each key, value and opening bracket and places the comma and the line break. A value
// right after its key gets neither, nor does the top-level value. The size of has_items_ is the
// nesting depth: in {"a":[1]} the key is indented by 2 spaces and the 1 by 4.
void PrettyTextSink::item() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out.push_back(',');
    has_items_.back() = true;
    newline(has_items_.size());
}

void PrettyTextSink::open(char c) {
    // Must come before the push below, because the bracket is itself an item of the enclosing
    // container.
    item();
    out.push_back(c);
    has_items_.push_back(false);
}

void PrettyTextSink::close(char c) {
    bool had = has_items_.back();
    // Popped before the line break so that the closing bracket is indented like the line that
    // opened it. An empty container gets no break and stays as [] or {}.
    has_items_.pop_back();
    if (had) newline(has_items_.size());
    out.push_back(c);
}

void PrettyTextSink::key(std::string_view k) {
    item();
    append_json_string(out, k);
    out += ": ";
    // Makes the next item() stay on this line, so the value follows its key directly.
    after_key_ = true;
}

void PrettyTextSink::unsigned_integer(std::uint64_t v) {
    item();
    out += std::to_string(v);
}

void PrettyTextSink::signed_integer(std::int64_t v) {
    item();
    out += std::to_string(v);
}

void PrettyTextSink::real(double v) {
    item();
    append_real_or_null(out, v);
}

void PrettyTextSink::real32(float v) {
    item();
    append_real_or_null(out, v);
}

// Words the surplus text that the parser recorded in trailing instead of failing, the same way as
// the parser's own error. It makes sense only for a document where that was recorded.
std::string detail::trailing_error(const Document& doc) {
    LineColumn lc = doc.position_of(doc.trailing);
    return "trailing characters at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

std::string value_to_pretty_text(const nlohmann::json& v) {
    PrettyTextSink sink;
    sink.value(v);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(sink.out);
}

std::string value_to_text(const nlohmann::json& v) {
    TextSink sink;
    sink.value(v);
    return std::move(sink.out);
}

}  // namespace orvane::json

#include "base/json/procedure_input.hpp"

namespace orvane::json {

// Accepts null and nothing else, so even an empty map is refused, with "invalid type: map,
// expected unit". There is nothing to store in out.
bool json_read(Reader& r, NodeRef n, NoInput& out) {
    (void)out;
    if (n.kind() == Kind::null) return true;
    return r.invalid_type(n, "unit");
}

// Writes null, the one form that json_read accepts for this type.
void json_write(Sink& s, const NoInput&) { s.null(); }

}  // namespace orvane::json
