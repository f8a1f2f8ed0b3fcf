/*
 * Compiles a subset of Jinja into a tree and renders that tree against a JSON context. Parser
 * moves through the source from start to end, splits text from tags, turns a tag into tokens and
 * builds TemplateNode blocks that hold Expr trees; the first error stops it. Renderer walks the
 * finished tree, appends to one output string and evaluates expressions to a Value, which either
 * points into the context or tree or owns a fresh result. Loop variables sit on a scope stack
 * searched before the context. A filter that fails records its message, and the statement being
 * rendered checks for it after evaluating.
 */
#include "prompt_templates/template_engine.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

namespace orvane::prompt_templates {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The tree

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
// One node of an expression, built by Parser and evaluated by Renderer::eval. left holds the sole
// operand of attribute, not_op, filter and test; right is set for and_op and or_op alone. For
// a.b|join(', ') the root is a filter named join whose left is an attribute named b, whose own
// left is the name a.
struct Expr {
    enum class Kind { name, attribute, literal, not_op, and_op, or_op, filter, test };
    Kind kind;
    std::string name;  // name, attribute; filter, test: which
    // Evaluation hands out a reference to this value instead of a copy, so the tree has to stay in
    // place while it is rendered.
    Json literal;      // literal
    ExprPtr left, right;
    std::vector<ExprPtr> args;  // filter: its arguments after the value
    bool negated = false;       // test: "is not"
};

namespace {

// Jinja's built-in filters and tests this engine knows, with the most arguments each takes after
// the value.
struct Known {
    // Views a string literal in the tables below, so it stays valid for the whole run.
    std::string_view name;
    std::size_t max_args;
};
// Parser accepts a filter by this table and Renderer::filter picks its branch by the same name, so
// a new filter needs both. One listed here without a branch there would compile and then fail at
// render time with "no filter named". count is handled together with length, and d with default.
constexpr std::array kFilters = {
    Known{"trim", 0},   Known{"upper", 0}, Known{"lower", 0},   Known{"capitalize", 0}, Known{"title", 0},
    Known{"length", 0}, Known{"count", 0}, Known{"default", 2}, Known{"d", 2},          Known{"join", 1},
    Known{"first", 0},  Known{"last", 0},  Known{"replace", 3}, Known{"string", 0},
};
// Renderer::test compares against these same names. A name added here without a branch there would
// parse and then count as not met, because test() starts from false.
constexpr std::array kTests = {
    Known{"defined", 0}, Known{"undefined", 0}, Known{"none", 0},     Known{"boolean", 0},
    Known{"true", 0},    Known{"false", 0},     Known{"string", 0},   Known{"number", 0},
    Known{"mapping", 0}, Known{"sequence", 0},  Known{"iterable", 0},
};
// Returns a pointer into the table, or null for an unknown name. The tables are static, so the
// pointer can be kept; N lets both tables share the function despite their different sizes.
template <std::size_t N>
const Known* find_known(const std::array<Known, N>& table, std::string_view name) {
    for (const Known& k : table)
        if (k.name == name) return &k;
    return nullptr;
}

}  // namespace

// One block or run of text. It stands outside the unnamed namespace because CompiledTemplate,
// declared in the header, holds the root through a pointer to this type. kind decides which of the
// fields below carry meaning.
struct TemplateNode {
    enum class Kind { sequence, text, output, branch, loop };
    Kind kind = Kind::sequence;
    std::string text;                                                     // text; loop: its variable
    ExprPtr expr;                                                         // output; loop: the iterable
    std::vector<std::unique_ptr<TemplateNode>> children;                  // sequence; loop: one body
    std::vector<std::pair<ExprPtr, std::unique_ptr<TemplateNode>>> arms;  // branch: if, elif…
    // Null when the block has no else; if no arm is taken then, the block writes nothing.
    std::unique_ptr<TemplateNode> otherwise;                              // branch: else
    std::size_t text_bytes = 0;                                           // root: all its text
};

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

struct Token {
    // An end token closes each list that tokenize() completes, so the parser can look at the token
    // under cursor_ without first checking the size. Words such as if, and, or, is arrive as plain
    // name tokens and are told apart by their text.
    enum class Kind { name, dot, pipe, open, close, comma, string, integer, end } kind;
    // A view into the source, so tokens must not outlive the text given to Parser.
    std::string_view text;
    std::size_t offset;
};

// Recursive descent over one source text. The position, the error and the pending tag are never
// reset, so one Parser serves one parse() call.
class Parser {
public:
    explicit Parser(std::string_view source) : src_(source) {}

    Result<std::unique_ptr<TemplateNode>> parse() {
        if (src_.size() > kMaxTemplateBytes)
            return fail("template is larger than " + std::to_string(kMaxTemplateBytes / 1024) + " KiB");
        // Depth 0 is the template's own body. The call comes back at the end of the source, on an
        // error, or at a tag that belongs to an enclosing block.
        auto root = parse_body(0);
        if (!error_.empty()) return fail(error_);
        root->text_bytes = text_bytes_;
        if (!pending_tag_.empty()) return fail(at("unexpected '" + pending_tag_ + "'", pending_offset_));
        return root;
    }

private:
    // Line and column (from 1) of a byte offset.
    std::string at(std::string what, std::size_t offset) const {
        // Columns count characters, not bytes, by passing over UTF-8 continuation bytes
        // (10xxxxxx). In 'é{{' the tag starts at byte 2 and is reported as column 2, since the
        // second byte of é adds nothing.
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < offset && i < src_.size(); ++i) {
            if (src_[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(src_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        return what + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    bool error(std::string what, std::size_t offset) {
        // The first error wins, so follow-on errors met while unwinding cannot hide the cause. A
        // non-empty error_ is the failure sign for the whole parser, and the false result lets
        // bool callers return this call directly.
        if (error_.empty()) error_ = at(std::move(what), offset);
        return false;
    }

    // A body up to a block tag it does not own; that tag's name is left in pending_tag_.
    std::unique_ptr<TemplateNode> parse_body(std::size_t depth) {
        // The sequence is returned even after an error, never as null, so callers have to look at
        // error_ and not at the pointer.
        auto seq = std::make_unique<TemplateNode>();
        // Bounds the recursion between parse_body, parse_if and parse_for. The arms of one if
        // share a depth, so a long elif chain does not count as nesting.
        if (depth > kMaxTemplateNesting) {
            error("blocks nested deeper than " + std::to_string(kMaxTemplateNesting), pos_);
            return seq;
        }
        while (error_.empty() && pos_ < src_.size()) {
            const std::size_t open = find_open(pos_);
            if (open > pos_) {
                auto text = std::make_unique<TemplateNode>();
                text->kind = TemplateNode::Kind::text;
                // Copied out of the source, because the compiled tree may live longer than the
                // text it was made from.
                text->text = std::string(src_.substr(pos_, open - pos_));
                text_bytes_ += text->text.size();
                seq->children.push_back(std::move(text));
                pos_ = open;
            }
            if (pos_ >= src_.size()) break;
            // find_open() stops only where a second byte follows, so this index lies within the
            // source.
            const char kind = src_[pos_ + 1];
            const std::size_t tag_start = pos_;
            if (kind == '#') {
                // A comment ends at the first "#}" and leaves no node; its content is never
                // tokenized, so it may hold anything else.
                const std::size_t close = src_.find("#}", pos_ + 2);
                if (close == std::string_view::npos) {
                    error("unclosed comment", tag_start);
                    break;
                }
                pos_ = close + 2;
                continue;
            }
            const std::string_view closer = kind == '{' ? "}}" : "%}";
            // The closer is searched as plain text before tokens are read, so it ends the tag even
            // inside quotes: {{ '}}' }} is cut after the first quote and reported as an unclosed
            // string.
            const std::size_t close = src_.find(closer, pos_ + 2);
            if (close == std::string_view::npos) {
                error(kind == '{' ? "unclosed '{{'" : "unclosed '{%'", tag_start);
                break;
            }
            inner_begin_ = pos_ + 2;
            inner_end_ = close;
            // Moved past the tag before it is parsed, because parse_if and parse_for call
            // parse_body again and the inner body must start right after this tag.
            pos_ = close + 2;
            if (!tokenize()) break;
            if (kind == '{') {
                auto out = std::make_unique<TemplateNode>();
                out->kind = TemplateNode::Kind::output;
                out->expr = parse_full_expression(tag_start);
                if (!out->expr) break;
                seq->children.push_back(std::move(out));
                continue;
            }
            // An empty tag such as {% %} has the end token alone and is turned away here.
            if (tokens_.empty() || tokens_[0].kind != Token::Kind::name) {
                error("expected a block tag", tag_start);
                break;
            }
            const std::string_view word = tokens_[0].text;
            if (word == "if") {
                auto node = parse_if(tag_start, depth);
                if (!node) break;
                seq->children.push_back(std::move(node));
            } else if (word == "for") {
                auto node = parse_for(tag_start, depth);
                if (!node) break;
                seq->children.push_back(std::move(node));
            } else if (word == "elif" || word == "else" || word == "endif" || word == "endfor") {
                // Hands the tag to the block that owns it. tokens_ still holds this tag's tokens,
                // and the caller goes on reading them for an elif condition or to check that
                // nothing follows the keyword.
                pending_tag_ = std::string(word);
                pending_offset_ = tag_start;
                return seq;
            } else {
                error("unknown tag '" + std::string(word) + "'", tag_start);
                break;
            }
        }
        return seq;
    }

    std::size_t find_open(std::size_t from) const {
        // Writing the bound as i + 1 < size also covers an empty source, where size - 1 would wrap
        // around. A lone '{', or one as the last byte, stays text.
        for (std::size_t i = from; i + 1 < src_.size(); ++i) {
            if (src_[i] == '{' && (src_[i + 1] == '{' || src_[i + 1] == '%' || src_[i + 1] == '#')) return i;
        }
        return src_.size();
    }

    std::unique_ptr<TemplateNode> parse_if(std::size_t tag_start, std::size_t depth) {
        auto node = std::make_unique<TemplateNode>();
        node->kind = TemplateNode::Kind::branch;
        // Skips the keyword, token 0. The condition has to be parsed before parse_body, which
        // overwrites tokens_ with those of the tags inside the body.
        cursor_ = 1;
        ExprPtr condition = parse_rest_expression(tag_start);
        if (!condition) return nullptr;
        // One pass per arm: read the body, then act on the tag that ended it. An elif supplies the
        // condition for the next pass; else and endif finish the block.
        for (;;) {
            auto body = parse_body(depth + 1);
            if (!error_.empty()) return nullptr;
            node->arms.emplace_back(std::move(condition), std::move(body));
            // Taking the tag also clears it. If it stayed set, parse() would later report a
            // properly closed block's endif as unexpected.
            const std::string tag = std::exchange(pending_tag_, std::string());
            const std::size_t offset = pending_offset_;
            if (tag == "elif") {
                cursor_ = 1;
                condition = parse_rest_expression(offset);
                if (!condition) return nullptr;
                continue;
            }
            if (tag == "else") {
                if (!expect_bare()) return nullptr;
                // After else the sole tag accepted is endif, so a second else or a late elif ends
                // in the "unexpected" error below.
                node->otherwise = parse_body(depth + 1);
                if (!error_.empty()) return nullptr;
                const std::string end = std::exchange(pending_tag_, std::string());
                if (end != "endif") {
                    // An empty tag name means the source ran out, so the error points at the
                    // opening if, where the reader has to look; otherwise it points at the wrong
                    // tag itself.
                    error(end.empty() ? "missing '{% endif %}'" : "unexpected '" + end + "'",
                          end.empty() ? tag_start : pending_offset_);
                    return nullptr;
                }
                if (!expect_bare()) return nullptr;
                return node;
            }
            if (tag == "endif") {
                if (!expect_bare()) return nullptr;
                return node;
            }
            error(tag.empty() ? "missing '{% endif %}'" : "unexpected '" + tag + "'", tag.empty() ? tag_start : offset);
            return nullptr;
        }
    }

    std::unique_ptr<TemplateNode> parse_for(std::size_t tag_start, std::size_t depth) {
        auto node = std::make_unique<TemplateNode>();
        node->kind = TemplateNode::Kind::loop;
        // The shortest list is for, name, in and end, hence four, and the size is tested before
        // the tokens are indexed. '{% for x in %}' passes this test and then fails below with
        // "expected an expression".
        if (tokens_.size() < 4 || tokens_[1].kind != Token::Kind::name || tokens_[2].kind != Token::Kind::name ||
            tokens_[2].text != "in" || is_keyword(tokens_[1].text)) {
            error("expected 'for <name> in <expression>'", tag_start);
            return nullptr;
        }
        node->text = std::string(tokens_[1].text);
        cursor_ = 3;
        node->expr = parse_rest_expression(tag_start);
        if (!node->expr) return nullptr;
        // The loop's single child, which Renderer reads as children.front(). A loop has no else
        // arm here: parse_body stops at else, and the check below reports it.
        node->children.push_back(parse_body(depth + 1));
        if (!error_.empty()) return nullptr;
        const std::string tag = std::exchange(pending_tag_, std::string());
        if (tag != "endfor") {
            error(tag.empty() ? "missing '{% endfor %}'" : "unexpected '" + tag + "'",
                  tag.empty() ? tag_start : pending_offset_);
            return nullptr;
        }
        if (!expect_bare()) return nullptr;
        return node;
    }

    // The block tag just read holds its keyword only.
    bool expect_bare() {
        // Token 1 exists whenever a block tag was read: the keyword is token 0 and the end token
        // follows at the latest.
        if (tokens_[1].kind == Token::Kind::end) return true;
        return error("unexpected '" + std::string(tokens_[1].text) + "'", tokens_[1].offset);
    }

    // Words that cannot be a plain variable or a loop variable. Attribute names are not checked
    // against this list, so a.if reads the key "if".
    static bool is_keyword(std::string_view w) {
        return w == "and" || w == "or" || w == "not" || w == "in" || w == "is" || w == "if" || w == "elif" ||
               w == "else" || w == "endif" || w == "for" || w == "endfor";
    }

    bool tokenize() {
        // Splits the bytes from inner_begin_ to inner_end_ and replaces the tokens of the tag
        // before. Offsets count from the start of the source, so errors can be placed without
        // conversion.
        tokens_.clear();
        std::size_t i = inner_begin_;
        if (i < inner_end_ && (src_[i] == '-' || src_[i] == '+'))
            return error("white-space control is not supported", i);
        // Looks at the last byte before the closer, so '{{ a -}}' gets this message instead of the
        // plain "unexpected character" that a '-' elsewhere in a tag produces.
        if (inner_end_ > inner_begin_ && (src_[inner_end_ - 1] == '-' || src_[inner_end_ - 1] == '+'))
            return error("white-space control is not supported", inner_end_ - 1);
        while (i < inner_end_) {
            const char c = src_[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
                std::size_t j = i + 1;
                while (j < inner_end_ && ((src_[j] >= 'a' && src_[j] <= 'z') || (src_[j] >= 'A' && src_[j] <= 'Z') ||
                                          (src_[j] >= '0' && src_[j] <= '9') || src_[j] == '_'))
                    ++j;
                tokens_.push_back({Token::Kind::name, src_.substr(i, j - i), i});
                i = j;
            } else if (c >= '0' && c <= '9') {
                // Digits alone make a number. '1.5' becomes integer, dot, integer and fails with
                // "expected an attribute name"; a sign is not a token at all, so literals are
                // never negative.
                std::size_t j = i + 1;
                while (j < inner_end_ && src_[j] >= '0' && src_[j] <= '9') ++j;
                tokens_.push_back({Token::Kind::integer, src_.substr(i, j - i), i});
                i = j;
            } else if (c == '\'' || c == '"') {
                // The quotes stay in the token; the value is read when the literal is made.
                std::size_t j = i + 1;
                while (j < inner_end_ && src_[j] != c) j += src_[j] == '\\' ? 2 : 1;
                // An escaped character is stepped over together with its backslash, so a quote
                // after a backslash does not end the string. The step of two can land beyond
                // inner_end_, hence >= and not ==.
                if (j >= inner_end_) return error("unclosed string", i);
                tokens_.push_back({Token::Kind::string, src_.substr(i, j + 1 - i), i});
                i = j + 1;
            } else if (c == '.' || c == '|' || c == '(' || c == ')' || c == ',') {
                const auto kind = c == '.'   ? Token::Kind::dot
                                  : c == '|' ? Token::Kind::pipe
                                  : c == '(' ? Token::Kind::open
                                  : c == ')' ? Token::Kind::close
                                             : Token::Kind::comma;
                tokens_.push_back({kind, src_.substr(i, 1), i});
                ++i;
            } else {
                return error("unexpected character '" + std::string(1, c) + "'", i);
            }
        }
        // Its offset is the tag's closer, which is where errors about something absent at the end
        // of a tag are placed.
        tokens_.push_back({Token::Kind::end, {}, inner_end_});
        return true;
    }

    ExprPtr parse_full_expression(std::size_t tag_start) {
        cursor_ = 0;
        return parse_rest_expression(tag_start);
    }
    ExprPtr parse_rest_expression(std::size_t tag_start) {
        if (tokens_[cursor_].kind == Token::Kind::end) {
            error("expected an expression", tag_start);
            return nullptr;
        }
        // The limit applies to each expression by itself, so the count starts afresh.
        expr_depth_ = 0;
        ExprPtr e = parse_or();
        if (!e) return nullptr;
        // The whole tag has to be used up: in {{ a b }} the grammar stops after a, and this
        // reports "unexpected 'b'" instead of dropping it.
        if (tokens_[cursor_].kind != Token::Kind::end) {
            error("unexpected '" + std::string(tokens_[cursor_].text) + "'", tokens_[cursor_].offset);
            return nullptr;
        }
        return e;
    }
    bool word(std::string_view w) const {
        return tokens_[cursor_].kind == Token::Kind::name && tokens_[cursor_].text == w;
    }
    static ExprPtr binary(Expr::Kind kind, ExprPtr l, ExprPtr r) {
        // Also used for nodes with one operand, with r null; the caller then fills in name, args
        // or negated.
        auto e = std::make_unique<Expr>(Expr{kind, {}, {}, std::move(l), std::move(r)});
        return e;
    }
    // Precedence follows the call order: or binds loosest, then and, not, is, and last filters and
    // attributes. 'a or b and c' becomes or(a, and(b, c)), and the loop makes chains
    // left-associative, so 'a or b or c' is or(or(a, b), c).
    ExprPtr parse_or() {
        ExprPtr l = parse_and();
        while (l && word("or")) {
            ++cursor_;
            ExprPtr r = parse_and();
            if (!r) return nullptr;
            l = binary(Expr::Kind::or_op, std::move(l), std::move(r));
        }
        return l;
    }
    ExprPtr parse_and() {
        ExprPtr l = parse_not();
        while (l && word("and")) {
            ++cursor_;
            ExprPtr r = parse_not();
            if (!r) return nullptr;
            l = binary(Expr::Kind::and_op, std::move(l), std::move(r));
        }
        return l;
    }
    ExprPtr parse_not() {
        if (word("not")) {
            const std::size_t offset = tokens_[cursor_].offset;
            // not calls itself, so a long row of them is bounded like parentheses are; without the
            // count the source could drive the parser's own stack as deep as it likes.
            if (++expr_depth_ > kMaxTemplateNesting) {
                error("expression nested deeper than " + std::to_string(kMaxTemplateNesting), offset);
                return nullptr;
            }
            ++cursor_;
            ExprPtr inner = parse_not();
            --expr_depth_;
            if (!inner) return nullptr;
            return binary(Expr::Kind::not_op, std::move(inner), nullptr);
        }
        return parse_test();
    }
    // `value is [not] name`: binds tighter than not, and, or; looser than filters.
    ExprPtr parse_test() {
        ExprPtr e = parse_postfix();
        // One test per operand: a second is, as in 'a is defined is string', is left over and
        // reported as unexpected.
        if (!e || !word("is")) return e;
        ++cursor_;
        bool negated = false;
        if (word("not")) {
            negated = true;
            ++cursor_;
        }
        // The reference stays valid because tokens_ does not change while an expression is parsed.
        const Token& n = tokens_[cursor_];
        // "none", "true" and "false" name tests here, not literals.
        if (n.kind != Token::Kind::name) {
            error("expected a test name", n.offset);
            return nullptr;
        }
        if (!find_known(kTests, n.text)) {
            error("no test named '" + std::string(n.text) + "'", n.offset);
            return nullptr;
        }
        ++cursor_;
        auto t = binary(Expr::Kind::test, std::move(e), nullptr);
        t->name = std::string(n.text);
        t->negated = negated;
        return t;
    }
    // `( arg, arg )` after a filter's name, each argument any expression.
    bool parse_arguments(Expr& filter, const Known& known, std::size_t name_offset) {
        if (tokens_[cursor_].kind != Token::Kind::open) return true;
        ++cursor_;
        // An argument can hold filters with arguments of their own, so these count towards the
        // same limit as parentheses and not.
        if (++expr_depth_ > kMaxTemplateNesting)
            return error("expression nested deeper than " + std::to_string(kMaxTemplateNesting), name_offset);
        while (tokens_[cursor_].kind != Token::Kind::close) {
            ExprPtr arg = parse_or();
            if (!arg) return false;
            filter.args.push_back(std::move(arg));
            // A comma may stand right before the closing parenthesis, so join(',',) has one
            // argument.
            if (tokens_[cursor_].kind == Token::Kind::comma) {
                ++cursor_;
                continue;
            }
            if (tokens_[cursor_].kind != Token::Kind::close) return error("expected ')'", tokens_[cursor_].offset);
        }
        ++cursor_;
        --expr_depth_;
        if (filter.args.size() > known.max_args)
            return error("too many arguments to filter '" + filter.name + "'", name_offset);
        if (filter.name == "replace" && filter.args.size() < 2)
            return error("filter 'replace' needs the text to replace and its replacement", name_offset);
        return true;
    }
    ExprPtr parse_postfix() {
        ExprPtr e = parse_primary();
        // Each round wraps what has been read so far, so postfixes apply from left to right: in
        // a.b|upper|trim the outermost node is trim and upper is its left.
        while (e) {
            const Token& t = tokens_[cursor_];
            if (t.kind == Token::Kind::dot) {
                ++cursor_;
                const Token& n = tokens_[cursor_];
                if (n.kind != Token::Kind::name) {
                    error("expected an attribute name", n.offset);
                    return nullptr;
                }
                ++cursor_;
                auto a = binary(Expr::Kind::attribute, std::move(e), nullptr);
                a->name = std::string(n.text);
                e = std::move(a);
            } else if (t.kind == Token::Kind::pipe) {
                ++cursor_;
                const Token& n = tokens_[cursor_];
                // Filter names are settled while compiling, so a misspelt filter is reported even
                // if it sits in a branch that never renders.
                const Known* known = n.kind == Token::Kind::name ? find_known(kFilters, n.text) : nullptr;
                if (!known) {
                    error(n.kind == Token::Kind::name ? "no filter named '" + std::string(n.text) + "'"
                                                      : "expected a filter name",
                          n.offset);
                    return nullptr;
                }
                ++cursor_;
                auto f = binary(Expr::Kind::filter, std::move(e), nullptr);
                f->name = std::string(n.text);
                if (!parse_arguments(*f, *known, n.offset)) return nullptr;
                e = std::move(f);
            } else {
                break;
            }
        }
        return e;
    }
    ExprPtr parse_primary() {
        const Token& t = tokens_[cursor_];
        if (t.kind == Token::Kind::open) {
            if (++expr_depth_ > kMaxTemplateNesting) {
                error("expression nested deeper than " + std::to_string(kMaxTemplateNesting), t.offset);
                return nullptr;
            }
            // Parentheses steer the grouping and leave no node of their own.
            ++cursor_;
            ExprPtr inner = parse_or();
            --expr_depth_;
            if (!inner) return nullptr;
            if (tokens_[cursor_].kind != Token::Kind::close) {
                error("expected ')'", tokens_[cursor_].offset);
                return nullptr;
            }
            ++cursor_;
            return inner;
        }
        if (t.kind == Token::Kind::string || t.kind == Token::Kind::integer) {
            ++cursor_;
            auto e = std::make_unique<Expr>();
            e->kind = Expr::Kind::literal;
            if (t.kind == Token::Kind::string) {
                e->literal = Json(unquote(t.text));
                return e;
            }
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
            // Literals are kept as signed 64-bit values. 9223372036854775808 still fits the
            // unsigned n, so the second test is what turns it away; longer numbers already fail in
            // from_chars.
            if (ec != std::errc() || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                error("integer out of range", t.offset);
                return nullptr;
            }
            e->literal = Json(static_cast<std::int64_t>(n));
            return e;
        }
        if (t.kind != Token::Kind::name || is_keyword(t.text)) {
            error(t.kind == Token::Kind::end ? "expected an expression" : "unexpected '" + std::string(t.text) + "'",
                  t.offset);
            return nullptr;
        }
        ++cursor_;
        auto e = std::make_unique<Expr>();
        if (t.text == "true" || t.text == "True" || t.text == "false" || t.text == "False" || t.text == "none" ||
            t.text == "None") {
            e->kind = Expr::Kind::literal;
            e->literal =
                t.text == "none" || t.text == "None" ? Json(nullptr) : Json(t.text[0] == 't' || t.text[0] == 'T');
            return e;
        }
        e->kind = Expr::Kind::name;
        e->name = std::string(t.text);
        return e;
    }

    // A quoted literal's text: the common backslash escapes read, any other kept as written.
    static std::string unquote(std::string_view quoted) {
        std::string out;
        // tokenize() lets a string token through only with both its quotes, so there are at least
        // two bytes to cut off.
        const std::string_view body = quoted.substr(1, quoted.size() - 2);
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] != '\\' || i + 1 == body.size()) {
                out.push_back(body[i]);
                continue;
            }
            // The pair is consumed together, so an escaped backslash followed by n gives a
            // backslash and an n, not a line break. An escape such as \d keeps its backslash.
            const char next = body[++i];
            switch (next) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '\\':
                case '\'':
                case '"': out.push_back(next); break;
                default: out.push_back('\\'); out.push_back(next);
            }
        }
        return out;
    }

    // Not owned; the caller's text must stay alive until parse() returns.
    std::string_view src_;
    std::size_t pos_ = 0;
    std::string error_;
    // Set by parse_body when it meets a tag it does not own, and taken and cleared by parse_if or
    // parse_for. Empty after parse_body means the source ended or an error occurred.
    std::string pending_tag_;
    std::size_t pending_offset_ = 0;
    std::size_t inner_begin_ = 0, inner_end_ = 0;
    // Tokens of the latest output or block tag, with cursor_ the next one to read.
    std::vector<Token> tokens_;
    std::size_t cursor_ = 0;
    std::size_t expr_depth_ = 0;
    std::size_t text_bytes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Rendering

// A value while rendering: a JSON value or undefined.
struct Value {
    // When owned is set it takes precedence over this pointer, and own() leaves the pointer null.
    // The target has to outlive the Value: it lies in the context, in the template tree, in a
    // running loop's elements or in a static.
    const Json* json = nullptr;  // null pointer: undefined (unless owned)
    std::optional<Json> owned;   // for values made while rendering

    static Value undefined() { return {}; }
    static Value ref(const Json& j) { return Value{&j, std::nullopt}; }
    static Value own(Json j) { return Value{nullptr, std::move(j)}; }
    bool defined() const { return owned || json; }
    // Valid for defined values only. For an owned value the reference lasts no longer than this
    // Value does.
    const Json& get() const { return owned ? *owned : *json; }
};

// Python's truth rules: undefined, null, false, zero and empty strings, arrays and objects are
// false. The string "0" and the array [0] are true.
bool truthy(const Value& v) {
    if (!v.defined()) return false;
    const Json& j = v.get();
    switch (j.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer: return j.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return j.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return j.get<double>() != 0.0;
        case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !j.empty();
        default: return false;
    }
}

// Python's repr of a float: shortest round-trip digits, fixed between 1e-4 and 1e16.
std::string float_repr(double d) {
    // NaN is the one value unequal to itself. These three are handled first because the digit work
    // below needs finite numbers.
    if (d != d) return "nan";
    if (d == std::numeric_limits<double>::infinity()) return "inf";
    if (d == -std::numeric_limits<double>::infinity()) return "-inf";
    char buf[64];
    // Without a precision argument to_chars writes the fewest digits that read back as the same
    // double, for example "1.5e+03" for 1500.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, end);
    const std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    // The digits without their point. exponent is the power of ten of the first one, so 1500 gives
    // digits "15" and exponent 3, and the branches below merely place the point.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    std::string out;
    if (exponent >= -5 && exponent < 16) {
        if (exponent < 0) {
            // For 0.05, digits "5" and exponent -2 put one zero after "0.".
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            // All digits lie before the point: "15" with exponent 3 is padded with two zeros to
            // "1500" and gets ".0", which keeps a float distinct from an integer.
            out = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            // For 12.5, digits "125" and exponent 1 split after two digits.
            out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
    } else {
        // 1e16 gives "1e+16", with no point when there is a single digit. The exponent has at
        // least two places.
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        out += exp;
    }
    return negative ? "-" + out : out;
}

// Declared early because append_str and append_repr call each other: containers go from the first
// to the second, numbers, booleans and null the other way.
void append_repr(std::string& out, const Json& j);

void append_string_repr(std::string& out, const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    // Single quotes unless the text holds a single quote and no double one: it's is written as
    // "it's". With both kinds present single quotes are used and the inner ones get a backslash.
    const char quote = has_single && !has_double ? '"' : '\'';
    out.push_back(quote);
    // Unsigned, so that bytes of multi-byte characters compare above 0x20 and are copied as they
    // are instead of being taken for control characters.
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == static_cast<unsigned char>(quote)) {
            out.push_back('\\');
            out.push_back(quote);
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out.push_back(static_cast<char>(c));
    }
    out.push_back(quote);
}

// Python's str() of a value.
void append_str(std::string& out, const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: out += "None"; break;
        case Json::value_t::boolean: out += j.get<bool>() ? "True" : "False"; break;
        case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += float_repr(j.get<double>()); break;
        case Json::value_t::string: out += j.get_ref<const std::string&>(); break;
        // A string on its own is written bare, but inside a container it is quoted: the array
        // ["a", null, 2] comes out as ['a', None, 2].
        default: append_repr(out, j); break;
    }
}

void append_repr(std::string& out, const Json& j) {
    if (j.is_string()) return append_string_repr(out, j.get_ref<const std::string&>());
    if (j.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : j) {
            if (!first) out += ", ";
            first = false;
            append_repr(out, e);
        }
        out.push_back(']');
        return;
    }
    if (j.is_object()) {
        out.push_back('{');
        bool first = true;
        // nlohmann::json keeps object keys sorted, so the output follows key order and not the
        // order in the JSON text.
        for (const auto& [k, v] : j.items()) {
            if (!first) out += ", ";
            first = false;
            append_string_repr(out, k);
            out += ": ";
            append_repr(out, v);
        }
        out.push_back('}');
        return;
    }
    append_str(out, j);
}

bool is_python_space(char32_t c) {
    // Python also counts 0x1c to 0x1f as white space, which C's isspace in the default locale does
    // not, so that function cannot stand in here.
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one code point of valid UTF-8 at `i` (the template's values are valid JSON strings).
char32_t decode_at(const std::string& s, std::size_t i, std::size_t& len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    // The lead byte tells the length. "ß" is C3 9F: two bytes, 0x03 from the first, then 0x03 << 6
    // | 0x1F gives 0xDF.
    const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    len = static_cast<std::size_t>(n);
    return cp;
}

std::string python_strip(const std::string& s) {
    std::size_t begin = 0, len = 0;
    while (begin < s.size() && is_python_space(decode_at(s, begin, len))) begin += len;
    // end is moved behind each character that is not white space, because UTF-8 is decoded
    // forwards. For "  a b  " begin is 2 and end stops at 5, giving "a b"; text of white space
    // alone leaves end at begin and gives an empty string.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size(); i += len) {
        if (!is_python_space(decode_at(s, i, len))) end = i + len;
    }
    return s.substr(begin, end - begin);
}

// Python's str.upper() and str.lower(): full Unicode case mappings, as ICU's root locale has them.
std::string unicode_upper(const std::string& s) {
    std::string out;
    // The root locale keeps the result the same on every machine; under a Turkish locale, for
    // instance, i would become a dotted capital. The result can be longer than the input, as "ß"
    // gives "SS".
    icu::UnicodeString::fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}
std::string unicode_lower(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}
// The title case of one character ("ß" gives "Ss"), as str.capitalize() writes the first.
std::string unicode_title_char(const std::string& c) {
    std::string out;
    icu::UnicodeString::fromUTF8(c).toTitle(nullptr, icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::vector<std::string> code_points(const std::string& s) {
    // Pieces stay UTF-8 strings, so they can be joined again or passed to ICU without encoding
    // them anew.
    std::vector<std::string> out;
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len) {
        decode_at(s, i, len);
        out.push_back(s.substr(i, len));
    }
    return out;
}

// str.capitalize(): the first character in title case, the rest lowered.
std::string python_capitalize(const std::string& s) {
    const auto chars = code_points(s);
    if (chars.empty()) return "";
    // The rest is joined before lowering because some mappings look at neighbouring letters, such
    // as the Greek capital sigma, which has its own small form at the end of a word.
    std::string rest;
    for (std::size_t i = 1; i < chars.size(); ++i) rest += chars[i];
    return unicode_title_char(chars[0]) + unicode_lower(rest);
}

// Jinja's title filter: the text split at runs of white space, "-", "(", "{", "[" and "<", each
// piece's first character raised and the rest lowered.
std::string jinja_title(const std::string& s) {
    const auto chars = code_points(s);
    auto splits = [](const std::string& c) {
        std::size_t len = 0;
        const char32_t cp = decode_at(c, 0, len);
        return is_python_space(cp) || cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<';
    };
    std::string out;
    std::size_t i = 0;
    while (i < chars.size()) {
        // Delimiters and words alternate in runs. "hello-world (foo)" splits into hello, -, world,
        // " (" and "foo)", and becomes "Hello-World (Foo)". An apostrophe does not split, so
        // "it's" gives "It's".
        const bool delimiter = splits(chars[i]);
        std::size_t j = i + 1;
        while (j < chars.size() && splits(chars[j]) == delimiter) ++j;
        std::string rest;
        for (std::size_t k = i + 1; k < j; ++k) rest += chars[k];
        // Uses upper case and not title case, so a word starting with "ß" begins with "SS" here
        // but with "Ss" in python_capitalize. A run of delimiters comes through unchanged.
        out += unicode_upper(chars[i]) + unicode_lower(rest);
        i = j;
    }
    return out;
}

// str.replace(old, new, count): every occurrence (the first `count` when it is not negative); an
// empty `old` matches before every character and at the end.
std::string python_replace(const std::string& s, const std::string& old, const std::string& with, std::int64_t count) {
    std::string out;
    std::int64_t done = 0;
    auto more = [&] { return count < 0 || done < count; };
    // Needs its own path, since find() with an empty string would match at the same place for
    // ever. "ab" with "-" gives "-a-b-", and with a count of 2 it gives "-a-b".
    if (old.empty()) {
        for (const auto& c : code_points(s)) {
            if (more()) {
                out += with;
                ++done;
            }
            out += c;
        }
        if (more()) out += with;
        return out;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = more() ? s.find(old, from) : std::string::npos;
        if (at == std::string::npos) break;
        out.append(s, from, at - from);
        out += with;
        // The search goes on behind the match, in the original text, so matches do not overlap and
        // inserted text is not searched: "aaa" with "aa" replaced by "b" gives "ba".
        from = at + old.size();
        ++done;
    }
    out.append(s, from, std::string::npos);
    return out;
}

// State for one render: the scope stack and the first filter failure. The tree and the context are
// read and never changed.
class Renderer {
public:
    explicit Renderer(const Json& context) : context_(&context) {}

    Result<void> run(const TemplateNode& node, std::string& out) {
        switch (node.kind) {
            case TemplateNode::Kind::sequence:
                for (const auto& child : node.children) ORVANE_TRY(run(*child, out));
                return {};
            case TemplateNode::Kind::text: out += node.text; return {};
            case TemplateNode::Kind::output: {
                Value v = eval(*node.expr);
                // A failed filter yields undefined, which would print nothing here; this check
                // turns it into an error.
                ORVANE_TRY(failed());
                // Null and undefined print nothing on their own, yet text_of() writes null as
                // "None", so {{ x|upper }} with x null prints "NONE".
                if (v.defined() && !v.get().is_null()) append_str(out, v.get());
                return {};
            }
            case TemplateNode::Kind::branch:
                for (const auto& [condition, body] : node.arms) {
                    const bool taken = truthy(eval(*condition));
                    // Without this check a failed condition would count as false and the next arm
                    // or the else would render instead of reporting the error. Conditions after
                    // the taken arm are not evaluated.
                    ORVANE_TRY(failed());
                    if (taken) return run(*body, out);
                }
                if (node.otherwise) return run(*node.otherwise, out);
                return {};
            case TemplateNode::Kind::loop: {
                Value items = eval(*node.expr);
                ORVANE_TRY(failed());
                // Undefined acts as an empty list, while null is defined and ends in "'NoneType'
                // object is not iterable" below.
                if (!items.defined()) return {};
                const Json& j = items.get();
                // Arrays are walked in place; keys and characters are made once per loop.
                std::vector<const Json*> elements;
                // Holds the strings that do not exist as JSON values yet: object keys, or the
                // characters of a string.
                std::vector<Json> made;
                if (j.is_array()) {
                    elements.reserve(j.size());
                    for (const auto& e : j) elements.push_back(&e);
                } else if (j.is_object()) {
                    for (const auto& [k, v] : j.items()) made.emplace_back(k);
                } else if (j.is_string()) {
                    const std::string& text = j.get_ref<const std::string&>();
                    std::size_t len = 0;
                    for (std::size_t i = 0; i < text.size(); i += len) {
                        decode_at(text, i, len);
                        made.emplace_back(text.substr(i, len));
                    }
                } else {
                    return fail("'" + type_name(j) + "' object is not iterable");
                }
                // Pointers are taken once made is complete, because a growing vector moves its
                // elements and would leave earlier pointers dangling.
                for (const auto& e : made) elements.push_back(&e);
                for (const Json* e : elements) {
                    // Both pointers outlast the body: the name belongs to the tree, and the
                    // element to items or made in this call.
                    scopes_.emplace_back(&node.text, e);
                    auto ran = run(*node.children.front(), out);
                    // Popped before the result is checked, so the stack is back to its former
                    // state when the body fails too.
                    scopes_.pop_back();
                    ORVANE_TRY(std::move(ran));
                }
                return {};
            }
        }
        return {};
    }

private:
    // A filter that failed while rendering ends the render with its text.
    Result<void> failed() const {
        if (failure_.empty()) return {};
        return fail(failure_);
    }
    Value failure(std::string what) {
        // Keeps the first message and lets evaluation go on with undefined. Nothing clears it, so
        // 5|length|default(0) still ends the render with "object of type 'int' has no len()".
        if (failure_.empty()) failure_ = std::move(what);
        return Value::undefined();
    }

    static std::string text_of(const Value& v) {
        std::string text;
        if (v.defined()) append_str(text, v.get());
        return text;
    }

    // The elements a filter walks, as a loop walks them; none for undefined.
    std::optional<std::vector<Json>> elements_of(const Value& v) {
        std::vector<Json> out;
        // An empty vector means nothing to walk; nullopt means a failure has been recorded. The
        // elements are copies, so the result does not depend on v.
        if (!v.defined()) return out;
        const Json& j = v.get();
        if (j.is_array()) {
            for (const auto& e : j) out.push_back(e);
        } else if (j.is_object()) {
            for (const auto& [k, e] : j.items()) out.emplace_back(k);
        } else if (j.is_string()) {
            for (auto& c : code_points(j.get_ref<const std::string&>())) out.emplace_back(std::move(c));
        } else {
            failure("'" + type_name(j) + "' object is not iterable");
            return std::nullopt;
        }
        return out;
    }

    Value filter(const Expr& e) {
        // The value and all arguments are evaluated before the filter is chosen, so a failure
        // inside default's argument ends the render even when the value is defined.
        Value v = eval(*e.left);
        std::vector<Value> args;
        for (const auto& arg : e.args) args.push_back(eval(*arg));
        const std::string& f = e.name;
        if (f == "trim") return Value::own(Json(python_strip(text_of(v))));
        if (f == "upper") return Value::own(Json(unicode_upper(text_of(v))));
        if (f == "lower") return Value::own(Json(unicode_lower(text_of(v))));
        if (f == "capitalize") return Value::own(Json(python_capitalize(text_of(v))));
        if (f == "title") return Value::own(Json(jinja_title(text_of(v))));
        if (f == "string") return Value::own(Json(text_of(v)));
        if (f == "length" || f == "count") {
            if (!v.defined()) return Value::own(Json(0));
            const Json& j = v.get();
            // Counts code points, not bytes, in line with how a loop walks a string.
            if (j.is_string()) return Value::own(Json(code_points(j.get_ref<const std::string&>()).size()));
            if (j.is_array() || j.is_object()) return Value::own(Json(j.size()));
            return failure("object of type '" + type_name(j) + "' has no len()");
        }
        if (f == "default" || f == "d") {
            const bool by_truth = args.size() > 1 && truthy(args[1]);
            // Null counts as defined: with n null, n|default('x') stays null. A true second
            // argument asks for truth instead, so ''|default('x', true) gives 'x'.
            if (v.defined() && (!by_truth || truthy(v))) return v;
            if (args.empty()) return Value::own(Json(""));
            return std::move(args[0]);
        }
        if (f == "join") {
            auto items = elements_of(v);
            if (!items) return Value::undefined();
            const std::string separator = args.empty() ? std::string() : text_of(args[0]);
            std::string out;
            for (std::size_t i = 0; i < items->size(); ++i) {
                if (i > 0) out += separator;
                // Elements are written as str() would, so strings appear without quotes and null
                // as "None".
                append_str(out, (*items)[i]);
            }
            return Value::own(Json(std::move(out)));
        }
        if (f == "first" || f == "last") {
            auto items = elements_of(v);
            // Undefined for an empty list lets a following default supply a value; for a value
            // that cannot be walked, elements_of() has already recorded the failure.
            if (!items || items->empty()) return Value::undefined();
            return Value::own(f == "first" ? items->front() : items->back());
        }
        if (f == "replace") {
            // Negative means replace every occurrence, and it stays so when the count is absent or
            // not an integer.
            std::int64_t count = -1;
            if (args.size() > 2 && args[2].defined() && args[2].get().is_number_integer())
                count = args[2].get().get<std::int64_t>();
            return Value::own(Json(python_replace(text_of(v), text_of(args[0]), text_of(args[1]), count)));
        }
        return failure("no filter named '" + f + "'");
    }

    static bool test(const Expr& e, const Value& v) {
        const std::string& t = e.name;
        // Null stands for undefined here, so every branch that reads the value tests j first. A
        // JSON null gives a valid pointer, which makes it defined and none at once.
        const Json* j = v.defined() ? &v.get() : nullptr;
        bool yes = false;
        if (t == "defined")
            yes = j != nullptr;
        else if (t == "undefined")
            yes = j == nullptr;
        else if (t == "none")
            yes = j && j->is_null();
        else if (t == "boolean")
            yes = j && j->is_boolean();
        else if (t == "true")
            yes = j && j->is_boolean() && j->get<bool>();
        else if (t == "false")
            yes = j && j->is_boolean() && !j->get<bool>();
        else if (t == "string")
            yes = j && j->is_string();
        // A Python bool is a number too.
        else if (t == "number")
            yes = j && (j->is_number() || j->is_boolean());
        else if (t == "mapping")
            yes = j && j->is_object();
        // Undefined has a length and items of its own (none).
        else if (t == "sequence" || t == "iterable")
            yes = !j || j->is_string() || j->is_array() || j->is_object();
        // Flips the answer for "is not". An undefined x is therefore "not string" as well as "not
        // defined".
        return yes != e.negated;
    }

    static std::string type_name(const Json& j) {
        // Callers deal with strings, arrays and objects beforehand, so what reaches the default is
        // an integer.
        switch (j.type()) {
            case Json::value_t::null: return "NoneType";
            case Json::value_t::boolean: return "bool";
            case Json::value_t::number_float: return "float";
            default: return "int";
        }
    }

    Value lookup(const std::string& name) const {
        // Searched from the innermost loop outwards, so a loop variable hides an outer one, or a
        // context key, of the same name until its loop ends.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (*it->first == name) return Value::ref(*it->second);
        }
        if (context_->is_object()) {
            auto found = context_->find(name);
            if (found != context_->end()) return Value::ref(*found);
        }
        return Value::undefined();
    }

    // A missing name or attribute gives undefined rather than a failure, so a.b.c without an a
    // prints nothing.
    Value eval(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::name: return lookup(e.name);
            case Expr::Kind::literal: return Value::ref(e.literal);
            case Expr::Kind::attribute: {
                Value base = eval(*e.left);
                if (!base.defined() || !base.get().is_object()) return Value::undefined();
                auto found = base.get().find(e.name);
                if (found == base.get().end()) return Value::undefined();
                // An owned base is destroyed when this case returns, so the member has to be
                // copied out; otherwise a reference into the longer-lived value is enough.
                if (base.owned) return Value::own(*found);
                return Value::ref(*found);
            }
            case Expr::Kind::not_op: {
                // Static, because the returned Value points at them after the call has ended.
                static const Json yes(true), no(false);
                return Value::ref(truthy(eval(*e.left)) ? no : yes);
            }
            case Expr::Kind::and_op: {
                Value l = eval(*e.left);
                // and and or return one of their operands, not a boolean: name or 'you' gives
                // 'you' for an empty name. The right side is skipped when the left decides, and so
                // are any failures in it.
                if (!truthy(l)) return l;
                return eval(*e.right);
            }
            case Expr::Kind::or_op: {
                Value l = eval(*e.left);
                if (truthy(l)) return l;
                return eval(*e.right);
            }
            case Expr::Kind::filter: return filter(e);
            case Expr::Kind::test: {
                static const Json yes(true), no(false);
                return Value::ref(test(e, eval(*e.left)) ? yes : no);
            }
        }
        return Value::undefined();
    }

    const Json* context_;
    // The raw pointers hold only while the loop that pushed them is running in run().
    std::vector<std::pair<const std::string*, const Json*>> scopes_;  // loop variables, innermost last
    std::string failure_;
};

}  // namespace

CompiledTemplate::CompiledTemplate(std::unique_ptr<TemplateNode> root) : root_(std::move(root)) {}
// The special members are defined in this file because destroying root_ needs the full
// TemplateNode, which is declared here and not in the header. A moved-from object has a null root_
// and must not be rendered.
CompiledTemplate::CompiledTemplate(CompiledTemplate&&) noexcept = default;
CompiledTemplate& CompiledTemplate::operator=(CompiledTemplate&&) noexcept = default;
CompiledTemplate::~CompiledTemplate() = default;

Result<std::string> CompiledTemplate::render(const nlohmann::json& context) const {
    std::string out;
    // Room for the fixed text plus some for values, to cut down on regrowth; longer output still
    // grows as needed.
    out.reserve(root_->text_bytes + 1024);
    // A new Renderer per call holds all the changing state, so one compiled template can be
    // rendered again and again with different contexts.
    Renderer renderer(context);
    ORVANE_TRY(renderer.run(*root_, out));
    return out;
}

Result<CompiledTemplate> compile_template(std::string_view text) {
    // text is only needed during this call, since the tree keeps its own copies of names, literals
    // and plain text.
    Parser parser(text);
    auto root = ORVANE_TRY(parser.parse());
    return CompiledTemplate(std::move(root));
}

Result<std::string> render_template(std::string_view text, const nlohmann::json& context) {
    // Parses anew on each call; to render one template repeatedly, keep the result of
    // compile_template() instead.
    auto compiled = ORVANE_TRY(compile_template(text));
    return compiled.render(context);
}

}  // namespace orvane::prompt_templates
