/*
 * Holds the line scanner to the answers of nlohmann's event parser, which serves as the reference.
 * The table functions supply JSON lines, well formed and malformed, and expect_scanner_agrees runs
 * the library reader, the scanner and the combined reader over the same bytes and compares
 * outcomes and members. Records are compared as text, so a failure prints the member that differs.
 * Both tests keep a tally of lines the scanner settled and lines it passed on, and require a
 * minimum of each, because agreement on lines the scanner never read would prove nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quor_pallo_core/usage.hpp"

namespace quor::core {
namespace {

// Puts all parts of a scalar into one string, so a number stored under the wrong sign or a wrong
// kind shows up even when the rest matches. A scalar of kind 2 with flag false, signed -12,
// unsigned 0 and no text gives 2:f:-12:0:''. The kind is cast to int because std::to_string takes
// numbers only.
std::string scanned_scalar_text(const ClaudeLineScalar& s) {
    return std::to_string(static_cast<int>(s.kind)) + ":" + (s.flag ? "t" : "f") + ":" +
           std::to_string(s.signed_value) + ":" + std::to_string(s.unsigned_value) + ":'" + s.text + "'";
}

// Each spelling of a token count has its own member and its own place in the output, so a value
// filed under the wrong spelling is a difference. The order is fixed; a member added to the struct
// has to be added to this list by hand to appear in the text.
std::string scanned_usage_text(const ClaudeLineUsage& u) {
    // The opening mark tells an empty usage object from a usage that was no object. The scalars
    // are printed in both cases, so values left behind without the object flag also show.
    std::string out = u.object ? "{" : "-{";
    for (const ClaudeLineScalar* s : {&u.input_tokens, &u.output_tokens, &u.cache_creation_input_tokens,
                                      &u.cache_creation_tokens, &u.cacheCreationInputTokens, &u.cache_read_input_tokens,
                                      &u.cache_read_tokens, &u.cacheReadInputTokens, &u.reasoning_tokens})
        out += scanned_scalar_text(*s) + ",";
    return out + "}";
}

// Every member, so a difference shows where it is.
std::string scanned_fields_text(const ClaudeLineFields& f) {
    // The flag comes first because a line can be valid JSON without being an object, such as 5 or
    // [], and must not look like {}.
    std::string out = f.object ? "object " : "not-object ";
    for (const ClaudeLineScalar* s :
         {&f.session_id, &f.sessionId, &f.thread_id, &f.threadId, &f.id, &f.model, &f.cwd, &f.project_path,
          &f.timestamp, &f.created_at, &f.createdAt, &f.uuid, &f.type, &f.isMeta})
        out += scanned_scalar_text(*s) + " ";
    out += "usage " + scanned_usage_text(f.usage);
    // The std::string around the conditional is needed: both of its arms are string literals, and
    // two character pointers cannot be joined with +. The content is shown in three ways, as its
    // kind, its text and whether it came as blocks, so an empty text from a string and one from a
    // block list stay distinct.
    out += " message " + std::string(f.message.object ? "{" : "-{") + scanned_scalar_text(f.message.model) + " " +
           scanned_scalar_text(f.message.id) + " " + scanned_usage_text(f.message.usage) + " content " +
           std::to_string(static_cast<int>(f.message.content)) + ":'" + f.message.content_text +
           "':" + (f.message.content_blocks ? "blocks" : "-") + "}";
    out += " payload " + std::string(f.payload.object ? "{" : "-{") + scanned_scalar_text(f.payload.id) + " " +
           scanned_scalar_text(f.payload.model) + " " + scanned_scalar_text(f.payload.cwd) + " " +
           (f.payload.turn_context.object ? "{" : "-{") + scanned_scalar_text(f.payload.turn_context.value) + "}}";
    // The thread and turn objects carry their own object flag next to the one scalar kept from
    // them, so {"thread":{},"turn":[]} prints an opening mark for the first that differs from the
    // second.
    out += " params " + std::string(f.params.object ? "{" : "-{") + scanned_scalar_text(f.params.threadId) + " " +
           scanned_scalar_text(f.params.model) + " " + scanned_scalar_text(f.params.cwd) + " " +
           (f.params.thread.object ? "{" : "-{") + scanned_scalar_text(f.params.thread.value) + "} " +
           (f.params.turn.object ? "{" : "-{") + scanned_scalar_text(f.params.turn.value) + "}}";
    return out;
}

// Carried by reference through a whole test. Each call of expect_scanner_agrees adds exactly one
// to one of the two counts, so their sum is the number of comparisons made.
struct ScannerAgreement {
    std::size_t scanned = 0;  // lines the scanner read or refused itself
    std::size_t left = 0;     // lines it left to nlohmann
};

// The scanner, where it reads a line itself, must agree with nlohmann's events: the same outcome
// and, when read, the same members; and the combined reader must always give nlohmann's answer.
void expect_scanner_agrees(std::string_view line, std::size_t max_depth, ScannerAgreement& tally) {
    // Each reader gets a fresh record, so nothing kept from one can hide a member another failed
    // to set.
    ClaudeLineFields library, scanned, combined;
    const bool library_read = read_claude_line_fields_by_library_events(line, library, max_depth);
    const std::optional<bool> scanner_read = scan_claude_line_fields(line, scanned, max_depth);
    const bool combined_read = read_claude_line_fields(line, combined, max_depth);
    EXPECT_EQ(combined_read, library_read);
    // Members are compared only when both readers accept the line. What a refused line leaves in
    // its record is not part of the agreement, since a reader may have filled some members before
    // it met the error.
    if (combined_read && library_read) {
        EXPECT_EQ(scanned_fields_text(combined), scanned_fields_text(library));
    }
    // An empty optional is neither acceptance nor refusal: the scanner declines to judge the line.
    // There is no outcome to compare then, and the return also keeps the dereferences below from
    // touching an empty optional.
    if (!scanner_read) {
        ++tally.left;
        return;
    }
    ++tally.scanned;
    // A refusal by the scanner counts as an answer too, so the library must refuse the same line.
    // Accepting what the library rejects, or the reverse, fails here.
    EXPECT_EQ(*scanner_read, library_read);
    if (*scanner_read && library_read) {
        EXPECT_EQ(scanned_fields_text(scanned), scanned_fields_text(library));
        // The text above names the differing member; this asks the record's own equality as well,
        // which does not depend on the hand-written lists in the text functions.
        EXPECT_TRUE(scanned == library);
    }
}

// Builds an object whose member x holds `depth` containers around a 1, arrays at even steps and
// objects at odd ones. Depth 3 gives [{"k":[1]}] as the value of x. The enclosing object adds a
// level, so nested_text(127) is 128 containers deep and nested_text(128) is 129.
std::string nested_text(int depth) {
    std::string text = R"({"type":"user","message":{"content":"d"},"x":)";
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += "1";
    // Runs backwards so that each closer matches its opener: the innermost container was opened
    // last and must be closed first. Going forwards, depth 2 would end in ]} instead of }].
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text + "}";
}

const std::string kScannerBenchLine =
    R"({"type":"assistant","uuid":"a-1","sessionId":"bench","timestamp":"2026-12-19T10:00:00Z","message":{"model":"claude-opus","content":[{"type":"text","text":"The build passes again."}],"usage":{"input_tokens":1200,"output_tokens":340}}})";

// Lines of the forms transcripts are made of: the scanner reads these itself.
std::vector<std::string> scanner_plain_lines() {
    // Only lines the scanner must settle and accept without the library belong here, as the first
    // test checks this for each of them. The numbers stay within 64 bits: 9999999999999999999 is
    // above the signed maximum but still fits unsigned. White space around separators, a trailing
    // carriage return and empty containers are included because they are valid too.
    return {
        kScannerBenchLine,
        R"({"type":"user","uuid":"u\"1\\","message":{"content":"a\nb\t\"c\" \/ \b\f\r \\\" end"}})",
        R"({"type":"user","message":{"content":"\u0041\u00e9\u00E9\u20ac\ud83d\ude00\uD83D\uDE00\u0000\u001b[0m"}})",
        "{\"type\":\"user\",\"message\":{\"content\":\"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80 \xed\x9f\xbf "
        "\xee\x80\x80 "
        "\xf4\x8f\xbf\xbf \xe0\xa0\x80 \xf0\x90\x80\x80\"}}",
        R"({"usage":{"input_tokens":0,"output_tokens":-0,"cache_read_tokens":7,"reasoning_tokens":-12}})",
        R"({"usage":{"input_tokens":9999999999999999999,"output_tokens":-999999999999999999}})",
        R"({"type":"user","isMeta":true,"message":{"content":"x"},"a":false,"b":null,"c":[true,false,null]})",
        " \t\r\n{ \"type\" :\t\"assistant\" ,\r\"message\" :\n{ \"content\" : [ { \"type\" : \"text\" , \"text\" : "
        "\"sp\" } ] } } \t\r\n",
        "{\"type\":\"user\",\"message\":{\"content\":\"crlf\"}}\r",
        R"({"message":{},"usage":{},"payload":[],"params":{"thread":{},"turn":[]}})",
    };
}

std::vector<std::string> scanner_table() {
    // Starts from the plain lines, so those also go through the full comparison. Some of them
    // appear again below; a repeated line is merely checked and tallied twice.
    std::vector<std::string> table = scanner_plain_lines();
    // Lines here may be valid or broken, and no expected result is written beside them, because
    // the library's answer is the expectation. A new case needs only the line itself. The NUL case
    // is joined from pieces, since a std::string made from a plain literal would stop at the zero
    // byte. The number cases pair each 64-bit limit with its neighbour, such as
    // 18446744073709551615 with 18446744073709551616.
    const std::vector<std::string> more = {
        // Escapes: every short one, \u in both cases, pairs, and each way a \u can be wrong.
        R"({"type":"user","uuid":"u\"1\\","message":{"content":"a\nb\t\"c\" \/ \b\f\r \\\" end"}})",
        R"({"type":"user","message":{"content":"\u0041\u00e9\u00E9\u20ac\ud83d\ude00\uD83D\uDE00\u0000\u001b[0m"}})",
        R"({"t\u0079pe":"user","message":{"c\u006fntent":"k"},"uuid":"\u0000","\u0069d":"x"})",
        R"({"type":"user","message":{"content":"\ud800"}})",
        R"({"type":"user","message":{"content":"\udc00"}})",
        R"({"type":"user","message":{"content":"\ud800\u0041"}})",
        R"({"type":"user","message":{"content":"\ud800x"}})",
        R"({"type":"user","message":{"content":"\ud800\\"}})",
        R"({"type":"user","message":{"content":"\u12"}})",
        R"({"type":"user","message":{"content":"\u12g4"}})",
        R"({"type":"user","message":{"content":"\x"}})",
        R"({"type":"user","message":{"content":"\'"}})",
        R"({"type":"user","message":{"content":"\U0041"}})",
        "{\"type\":\"user\",\"message\":{\"content\":\"end\\",
        "{\"type\":\"user\",\"message\":{\"content\":\"long text before an escape, past any short buffer \\n after\"}}",
        // Raw bytes in strings: control characters, DEL, UTF-8 of each length, and bad UTF-8.
        "{\"type\":\"user\",\"message\":{\"content\":\"tab\there\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"nl\nhere\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"cr\rhere\"}}",
        std::string("{\"type\":\"user\",\"message\":{\"content\":\"nul") + '\0' + "here\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\x01\x1f\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"del\x7f\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80 \xed\x9f\xbf "
        "\xee\x80\x80 "
        "\xf4\x8f\xbf\xbf \xe0\xa0\x80 \xf0\x90\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xc0\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xc1\xbf\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xe0\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xed\xa0\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xf0\x80\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xf4\x90\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xf5\x80\x80\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\x80\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xc3\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xe4\xb8\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xe4\xb8\"",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xc3\x28\"}}",
        "{\"ty\xc3\xa9pe\":\"user\",\"\xff\":1,\"message\":{\"content\":\"x\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"x\"}}\xc3\xa9",
        // Numbers: whole numbers at the 64-bit edges, fractions, exponents and malformed forms.
        R"({"usage":{"input_tokens":0,"output_tokens":-0,"cache_read_tokens":7,"reasoning_tokens":-12}})",
        R"({"usage":{"input_tokens":9999999999999999999,"output_tokens":-999999999999999999}})",
        R"({"usage":{"input_tokens":18446744073709551615,"output_tokens":18446744073709551616}})",
        R"({"usage":{"input_tokens":10000000000000000000,"output_tokens":-9223372036854775808}})",
        R"({"usage":{"input_tokens":1,"output_tokens":-9223372036854775809},"timestamp":9223372036854775808})",
        R"({"usage":{"input_tokens":1.0,"output_tokens":1e2,"cache_read_tokens":1E2,"reasoning_tokens":-1.5e-3}})",
        R"({"usage":{"input_tokens":1e400}})",
        R"({"usage":{"input_tokens":01}})",
        R"({"usage":{"input_tokens":-01}})",
        R"({"usage":{"input_tokens":-}})",
        R"({"usage":{"input_tokens":-a}})",
        R"({"usage":{"input_tokens":+1}})",
        R"({"usage":{"input_tokens":.5}})",
        R"({"usage":{"input_tokens":1.}})",
        R"({"usage":{"input_tokens":12a}})",
        R"({"usage":{"input_tokens":1-}})",
        R"({"usage":{"input_tokens":0x10}})",
        R"({"usage":{"input_tokens":NaN}})",
        R"({"usage":{"input_tokens":Infinity}})",
        // Literals.
        R"({"type":"user","isMeta":true,"message":{"content":"x"},"a":false,"b":null,"c":[true,false,null]})",
        R"({"isMeta":tru})",
        R"({"isMeta":nul})",
        R"({"isMeta":truex})",
        R"({"isMeta":True})",
        R"({"isMeta":fals})",
        R"({"isMeta":nulll})",
        // Structure: empty containers, missing or extra separators, several values, white space.
        R"({})",
        R"([])",
        R"({"message":{},"usage":{},"payload":[],"params":{"thread":{},"turn":[]}})",
        R"({"a":})",
        R"({,})",
        R"([1,])",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":1 "b":2})",
        R"([1 2])",
        R"({"a":1]})",
        R"([1})",
        R"({1:2})",
        R"({'a':1})",
        R"({"a"::1})",
        R"({"type":"user","message":{"content":"x"}} {"a":1})",
        R"({"type":"user","message":{"content":"x"}}x)",
        R"({"type":"user","message":{"content":"x"}}})",
        R"({"type":"user","message":{"content":"x"}/*c*/})",
        R"({"type":"user","message":{"content":"x"}}//c)",
        " \t\r\n{ \"type\" :\t\"assistant\" ,\r\"message\" :\n{ \"content\" : [ { \"type\" : \"text\" , \"text\" : "
        "\"sp\" } ] } } \t\r\n",
        "{\"type\":\"user\",\"message\":{\"content\":\"crlf\"}}\r",
        "{\"type\":\"user\",\x0b\"message\":{\"content\":\"vt\"}}",
        "{\"type\":\"user\",\x0c\"message\":{\"content\":\"ff\"}}",
        "{\"type\":\"user\",\xc2\xa0\"message\":{\"content\":\"nbsp\"}}",
        "\xef\xbb\xbf{\"type\":\"user\",\"message\":{\"content\":\"bom\"}}",
        "\xef\xbb{\"type\":\"user\"}",
        "",
        " ",
        R"("text")",
        "5",
        "-5",
        "null",
        "true",
        R"([{"type":"user","message":{"content":"x"},"usage":{"input_tokens":1}}])",
        // What the members reader keeps: repeats, content forms, nested blocks, context paths.
        R"({"type":"user","type":"assistant","message":{"content":"a","usage":{"input_tokens":1},"model":"m1"},"message":{"content":[{"type":"text","text":"b"}]},"uuid":"x","uuid":"y"})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","text":"no"},{"type":"text","text":{"x":1}},{"type":"text"},"str",[{"type":"text","text":"inner"}],{"type":"text","text":"a","text":"last"},{"text":"t","type":"text","type":"image"},{"type":"text","text":"end"}]}})",
        R"({"type":"user","message":{"content":{"type":"text","text":"x"}}})",
        R"({"type":"user","message":{"content":null,"content":5,"content":[]}})",
        R"({"payload":{"id":"p","model":"pm","turn_context":{"model":"tm"},"cwd":"/w/proj"},"usage":{"input_tokens":1}})",
        R"({"params":{"thread":{"id":"t"},"threadId":"tid","model":"pm","turn":{"model":"tm"},"cwd":"/a"},"params":5})",
        R"({"extra":{"message":{"content":"no"},"usage":{"input_tokens":9}},"type":"assistant","message":{"content":"yes"}})",
        R"({"session_id":"s1","sessionId":"s2","thread_id":"t","threadId":"u","id":"i","model":"","cwd":"/w","project_path":"/p","created_at":5,"createdAt":"c","timestamp":{"t":1}})",
        // Nesting at and past the limits, and past what the scanner follows itself.
        nested_text(126),
        nested_text(127),
        nested_text(128),
        nested_text(300),
    };
    table.insert(table.end(), more.begin(), more.end());
    return table;
}

TEST(ClaudeLineScanner, ReadsEachTableLineAsTheLibraryEventsDo) {
    ScannerAgreement tally;
    for (const std::string& line : scanner_table()) {
        // Cut to 200 bytes because the deeply nested lines would flood the failure output; a
        // shorter line is shown whole.
        SCOPED_TRACE(line.substr(0, 200));
        // The small limits bring the depth check to lines of ordinary shape. The bench line is
        // four containers deep (line, message, content array, block), within 128 but past 3 and 1.
        // Each table line therefore adds three to the tally.
        for (std::size_t max_depth : {std::size_t{128}, std::size_t{3}, std::size_t{1}})
            expect_scanner_agrees(line, max_depth, tally);
    }
    // Both halves are reached.
    EXPECT_GT(tally.scanned, 150u);
    // Fails if the scanner starts to take on nearly everything itself, which would leave the
    // hand-over to the library untried by this table.
    EXPECT_GT(tally.left, 150u);
    ClaudeLineFields fields;
    // Comparing with an optional holding true rules out both other results, a refusal and a line
    // passed to the library. Without this, a scanner that handed over plain lines would still
    // agree everywhere above and only the tally could notice. One record is reused because only
    // the outcome is looked at.
    for (const std::string& line : scanner_plain_lines())
        EXPECT_EQ(scan_claude_line_fields(line, fields, 128), std::optional<bool>(true)) << line;
}

// A line cut anywhere (the unfinished last line of a log, a read that ends inside a line) and a
// line with any one byte changed read the same way as nlohmann reads them.
TEST(ClaudeLineScanner, ReadsEveryCutAndEveryChangedByteAsTheLibraryEventsDo) {
    ScannerAgreement tally;
    const std::vector<std::string> table = scanner_table();
    for (const std::string& line : table) {
        // The bound is inclusive: cut 0 tries the empty input and cut line.size() the whole line,
        // so a line of n bytes gives n + 1 checks.
        for (std::size_t cut = 0; cut <= line.size(); ++cut) {
            SCOPED_TRACE(line.substr(0, cut));
            // The view ends at the cut while the rest of the line still follows it in memory. A
            // reader that ran past its end would find the bytes that complete the line, and could
            // accept what should be cut short.
            expect_scanner_agrees(std::string_view(line).substr(0, cut), 128, tally);
        }
    }
    // Few and short on purpose of cost: each byte of a seed is tried with 31 replacements, each
    // once in place of the byte and once before it, which makes 62 comparisons per byte. Between
    // them the seeds hold nested blocks, escapes with a surrogate pair, signed numbers, literals
    // and raw multi-byte UTF-8.
    const std::string seeds[] = {
        kScannerBenchLine,
        R"({"type":"user","uuid":"u\"1","message":{"content":"\u00e9\ud83d\ude00\n","usage":{"input_tokens":-12,"output_tokens":0}},"isMeta":false,"x":[null,true]})",
        "{\"type\":\"user\",\"message\":{\"content\":\"h\xc3\xa9 \xe4\xb8\x96 \xf0\x9f\x98\x80\"}}",
    };
    // Bytes that carry meaning in JSON, followed by control bytes and parts of UTF-8 sequences.
    // NUL is built with a count because the literal "\0" would become an empty string. The real
    // empty string at the end turns the replacement into a deletion of the byte.
    const std::string replacements[] = {
        "\"",   "\\",   "{",    "}",    "[",    "]",    ":",    ",",    " ", "\t", "\r",
        "\n",   "0",    "9",    "-",    ".",    "e",    "u",    "x",    "t", "n",  std::string(1, '\0'),
        "\x1f", "\x7f", "\x80", "\xbf", "\xc3", "\xed", "\xf4", "\xff", ""};
    for (const std::string& seed : seeds) {
        for (std::size_t at = 0; at < seed.size(); ++at) {
            for (const std::string& replacement : replacements) {
                std::string changed = seed;
                // Works on bytes, not characters, so it also breaks up multi-byte sequences and
                // escapes in the middle.
                changed.replace(at, 1, replacement);
                SCOPED_TRACE(changed);
                expect_scanner_agrees(changed, 128, tally);
                std::string inserted = seed;
                // Inserts before the byte, so all of the seed is kept and shifted. The position
                // stays below the seed's size, hence nothing is added after its last byte.
                inserted.insert(at, replacement);
                // The earlier trace is still in scope, so a failure of this second check prints
                // both strings; the inserted one is the line concerned.
                SCOPED_TRACE(inserted);
                expect_scanner_agrees(inserted, 128, tally);
            }
        }
    }
    // Lower bounds, not exact counts, so table lines and seeds can be added freely. They fail when
    // a change makes the scanner settle far fewer lines, or pass on far fewer.
    EXPECT_GT(tally.scanned, 10000u);
    EXPECT_GT(tally.left, 5000u);
}

}  // namespace
}  // namespace quor::core
