/*
 * Checks how bridge envelopes and responses become JSON text and are read back, down to the exact
 * member order, omissions and error wording. Test bodies are mostly built as text around one fixed
 * id: small helpers supply a valid head, a row adds the part under test, and the reader's result
 * is compared with an expected value or message. The writer tests go the other way, from a filled
 * record to text. Strict rules for record members (duplicates, null, array length) are set against
 * the loose ones for free JSON values and undeclared keys. The tests share no mutable state, so
 * they can run in any order.
 */
#include "quor_pallo_core/hook_records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {
using namespace quor::core;

// Kept in lower case with hyphens because that is the form to_string gives, so parsed ids can be
// compared with this text directly. Its 36 characters also enter the column numbers expected in
// the position test.
const char* kId = "123e4567-e89b-42d3-a456-426614174000";

// Sets just the id, provider, session id and event type and leaves the rest at their defaults, so
// a test sees only the members it adds itself. The parse result is dereferenced unchecked, which
// holds as long as kId is a valid UUID.
BridgeEnvelope minimal() {
    BridgeEnvelope e;
    e.id = *Uuid::parse(kId);
    e.provider = AgentProvider::Kind::open_code;
    e.session_id = "s";
    e.event_type = HookEventType::post_tool_use;
    return e;
}

// The whole text is compared, so moving a member in the writer breaks this test. Unset members
// such as the tool name leave no trace, while expects_response is written even when false.
TEST(HookRecords, EnvelopeMembersInWireOrderWithOmissions) {
    BridgeEnvelope e = minimal();
    e.terminal_context.platform = "linux";
    e.terminal_context.process_id = 42;
    // The keys are given out of order on purpose: b before a, and d before c inside it. The
    // expected text has them sorted at both levels, with the control character still escaped and
    // the accented letter written as plain UTF-8.
    e.context = Json::parse(R"({"b":{"d":1,"c":2},"a":"x\n\u0001é"})");
    EXPECT_EQ(write_bridge_envelope(e),
              std::string(R"({"id":")") + kId +
                  R"(","provider":"open-code","session_id":"s","event_type":"post_tool_use",)"
                  R"("context":{"a":"x\n\u0001é","b":{"c":2,"d":1}},)"
                  R"("terminal_context":{"platform":"linux","process_id":42},"expects_response":false})");
    // A null tool input from the agent is kept; an absent one is left out.
    e.tool_input = Json(nullptr);
    // Null survives only in the writing direction. The reader turns a null tool input into an
    // absent one, as EnvelopeReaderRules shows, so such an envelope does not come back equal.
    EXPECT_NE(write_bridge_envelope(e).find(R"("tool_input":null)"), std::string::npos);
    // A context whose only assignment is a false flag counts as empty, so the whole
    // terminal_context member is dropped instead of being written as an empty object.
    e.terminal_context = {};
    e.terminal_context.is_tmux = false;
    EXPECT_EQ(write_bridge_envelope(e).find("terminal_context"), std::string::npos);
}

TEST(HookRecords, EnvelopeRoundTrip) {
    BridgeEnvelope e = minimal();
    e.tool_name = "Bash";
    e.tool_input = Json{{"command", "ls"}};
    e.terminal_context.tmux_pane = "%1";
    e.terminal_context.is_tmux = true;
    e.terminal_context.integrations = {{"tmux", {TerminalIntegrationCapability::api_integration}, {}}};
    e.agent_navigation = AgentNavigation{"codex_desktop", "codex://threads/s", NavigationStability::stable};
    e.expects_response = true;
    // The start value 123456789012 is above 4294967295, so this member would not come back intact
    // if it were narrowed to 32 bits like the process ids.
    e.agent_process = AgentProcess{.process_id = 4242, .started = 123456789012, .name = "claude"};
    const std::string text = write_bridge_envelope(e);
    // Checked in the text as well as after reading, since a wrong member name or order used by
    // both writer and reader would still pass the round trip.
    EXPECT_NE(text.find(R"("agent_process":{"process_id":4242,"started":123456789012,"name":"claude"})"),
              std::string::npos)
        << text;
    auto back = read_bridge_envelope(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->id, e.id);
    EXPECT_EQ(back->provider, e.provider);
    EXPECT_EQ(back->tool_input, e.tool_input);
    EXPECT_EQ(back->terminal_context, e.terminal_context);
    EXPECT_EQ(back->agent_navigation, e.agent_navigation);
    EXPECT_TRUE(back->expects_response);
    EXPECT_EQ(back->agent_process, e.agent_process);
}

TEST(HookRecords, EnvelopeReaderRules) {
    // Ends in a comma with the object still open, so each row must go on with a member and close
    // the brace itself. The row that lacks session_id cannot use it and spells out its own start.
    const std::string head = std::string(R"({"id":")") + kId + R"(","provider":"claude","session_id":"s",)";
    // One input text with the expected outcome and, for a rejected text, a fragment that the error
    // message must contain.
    struct Case {
        std::string body;
        bool ok;
        std::string error_part;
    } cases[] = {
        {head + R"("event_type":"stop"})", true, ""},
        {std::string(R"({"id":")") + kId + R"(","provider":"claude","event_type":"stop"})", false, "session_id"},
        {head + R"("event_type":"PreToolUse"})", false, "unknown variant"},
        {head + R"("event_type":"stop","context":null})", false, "invalid type: null, expected a map"},
        {head + R"("event_type":"stop","terminal_context":null})", false,
         "invalid type: null, expected struct TerminalContext"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":4294967296}})", false, "expected u32"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":-1}})", false, "expected u32"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":4294967295}})", true, ""},
        {head + R"("event_type":"stop","session_id":"again"})", false, "duplicate"},
        {head + R"("event_type":"stop","extra":{"deep":[1,2,{"x":null}]}})", true, ""},
        {head + R"("event_type":"stop"} x)", false, ""},
        {head + R"("event_type":"stop"} )"
                "\n",
         true, ""},
        {"", false, ""},
    };
    // Process ids are bounded by an unsigned 32-bit range: 4294967295 is accepted, while
    // 4294967296 and -1 are refused. Undeclared members and white space after the closing brace
    // pass, but other trailing text does not.
    for (const auto& c : cases) {
        auto result = read_bridge_envelope(c.body);
        EXPECT_EQ(result.has_value(), c.ok) << c.body;
        // The second condition keeps error() from being called on a result that holds a value. A
        // row that parses by mistake is then reported once by the check above, and the loop goes
        // on.
        if (!c.ok && !result) {
            EXPECT_NE(result.error().message().find(c.error_part), std::string::npos) << result.error().message();
        }
    }
    // A null tool input reads as absent, and members missing from the text take defaults: an empty
    // object for the context, an empty terminal context, and false for the flag.
    auto defaults = read_bridge_envelope(head + R"("event_type":"stop","tool_input":null})");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_FALSE(defaults->tool_input.has_value());
    EXPECT_EQ(defaults->context, Json::object());
    EXPECT_TRUE(defaults->terminal_context.is_empty());
    EXPECT_FALSE(defaults->expects_response);
    // The id is wrapped in braces here, which the reader accepts. Provider names are case
    // sensitive, so "Claude" does not match the known "claude" and is kept as a custom provider
    // with its spelling unchanged.
    auto custom = read_bridge_envelope(std::string(R"({"id":"{)") + kId +
                                       R"(}","provider":"Claude","session_id":"s","event_type":"stop"})");
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom->provider, AgentProvider::custom("Claude"));
}

TEST(HookRecords, NestingLimit) {
    // Builds arrays nested to the given depth around nothing, so a depth of 2 gives [[]].
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string head =
        std::string(R"({"id":")") + kId + R"(","provider":"codex","session_id":"s","event_type":"stop","tool_input":)";
    // The envelope object is itself one level. With 126 arrays inside it the text is 127 deep and
    // is read; one more array makes 128 and is refused. The response reader's limit is one higher,
    // see ResponseNestingLimit.
    EXPECT_TRUE(read_bridge_envelope(head + nested(126) + "}").has_value());
    EXPECT_FALSE(read_bridge_envelope(head + nested(127) + "}").has_value());
}

TEST(HookRecords, FreeJsonTextDepthAndErrors) {
    // Errors are the JSON library's own texts, and "recursion limit exceeded" for the first
    // container nested deeper than the limit, whichever comes first in the text.
    auto library_error = [](std::string_view text) {
        try {
            const Json ignored = Json::parse(text);
        } catch (const Json::exception& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // none: parses
    };
    const std::string too_deep = "recursion limit exceeded";
    // The limit used below is 2 and counts containers open at the same time. An object holding [1]
    // and {} side by side is therefore still 2 deep, while [[[1]]] reaches 3. In "[[[x" the third
    // bracket comes before the bad letter, so the depth error wins; in "[x,[[[1]]]]" the letter
    // comes first.
    const std::vector<Case> cases = {
        {"at the limit", "[[1]]", std::nullopt},
        {"object and array at the limit", R"({"a":[1],"b":{}})", std::nullopt},
        {"one deeper", "[[[1]]]", too_deep},
        {"deeper before a syntax error", "[[[x", too_deep},
        {"syntax error before the depth", "[x,[[[1]]]]", library_error("[x,[[[1]]]]")},
        {"trailing text", "[1] 2", library_error("[1] 2")},
        {"empty", "", library_error("")},
        {"not UTF-8", "[\"\xff\"]", library_error("[\"\xff\"]")},
        {"number too large", "[1e999]", library_error("[1e999]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json_text(c.text, 2);
        if (!c.error) {
            // The fatal check is needed before the dereference below it. It ends the whole test,
            // so later rows are not run once one row gives the wrong kind of result.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
            EXPECT_EQ(*parsed, Json::parse(c.text));
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message(), *c.error);
        }
    }
    // Of two equal keys the later wins; white space may follow the value.
    EXPECT_EQ(parse_json_text(R"({"a":1,"a":2} )", 2), (Json{{"a", 2}}));
    // Very deep input stops at the limit rather than building the whole tree.
    EXPECT_EQ(parse_json_text(std::string(100000, '['), 128).error().message(), too_deep);
}

TEST(HookRecords, ResponseReader) {
    // Only the id member, without braces or a comma, so that rows can place it anywhere in the
    // object and even repeat it.
    const std::string id = std::string(R"("id":")") + kId + "\"";
    // One text covers two allowances: a null reason is read as no reason, and an undeclared member
    // is ignored.
    auto ok = parse_bridge_response("{" + id + R"(,"decision":"deny","reason":null,"extra":1})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->decision, BridgeDecision::deny);
    EXPECT_FALSE(ok->reason.has_value());
    auto null_input = parse_bridge_response("{" + id +
                                            R"(,"decision":"ask","updated_input":null})"
                                            "\n");
    ASSERT_TRUE(null_input.has_value());
    EXPECT_FALSE(null_input->updated_input.has_value());
    // In turn: no decision at all, a decision with a capital letter, text after the closing brace,
    // nothing but white space, and the id given twice.
    for (const std::string& bad : std::vector<std::string>{"{" + id + "}", "{" + id + R"(,"decision":"Allow"})",
                                                           "{" + id + R"(,"decision":"ask"}x)", std::string(" \n"),
                                                           "{" + id + "," + id + R"(,"decision":"ask"})"}) {
        EXPECT_FALSE(parse_bridge_response(bad).has_value()) << bad;
    }
    // The replacement input is built with b before a, and the expected text has a first. The keys
    // of the free value are sorted, while the record's own members keep the fixed order id,
    // decision, reason, updated_input.
    BridgeResponse r{*Uuid::parse(kId), BridgeDecision::allow, "why", Json{{"b", 1}, {"a", 2}}};
    EXPECT_EQ(write_bridge_response(r),
              "{" + id + R"(,"decision":"allow","reason":"why","updated_input":{"a":2,"b":1}})");
}

// A fixed envelope head (id, provider, session id, event type) with `rest` appended inside it.
std::string envelope_with(const std::string& rest) {
    // The inserted text must be empty or start with a comma, because the head ends right after the
    // event type's closing quote. The closing brace is added here.
    return std::string(R"({"id":")") + kId + R"(","provider":"claude","session_id":"s","event_type":"stop")" + rest +
           "}";
}

std::string repeated(const std::string& element, int times) {
    // Commas go between elements and not after the last, so repeated("null", 3) gives
    // null,null,null, which can be placed straight inside brackets.
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? "," : "") + element;
    return out;
}

// Records may also be written as arrays, with members given by position instead of by name. These
// rows fix the shortest and longest array each record accepts.
TEST(HookRecords, PositionalForms) {
    const std::string id = std::string("\"") + kId + "\"";
    // The first six positions are id, provider, session id, event type, tool name and tool input.
    // The bracket stays open so that rows can add context, terminal context, navigation and the
    // response flag, in that order.
    const std::string head6 = "[" + id + R"(,"codex","s","stop",null,null)";
    struct Case {
        std::string label;
        std::string body;
        bool ok;
    } cases[] = {
        {"envelope of 5", "[" + id + R"(,"codex","s","stop",null])", false},
        {"envelope of 6", head6 + "]", true},
        {"envelope of 10", head6 + R"(,{},{},null,true])", true},
        {"envelope of 11", head6 + R"(,{},{},null,true,1])", false},
        {"context null in array", head6 + R"(,null])", false},
        {"context 0", envelope_with(R"(,"terminal_context":[])"), true},
        {"context 28", envelope_with(R"(,"terminal_context":[)" + repeated("null", 25) + R"(,false,true,[]])"), true},
        {"context 29", envelope_with(R"(,"terminal_context":[)" + repeated("null", 25) + R"(,false,true,[],1])"),
         false},
        {"integration 0", envelope_with(R"(,"terminal_context":{"integrations":[[]]})"), false},
        {"integration 1", envelope_with(R"(,"terminal_context":{"integrations":[["tmux"]]})"), true},
        {"integration 3", envelope_with(R"(,"terminal_context":{"integrations":[["tmux",["deep_link"],"x:"]]})"), true},
        {"integration 4", envelope_with(R"(,"terminal_context":{"integrations":[["tmux",[],null,1]]})"), false},
        {"navigation 2", envelope_with(R"(,"agent_navigation":["c","l"])"), false},
        {"navigation 3", envelope_with(R"(,"agent_navigation":["c","l","stable"])"), true},
        {"navigation 4", envelope_with(R"(,"agent_navigation":["c","l","stable",1])"), false},
    };
    // Trailing envelope positions may be left out after the sixth, but a null in the context
    // position is refused just as it is by name. A terminal context may have from 0 to 28
    // elements: 25 that take null, then two flags and the integration list, 25 + 2 + 1 = 28. An
    // integration needs at least its id, and navigation needs exactly three elements.
    for (const auto& c : cases) {
        auto result = read_bridge_envelope(c.body);
        EXPECT_EQ(result.has_value(), c.ok) << c.label << ": " << (result ? "" : result.error().message());
    }
    // The two forms can be mixed: the envelope and its navigation are arrays here, while the
    // context and terminal context inside are objects. Reading the values back shows that each
    // position lands in the right member.
    auto full =
        read_bridge_envelope(head6 + R"(,{"a":1},{"tty":"/dev/pts/1","is_tmux":true},["c","l","best_effort"],true])");
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->provider, AgentProvider::Kind::codex);
    EXPECT_EQ(full->context, Json::parse(R"({"a":1})"));
    EXPECT_EQ(full->terminal_context.tty, "/dev/pts/1");
    EXPECT_TRUE(full->terminal_context.is_tmux);
    EXPECT_EQ(full->agent_navigation->stability, NavigationStability::best_effort);
    EXPECT_TRUE(full->expects_response);
    auto integration =
        read_bridge_envelope(envelope_with(R"(,"terminal_context":{"integrations":[["tmux",["deep_link"],"x:"]]})"));
    ASSERT_TRUE(integration.has_value());
    // Using at() makes an unexpectedly empty list throw and fail the test, where plain indexing
    // would be undefined behaviour.
    EXPECT_EQ(integration->terminal_context.integrations.at(0),
              (TerminalIntegration{"tmux", {TerminalIntegrationCapability::deep_link}, "x:"}));

    // Unlike the envelope, a response array has no optional tail. It must hold exactly four
    // elements, so a missing reason or replacement input has to be given as null.
    for (const auto& [body, ok] :
         std::vector<std::pair<std::string, bool>>{{"[" + id + R"(,"ask",null])", false},
                                                   {"[" + id + R"(,"ask",null,null])", true},
                                                   {"[" + id + R"(,"ask","why",{"a":1}])", true},
                                                   {"[" + id + R"(,"ask",null,null,1])", false}}) {
        EXPECT_EQ(parse_bridge_response(body).has_value(), ok) << body;
    }
    EXPECT_EQ(parse_bridge_response("[" + id + R"(,"deny","why",{"a":1}])")->reason, "why");
}

// A repeated member is refused by name at each level tried here: the envelope, its terminal
// context, an integration inside that, the navigation and the response.
TEST(HookRecords, DuplicateKeysInEveryRecordObject) {
    struct Case {
        std::string body;
        std::string field;
    } cases[] = {
        {envelope_with(R"(,"expects_response":true,"expects_response":false)"), "expects_response"},
        {envelope_with(R"(,"terminal_context":{"tty":"a","tty":"b"})"), "tty"},
        {envelope_with(R"(,"terminal_context":{"integrations":[{"id":"a","id":"b"}]})"), "id"},
        {envelope_with(R"(,"agent_navigation":{"client_id":"c","deep_link":"l","stability":)"
                       R"("stable","deep_link":"m"})"),
         "deep_link"},
    };
    for (const auto& c : cases) {
        auto result = read_bridge_envelope(c.body);
        ASSERT_FALSE(result.has_value()) << c.body;
        // Field names stand in backquotes in the message, so looking for `id` with its quotes
        // cannot match a longer name such as session_id.
        EXPECT_NE(result.error().message().find("duplicate field `" + c.field + "`"), std::string::npos)
            << result.error().message();
    }
    auto response =
        parse_bridge_response(std::string(R"({"id":")") + kId + R"(","decision":"ask","reason":"a","reason":"b"})");
    ASSERT_FALSE(response.has_value());
    EXPECT_NE(response.error().message().find("duplicate field `reason`"), std::string::npos);

    // Inside free values a repeated key is no error: the later value wins.
    auto free = read_bridge_envelope(
        envelope_with(R"(,"context":{"a":1,"n":{"b":1,"b":2},"a":3},"tool_input":{"x":1,"x":[2]})"));
    ASSERT_TRUE(free.has_value()) << free.error().message();
    EXPECT_EQ(free->context, Json::parse(R"({"a":3,"n":{"b":2}})"));
    EXPECT_EQ(free->tool_input, Json::parse(R"({"x":[2]})"));
    auto updated = parse_bridge_response(std::string(R"({"id":")") + kId +
                                         R"(","decision":"allow","updated_input":{"k":1,"k":2}})");
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->updated_input, Json::parse(R"({"k":2})"));
}

TEST(HookRecords, UndeclaredKeysAndNullRules) {
    // A deep value with mixed types and, at its innermost object, the key a given twice. Placed
    // under an undeclared name, it shows that skipped values are not held to the duplicate rule of
    // the records.
    const std::string big = R"({"deep":[1,{"x":{"y":[null,true,"s",{"a":{"a":1,"a":2}}]}}],"n":-1.5e300})";
    struct Case {
        std::string rest;
        bool ok;
        std::string error_part;
    } cases[] = {
        {R"(,"extra":)" + big, true, ""},
        {R"(,"terminal_context":{"extra":)" + big + "}", true, ""},
        {R"(,"terminal_context":{"integrations":[{"id":"a","extra":)" + big + "}]}", true, ""},
        {R"(,"agent_navigation":{"client_id":"c","deep_link":"l","stability":"stable","x":)" + big + "}", true, ""},
        {R"(,"tool_name":null,"agent_navigation":null)", true, ""},
        {R"(,"terminal_context":{"tty":null,"process_id":null,"integrations":[{"id":"a","deep_link":null}]})", true,
         ""},
        {R"(,"context":[])", false, "invalid type: sequence, expected a map"},
        {R"(,"context":"x")", false, "expected a map"},
        {R"(,"expects_response":null)", false, "expected a boolean"},
        {R"(,"terminal_context":{"is_tmux":null})", false, "expected a boolean"},
        {R"(,"terminal_context":{"is_tmux":1})", false, "expected a boolean"},
        {R"(,"terminal_context":{"integrations":null})", false, "expected a sequence"},
        {R"(,"terminal_context":{"integrations":[{"id":null}]})", false, "expected a string"},
        {R"(,"terminal_context":{"integrations":[{"capabilities":null,"id":"a"}]})", false, "expected a sequence"},
        {R"(,"terminal_context":{"integrations":[{"id":"a","capabilities":["deep-link"]}]})", false,
         "unknown variant `deep-link`"},
        {R"(,"terminal_context":{"tmux_server_pid":1.5})", false, "expected u32"},
        {R"(,"agent_navigation":{"client_id":"c","deep_link":"l","stability":"Stable"})", false,
         "unknown variant `Stable`"},
        {R"(,"agent_navigation":{"client_id":"c","deep_link":"l"})", false, "missing field `stability`"},
        {R"(,"agent_navigation":{"client_id":"c","deep_link":null,"stability":"stable"})", false, "expected a string"},
    };
    // Null stands for absent only where a member is optional, as with tty, process_id or the
    // navigation as a whole. Flags, lists, the context and required strings refuse it. Names of
    // variants must match exactly, so "deep-link" and "Stable" are both errors.
    for (const auto& c : cases) {
        auto result = read_bridge_envelope(envelope_with(c.rest));
        EXPECT_EQ(result.has_value(), c.ok) << c.rest;
        if (!c.ok && !result) {
            EXPECT_NE(result.error().message().find(c.error_part), std::string::npos)
                << c.rest << ": " << result.error().message();
        }
    }
    // The undeclared member comes before the id, so the reader has to skip a whole nested value
    // and still find the required members after it.
    auto response = parse_bridge_response(std::string(R"({"x":)") + big + R"(,"id":")" + kId +
                                          R"(","decision":"ask","reason":null})");
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_FALSE(response->reason.has_value());
}

TEST(HookRecords, EnvelopeIdsAndProviders) {
    const std::string upper = "123E4567-E89B-42D3-A456-426614174000";
    // Upper case, no hyphens, braces and the urn prefix are all accepted on input, and each gives
    // the same id, printed back in the one lower-case form.
    for (const std::string& form :
         {upper, std::string("123e4567e89b42d3a456426614174000"), "{" + upper + "}", "urn:uuid:" + std::string(kId)}) {
        auto e =
            read_bridge_envelope(R"({"id":")" + form + R"(","provider":"codex","session_id":"s","event_type":"stop"})");
        ASSERT_TRUE(e.has_value()) << form << ": " << e.error().message();
        EXPECT_EQ(e->id.to_string(), kId);
    }
    // These values bring their own quotes so that null and 7 can stand bare. The first is one hex
    // digit short, and the second shows that the urn prefix is case sensitive although the digits
    // are not.
    for (const std::string& bad :
         {std::string(R"("123e4567-e89b-42d3-a456-42661417400")"),
          std::string(R"("URN:uuid:123e4567-e89b-42d3-a456-426614174000")"), std::string("null"), std::string("7")}) {
        EXPECT_FALSE(
            read_bridge_envelope(R"({"id":)" + bad + R"(,"provider":"codex","session_id":"s","event_type":"stop"})")
                .has_value())
            << bad;
    }
    // Takes raw JSON, not a name, so string values must include their quotes. That lets the same
    // helper try objects, numbers and null as the provider.
    auto provider = [](const std::string& value) {
        return read_bridge_envelope(std::string(R"({"id":")") + kId + R"(","provider":)" + value +
                                    R"(,"session_id":"s","event_type":"stop"})");
    };
    // Both spellings of claude-code give the known kind, but for open-claw only the hyphenated one
    // does. The unhyphenated spelling is still valid input, yet it becomes a custom provider and
    // compares unequal to the kind.
    EXPECT_EQ(provider(R"("claude-code")")->provider, AgentProvider::Kind::claude_code);
    EXPECT_EQ(provider(R"("claudecode")")->provider, AgentProvider::Kind::claude_code);
    EXPECT_EQ(provider(R"("open-claw")")->provider, AgentProvider::Kind::open_claw);
    EXPECT_EQ(provider(R"("openclaw")")->provider, AgentProvider::custom("openclaw"));
    // A known provider may also be an object with its name as the key and null as the value. The
    // key must match exactly: "Codex" is refused here, whereas an unknown plain string would be
    // taken as custom.
    EXPECT_EQ(provider(R"({"codex":null})")->provider, AgentProvider::Kind::codex);
    for (const std::string& bad :
         {std::string("42"), std::string("null"), std::string(R"({"Codex":null})"), std::string(R"({"codex":1})")}) {
        auto result = provider(bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error().message(), "data did not match any variant of untagged enum AgentProvider");
    }
    // Missing required fields are named.
    for (std::string field : {"id", "provider", "session_id", "event_type"}) {
        // Starts from a complete envelope and removes one member per pass, so the error can only
        // come from the missing one. Parsing inside the loop gives each pass a fresh copy.
        Json body = Json::parse(envelope_with(""));
        body.erase(field);
        auto result = read_bridge_envelope(body.dump());
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message().find("missing field `" + field + "`"), std::string::npos)
            << result.error().message();
    }
}

TEST(HookRecords, ResponseNestingLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string head = std::string(R"({"id":")") + kId + R"(","decision":"allow","updated_input":)";
    // With the response object as one level, 127 arrays make 128 and are read, while 128 make 129
    // and are refused. The envelope reader stops one level earlier, so the two limits must not be
    // folded into one number.
    EXPECT_TRUE(parse_bridge_response(head + nested(127) + "}").has_value());
    EXPECT_FALSE(parse_bridge_response(head + nested(128) + "}").has_value());
}

TEST(HookRecords, WriterTextForms) {
    BridgeEnvelope e = minimal();
    // The literal is split because b is also a hex digit: written together, it would be taken as
    // part of the \xff escape. The same holds for the expected text below, where \xbd is followed
    // by b.
    e.session_id =
        "a\xff"
        "b";  // invalid UTF-8 from the environment is replaced, not passed on
    e.tool_input = Json::parse(R"({"f":1e16,"g":0.5,"i":-3})");
    e.terminal_context.integrations = {{"tmux", {}, std::nullopt}};
    const std::string text = write_bridge_envelope(e);
    // The single bad byte becomes U+FFFD, the bytes EF BF BD in UTF-8, and the letters on either
    // side are kept.
    EXPECT_NE(text.find("\"session_id\":\"a\xef\xbf\xbd"
                        "b\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("tool_input":{"f":1e+16,"g":0.5,"i":-3})"), std::string::npos) << text;
    // An integration with no capabilities and no deep link is written with its id alone, without
    // an empty list or a null.
    EXPECT_NE(text.find(R"("terminal_context":{"integrations":[{"id":"tmux"}]})"), std::string::npos) << text;
    // A null replacement input is left out, as an absent one is.
    BridgeResponse r{*Uuid::parse(kId), BridgeDecision::ask, std::nullopt, Json(nullptr)};
    EXPECT_EQ(write_bridge_response(r), std::string(R"({"id":")") + kId + R"(","decision":"ask"})");
}

TEST(HookRecords, EventNamesAndUuids) {
    // Here both hyphens and underscores separate the words. Capitals are still refused, with a
    // shorter message than the one the envelope reader gives for an unknown event type.
    EXPECT_EQ(*parse_hook_event_type("pre-tool-use"), HookEventType::pre_tool_use);
    EXPECT_EQ(*parse_hook_event_type("pre_tool_use"), HookEventType::pre_tool_use);
    EXPECT_EQ(parse_hook_event_type("PreToolUse").error().message(), "unknown event type: PreToolUse");
    const std::string upper = "123E4567-E89B-42D3-A456-426614174000";
    for (const std::string& form : std::vector<std::string>{
             upper, "123e4567e89b42d3a456426614174000", "{" + std::string(kId) + "}", "urn:uuid:" + std::string(kId)}) {
        auto id = Uuid::parse(form);
        ASSERT_TRUE(id.has_value()) << form;
        EXPECT_EQ(id->to_string(), kId);
    }
    auto fresh = Uuid::new_v4();
    ASSERT_TRUE(fresh.has_value());
    // Index 14 is the first character of the third group, after 8 digits, a hyphen, 4 digits and
    // another hyphen. In a UUID that digit is the version, so it must be 4.
    EXPECT_EQ(fresh->to_string()[14], '4');
    EXPECT_NE(*fresh, *Uuid::new_v4());
}

TEST(AgentProvider, TextForms) {
    EXPECT_EQ(AgentProvider::from_str("claude-code"), AgentProvider::Kind::claude_code);
    // The plain-text and JSON names of this provider differ. "open-claw" is known to
    // from_json_name but custom to from_str, and the kind's own text has no hyphen, so the two
    // parsers cannot replace each other.
    EXPECT_EQ(AgentProvider::from_str("open-claw"), AgentProvider::custom("open-claw"));
    EXPECT_EQ(AgentProvider::from_json_name("open-claw"), AgentProvider::Kind::open_claw);
    EXPECT_EQ(AgentProvider(AgentProvider::Kind::open_claw).as_str(), "openclaw");
    // The debug form escapes quotes inside a custom name, so a quote in the name cannot be
    // mistaken for its end.
    EXPECT_EQ(AgentProvider::custom("a\"b").debug_name(), "Custom(\"a\\\"b\")");
}

}  // namespace

namespace {
// The envelope the daemon sees for `event_type` and `rest` (members after the event type).
std::string envelope_of_kind(std::string_view kind, const std::string& rest = "") {
    // The kind is inserted without escaping, so it must not contain quotes or backslashes. As in
    // envelope_with, the extra text starts with a comma or is left out.
    return std::string(R"({"id":")") + kId + R"(","provider":"claude","session_id":"s","event_type":")" +
           std::string(kind) + "\"" + rest + "}";
}
}  // namespace

// This test and those below stand outside the unnamed namespace but can still use its helpers and
// the names it imports, because its contents are visible in the rest of the same source file.
TEST(HookRecords, EventKindsByTheirWireNamesInDeclarationOrder) {
    struct Row {
        std::string_view wire;
        HookEventType kind;
    };
    const Row rows[] = {
        {"session_start", HookEventType::session_start},
        {"user_prompt_submit", HookEventType::user_prompt_submit},
        {"pre_tool_use", HookEventType::pre_tool_use},
        {"post_tool_use", HookEventType::post_tool_use},
        {"stop", HookEventType::stop},
        {"session_end", HookEventType::session_end},
        {"subagent_stop", HookEventType::subagent_stop},
        {"notification", HookEventType::notification},
        {"permission_request", HookEventType::permission_request},
    };
    // Each row is checked three ways: its place in the table equals the enumerator's number,
    // reading the name gives the kind, and writing the kind gives the name. Reordering the
    // enumerators or inserting one in the middle fails the first check.
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.wire);
        EXPECT_EQ(static_cast<std::size_t>(row.kind), index);
        auto read = read_bridge_envelope(envelope_of_kind(row.wire));
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(read->event_type, row.kind);
        BridgeEnvelope written = minimal();
        written.event_type = row.kind;
        EXPECT_NE(write_bridge_envelope(written).find("\"event_type\":\"" + std::string(row.wire) + "\""),
                  std::string::npos);
    }
}

TEST(HookRecords, TerminalContextMembersByTheirSnakeCaseNames) {
    // Pairs a member and its JSON value with a function that sets the same value on a context
    // directly, so the expected result does not depend on the reader.
    struct Row {
        const char* member;
        const char* value;  // JSON text
        std::function<void(TerminalContext&)> expect;
    };
    const Row rows[] = {
        {"platform", R"("linux")", [](TerminalContext& c) { c.platform = "linux"; }},
        {"process_id", "41", [](TerminalContext& c) { c.process_id = 41; }},
        {"parent_process_id", "40", [](TerminalContext& c) { c.parent_process_id = 40; }},
        {"process_name", R"("claude")", [](TerminalContext& c) { c.process_name = "claude"; }},
        {"tty", R"("/dev/pts/3")", [](TerminalContext& c) { c.tty = "/dev/pts/3"; }},
        {"current_directory", R"("/home/u")", [](TerminalContext& c) { c.current_directory = "/home/u"; }},
        {"terminal_program", R"("tmux")", [](TerminalContext& c) { c.terminal_program = "tmux"; }},
        {"terminal_program_version", R"("3.3a")", [](TerminalContext& c) { c.terminal_program_version = "3.3a"; }},
        {"terminal_bundle_id", R"("b")", [](TerminalContext& c) { c.terminal_bundle_id = "b"; }},
        {"terminal_session_id", R"("ts")", [](TerminalContext& c) { c.terminal_session_id = "ts"; }},
        {"iterm_session_id", R"("it")", [](TerminalContext& c) { c.iterm_session_id = "it"; }},
        {"wezterm_pane_id", R"("7")", [](TerminalContext& c) { c.wezterm_pane_id = "7"; }},
        {"wezterm_unix_socket", R"("/run/w")", [](TerminalContext& c) { c.wezterm_unix_socket = "/run/w"; }},
        {"windows_terminal_session_id", R"("wt")", [](TerminalContext& c) { c.windows_terminal_session_id = "wt"; }},
        {"tmux_session", R"("main")", [](TerminalContext& c) { c.tmux_session = "main"; }},
        {"tmux_pane", R"("%2")", [](TerminalContext& c) { c.tmux_pane = "%2"; }},
        {"tmux_socket_path", R"("/tmp/t")", [](TerminalContext& c) { c.tmux_socket_path = "/tmp/t"; }},
        {"tmux_server_pid", "99", [](TerminalContext& c) { c.tmux_server_pid = 99; }},
        {"tmux_session_id", R"("$1")", [](TerminalContext& c) { c.tmux_session_id = "$1"; }},
        {"cmux_surface_id", R"("cs")", [](TerminalContext& c) { c.cmux_surface_id = "cs"; }},
        {"cmux_panel_id", R"("cp")", [](TerminalContext& c) { c.cmux_panel_id = "cp"; }},
        {"cmux_tab_id", R"("ct")", [](TerminalContext& c) { c.cmux_tab_id = "ct"; }},
        {"cmux_workspace_id", R"("cw")", [](TerminalContext& c) { c.cmux_workspace_id = "cw"; }},
        {"cmux_socket_path", R"("/tmp/c")", [](TerminalContext& c) { c.cmux_socket_path = "/tmp/c"; }},
        {"ghostty_surface_id", R"("g")", [](TerminalContext& c) { c.ghostty_surface_id = "g"; }},
        {"is_tmux", "true", [](TerminalContext& c) { c.is_tmux = true; }},
        {"is_cmux", "true", [](TerminalContext& c) { c.is_cmux = true; }},
        {"integrations", R"([{"id":"tmux","capabilities":["api_integration"]}])",
         [](TerminalContext& c) {
             c.integrations = {{"tmux", {TerminalIntegrationCapability::api_integration}, {}}};
         }},
        // A camelCase spelling is a name of no member: skipped, the member stays absent.
        {"terminalProgram", R"("tmux")", [](TerminalContext&) {}},
        {"tmuxPane", R"("%2")", [](TerminalContext&) {}},
        {"isTmux", "true", [](TerminalContext&) {}},
    };
    // Collects the effect of each row in turn, while all_members collects the matching text. A
    // member may therefore appear in only one row, or the joined text would be refused as a
    // duplicate.
    TerminalContext every;
    std::string all_members;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        const std::string member = "\"" + std::string(row.member) + "\":" + row.value;
        auto read = read_bridge_envelope(envelope_of_kind("stop", R"(,"terminal_context":{)" + member + "}"));
        ASSERT_TRUE(read.has_value()) << read.error().message();
        // Comparing whole contexts also catches a value that lands in the wrong member, since the
        // remaining members must still have their defaults. For the camelCase rows the expected
        // context stays untouched.
        TerminalContext expected;
        row.expect(expected);
        EXPECT_EQ(read->terminal_context, expected);
        row.expect(every);
        all_members += (all_members.empty() ? "" : ",") + member;
    }
    // All of them in one context, in text order, and the full context back through the writer.
    auto full = read_bridge_envelope(envelope_of_kind("stop", R"(,"terminal_context":{)" + all_members + "}"));
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->terminal_context, every);
    BridgeEnvelope written = minimal();
    written.terminal_context = every;
    // The context is read, written and read again. The camelCase names are no longer in the text
    // at this point, as the context has no place to keep them.
    EXPECT_EQ(read_bridge_envelope(write_bridge_envelope(written))->terminal_context, every);
}

TEST(HookRecords, EnvelopeTextErrorsCarryTheirPosition) {
    const std::string kinds =
        "one of `session_start`, `user_prompt_submit`, `pre_tool_use`, `post_tool_use`, `stop`, `session_end`, "
        "`subagent_stop`, `notification`, `permission_request`";
    // The head `{"id":"<36>","provider":"claude","session_id":"s","event_type":"` is 96 bytes. A
    // position is that of the last byte read: the closing quote of a bad value or a repeated name,
    // the first byte of trailing text.
    struct Row {
        const char* name;
        std::string body;
        std::string error;
    };
    const Row rows[] = {
        {"kind with a capital", envelope_of_kind("Stop"),
         "unknown variant `Stop`, expected " + kinds + " at line 1 column 101"},
        {"kind in camelCase", envelope_of_kind("preToolUse"),
         "unknown variant `preToolUse`, expected " + kinds + " at line 1 column 107"},
        {"envelope member twice", envelope_of_kind("stop", R"(,"session_id":"t")"),
         "duplicate field `session_id` at line 1 column 114"},
        {"context member twice",
         envelope_of_kind("stop",
                          "\n"
                          R"(,"terminal_context":{"tty":"a",)"
                          "\n"
                          R"("tty":"b"})"),
         "duplicate field `tty` at line 3 column 5"},
        {"text after the envelope", envelope_of_kind("stop") + " \t\n x", "trailing characters at line 2 column 2"},
        {"second envelope after the first", envelope_of_kind("stop") + envelope_of_kind("stop"),
         "trailing characters at line 1 column 103"},
    };
    for (const Row& row : rows) {
        auto read = read_bridge_envelope(row.body);
        ASSERT_FALSE(read.has_value()) << row.name;
        // The full message is compared here, not a fragment, so changes to the wording, the listed
        // kinds or their order also fail these rows.
        EXPECT_EQ(read.error().message(), row.error) << row.name;
    }
    // Blanks, tabs and line breaks after the envelope are no error.
    EXPECT_TRUE(read_bridge_envelope(envelope_of_kind("stop") + " \t\r\n").has_value());
}
