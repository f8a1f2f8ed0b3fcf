/*
 * Turns YAML text into a Document, a flat vector of nodes in document order. yaml-cpp's parser
 * sends events to Builder, which appends a node at each start and fills in its next index once its
 * subtree is complete, so a reader can skip from sibling to sibling. Aliases are expanded by
 * copying the anchored nodes. Builder reports problems by throwing YamlFailure, and parse_yaml
 * turns that and the library's exceptions into a failed Result with a line and column.
 */
#include "base/json/yaml.hpp"

#include <map>
#include <sstream>
#include <string>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

namespace orvane::json {
namespace {

// Thrown inside the event callbacks, which have no return value to carry an error. pos is a
// zero-based offset, unlike Node::begin, which is one higher.
struct YamlFailure {
    std::string message;
    std::size_t pos;
};

std::size_t pos(const YAML::Mark& mark) { return mark.pos < 0 ? 0 : static_cast<std::size_t>(mark.pos); }

bool is_delimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#';
}

// yaml-cpp reports "~", "null" and an absent value alike; the source text tells them apart.
std::string_view null_spelling(std::string_view source, std::size_t pos) {
    // The spelling must be a whole token: "nullable" fails the delimiter test, and the text is
    // then taken as an absent value.
    for (std::string_view s : {"~", "null", "Null", "NULL"}) {
        if (source.substr(pos, s.size()) != s) continue;
        std::size_t after = pos + s.size();
        if (after < source.size() && !is_delimiter(source[after])) continue;
        // "null:" starts the next key, not a value.
        std::size_t i = after;
        while (i < source.size() && (source[i] == ' ' || source[i] == '\t')) ++i;
        // In "a:\nnull: 1" the absent value of a may be reported where the key null begins, so a
        // following colon rules the match out.
        if (i < source.size() && source[i] == ':') continue;
        return s;
    }
    return {};
}

// Holds references to the document, the limits and the viewed source, so all three must outlive
// it. Use one Builder per document, since the open stack and the anchors belong to a single parse.
class Builder final : public YAML::EventHandler {
public:
    Builder(Document& doc, std::string_view source, const YamlLimits& limits)
        : doc_(doc), source_(source), limits_(limits) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        std::string_view spelling = null_spelling(source_, pos(mark));
        auto i = push(Kind::scalar, mark);
        doc_.nodes[i].plain = true;
        // Empty when the value was simply absent; otherwise it is the exact spelling found in the
        // source.
        doc_.nodes[i].text = spelling;
        finish(i, anchor);
    }

    // Copies the whole anchored subtree, so later readers need not know about aliases. An anchor
    // is recorded only when its node is finished, so an alias inside its own anchor fails as
    // unknown instead of recursing. Copies keep the positions of the anchored text.
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto it = anchors_.find(anchor);
        if (it == anchors_.end()) throw YamlFailure{"unknown anchor", pos(mark)};
        auto [begin, end] = it->second;
        std::uint32_t size = end - begin;
        // Checked before copying, because nested aliases can multiply a short input into a huge
        // tree.
        if (doc_.nodes.size() + size > limits_.max_nodes) throw YamlFailure{"repetition limit exceeded", pos(mark)};
        std::uint32_t dst = static_cast<std::uint32_t>(doc_.nodes.size());
        before_value();
        for (std::uint32_t k = 0; k < size; ++k) {
            Node copy = doc_.nodes[begin + k];
            // Shifts the link to the new place: for a subtree at 3 to 6 copied to 10, a next of 6
            // becomes 13.
            copy.next = copy.next - begin + dst;
            doc_.nodes.push_back(copy);
        }
        after_value();
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        auto i = push(Kind::scalar, mark);
        Node& n = doc_.nodes[i];
        // yaml-cpp passes "?" for an untagged plain scalar and "!" for an untagged quoted one. Any
        // other tag was written in the source and is kept.
        n.plain = tag == "?";
        if (tag != "?" && tag != "!") n.tag = doc_.owned.emplace_back(tag);
        n.text = doc_.owned.emplace_back(value);
        finish(i, anchor);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(Kind::array, mark, anchor);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(Kind::object, mark, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        std::uint32_t index;
        YAML::anchor_t anchor;
        std::uint32_t children = 0;
    };

    // Returns an index, not a reference, because a later push may reallocate the vector. The
    // node's next stays unset until finish runs.
    std::uint32_t push(Kind kind, const YAML::Mark& mark) {
        if (doc_.nodes.size() >= limits_.max_nodes) throw YamlFailure{"repetition limit exceeded", pos(mark)};
        before_value();
        Node& n = doc_.nodes.emplace_back();
        n.kind = kind;
        // Positions point at the node's first character: its column counts that character.
        n.begin = n.end = static_cast<std::uint32_t>(pos(mark) + 1);
        return static_cast<std::uint32_t>(doc_.nodes.size() - 1);
    }
    void before_value() {}
    void after_value() {
        if (!stack_.empty()) ++stack_.back().children;
    }
    // Must run after all children are in, since next is the index just past the subtree. The same
    // range is saved for aliases; anchor 0 means the node has none.
    void finish(std::uint32_t index, YAML::anchor_t anchor) {
        doc_.nodes[index].next = static_cast<std::uint32_t>(doc_.nodes.size());
        if (anchor) anchors_[anchor] = {index, doc_.nodes[index].next};
        after_value();
    }
    void open(Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
        // With max_depth 4, three collections can be open at once and opening a fourth fails.
        if (stack_.size() + 1 >= limits_.max_depth) throw YamlFailure{"recursion limit exceeded", pos(mark)};
        auto i = push(kind, mark);
        stack_.push_back({i, anchor});
    }
    void close() {
        Open o = stack_.back();
        stack_.pop_back();
        Node& n = doc_.nodes[o.index];
        // Keys and values both arrive as children, so a mapping with four children has two
        // entries.
        n.count = n.kind == Kind::object ? o.children / 2 : o.children;
        if (n.kind == Kind::object) require_scalar_keys(o);
        finish(o.index, o.anchor);
    }

    // Mapping keys are read as the text of scalars; a sequence or mapping as a key has no text.
    void require_scalar_keys(const Open& o) const {
        // The first child follows its parent directly, and each next leads to the following
        // sibling, so nested nodes are skipped. Even positions are keys, odd ones values.
        std::uint32_t child = o.index + 1;
        for (std::uint32_t k = 0; k < o.children; ++k) {
            const Node& node = doc_.nodes[child];
            if (k % 2 == 0 && node.kind != Kind::scalar) {
                const char* what = node.kind == Kind::array ? "sequence" : "map";
                // Takes off the one that push added, because YamlFailure carries zero-based
                // offsets.
                throw YamlFailure{std::string("invalid type: ") + what + ", expected a string",
                                  node.begin == 0 ? 0 : node.begin - 1};
            }
            child = node.next;
        }
    }

    Document& doc_;
    std::string_view source_;
    const YamlLimits& limits_;
    std::vector<Open> stack_;
    std::map<YAML::anchor_t, std::pair<std::uint32_t, std::uint32_t>> anchors_;
};

std::string at_position(const Document& doc, std::string message, std::size_t pos) {
    LineColumn lc = doc.position_of(static_cast<std::uint32_t>(pos + 1));
    return message + " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

}  // namespace

Result<Document> parse_yaml(std::string_view text, const YamlLimits& limits) {
    // Offsets are stored as 32-bit numbers one higher than the byte offset, so the text must also
    // stay below no_position.
    if (text.size() > limits.max_bytes || text.size() >= no_position) {
        return fail("input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                    std::to_string(limits.max_bytes) + " bytes");
    }
    Document doc;
    doc.source = text;
    doc.from_yaml = true;
    doc.has_positions = true;
    std::istringstream in{std::string(text)};
    try {
        YAML::Parser parser(in);
        Builder builder(doc, text, limits);
        bool first = parser.HandleNextDocument(builder);
        if (first) {
            std::size_t nodes = doc.nodes.size();
            Document scratch;
            Builder probe(scratch, text, limits);
            // The parser must be asked again to learn whether a second document exists. Its nodes
            // go to a scratch document, so the result is left alone; a syntax error in it still
            // fails the call.
            if (parser.HandleNextDocument(probe)) {
                return fail("deserializing from YAML containing more than one document is not supported");
            }
            (void)nodes;
        }
        if (doc.nodes.empty()) {
            // No document: empty content, read as a mapping with no keys.
            Node& n = doc.nodes.emplace_back();
            // The result thus has at least one node. It is a plain scalar with no text, and next
            // is 1 because nothing follows it.
            n.kind = Kind::scalar;
            n.plain = true;
            n.next = 1;
        }
    } catch (const YamlFailure& f) {
        return fail(at_position(doc, f.message, f.pos));
    } catch (const YAML::Exception& e) {
        // yaml-cpp's marks count from zero, while messages count from one. This handler must stay
        // ahead of std::exception, from which YAML::Exception derives.
        return fail(e.msg + " at line " + std::to_string(e.mark.line + 1) + " column " +
                    std::to_string(e.mark.column + 1));
    } catch (const std::exception& e) {
        return fail(std::string("YAML reader failed: ") + e.what());
    }
    return doc;
}

}  // namespace orvane::json
