// libFuzzer target for the strict JSON text reader and the writer's string and number forms.
//
// Every input must either fail with an error text or give a well-formed document; a document
// written back with the engine's forms must read again into the same nodes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json/node.hpp"
#include "base/json/text.hpp"

using namespace orvane::json;

namespace {

// Aborting turns a broken rule into a crash, which libFuzzer reports along with the input; unlike
// assert, it still works when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// Decodes the bytes independently of the reader, so its string output is judged by separate code.
// An empty string is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xF0
        // >> 3 is 30, so four. A stray continuation byte such as 0x80 matches nothing and gives 0.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Must come before the continuation loop, which reads s[i + k] without a bounds check of
        // its own.
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            unsigned d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF decodes to
        // 0x2F, below the 0x80 minimum for two bytes; ED A0 80 decodes to 0xD800.
        if (cp < min_for[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Nodes lie in pre-order: the first child of a container is at index + 1, and next jumps over a
// whole subtree to the following sibling. Recursion goes as deep as the document nests.
void write(const Document& doc, std::uint32_t index, std::string& out) {
    const Node& n = doc.nodes[index];
    switch (n.kind) {
        case Kind::null: out += "null"; break;
        case Kind::boolean: out += n.boolean ? "true" : "false"; break;
        case Kind::u64: out += std::to_string(n.u64); break;
        case Kind::i64: out += std::to_string(n.i64); break;
        case Kind::f64: append_double(out, n.f64); break;
        case Kind::string:
        case Kind::scalar: append_json_string(out, n.text); break;
        case Kind::array: {
            out += '[';
            std::uint32_t c = index + 1;
            for (std::uint32_t i = 0; i < n.count; ++i) {
                if (i) out += ',';
                write(doc, c, out);
                c = doc.nodes[c].next;
            }
            out += ']';
            break;
        }
        case Kind::object: {
            out += '{';
            std::uint32_t c = index + 1;
            for (std::uint32_t i = 0; i < n.count; ++i) {
                if (i) out += ',';
                write(doc, c, out);
                out += ':';
                // The key is a node too, so its next is the member's value, and the next of that
                // value is the following key.
                c = doc.nodes[c].next;
                write(doc, c, out);
                c = doc.nodes[c].next;
            }
            out += '}';
            break;
        }
    }
}

// Compares node by node after the round trip. Kind must match as well as value, so 1.0 may not be
// written as 1, which would read back as u64. Source offsets are left out, since rewriting drops
// white space.
void same(const Document& a, const Document& b) {
    check(a.nodes.size() == b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const Node& x = a.nodes[i];
        const Node& y = b.nodes[i];
        check(x.kind == y.kind && x.count == y.count && x.next == y.next);
        switch (x.kind) {
            case Kind::boolean: check(x.boolean == y.boolean); break;
            case Kind::u64: check(x.u64 == y.u64); break;
            case Kind::i64: check(x.i64 == y.i64); break;
            // Compares bits because == would treat -0.0 and 0.0 as equal.
            case Kind::f64: check(std::memcmp(&x.f64, &y.f64, sizeof(double)) == 0); break;
            case Kind::string: check(x.text == y.text); break;
            default: break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        // A document cut short by a syntax error must still be a well-formed tree for the reader.
        Document partial;
        std::string partial_error;
        ParseLimits keep;
        keep.keep_partial = true;
        // With keep_partial set, a syntax error can still give success; the tree then holds what
        // was read before the fault.
        if (parse_document(text, partial, keep, partial_error)) {
            check(!partial.nodes.empty() && partial.nodes[0].next == partial.nodes.size());
            for (std::uint32_t i = 0; i < partial.nodes.size(); ++i) {
                const Node& n = partial.nodes[i];
                check(n.next > i && n.next <= partial.nodes.size());
                std::uint32_t c = i + 1;
                // An object's count is its members, each a key and a value: two members make four
                // child nodes.
                std::uint32_t children = n.kind == Kind::object ? 2 * n.count : n.kind == Kind::array ? n.count : 0;
                for (std::uint32_t k = 0; k < children; ++k) {
                    // Guards the lookup below: c below n.next, already checked against the node
                    // count, is a valid index.
                    check(c < n.next);
                    c = partial.nodes[c].next;
                }
                // The children must fill the subtree exactly, with no node left over between the
                // last child and n.next.
                check(children == 0 || c == n.next);
            }
            check(!partial.truncated || !partial.syntax_error.empty());
        }
    }
    Document doc;
    std::string error;
    ParseLimits limits;
    if (!parse_document(text, doc, limits, error)) {
        check(!error.empty() && error.find(" at line ") != std::string::npos);
        return 0;
    }
    // Structure: every subtree ends inside the document and after its own node.
    check(!doc.nodes.empty() && doc.nodes[0].next == doc.nodes.size());
    for (std::uint32_t i = 0; i < doc.nodes.size(); ++i) {
        const Node& n = doc.nodes[i];
        check(n.next > i && n.next <= doc.nodes.size());
        // begin and end are byte offsets into the input, so end may equal size but not pass it.
        check(n.begin <= n.end && n.end <= size);
        if (n.kind == Kind::string) check(valid_utf8(n.text));
        (void)doc.position_of(n.end);
    }
    std::string out;
    write(doc, 0, out);
    Document again;
    std::string error2;
    // Text written from an accepted document must be accepted under the same limits.
    check(parse_document(out, again, limits, error2));
    same(doc, again);
    return 0;
}
