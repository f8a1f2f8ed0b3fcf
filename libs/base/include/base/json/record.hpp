#pragma once

// The record engine: one description of a record gives its JSON reader, writer and schema.
//
// Describing a record
//
//     struct PetWindow {
//         std::string session_id;                  // required
//         std::optional<std::string> title;        // absent or null gives none
//         std::uint8_t opacity = 100;              // defaulted (see the record spec below)
//         std::vector<std::string> tags;
//     };
//     BOOST_DESCRIBE_STRUCT(PetWindow, (), (session_id, title, opacity, tags))
//     // Found by ADL: the name quoted in error texts, the key rule, per-field rules.
//     inline orvane::json::RecordSpec json_spec(const PetWindow*) {
//         return orvane::json::RecordSpec("PetWindow")
//             .camel_case()                                   // session_id -> "sessionId"
//             .field("opacity", {.defaulted = true})          // absent: keeps the initializer
//             .field("title", {.omit = orvane::json::Omit::when_none})   // written only when set
//             .field("tags", {.key = "labels", .aliases = {"tag_list"}});
//     }
//
// Enumerations without data: BOOST_DESCRIBE_ENUM(Mode, long_press, short_press) and, also by ADL,
// `EnumSpec json_spec(const Mode*)` giving the name, the spelling rule (enumerators as written, or
// .camel_case()), .rename(), extra accepted spellings (.alias()) and a catch-all (.otherwise()).
//
// Enumerations with data: a struct holding `std::variant<Alt...> value`, each alternative a
// described struct (an empty one for a case without data), and `VariantSpec json_spec(const T*)`
// with the tag rule (.internally_tagged("type"), .adjacently_tagged("type", "value"),
// .untagged()) and the case spellings in alternative order (.cases({"automatic", "system"})).
//
// Irregular forms: give the type ADL functions
//     bool json_read(orvane::json::Reader&, orvane::json::NodeRef, T&);
//     void json_write(orvane::json::Sink&, const T&);
// and the engine uses them wherever T appears.
//
// Reading
//     Result<PetWindow> r = orvane::json::from_text<PetWindow>(text);      // strict JSON text
//     Result<PetWindow> r = orvane::json::from_value<PetWindow>(tree);     // nlohmann value
// Errors are the fixed texts ("missing field `sessionId`", "invalid type: null, expected struct
// PetWindow", ...); from text they end in " at line L column C". ReadOptions picks the two
// renderings that differ between record families: how a float is shown inside an error
// (FloatForm) and the expectation named when a case without data is given content ("unit" or
// "unit variant").
//
// Writing
//     std::string s = orvane::json::to_text(record);      // compact, keys in declaration order
//     nlohmann::json v = orvane::json::to_value(record);  // a value tree: keys in byte order
//     orvane::json::value_to_text(v) / value_to_pretty_text(v)  // a tree printed, engine number forms
// Optional fields are written as null unless their rule omits them; NaN and infinities as null;
// floats in their shortest exact form (3.0, 1e16, 1e-6). try_to_text / try_to_value report the
// one writer error (a uint128 field beyond 64 bits: "number out of range").
//
// Elsewhere: base/json/procedure_input.hpp (decode_procedure_input, NoInput, the two option sets
// of the local API's input forms), base/json/schema.hpp (JSON Schema of described types),
// base/json/yaml.hpp (from_yaml; target orvane::base_yaml), base/json/document.hpp (the parsed
// form that hand-written readers walk: NodeRef, for_each_member).
//
// Positions and order: from text, members are read in text order and a repeated key is a
// duplicate field; from a value tree, in ascending key order. With malformed text the error met
// first in the text is reported. Inside internally tagged and untagged records the value is read
// from a buffered copy: those errors carry no position.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/document.hpp"
#include "base/json/text.hpp"

namespace orvane::json {

// ---------------------------------------------------------------------------------------------
// Options and descriptions

struct ReadOptions {
    // How a floating-point number found in the input is shown inside an error text.
    FloatForm float_in_errors = FloatForm::plain_exponent;
    // The expectation named when a case without data is given something other than null.
    std::string_view unit_content_expected = "unit";
    ParseLimits limits{};
};

// When an optional or empty field is left out of the written object.
enum class Omit : std::uint8_t {
    never,        // always written; an absent optional as null
    when_none,    // an empty std::optional
    when_empty,   // an empty string, list or map (or an empty optional)
    when_false,   // a bool that is false: written only when true
    when_default  // equal to the value a default-constructed record holds
};

struct FieldRule {
    std::string_view key{};                   // the JSON key, when the key rule does not give it
    std::vector<std::string_view> aliases{};  // further keys accepted on reading
    bool defaulted = false;                   // absent (or array ended): keep the initializer
    Omit omit = Omit::never;
    bool schema_as_double = false;  // described as a double in the schema (wire stays integer)
};

class RecordSpec {
public:
    RecordSpec() = default;
    explicit RecordSpec(std::string_view name) : name_(name) {}
    RecordSpec& camel_case() {
        camel_ = true;
        return *this;
    }
    RecordSpec& reject_unknown_keys() {
        reject_unknown_ = true;
        return *this;
    }
    RecordSpec& all_defaulted() {
        all_defaulted_ = true;
        return *this;
    }
    RecordSpec& field(std::string_view member, FieldRule rule) {
        rules_.emplace_back(member, std::move(rule));
        return *this;
    }

    std::string_view name_;
    bool camel_ = false;
    bool reject_unknown_ = false;
    bool all_defaulted_ = false;
    std::vector<std::pair<std::string_view, FieldRule>> rules_;
};

class EnumSpec {
public:
    EnumSpec() = default;
    explicit EnumSpec(std::string_view name) : name_(name) {}
    EnumSpec& camel_case() {
        camel_ = true;
        return *this;
    }
    EnumSpec& rename(std::string_view enumerator, std::string_view spelling) {
        renames_.emplace_back(enumerator, spelling);
        return *this;
    }
    EnumSpec& alias(std::string_view enumerator, std::string_view spelling) {
        aliases_.emplace_back(enumerator, spelling);
        return *this;
    }
    // Every string that names no case reads as this one.
    EnumSpec& otherwise(std::string_view enumerator) {
        otherwise_ = enumerator;
        return *this;
    }

    std::string_view name_;
    bool camel_ = false;
    std::vector<std::pair<std::string_view, std::string_view>> renames_;
    std::vector<std::pair<std::string_view, std::string_view>> aliases_;
    std::string_view otherwise_;
};

enum class Tagging : std::uint8_t { internal, adjacent, untagged };

class VariantSpec {
public:
    explicit VariantSpec(std::string_view name) : name_(name) {}
    VariantSpec& internally_tagged(std::string_view tag) {
        tagging_ = Tagging::internal;
        tag_ = tag;
        return *this;
    }
    VariantSpec& adjacently_tagged(std::string_view tag, std::string_view content) {
        tagging_ = Tagging::adjacent;
        tag_ = tag;
        content_ = content;
        return *this;
    }
    VariantSpec& untagged() {
        tagging_ = Tagging::untagged;
        return *this;
    }
    // The case spellings, in the order of the variant's alternatives.
    VariantSpec& cases(std::vector<std::string_view> spellings) {
        cases_ = std::move(spellings);
        return *this;
    }
    // The case names quoted in error texts ("KeyflowStep::WakeApp"); by default the spelling in
    // PascalCase.
    VariantSpec& case_names(std::vector<std::string_view> names) {
        case_names_ = std::move(names);
        return *this;
    }

    std::string_view name_;
    Tagging tagging_ = Tagging::internal;
    std::string_view tag_ = "type";
    std::string_view content_;
    std::vector<std::string_view> cases_;
    std::vector<std::string_view> case_names_;
};

// ---------------------------------------------------------------------------------------------
// Writing: one interface, two sinks (compact text in the order written; an nlohmann value tree,
// whose objects keep keys in byte order).

class Sink {
public:
    virtual ~Sink() = default;
    virtual void null() = 0;
    virtual void boolean(bool v) = 0;
    virtual void unsigned_integer(std::uint64_t v) = 0;
    virtual void signed_integer(std::int64_t v) = 0;
    // Non-finite values are written as null.
    virtual void real(double v) = 0;
    // A 32-bit float: text shows its own shortest digits; a value tree holds it as a double.
    virtual void real32(float v) { real(static_cast<double>(v)); }
    // A writer error (a 128-bit number beyond 64 bits): the record is not written.
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    const std::string& error() const { return error_; }
    virtual void string(std::string_view v) = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view k) = 0;
    virtual void end_object() = 0;
    // Copies an nlohmann value (an "arbitrary JSON value" field).
    virtual void value(const nlohmann::json& v);

private:
    std::string error_;
};

class TextSink final : public Sink {
public:
    std::string out;

    void null() override {
        sep();
        out += "null";
    }
    void boolean(bool v) override {
        sep();
        out += v ? "true" : "false";
    }
    void unsigned_integer(std::uint64_t v) override;
    void signed_integer(std::int64_t v) override;
    void real(double v) override;
    void real32(float v) override;
    void string(std::string_view v) override {
        sep();
        append_json_string(out, v);
    }
    void begin_array() override {
        sep();
        out.push_back('[');
        need_comma_ = false;
    }
    void end_array() override {
        out.push_back(']');
        need_comma_ = true;
    }
    void begin_object() override {
        sep();
        out.push_back('{');
        need_comma_ = false;
    }
    void key(std::string_view k) override {
        sep();
        append_json_string(out, k);
        out.push_back(':');
        need_comma_ = false;
    }
    void end_object() override {
        out.push_back('}');
        need_comma_ = true;
    }

private:
    void sep() {
        if (need_comma_) out.push_back(',');
        need_comma_ = true;
    }
    bool need_comma_ = false;
};

// Indented text (two blanks a level, "key": value, empty containers as [] and {}), the form in
// which a value tree is printed to a file.
class PrettyTextSink final : public Sink {
public:
    std::string out;

    void null() override {
        item();
        out += "null";
    }
    void boolean(bool v) override {
        item();
        out += v ? "true" : "false";
    }
    void unsigned_integer(std::uint64_t v) override;
    void signed_integer(std::int64_t v) override;
    void real(double v) override;
    void real32(float v) override;
    void string(std::string_view v) override {
        item();
        append_json_string(out, v);
    }
    void begin_array() override { open('['); }
    void end_array() override { close(']'); }
    void begin_object() override { open('{'); }
    void key(std::string_view k) override;
    void end_object() override { close('}'); }

private:
    void item();
    void open(char c);
    void close(char c);
    void newline(std::size_t depth);
    std::vector<bool> has_items_;
    bool after_key_ = false;
};

// Builds an nlohmann value; defined out of line so this header needs only json_fwd.
class ValueSink final : public Sink {
public:
    ValueSink();
    ~ValueSink() override;
    void null() override;
    void boolean(bool v) override;
    void unsigned_integer(std::uint64_t v) override;
    void signed_integer(std::int64_t v) override;
    void real(double v) override;
    void string(std::string_view v) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;
    void value(const nlohmann::json& v) override;
    nlohmann::json take();

private:
    struct State;
    State* state_;
};

// Writes an nlohmann value as compact text with this engine's number forms (keys as the tree
// holds them: ascending byte order).
std::string value_to_text(const nlohmann::json& v);
// The same, indented (PrettyTextSink).
std::string value_to_pretty_text(const nlohmann::json& v);

// ---------------------------------------------------------------------------------------------
// Reading

// Reading state: the document, the options and the first error met. Readers return false after
// recording an error; the first error wins and ends the reading.
class Reader {
public:
    Reader(const Document& doc, const ReadOptions& options) : doc_(doc), options_(options) {}

    const ReadOptions& options() const { return options_; }
    const Document& document() const { return doc_; }

    // The value description used in error texts: "null", "boolean `true`", "integer `5`",
    // "floating point `1.5`", "string \"x\"", "sequence", "map".
    std::string describe(NodeRef found) const;

    bool invalid_type(NodeRef found, std::string_view expected);
    bool invalid_value(NodeRef found, std::string_view expected);
    bool invalid_value_text(std::string_view found, std::string_view expected, NodeRef at);
    bool invalid_length(std::size_t length, std::string_view expected, NodeRef at);
    bool missing_field(std::string_view key, NodeRef record);
    bool duplicate_field(std::string_view key, NodeRef key_node);
    bool unknown_field(std::string_view key, const std::vector<std::string>& expected, NodeRef key_node);
    bool unknown_variant(std::string_view name, const std::vector<std::string>& expected, NodeRef at);
    bool trailing_characters(NodeRef first_surplus);
    // A finished text, at the position after `at`.
    bool custom(std::string message, NodeRef at);
    bool custom(std::string message);

    bool failed() const { return !message_.empty(); }
    // Bytes consumed when the error was met (no_position when it has no position).
    std::uint32_t error_offset() const { return offset_; }
    // The error, with " at line L column C" when the document was JSON text.
    Error take_error();

    // Inside an internally tagged or untagged record the value is read from a buffered copy:
    // its errors carry no position, and a few texts differ (see the engine source).
    bool buffered() const { return buffered_end_ != no_position; }
    std::uint32_t enter_buffered(NodeRef tagged);
    void leave_buffered(std::uint32_t saved) { buffered_end_ = saved; }

    // Untagged reading tries alternatives: their errors are discarded.
    void clear_error() {
        message_.clear();
        offset_ = no_position;
    }

private:
    bool set(std::string message, std::uint32_t consumed);
    std::uint32_t after(NodeRef n) const;   // position after a node (scalars) or at its start
    std::uint32_t end_of(NodeRef n) const;  // position after a node

    const Document& doc_;
    const ReadOptions& options_;
    std::string message_;
    std::uint32_t offset_ = no_position;
    std::uint32_t buffered_end_ = no_position;
};

// Unsigned 128-bit counters: written as a JSON integer; beyond 64 bits the record fails to write.
__extension__ typedef unsigned __int128 uint128;

namespace detail {

std::string camel_from_snake(std::string_view snake);
std::string pascal_from_spelling(std::string_view spelling);
std::string list_names(const std::vector<std::string>& names);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <class T>
concept has_custom_read = requires(Reader& r, NodeRef n, T& v) {
    { json_read(r, n, v) } -> std::same_as<bool>;
};
template <class T>
concept has_custom_write = requires(Sink& s, const T& v) {
    json_write(s, v);
};
template <class T>
concept has_record_spec = requires {
    { json_spec(static_cast<const T*>(nullptr)) } -> std::same_as<RecordSpec>;
};
template <class T>
concept has_enum_spec = requires {
    { json_spec(static_cast<const T*>(nullptr)) } -> std::same_as<EnumSpec>;
};
template <class T>
concept is_tagged_variant = requires {
    { json_spec(static_cast<const T*>(nullptr)) } -> std::same_as<VariantSpec>;
}
&&requires(T& t) { requires is_variant<std::remove_cvref_t<decltype(t.value)>>::value; };
template <class T>
concept is_described_struct = boost::describe::has_describe_members<T>::value;
template <class T>
concept is_described_enum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

// Scalars, shared by every record type.
bool read_bool(Reader& r, NodeRef n, bool& out);
bool read_string(Reader& r, NodeRef n, std::string& out);
bool read_unsigned(Reader& r, NodeRef n, std::uint64_t max, std::string_view name, std::uint64_t& out);
bool read_signed(Reader& r, NodeRef n, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out);
bool read_double(Reader& r, NodeRef n, double& out);
bool read_float(Reader& r, NodeRef n, float& out);
bool read_any(Reader& r, NodeRef n, nlohmann::json& out);
bool expect_array(Reader& r, NodeRef n);
// YAML scalars: typed by what the reader expects (YAML 1.2 core schema for plain scalars).
bool yaml_plain_is_null(std::string_view text);
inline bool is_yaml_null(NodeRef n) {
    const Node& node = n.node();
    return node.kind == Kind::scalar && node.plain && node.tag.empty() && yaml_plain_is_null(node.text);
}
inline bool is_yaml_empty(NodeRef n) {
    const Node& node = n.node();
    return node.kind == Kind::scalar && node.plain && node.tag.empty() && node.text.empty();
}
bool read_yaml_bool(Reader& r, NodeRef n, bool& out);
bool yaml_core_number(std::string_view text, Node& out);
bool resolve_yaml_number(Reader& r, NodeRef n, Node& out);
bool yaml_scalar_to_json(Reader& r, NodeRef n, nlohmann::json& out);
bool expect_map(Reader& r, NodeRef n);

// ---- enumerations
struct EnumTable {
    std::string name;
    std::vector<std::string> spellings;                         // main spelling per case, declaration order
    std::vector<std::pair<std::string, std::size_t>> accepted;  // every accepted spelling
    std::optional<std::size_t> otherwise;
};
// A plain enumeration value: a string, or an object of one member whose value is the empty
// content of a case without data.
bool read_enum(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index);
// A case name given as a tag's value.
bool read_variant_identifier(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index);
bool match_spelling(const EnumTable& table, std::string_view s, std::size_t& index);
bool read_yaml_tagged_enum(Reader& r, NodeRef n, const EnumTable& table, std::size_t& index);

// The table of an enumeration whose enumerators are named `members`, in declaration order.
EnumTable build_enum_table(const EnumSpec& spec, std::span<const std::string_view> members);

template <class E>
const EnumTable& enum_table() {
    static const EnumTable table = [] {
        EnumSpec spec;
        if constexpr (has_enum_spec<E>) spec = json_spec(static_cast<const E*>(nullptr));
        using Enumerators = boost::describe::describe_enumerators<E>;
        std::array<std::string_view, boost::mp11::mp_size<Enumerators>::value> members{};
        [[maybe_unused]] std::size_t i = 0;
        boost::mp11::mp_for_each<Enumerators>([&](auto D) { members[i++] = D.name; });
        return build_enum_table(spec, members);
    }();
    return table;
}

template <class E>
E enum_value_at(std::size_t index) {
    E result{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
        if (i++ == index) result = D.value;
    });
    return result;
}

template <class E>
std::size_t enum_index_of(E value) {
    std::size_t i = 0, found = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
        if (D.value == value) found = i;
        ++i;
    });
    return found;
}

// ---- records
struct RecordContext {
    std::string_view expecting;       // "struct Name" or "struct variant Enum::Case"
    std::string_view skip_key;        // the tag key of an internally tagged record
    std::uint32_t skip_elements = 0;  // leading array elements that are not fields (the tag)
};

struct RecordTable;
struct VariantTable;

// What the schema export knows of a value type.
struct TypeInfo {
    enum class Shape : std::uint8_t {
        boolean,
        string,
        integer,
        number,
        optional,
        list,
        map,
        any,
        enumeration,
        record,
        variant
    };
    Shape shape = Shape::any;
    std::string_view format;  // "uint8" ... "int64", "double", "float"
    bool is_unsigned = false;
    const TypeInfo& (*inner)() = nullptr;
    const EnumTable& (*enumeration)() = nullptr;
    const RecordTable& (*record)() = nullptr;
    const VariantTable& (*variant)() = nullptr;
};
template <class T>
const TypeInfo& type_info();

struct FieldEntry {
    std::string key;
    std::vector<std::string> aliases;
    bool optional = false;
    bool defaulted = false;
    Omit omit = Omit::never;
    bool (*read)(Reader&, NodeRef, void* record) = nullptr;
    void (*write)(Sink&, const void* record) = nullptr;
    bool (*omitted)(const void* record, Omit omit) = nullptr;
    const TypeInfo& (*type)() = nullptr;
    bool schema_as_double = false;
};

struct RecordTable {
    std::string name;
    std::string expecting;  // "struct Name"
    bool reject_unknown = false;
    std::vector<FieldEntry> fields;
};

bool read_record(Reader& r, NodeRef n, const RecordTable& table, void* out, const RecordContext& ctx);
void write_record_fields(Sink& s, const RecordTable& table, const void* record);
std::string trailing_error(const Document& doc);

template <class T>
bool read_value(Reader& r, NodeRef n, T& out);
template <class T>
void write_value(Sink& s, const T& v);

template <class M>
concept comparable_scalar = std::is_arithmetic_v<M> || std::is_enum_v<M> || std::is_same_v<M, std::string> ||
    (is_optional<M>::value && (std::is_arithmetic_v<typename M::value_type> || std::is_enum_v<typename M::value_type> ||
                               std::is_same_v<typename M::value_type, std::string>));

// A default-made record, to compare members with: one per record type, not one per member.
template <class T>
const T& record_defaults() {
    static const T defaults{};
    return defaults;
}

template <class T, class M>
bool omitted_as(const T& rec, const M& member_value, M T::*ptr, Omit omit) {
    (void)rec;
    (void)ptr;
    switch (omit) {
        case Omit::never: return false;
        case Omit::when_none:
            if constexpr (is_optional<M>::value) return !member_value.has_value();
            break;
        case Omit::when_empty:
            if constexpr (is_optional<M>::value) {
                if (!member_value.has_value()) return true;
                if constexpr (requires { member_value->empty(); }) return member_value->empty();
                return false;
            } else if constexpr (requires { member_value.empty(); }) {
                return member_value.empty();
            }
            break;
        case Omit::when_false:
            if constexpr (std::is_same_v<M, bool>) return !member_value;
            if constexpr (std::is_same_v<M, std::optional<bool>>) return !member_value.value_or(false);
            break;
        case Omit::when_default:
            if constexpr (std::is_default_constructible_v<T> && comparable_scalar<M>) {
                return member_value == record_defaults<T>().*ptr;
            }
            break;
    }
    fatal("json record: an omission rule was given to a field of a type it does not apply to");
}

// One public member of a record as the table builder sees it: its name and the type-specific
// functions that read, write and test it.
struct MemberAccess {
    std::string_view name;
    bool optional = false;
    const TypeInfo& (*type)() = nullptr;
    bool (*read)(Reader&, NodeRef, void* record) = nullptr;
    void (*write)(Sink&, const void* record) = nullptr;
    bool (*omitted)(const void* record, Omit omit) = nullptr;
};

// The table of a record whose public members are `members`, in declaration order. Out of line, so
// that each record type compiles only its members' functions, not the table's construction.
RecordTable build_record_table(const RecordSpec& spec, std::span<const MemberAccess> members);

template <class T>
const RecordTable& record_table() {
    static const RecordTable table = [] {
        RecordSpec spec;
        if constexpr (has_record_spec<T>) spec = json_spec(static_cast<const T*>(nullptr));
        using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
        std::array<MemberAccess, boost::mp11::mp_size<Members>::value> members{};
        [[maybe_unused]] std::size_t i = 0;
        boost::mp11::mp_for_each<Members>([&](auto D) {
            using Desc = decltype(D);
            using M = std::remove_cvref_t<decltype(std::declval<T&>().*Desc::pointer)>;
            MemberAccess& m = members[i++];
            m.name = Desc::name;
            m.optional = is_optional<M>::value;
            m.type = &type_info<M>;
            m.read = [](Reader& r, NodeRef n, void* rec) {
                return read_value(r, n, static_cast<T*>(rec)->*Desc::pointer);
            };
            m.write = [](Sink& s, const void* rec) { write_value(s, static_cast<const T*>(rec)->*Desc::pointer); };
            m.omitted = [](const void* rec, Omit omit) {
                const T& t = *static_cast<const T*>(rec);
                return omitted_as<T, M>(t, t.*Desc::pointer, Desc::pointer, omit);
            };
        });
        return build_record_table(spec, members);
    }();
    return table;
}

// ---- enumerations with data
struct VariantTable {
    std::string name;
    Tagging tagging = Tagging::internal;
    std::string tag;
    std::string content;
    EnumTable cases;
    std::vector<std::string> case_names;      // "Enum::Case"
    std::vector<const RecordTable*> records;  // the alternatives' record tables (or null)
    std::vector<bool> unit;                   // alternatives without fields
    // Alternative i, read from n into the holder: as a record with the given context (tagged)
    // or as its own value (untagged, adjacent content).
    std::vector<bool (*)(Reader&, NodeRef, void* holder, const RecordContext*)> read;
    std::vector<void (*)(Sink&, const void* holder)> write;  // the alternative's value or fields
    // Alternative i, default made in the holder: what a unit case read without content holds.
    std::vector<void (*)(void* holder)> emplace;
    std::vector<const TypeInfo& (*)()> types;
};

bool read_tagged(Reader& r, NodeRef n, const VariantTable& table, void* holder);
void write_tagged(Sink& s, const VariantTable& table, std::size_t index, const void* holder);

template <class T, std::size_t I>
bool read_alternative(Reader& r, NodeRef node, void* holder, const RecordContext* ctx) {
    using V = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
    using Alt = std::variant_alternative_t<I, V>;
    Alt alt{};
    bool ok;
    if constexpr (is_described_struct<Alt> && !has_custom_read<Alt>) {
        ok = ctx ? read_record(r, node, record_table<Alt>(), &alt, *ctx) : read_value(r, node, alt);
    } else {
        (void)ctx;
        ok = read_value(r, node, alt);
    }
    if (ok) static_cast<T*>(holder)->value.template emplace<I>(std::move(alt));
    return ok;
}

template <class T, std::size_t I>
void emplace_alternative(void* holder) {
    static_cast<T*>(holder)->value.template emplace<I>();
}

template <class T, std::size_t I>
void write_alternative(Sink& s, const void* holder) {
    using V = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
    using Alt = std::variant_alternative_t<I, V>;
    const Alt& alt = std::get<I>(static_cast<const T*>(holder)->value);
    if constexpr (is_described_struct<Alt> && !has_custom_write<Alt>) {
        write_record_fields(s, record_table<Alt>(), &alt);
    } else {
        write_value(s, alt);
    }
}

template <class T>
const VariantTable& variant_table() {
    static const VariantTable table = [] {
        using V = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
        VariantSpec spec = json_spec(static_cast<const T*>(nullptr));
        VariantTable t;
        t.name = std::string(spec.name_);
        t.tagging = spec.tagging_;
        t.tag = std::string(spec.tag_);
        t.content = std::string(spec.content_);
        t.cases.name = t.name;
        constexpr std::size_t n = std::variant_size_v<V>;
        if (t.tagging != Tagging::untagged && spec.cases_.size() != n)
            fatal("json record: a tagged variant needs one case spelling per alternative");
        for (std::size_t i = 0; i < spec.cases_.size(); ++i) {
            t.cases.spellings.emplace_back(spec.cases_[i]);
            t.cases.accepted.emplace_back(std::string(spec.cases_[i]), i);
            std::string cname =
                i < spec.case_names_.size() ? std::string(spec.case_names_[i]) : pascal_from_spelling(spec.cases_[i]);
            t.case_names.push_back(t.name + "::" + cname);
        }
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<n>>([&](auto I) {
            using Alt = std::variant_alternative_t<I, V>;
            if constexpr (is_described_struct<Alt> && !has_custom_read<Alt>) {
                const RecordTable& rt = record_table<Alt>();
                t.records.push_back(&rt);
                t.unit.push_back(rt.fields.empty());
            } else {
                t.records.push_back(nullptr);
                t.unit.push_back(false);
            }
            t.read.push_back(&read_alternative<T, decltype(I)::value>);
            t.write.push_back(&write_alternative<T, decltype(I)::value>);
            t.emplace.push_back(&emplace_alternative<T, decltype(I)::value>);
            t.types.push_back(&type_info<Alt>);
        });
        return t;
    }();
    return table;
}

template <class T>
bool read_value(Reader& r, NodeRef n, T& out) {
    if constexpr (has_custom_read<T>) {
        return json_read(r, n, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(r, n, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(r, n, out);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, uint128>) {
        static constexpr char names[2][4][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
        constexpr int w = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
        if constexpr (std::is_unsigned_v<T>) {
            std::uint64_t v;
            if (!read_unsigned(r, n, std::numeric_limits<T>::max(), names[0][w], v)) return false;
            out = static_cast<T>(v);
        } else {
            std::int64_t v;
            if (!read_signed(r, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), names[1][w], v))
                return false;
            out = static_cast<T>(v);
        }
        return true;
    } else if constexpr (std::is_same_v<T, uint128>) {
        std::uint64_t v;
        if (!read_unsigned(r, n, std::numeric_limits<std::uint64_t>::max(), "u128", v)) return false;
        out = v;
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        return read_double(r, n, out);
    } else if constexpr (std::is_same_v<T, float>) {
        return read_float(r, n, out);
    } else if constexpr (is_optional<T>::value) {
        if (n.kind() == Kind::null || is_yaml_null(n)) {
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!read_value(r, n, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (is_vector<T>::value) {
        if (is_yaml_empty(n)) {
            out = T{};
            return true;
        }
        if (!expect_array(r, n)) return false;
        T result;
        std::uint32_t count = n.node().count;
        result.reserve(count);
        NodeRef e = n.first_child();
        for (std::uint32_t i = 0; i < count; ++i, e = e.next_sibling()) {
            if (!read_value(r, e, result.emplace_back())) return false;
        }
        out = std::move(result);
        return true;
    } else if constexpr (is_string_map<T>::value) {
        if (is_yaml_empty(n)) {
            out = T{};
            return true;
        }
        if (!expect_map(r, n)) return false;
        T result;
        std::uint32_t count = n.node().count;
        NodeRef k = n.first_child();
        for (std::uint32_t i = 0; i < count; ++i) {
            NodeRef v = k.next_sibling();
            typename T::mapped_type value{};
            if (!read_value(r, v, value)) return false;
            result.insert_or_assign(std::string(k.node().text), std::move(value));
            k = v.next_sibling();
        }
        out = std::move(result);
        return true;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return read_any(r, n, out);
    } else if constexpr (is_described_enum<T>) {
        std::size_t index;
        if (!read_enum(r, n, enum_table<T>(), index)) return false;
        out = enum_value_at<T>(index);
        return true;
    } else if constexpr (is_tagged_variant<T>) {
        return read_tagged(r, n, variant_table<T>(), &out);
    } else if constexpr (is_described_struct<T>) {
        const RecordTable& table = record_table<T>();
        T result{};
        if (!read_record(r, n, table, &result, RecordContext{table.expecting, {}, 0})) return false;
        out = std::move(result);
        return true;
    } else {
        static_assert(sizeof(T) == 0, "no JSON reader for this type: describe it or give json_read");
    }
}

template <class T>
void write_value(Sink& s, const T& v) {
    if constexpr (has_custom_write<T>) {
        json_write(s, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        s.boolean(v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        s.string(v);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, uint128>) {
        if constexpr (std::is_unsigned_v<T>) {
            s.unsigned_integer(v);
        } else {
            s.signed_integer(v);
        }
    } else if constexpr (std::is_same_v<T, uint128>) {
        if (v > std::numeric_limits<std::uint64_t>::max()) {
            s.fail("number out of range");
            s.null();
        } else {
            s.unsigned_integer(static_cast<std::uint64_t>(v));
        }
    } else if constexpr (std::is_same_v<T, float>) {
        s.real32(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        s.real(static_cast<double>(v));
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            write_value(s, *v);
        } else {
            s.null();
        }
    } else if constexpr (is_vector<T>::value) {
        s.begin_array();
        for (const auto& e : v) write_value(s, e);
        s.end_array();
    } else if constexpr (is_string_map<T>::value) {
        s.begin_object();
        for (const auto& [k, e] : v) {
            s.key(k);
            write_value(s, e);
        }
        s.end_object();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        s.value(v);
    } else if constexpr (is_described_enum<T>) {
        s.string(enum_table<T>().spellings[enum_index_of(v)]);
    } else if constexpr (is_tagged_variant<T>) {
        write_tagged(s, variant_table<T>(), v.value.index(), &v);
    } else if constexpr (is_described_struct<T>) {
        s.begin_object();
        write_record_fields(s, record_table<T>(), &v);
        s.end_object();
    } else {
        static_assert(sizeof(T) == 0, "no JSON writer for this type: describe it or give json_write");
    }
}

template <class T>
TypeInfo make_type_info() {
    using Shape = TypeInfo::Shape;
    TypeInfo info;
    if constexpr (has_custom_read<T>) {
        info.shape = Shape::any;
    } else if constexpr (std::is_same_v<T, bool>) {
        info.shape = Shape::boolean;
    } else if constexpr (std::is_same_v<T, std::string>) {
        info.shape = Shape::string;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, uint128>) {
        static constexpr std::string_view formats[2][4] = {{"uint8", "uint16", "uint32", "uint64"},
                                                           {"int8", "int16", "int32", "int64"}};
        constexpr int w = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
        info.shape = Shape::integer;
        info.is_unsigned = std::is_unsigned_v<T>;
        info.format = formats[std::is_signed_v<T> ? 1 : 0][w];
    } else if constexpr (std::is_same_v<T, uint128>) {
        info.shape = Shape::integer;
        info.is_unsigned = true;
        info.format = "uint128";
    } else if constexpr (std::is_floating_point_v<T>) {
        info.shape = Shape::number;
        info.format = std::is_same_v<T, float> ? "float" : "double";
    } else if constexpr (is_optional<T>::value) {
        info.shape = Shape::optional;
        info.inner = &type_info<typename T::value_type>;
    } else if constexpr (is_vector<T>::value) {
        info.shape = Shape::list;
        info.inner = &type_info<typename T::value_type>;
    } else if constexpr (is_string_map<T>::value) {
        info.shape = Shape::map;
        info.inner = &type_info<typename T::mapped_type>;
    } else if constexpr (is_described_enum<T>) {
        info.shape = Shape::enumeration;
        info.enumeration = &enum_table<T>;
    } else if constexpr (is_tagged_variant<T>) {
        info.shape = Shape::variant;
        info.variant = &variant_table<T>;
    } else if constexpr (is_described_struct<T>) {
        info.shape = Shape::record;
        info.record = &record_table<T>;
    }
    return info;
}

template <class T>
const TypeInfo& type_info() {
    static const TypeInfo info = make_type_info<T>();
    return info;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Entry points

// For hand-written readers and writers: read or write a nested value by the engine's rules.
template <class T>
bool read(Reader& r, NodeRef n, T& out) {
    return detail::read_value(r, n, out);
}
template <class T>
void write(Sink& s, const T& v) {
    detail::write_value(s, v);
}

// Calls fn(key_text, key_node, value_node) for each member of an object node, in document order.
template <class Fn>
void for_each_member(NodeRef object, Fn&& fn) {
    NodeRef k = object.first_child();
    for (std::uint32_t i = 0; i < object.node().count; ++i) {
        NodeRef v = k.next_sibling();
        NodeRef next = v.next_sibling();
        fn(k.node().text, k, v);
        k = next;
    }
}

// Reads a T from a node of a parsed document (the way a decoder reads a nested value).
template <class T>
Result<T> read_node(const Document& doc, NodeRef node, const ReadOptions& options = {}) {
    Reader r(doc, options);
    T out{};
    if (!detail::read_value(r, node, out)) return std::unexpected(r.take_error());
    return out;
}

// Reads a T from strict JSON text: repeated keys are refused as duplicate fields, members are
// taken in text order, errors name line and column, and only white space may follow the value.
template <class T>
Result<T> from_text(std::string_view text, const ReadOptions& options = {}) {
    ParseLimits limits = options.limits;
    limits.keep_partial = true;
    auto doc = parse(text, limits);
    if (!doc) return std::unexpected(std::move(doc).error());
    Reader r(*doc, options);
    T out{};
    bool ok = detail::read_value(r, doc->root(), out);
    if (doc->truncated) {
        // The error met first in the text wins, as with a streaming reader.
        if (!ok && r.error_offset() != no_position && r.error_offset() <= doc->syntax_consumed)
            return std::unexpected(r.take_error());
        return fail(doc->syntax_error);
    }
    if (!ok) return std::unexpected(r.take_error());
    if (doc->trailing != no_position) return fail(detail::trailing_error(*doc));
    return out;
}

// Reads a T from an nlohmann value tree (borrowing: the tree is left intact). Members are taken in
// ascending byte order of their keys; errors carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& value, const ReadOptions& options = {}) {
    auto doc = orvane::json::from_value(value);
    if (!doc) return std::unexpected(std::move(doc).error());
    return read_node<T>(*doc, doc->root(), options);
}

// Consuming form: the tree is released whether or not the reading succeeds.
template <class T>
Result<T> take_from_value(nlohmann::json&& value, const ReadOptions& options = {}) {
    nlohmann::json owned = std::move(value);
    return from_value<T>(owned, options);
}

// Compact JSON text, keys in declaration order.
template <class T>
std::string to_text(const T& v) {
    TextSink sink;
    detail::write_value(sink, v);
    return std::move(sink.out);
}

// The same, for records that can fail to write (a 128-bit number beyond 64 bits).
template <class T>
Result<std::string> try_to_text(const T& v) {
    TextSink sink;
    detail::write_value(sink, v);
    if (!sink.error().empty()) return fail(sink.error());
    return std::move(sink.out);
}

template <class T, class Json = nlohmann::json>
Result<Json> try_to_value(const T& v) {
    ValueSink sink;
    detail::write_value(sink, v);
    if (!sink.error().empty()) return fail(sink.error());
    return sink.take();
}

// A value tree: objects keep their keys in ascending byte order; writing a key twice keeps the
// second value.
template <class T, class Json = nlohmann::json>
Json to_value(const T& v) {
    ValueSink sink;
    detail::write_value(sink, v);
    return sink.take();
}

}  // namespace orvane::json
