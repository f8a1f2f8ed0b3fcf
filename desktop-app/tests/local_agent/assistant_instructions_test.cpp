/*
 * Checks the instruction text the assistant gets for a turn, the text helpers around it and the
 * JSON kept as message metadata. Local time comes from the process's TZ variable, so tests that
 * expect a zone hold an InZone while they format one fixed instant. The instruction text is
 * checked by its start, its end and some phrases. Metadata is encoded and decoded again, and
 * unreadable documents must come back with both parts empty.
 */
#include "local_agent/assistant_instructions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "local_agent/records.hpp"

namespace orvane::local_agent {
namespace {

using namespace std::chrono;

// Runs with TZ set to `zone`, then puts the old value back.
class InZone {
public:
    // The old value is copied before setenv, since the text getenv points to may not survive the
    // change.
    explicit InZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was not set is removed again, because an empty TZ is not the same as none. The
    // final tzset makes the C library take up the restored value.
    ~InZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// 2025-03-01T01:30:05Z and a little.
const system_clock::time_point kFixedNow = sys_days{2025y / 3 / 1} + 1h + 30min + 5s + 250ms;

TEST(AssistantInstructions, TheTurnsTimeInItsZone) {
    struct Case {
        const char* zone;
        const char* text;
    };
    // The offset can move the date: 01:30:05 less 3:30 is 22:00:05 on the day before, 28 February.
    // The 250 ms of the instant are dropped, and UTC is written +00:00, not Z.
    for (const Case& c : {Case{"Asia/Shanghai", "2025-03-01T09:30:05+08:00"}, Case{"UTC", "2025-03-01T01:30:05+00:00"},
                          Case{"America/St_Johns", "2025-02-28T22:00:05-03:30"}}) {
        // Lives for one pass of the loop, so each zone is undone before the next is set.
        InZone zone(c.zone);
        EXPECT_EQ(local_rfc3339_seconds(kFixedNow), c.text) << c.zone;
    }
}

TEST(AssistantInstructions, LayoutWithAndWithoutAProfile) {
    InZone zone("Asia/Shanghai");
    const std::string time_line =
        "\nCurrent local date and time for this turn: 2025-03-01T09:30:05+08:00. Use this only as the temporal "
        "reference for relative dates; it does not verify external facts or require web search.\n";
    struct Case {
        std::optional<std::string> profile;
        PersonalizationUpdates updates;
        std::string tail;  // what follows the personalization-update rule
    };
    // A profile of blanks acts as none, so nothing follows the enabled or disabled line. A real
    // one is trimmed and comes last, under its heading.
    const std::vector<Case> cases = {
        {std::string("   "), PersonalizationUpdates::disabled, "\nPersonalization updates are disabled for this turn."},
        {std::nullopt, PersonalizationUpdates::enabled, "\nPersonalization updates are enabled for this turn."},
        {std::string(" likes short answers \n"), PersonalizationUpdates::enabled,
         "\nPersonalization updates are enabled for this turn.\n\nOrvane Personalization Profile:\nlikes short "
         "answers"},
    };
    for (const Case& c : cases) {
        const std::string text = build_local_agent_instructions(c.profile, c.updates, kFixedNow);
        EXPECT_TRUE(text.starts_with("You are Orvane Dovuz Uvozeradi, a concise text-first local assistant.\n"));
        // Fixes the order of the closing parts: time, update rule, enabled or disabled, then the
        // profile. Anything added after them breaks this check.
        EXPECT_TRUE(text.ends_with(time_line + std::string(kPersonalizationUpdateRule) + c.tail)) << text;
        // The turn's time as text gives the same instructions as the clock.
        EXPECT_EQ(build_local_agent_instructions(c.profile, c.updates, "2025-03-01T09:30:05+08:00"), text);
        for (const char* phrase :
             {"web_search", "save_flash_note", "update_personalization", "Markdown links", "\"I have an idea\"",
              "我有个想法", "有个想法", "我想到一个点子", "突然想到", "你有什么想法", "你怎么看",
              "voice, language, terminology, workflow, and communication "
              "preferences"})
            EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
    }
    // The rule is one paragraph of its own.
    EXPECT_EQ(kPersonalizationUpdateRule.size(), 311u);
    EXPECT_EQ(kPersonalizationUpdateRule.find('\n'), std::string_view::npos);
    EXPECT_EQ(format_personalization_profile_block(std::nullopt), std::nullopt);
    // U+3000, the ideographic space, counts as white space, so this profile is blank too.
    EXPECT_EQ(format_personalization_profile_block(std::string("\t\u3000")), std::nullopt);
}

TEST(AssistantInstructions, NewestAssistantTextAndCollapsedWhiteSpace) {
    using namespace quor::llm::agent;
    // The last assistant message has just a tool call, so the search goes back to the earlier one.
    // There the reasoning and the blank part are skipped, and " a " and "b" are trimmed and joined
    // by a line break.
    const std::vector<Message> history = {
        UserMessage{{TextPart{"question"}}},
        AssistantMessage{{TextPart{" a "}, ReasoningPart{{"why"}}, TextPart{"  "}, TextPart{"b"}}},
        UserMessage{{TextPart{"more"}}},
        AssistantMessage{{ToolCallPart{"1", "web_search", nullptr}}},
    };
    EXPECT_EQ(latest_message_text(history), "a\nb");
    EXPECT_EQ(latest_message_text({UserMessage{{TextPart{"x"}}}}), std::nullopt);

    struct Case {
        std::string in, out;
    };
    // A run of white space, Unicode spaces included, becomes one plain space, and runs at the ends
    // go: U+00A0 with U+2003 between x and y gives "x y".
    for (const Case& c : std::vector<Case>{{"a\t b\u3000c", "a b c"},
                                           {"  lead and trail \n", "lead and trail"},
                                           {" \t\u3000 ", ""},
                                           {"no-space", "no-space"},
                                           {"x\u00a0\u2003y", "x y"}})
        EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(MessageMetadata, RoundTripsAndWhatDoesNotRead) {
    const LocalAgentMessagePresentation request{SmartAssistantRequestPresentation{std::nullopt, false}};
    const LocalAgentMessagePresentation result{SmartAssistantResultHolder{SmartAssistantResultPresentation{
        ResultSelectionReplacement{SmartAssistantSelectionReplacementOutcome::applied}}}};
    const LocalAgentWebSearchSummary summary{LocalAgentWebSearchStatus::unavailable};
    struct Case {
        std::optional<LocalAgentMessagePresentation> presentation;
        std::optional<LocalAgentWebSearchSummary> summary;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "{}"},
        {std::nullopt, summary, R"({"schemaVersion":1,"webSearchSummary":{"status":"unavailable"}})"},
        {request, std::nullopt,
         R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantRequest","resultRevision":false}})"},
        {result, summary,
         R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantResult","result":{"kind":"selectionReplacement","outcome":"applied"}},"webSearchSummary":{"status":"unavailable"}})"},
    };
    for (const auto& c : cases) {
        const auto text = encode_local_agent_message_metadata(c.presentation, c.summary);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        const auto back = decode_local_agent_message_metadata(*text);
        EXPECT_EQ(back.presentation, c.presentation) << c.text;
        EXPECT_EQ(back.web_search_summary, c.summary) << c.text;
    }
    // White space after the document is allowed; the loop below shows that a second value or a
    // stray letter makes the whole document unread.
    const std::string good = R"({"schemaVersion":1,"webSearchSummary":{"status":"completed"}})";
    EXPECT_TRUE(decode_local_agent_message_metadata(good + "\r\n\t ").web_search_summary);
    // Decoding reports no error: another version, a kind in the wrong case (`Preview` for
    // `preview`) or broken JSON gives two empty parts.
    for (const std::string& unread :
         {good + " {}", good + "x", std::string(R"({"schemaVersion":2,"webSearchSummary":{"status":"completed"}})"),
          std::string(
              R"({"schemaVersion":1,"presentation":{"kind":"smartAssistantResult","result":{"kind":"Preview"}}})"),
          std::string("not json")}) {
        const auto back = decode_local_agent_message_metadata(unread);
        EXPECT_FALSE(back.presentation) << unread;
        EXPECT_FALSE(back.web_search_summary) << unread;
    }
}

}  // namespace
}  // namespace orvane::local_agent
