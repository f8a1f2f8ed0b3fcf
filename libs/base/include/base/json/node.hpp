#pragma once

// (No dependency beyond the standard library: the reader core also builds for fuzzing alone.)
//
// A parsed JSON (or YAML) document held as one flat array of nodes in document order.
//
// Every record reader walks this form, whatever the input was: JSON text parsed by our own strict
// reader (which keeps object members in text order, repeated keys and byte positions), an
// nlohmann value tree (members in ascending key order, no positions), or a YAML document.
// Strings are views: into the source text when it needed no unescaping, into the document's own
// arena otherwise, or into the nlohmann tree the document was made from (which must outlive it).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

enum class Kind : std::uint8_t {
    null,
    boolean,
    u64,  // a non-negative integer
    i64,  // a negative integer
    f64,  // any other number
    string,
    array,
    object,
    scalar,  // YAML only: a scalar whose type the reader decides (see yaml.hpp)
};

inline constexpr std::uint32_t no_position = 0xffffffffu;

struct Node {
    Kind kind = Kind::null;
    bool boolean = false;
    // YAML scalars: written without quotes (plain), and the tag given ("" when none).
    bool plain = false;
    std::uint32_t count = 0;            // elements of an array, members of an object
    std::uint32_t next = 0;             // index one past this node's subtree
    std::uint32_t begin = no_position;  // byte offset of the first character in the source
    std::uint32_t end = no_position;    // byte offset one past the last character
    union {
        std::uint64_t u64;
        std::int64_t i64;
        double f64 = 0;
    };
    std::string_view text;  // string content, key text, YAML scalar text
    std::string_view tag;   // YAML tag
};

class Document;

// A light handle on one node of a document.
class NodeRef {
public:
    NodeRef() = default;
    NodeRef(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

    const Node& node() const;
    Kind kind() const { return node().kind; }
    std::uint32_t index() const { return index_; }
    const Document& document() const { return *doc_; }

    // Arrays: the first element; objects: the first member's key (its value follows it).
    NodeRef first_child() const { return {doc_, index_ + 1}; }
    NodeRef next_sibling() const;

private:
    const Document* doc_ = nullptr;
    std::uint32_t index_ = 0;
};

struct LineColumn {
    std::size_t line = 0;
    std::size_t column = 0;
};

class Document {
public:
    std::vector<Node> nodes;
    std::string arena;                     // unescaped strings; reserved up front so views stay stable
    std::deque<std::string> owned;         // strings of YAML documents (elements never move)
    std::string_view source;               // the text parsed, empty when built from a value tree
    bool from_text = false;                // strict JSON text: surplus array elements are trailing characters
    bool has_positions = false;            // errors end in " at line L column C"
    bool from_yaml = false;                // scalars are typed by the reader (Kind::scalar)
    std::uint32_t trailing = no_position;  // where deferred trailing characters start (+1)
    bool truncated = false;                // cut short by `syntax_error` (keep_partial only)
    std::string syntax_error;
    std::uint32_t syntax_consumed = no_position;

    NodeRef root() const { return {this, 0}; }

    // Line and column, both from 1, of the position after `consumed` bytes: the line of the last
    // byte consumed and the number of bytes consumed on it.
    LineColumn position_of(std::uint32_t consumed) const;
};

inline const Node& NodeRef::node() const { return doc_->nodes[index_]; }
inline NodeRef NodeRef::next_sibling() const { return {doc_, doc_->nodes[index_].next}; }

struct ParseLimits {
    std::size_t max_bytes = 64u << 20;  // larger inputs are refused before parsing
    std::uint32_t max_depth = 128;      // nesting level that fails with "recursion limit exceeded"
    // A syntax error or characters after the value do not fail the parse: the document keeps
    // what was read (containers cut short end at the fault) and the error, for the caller to
    // report after it has read the value, unless the value fails earlier in the text.
    bool keep_partial = false;
};

// Parses strict JSON text (RFC 8259; UTF-8 checked, lone surrogates refused). Errors read like
// "expected `,` or `}` at line 1 column 9"; after the value only white space may follow, anything
// else is "trailing characters at line L column C".
// The reader core: fills `doc` from strict JSON text, or sets `error` ("expected value at line 1
// column 1") and returns false.
bool parse_document(std::string_view text, Document& doc, const ParseLimits& limits, std::string& error);

}  // namespace orvane::json
