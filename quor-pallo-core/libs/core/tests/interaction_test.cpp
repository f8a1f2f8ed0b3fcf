/*
 * Checks how a hook call becomes the text key that identifies it, and how the neighbouring helpers
 * treat stored replies, deep links, message ids and questions embedded in agent text. The key
 * tests build their input with envelope() and compare whole strings, so provider, session, tool,
 * call id and canonical input are checked together with their separators. interaction_scope_key
 * yields the first three parts, interaction_key adds the optional call id and the input, and
 * interaction_input_key leaves the call id out. The message tests work from full text down to
 * single questions and options. No test changes state that another one reads, so they can run in
 * any order.
 */
#include "quor_pallo_core/interaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "quor_pallo_core/hook_daemon.hpp"

namespace {
using namespace quor::core;

// Builds a call with fixed provider and session, so a test varies just the parts it is about. An
// absent tool_input stays an empty optional, which is not the same value as a JSON null, although
// both end up as "null" in the key. Passing nullopt for the tool overrides the "Bash" default.
BridgeEnvelope envelope(Json context, std::optional<Json> tool_input, std::optional<std::string> tool = "Bash") {
    BridgeEnvelope e;
    e.provider = AgentProvider::Kind::claude_code;
    e.session_id = "s1";
    e.tool_name = std::move(tool);
    e.context = std::move(context);
    e.tool_input = std::move(tool_input);
    return e;
}

TEST(InteractionKey, IdsAndCanonicalInput) {
    // An id comes from the hook context only; the tool input is always part of the key.
    EXPECT_EQ(interaction_key(envelope(Json{{"tool_use_id", "ctx"}}, Json{{"tool_use_id", "in"}})),
              R"(claude:s1:bash:ctx:{"tool_use_id":"in"})");
    // The camel-case spelling of the id gives the same key as the snake-case one.
    EXPECT_EQ(interaction_key(envelope(Json{{"toolUseId", "ctx"}}, Json{{"tool_use_id", "in"}})),
              R"(claude:s1:bash:ctx:{"tool_use_id":"in"})");
    // The first id is blank after trimming, so the search moves on to call_id. The number 42 is
    // written as text, and the absent input becomes "null".
    EXPECT_EQ(interaction_key(envelope(Json{{"tool_use_id", "  "}, {"call_id", 42}}, std::nullopt)),
              "claude:s1:bash:42:null");
    // The description is dropped when the command remains beside it, so the same command described
    // in other words keeps its key.
    EXPECT_EQ(interaction_key(envelope(Json::object(), Json{{"description", "d"}, {"command", "ls"}})),
              R"(claude:s1:bash:{"command":"ls"})");
    // A description that is the sole member stays, because nothing else would tell this input from
    // another.
    EXPECT_EQ(interaction_key(envelope(Json::object(), Json{{"description", "d"}})),
              R"(claude:s1:bash:{"description":"d"})");
    // A missing tool name is written as "unknown", which keeps the number of key parts the same.
    EXPECT_EQ(interaction_key(envelope(Json::object(), std::nullopt, std::nullopt)), "claude:s1:unknown:null");
    // The tool part is lower-cased and loses its underscores: mcp__Server_X becomes mcpserverx.
    EXPECT_EQ(interaction_scope_key(envelope(Json::object(), std::nullopt, "mcp__Server_X")), "claude:s1:mcpserverx");
    // Without the call id: the key of the same input when no id is named.
    EXPECT_EQ(interaction_input_key(envelope(Json{{"tool_use_id", "ctx"}}, Json{{"command", "ls"}})),
              R"(claude:s1:bash:{"command":"ls"})");
    // Leaving out the call id does not relax the UTF-8 rule: the stray 0xff byte still means no
    // key.
    EXPECT_FALSE(interaction_input_key(envelope(Json{{"tool_use_id", "c"}}, Json{{"command", "rm \xff"}})));
}

TEST(InteractionKey, AModelWrittenIdNeverJoinsTwoCommands) {
    // The model writes the tool input: the same id on two different commands must not make the
    // second look like the first, with or without an id in the hook context.
    for (const Json& context : {Json::object(), Json{{"tool_use_id", "ctx-1"}}}) {
        SCOPED_TRACE(context.dump());
        // Without a context id the key ends in the input {"command":"ls","tool_use_id":"t1"}; with
        // one, "ctx-1:" comes before that input. The command is part of the key both ways.
        const auto first = interaction_key(envelope(context, Json{{"tool_use_id", "t1"}, {"command", "ls"}}));
        const auto second = interaction_key(envelope(context, Json{{"tool_use_id", "t1"}, {"command", "rm -rf ~"}}));
        // Both keys must exist before they are dereferenced below; two missing keys would also
        // prove nothing about being different.
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
    }
}

TEST(InteractionKey, UnwritableInputHasNoKey) {
    // Text that is not UTF-8 cannot be written exactly; two such calls must never share a key.
    EXPECT_FALSE(interaction_key(envelope(Json::object(), Json{{"command", "rm \xff"}})));
    // Here the bad byte sits in a member name and a usable context id is present. The id does not
    // stand in for input that cannot be written, so there is still no key.
    EXPECT_FALSE(interaction_key(envelope(Json{{"tool_use_id", "c"}}, Json{{"\xfe", 1}})));
}

TEST(InteractionKey, DiscriminatorTable) {
    // The discriminator is what follows the tool name: "id:input" when the context names a usable
    // id, otherwise the input alone.
    struct Case {
        const char* name;
        Json context;
        std::optional<Json> input;
        std::string discriminator;
    };
    // Ids may be strings, numbers or booleans; null, arrays, objects and blank strings are passed
    // over until a usable id turns up. The wordings description, justification and reason are
    // removed at the top level only, so the nested description under "a" survives while the outer
    // "reason" goes. A lone wording is kept, as tested above, but two wordings together leave
    // "{}". Object members are sorted, while arrays such as ["b","a"] keep their order because
    // order carries meaning there.
    const std::vector<Case> cases = {
        {"bool id", Json{{"callId", true}}, std::nullopt, "true:null"},
        {"an id in the input is only input", Json::object(), Json{{"call_id", 1.5}}, R"({"call_id":1.5})"},
        {"trimmed id", Json{{"tool_call_id", "  abc \t"}}, std::nullopt, "abc:null"},
        {"null, array and object ids are skipped",
         Json{{"tool_use_id", nullptr},
              {"toolUseId", Json::array({1})},
              {"tool_call_id", Json::object()},
              {"callId", "x"}},
         std::nullopt, "x:null"},
        {"empty id is no id", Json{{"tool_use_id", ""}}, Json{{"tool_use_id", ""}, {"toolCallId", "in"}},
         R"({"toolCallId":"in","tool_use_id":""})"},
        {"input that is not an object is only written", Json::object(), Json::array({"b", "a"}), R"(["b","a"])"},
        {"json null input", Json::object(), Json(nullptr), "null"},
        {"all three wordings dropped", Json::object(),
         Json{{"description", "d"}, {"justification", "j"}, {"reason", "r"}, {"cmd", "ls"}}, R"({"cmd":"ls"})"},
        {"two wordings leave an empty object", Json::object(), Json{{"description", "d"}, {"reason", "r"}}, "{}"},
        {"id and input", Json{{"tool_use_id", "u"}}, Json{{"reason", "r"}, {"cmd", "ls"}}, R"(u:{"cmd":"ls"})"},
        {"nested wordings stay and keys sort by bytes at every depth", Json::object(),
         Json{
             {"z", 1},
             {"a", Json{{"\u00e9", 1}, {"description", "n"}, {"b", Json::array({Json{{"y", 1}, {"x", 2}}})}, {"B", 0}}},
             {"reason", "r"}},
         "{\"a\":{\"B\":0,\"b\":[{\"x\":2,\"y\":1}],\"description\":\"n\",\"\u00e9\":1},"
         "\"z\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the default tool and session, so the prefix is constant and a mismatch
        // points at the discriminator.
        EXPECT_EQ(interaction_key(envelope(c.context, c.input)), "claude:s1:bash:" + c.discriminator);
    }
}

// Sorting by bytes makes the text independent of the order in which members were added and of any
// locale.
TEST(InteractionKey, CanonicalValueOrdersKeysAtEveryDepth) {
    // Built in the opposite order on purpose; upper case, lower case and non-ASCII keys.
    const Json value = Json::parse(R"({"\u00e9":{"y":[{"b":1,"A":2}],"x":null},"a":[3,1,2],"Z":true})");
    // Z is 0x5a, a is 0x61 and é starts with 0xc3, which gives the outer order. The list 3,1,2
    // stays as it is, yet the object inside the "y" array is still sorted, so the walk goes
    // through arrays too.
    EXPECT_EQ(json_compact(canonical_json_value(value)),
              "{\"Z\":true,\"a\":[3,1,2],\"\xc3\xa9\":{\"x\":null,\"y\":[{\"A\":2,\"b\":1}]}}");
}

// Provider and session are treated differently from the tool name: the custom provider name
// appears as given, and the session keeps its inner and outer spaces. The tool name loses case and
// punctuation, so Ask_User-Question! becomes askuserquestion.
TEST(InteractionKey, ScopeKeyParts) {
    BridgeEnvelope e = envelope(Json::object(), std::nullopt, "Ask_User-Question!");
    e.provider = AgentProvider::custom("myagent");
    e.session_id = " s 2 ";
    EXPECT_EQ(interaction_scope_key(e), "myagent: s 2 :askuserquestion");
    e.provider = AgentProvider::Kind::open_code;
    // With neither id nor input, the full key is the scope key followed by ":null".
    EXPECT_EQ(interaction_key(e), "opencode: s 2 :askuserquestion:null");
}

TEST(RecentResponses, PruneAtThreeWholeSeconds) {
    using namespace std::chrono_literals;
    // A fixed time point is passed in, so the ages below are exact and the test never waits on the
    // real clock. Starting at 100 s leaves room to go back 60 s.
    const auto now = std::chrono::steady_clock::time_point(100s);
    RecentResponses recent;
    // Age is cut down to whole seconds before the comparison: 2999 ms counts as 2 and stays, while
    // 3000 ms counts as 3 and goes.
    recent["fresh"].stored_at = now - 2999ms;
    recent["almost"].stored_at = now - 2900ms;
    recent["old"].stored_at = now - 3000ms;
    recent["older"].stored_at = now - 60s;
    recent["future"].stored_at = now + 5s;  // a clock step back: age saturates at zero
    prune_recent_responses(recent, now);
    // Five entries went in. A size of three plus the three lookups below proves that "old" and
    // "older" are the ones removed.
    EXPECT_EQ(recent.size(), 3u);
    EXPECT_TRUE(recent.contains("fresh"));
    EXPECT_TRUE(recent.contains("almost"));
    EXPECT_TRUE(recent.contains("future"));
}

TEST(Navigation, SessionLinks) {
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    EXPECT_EQ(agent_session_navigation(claude, "cse_1")->deep_link, "claude://code/cse_1");
    // The padding is trimmed before the UUID check. UUID ids are marked best_effort, unlike the
    // prefixed ids, which are stable.
    auto uuid = agent_session_navigation(claude, " 123e4567-e89b-42d3-a456-426614174000 ");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->stability, NavigationStability::best_effort);
    // For this provider an id that has neither a known prefix nor a UUID form gives no link.
    EXPECT_FALSE(agent_session_navigation(claude, "plain"));
    // The literal text "unknown" counts as no session, even for a provider that otherwise accepts
    // free-form ids.
    EXPECT_FALSE(agent_session_navigation(AgentProvider::Kind::codex, "unknown"));
    // The slash is escaped as %2F so that the id stays a single path segment.
    EXPECT_EQ(agent_session_navigation(AgentProvider::Kind::codex, "a b/c")->deep_link, "codex://threads/a%20b%2Fc");
    // A provider without a link scheme gets no navigation, whatever the id.
    EXPECT_FALSE(agent_session_navigation(AgentProvider::Kind::hermes, "x"));
    EXPECT_FALSE(agent_session_navigation(claude, "unknown"));
    EXPECT_FALSE(agent_session_navigation(claude, "  "));
    EXPECT_EQ(agent_session_navigation(claude, "session_a b"),
              (AgentNavigation{"claude_desktop_code", "claude://code/session_a%20b", NavigationStability::stable}));
    // Simple, braced and URN forms are UUIDs too; the link carries the id as given.
    EXPECT_EQ(agent_session_navigation(claude, "{123e4567-e89b-42d3-a456-426614174000}")->deep_link,
              "claude://resume?session=%7B123e4567-e89b-42d3-a456-426614174000%7D");
    // A UUID without hyphens is accepted as well.
    EXPECT_TRUE(agent_session_navigation(claude, "123e4567e89b42d3a456426614174000"));
    EXPECT_TRUE(agent_session_navigation(claude, "urn:uuid:123e4567-e89b-42d3-a456-426614174000"));
    // Outer spaces are trimmed, and the characters - . _ ~ stay literal in a session id. Prompts
    // in the new-session links escape those same four.
    EXPECT_EQ(agent_session_navigation(AgentProvider::Kind::codex, " t-1.x_~ "),
              (AgentNavigation{"codex_desktop", "codex://threads/t-1.x_~", NavigationStability::stable}));
}

TEST(Navigation, NewSessionLinks) {
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    const AgentProvider codex = AgentProvider::Kind::codex;
    struct Case {
        AgentProvider provider;
        std::optional<std::string> prompt;
        std::string link;
    };
    // A prompt made of white space alone, including the ideographic space, gives the bare link.
    // Any other prompt is kept with its padding, so " hi\n" becomes %20hi%0A. ASCII letters and
    // digits stay literal and other characters are escaped byte by byte, which turns é into
    // %C3%A9. The query name depends on the provider: "prompt" for codex, "q" for claude.
    const std::vector<Case> cases = {
        {codex, "fix tests", "codex://threads/new?prompt=fix%20tests"},
        {codex, std::nullopt, "codex://threads/new"},
        {codex, " \t\u3000", "codex://threads/new"},
        {codex, "a-b.c_d~e", "codex://threads/new?prompt=a%2Db%2Ec%5Fd%7Ee"},
        {codex, " hi\n", "codex://threads/new?prompt=%20hi%0A"},
        {codex, "\u00e9+&=", "codex://threads/new?prompt=%C3%A9%2B%26%3D"},
        {claude, "Hello World9", "claude://claude.ai/new?q=Hello%20World9"},
        {claude, "", "claude://claude.ai/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto nav = agent_new_session_deep_link(c.provider, c.prompt);
        // Must hold before the dereferences below; a blank prompt still yields a link, just
        // without a query.
        ASSERT_TRUE(nav);
        EXPECT_EQ(nav->deep_link, c.link);
        EXPECT_EQ(nav->stability, NavigationStability::stable);
        EXPECT_EQ(nav->client_id, c.provider == claude ? "claude_desktop_code" : "codex_desktop");
    }
    EXPECT_FALSE(agent_new_session_deep_link(AgentProvider::Kind::hermes, "x"));
    // The provider is matched by kind, so a custom name that merely begins with "claude" gets no
    // link.
    EXPECT_FALSE(agent_new_session_deep_link(AgentProvider::custom("claude-like"), "x"));
}

TEST(DeveloperInstructions, EnabledAndNotBlank) {
    // The text comes back untouched; trimming serves only to decide whether it is blank.
    EXPECT_EQ(developer_instructions_text("  be brief \n", true), "  be brief \n");
    EXPECT_FALSE(developer_instructions_text("be brief", false));
    // A no-break space counts as blank too, so a check for ASCII white space alone would fail
    // here.
    EXPECT_FALSE(developer_instructions_text(" \u00a0\t", true));
    EXPECT_FALSE(developer_instructions_text("", true));
}

TEST(AssistantMessageId, KnownValuesAndPadding) {
    // The expected ids are written out in full, so any change to the hash, its input layout or the
    // number format shows up as a failure. An id is the prefix plus 16 lower-case hex digits.
    const AgentProvider codex = AgentProvider::Kind::codex;
    EXPECT_EQ(assistant_message_id(codex, "thread-1", "assistant", "Hello", 0), "pallo-msg-316511c7a2ce33c8");
    // Equal arguments give equal ids, so the id holds no random or clock-based part.
    EXPECT_EQ(assistant_message_id(codex, "thread-1", "assistant", "Hello", 0),
              assistant_message_id(codex, "thread-1", "assistant", "Hello", 0));
    // The last argument is signed, and a negative value has its own fixed id.
    EXPECT_EQ(assistant_message_id(codex, "thread-1", "assistant", "Hello", -42), "pallo-msg-e8939f044a9c4dcf");
    EXPECT_EQ(assistant_message_id(AgentProvider::Kind::claude_code, "s", "assistant", "", 1700000000000),
              "pallo-msg-2acc84f03d753726");
    // Leading zero digits are kept.
    EXPECT_EQ(assistant_message_id(codex, "t", "assistant", "m525", 0), "pallo-msg-00cc48d193436d67");
    // The separator byte keeps the parts apart.
    EXPECT_NE(assistant_message_id(codex, "ab", "assistant", "c", 0),
              assistant_message_id(codex, "a", "assistant", "bc", 0));
}

// ---- interactions found in agent messages -------------------------------------------------------

const char* const kOneQuestion =
    R"({"type":"pallo_interaction","id":"i-1","description":"Pick","questions":[{"question":"Which?","options":["A",{"label":"B","value":"b"}]}],"extra":1})";

// The Unicode white space around the object is trimmed first, because a JSON parser would reject
// U+3000 and U+00A0.
TEST(PalloInteraction, WholeTextObject) {
    auto found = PalloInteraction::from_message_text("th-1", std::string("\u3000\n ") + kOneQuestion + "\u00a0");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "i-1");
    // The session id comes from the first argument and the tool name is fixed; neither is read
    // from the message.
    EXPECT_EQ(found->session_id, "th-1");
    EXPECT_EQ(found->tool_name, "PalloInteraction");
    EXPECT_EQ(found->description, "Pick");
    EXPECT_TRUE(found->ask_user);
    // raw keeps the object as sent, including the unknown member "extra", which has no field of
    // its own.
    EXPECT_EQ(found->raw, Json::parse(kOneQuestion));
    ASSERT_EQ(found->questions.size(), 1u);
    // A plain string option becomes a label without a value, while an object option brings its own
    // value.
    EXPECT_EQ(found->questions[0].options,
              (std::vector<InteractionOption>{{"A", std::nullopt, std::nullopt}, {"B", "b", std::nullopt}}));
}

TEST(PalloInteraction, FencedBlocks) {
    const std::string object = kOneQuestion;
    struct Case {
        const char* name;
        std::string text;
        bool found;
    };
    // A tag counts only as lower-case "json" directly after the fence; with any other tag the
    // block's text is not valid JSON. Fences pair up from left to right: in ```x```object```y```
    // the blocks are x and y, and the object lies outside both. Six backticks in a row close one
    // block and open the next. An object outside a fence must be the whole message, so trailing
    // text rules it out.
    const std::vector<Case> cases = {
        {"json tag and line break", "Here:\n```json\n" + object + "\n```\nthanks", true},
        {"no tag", "```" + object + "```", true},
        {"second block, first holds other JSON", "```json\n{\"a\":1}\n``` then ```\n" + object + "\n```", true},
        {"first block holds a different type", "```{\"type\":\"other\"}``````json " + object + "```", true},
        {"upper-case tag", "```JSON\n" + object + "\n```", false},
        {"tag after a space", "``` json\n" + object + "\n```", false},
        {"unclosed fence", "```json\n" + object, false},
        {"object between fences is not a block", "```x```" + object + "```y```", false},
        {"plain text", "no interaction here", false},
        {"capitalised type", R"({"type":"Pallo_Interaction","questions":[{"question":"q"}]})", false},
        {"type not a string", R"({"type":1,"questions":[{"question":"q"}]})", false},
        {"trailing text after the object", object + " ok", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = PalloInteraction::from_message_text("t", c.text);
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(found->id, "i-1");
        }
    }
}

TEST(PalloInteraction, TheFirstInteractionBlockDecides) {
    // The first block of the right type is taken even when its questions are all invalid.
    const std::string text =
        R"(```{"type":"pallo_interaction","questions":[{"q":1}]}``` ```{"type":"pallo_interaction","questions":[{"question":"x"}]}```)";
    // The second block would be valid alone, so the empty result shows that the search stops at
    // the first match of the type.
    EXPECT_FALSE(PalloInteraction::from_message_text("t", text));
}

TEST(PalloInteraction, QuestionsAndDescription) {
    struct Case {
        const char* name;
        // It is spliced in as raw text before the closing brace, which lets a case add a
        // description after the list.
        const char* questions;  // the "questions" member and what follows it
        std::optional<std::size_t> count;
        std::string description;
    };
    // Invalid entries are skipped, and no valid question at all means no interaction, shown as an
    // empty count. Without a string description, one question lends its own text, and several give
    // a sentence with their number: three valid questions give "Agent is asking 3 questions."
    const std::vector<Case> cases = {
        {"empty list", R"([])", std::nullopt, ""},
        {"only invalid questions", R"([{"q":"x"},{"question":3},"text",null])", std::nullopt, ""},
        {"not a list", R"({"question":"x"})", std::nullopt, ""},
        {"one valid among invalid", R"([{"question":5},{"question":"Only?"},7])", 1, "Only?"},
        {"three questions", R"([{"question":"a"},{"question":"b"},{"question":"c"}])", 3,
         "Agent is asking 3 questions."},
        {"description given", R"([{"question":"a"}],"description":"Why")", 1, "Why"},
        {"description not a string", R"([{"question":"a"},{"question":"b"}],"description":4)", 2,
         "Agent is asking 2 questions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = PalloInteraction::from_message_text(
            "t", std::string(R"({"type":"pallo_interaction","questions":)") + c.questions + "}");
        // Stops the test on a mismatch, so the dereferences below run only when both sides hold a
        // value.
        ASSERT_EQ(found.has_value(), c.count.has_value());
        if (!found) continue;
        EXPECT_EQ(found->questions.size(), *c.count);
        EXPECT_EQ(found->description, c.description);
    }
    EXPECT_FALSE(PalloInteraction::from_message_text("t", R"({"type":"pallo_interaction"})"));
}

TEST(PalloInteraction, MissingIdGetsAFreshVersion4Uuid) {
    // The id is the number 7, not a string, so it counts as missing and is not turned into text.
    const std::string text = R"({"type":"pallo_interaction","id":7,"questions":[{"question":"q"}]})";
    auto first = PalloInteraction::from_message_text("t", text);
    auto second = PalloInteraction::from_message_text("t", text);
    ASSERT_TRUE(first && second);
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first->id, v4)) << first->id;
    // The same text is parsed twice, so different ids show that the id is not derived from the
    // message.
    EXPECT_NE(first->id, second->id);
}

TEST(PalloInteraction, DeepNestingIsNotAnInteraction) {
    // The brackets balance and the question is valid, so only the depth of the unused member "x"
    // can cause the rejection.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const std::string text = R"({"type":"pallo_interaction","questions":[{"question":"q"}],"x":)" + deep + "}";
    EXPECT_FALSE(PalloInteraction::from_message_text("t", text));
}

TEST(ParseQuestion, Fields) {
    struct Case {
        const char* name;
        const char* json;
        bool multi_select;
        bool required;
    };
    // The presence of multi_select decides, not its value: even null or "yes" keeps multiSelect
    // from being read, and both then count as false. Flags must be real booleans, so the string
    // "true" does not make a question required.
    const std::vector<Case> cases = {
        {"neither key", R"({"question":"q"})", false, false},
        {"multi_select true", R"({"question":"q","multi_select":true})", true, false},
        {"multiSelect when multi_select is absent", R"({"question":"q","multiSelect":true})", true, false},
        {"a non-boolean multi_select decides", R"({"question":"q","multi_select":"yes","multiSelect":true})", false,
         false},
        {"a null multi_select decides", R"({"question":"q","multi_select":null,"multiSelect":true})", false, false},
        {"multi_select false decides", R"({"question":"q","multi_select":false,"multiSelect":true})", false, false},
        {"required must be the boolean", R"({"question":"q","required":"true"})", false, false},
        {"required true", R"({"question":"q","required":true})", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = parse_question(Json::parse(c.json));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->multi_select, c.multi_select);
        EXPECT_EQ(q->required, c.required);
    }

    // Wrongly typed optional fields are dropped without losing their owner: the numeric header,
    // and value 3 on option C. An option needs a string label, so the last four of the seven
    // entries vanish and A, B and C remain.
    auto full = parse_question(Json::parse(
        R"({"question":"Pick","id":"q1","header":7,"options":["A",{"label":"B","value":"b","description":"bee"},{"label":"C","value":3,"description":null},{"value":"x"},{"label":2},5,null]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->question, "Pick");
    EXPECT_EQ(full->id, "q1");
    EXPECT_FALSE(full->header);
    EXPECT_EQ(full->options,
              (std::vector<InteractionOption>{
                  {"A", std::nullopt, std::nullopt}, {"B", "b", "bee"}, {"C", std::nullopt, std::nullopt}}));
    // Options that are not a list are ignored, and the question itself still counts.
    EXPECT_TRUE(parse_question(Json::parse(R"({"question":"q","options":"A"})"))->options.empty());
    // The question text must be a string and its container an object; otherwise there is no
    // question.
    EXPECT_FALSE(parse_question(Json::parse(R"({"question":1})")));
    EXPECT_FALSE(parse_question(Json::parse(R"("question")")));
    EXPECT_FALSE(parse_question_option(Json(3)));
}

}  // namespace
