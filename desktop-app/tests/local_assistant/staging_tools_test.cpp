/*
 * Tests the tools that let a model stage a flash note or personalization changes, and the set that
 * offers them for a turn. A tool parses its JSON arguments, checks them and puts the result in a
 * shared staging slot, which the tests read back through snapshot(). A slot takes one accepted
 * call; later valid calls are answered "already_staged", so tests that need a clean outcome make a
 * new slot. The last tests compare the description and the JSON schemas shown to the model with a
 * golden file and with the tools' own verdicts.
 */
#include "local_assistant/staging_tools.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/tree_text.hpp"
#include "local_assistant/tool_set.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::local_assistant {
namespace {

using voice_data::VoiceInboxItemType;

// The count is in units, not bytes: 120 times 字 is 360 bytes of UTF-8 but 120 characters, which
// lets the title limit be tested for what it counts.
std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

nlohmann::json idea_note(std::string title) {
    return {{"type", "idea"},
            {"title", std::move(title)},
            {"content", "body"},
            {"taskDay", nullptr},
            {"payload", {{"kind", "markdown"}, {"markdown", "md"}}}};
}

// The payload kind matches the type, so a case built from this fails only through the items or the
// day it passes in. By default the day is a JSON null.
nlohmann::json task_note(nlohmann::json items, nlohmann::json task_day = nullptr) {
    return {{"type", "task"},
            {"title", "t"},
            {"content", "c"},
            {"taskDay", std::move(task_day)},
            {"payload", {{"kind", "task"}, {"items", std::move(items)}}}};
}

nlohmann::json task_items(std::size_t count) {
    // Starting from an explicit array makes a count of 0 give [] and not null.
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({{"text", "item " + std::to_string(i)}, {"completed", false}});
    return items;
}

TEST(FlashNoteTool, ValidationRulesInTheirOrder) {
    struct Case {
        std::string name;
        nlohmann::json arguments;
        std::string error;  // empty: staged
    };
    // This note breaks two rules at once, a day on an idea and a task payload under an idea. The
    // expected message names the day, which proves that this rule is checked first.
    nlohmann::json idea_with_day = idea_note("t");
    idea_with_day["taskDay"] = "2025-01-01";
    idea_with_day["payload"] = {{"kind", "task"}, {"items", task_items(1)}};
    nlohmann::json draft_excerpt = idea_note("t");
    draft_excerpt["type"] = "draft";
    // The excerpt is written out in full, so that the mismatch with the draft type is what gets it
    // refused.
    draft_excerpt["payload"] = {{"kind", "excerpt"},
                                {"source", nullptr},
                                {"sourceTime", nullptr},
                                {"sourceTitle", nullptr},
                                {"keywords", nlohmann::json::array()},
                                {"summary", nullptr},
                                {"originalText", "x"}};
    nlohmann::json completed = task_items(1);
    completed[0]["completed"] = true;
    nlohmann::json blank_item = task_items(2);
    blank_item[1]["text"] = "   ";
    nlohmann::json blank_markdown = idea_note("t");
    blank_markdown["payload"]["markdown"] = " \n ";
    // Limits are tested on both sides, 120 and 121 characters, 20 and 21 items. A day of spaces
    // counts as no day and is staged, while 2025-02-30 has the right shape but is refused because
    // February has no such day.
    const std::vector<Case> cases = {
        {"120 CJK characters", idea_note(repeated("字", 120)), ""},
        {"121 characters", idea_note(repeated("a", 121)), "save_flash_note title exceeds 120 characters"},
        {"blank title", idea_note("  "), "save_flash_note title cannot be empty"},
        {"20 task items", task_note(task_items(20)), ""},
        {"21 task items", task_note(task_items(21)),
         "save_flash_note task payload requires 1-20 incomplete non-empty items"},
        {"completed item", task_note(completed),
         "save_flash_note task payload requires 1-20 incomplete non-empty items"},
        {"blank item", task_note(blank_item), "save_flash_note task payload requires 1-20 incomplete non-empty items"},
        {"impossible day", task_note(task_items(1), "2025-02-30"),
         "save_flash_note taskDay must be a valid YYYY-MM-DD date"},
        {"blank day", task_note(task_items(1), "   "), ""},
        {"day on an idea, before the payload", idea_with_day, "save_flash_note taskDay is only valid for task notes"},
        {"draft with an excerpt", draft_excerpt, "save_flash_note payload kind does not match type"},
        {"blank markdown", blank_markdown, "save_flash_note payload.markdown cannot be empty"},
    };
    for (const auto& c : cases) {
        // Each case needs its own slot: after one staged note, the next valid case would be
        // answered "already_staged" and the snapshot checks would see the earlier note.
        auto slot = std::make_shared<FlashNoteStaging>();
        SaveFlashNoteTool tool(slot);
        auto result = tool.call(json::dump_tree(c.arguments));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, R"({"status":"staged"})") << c.name;
            EXPECT_TRUE(slot->snapshot()) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
            // A refusal must leave the slot empty, or a rejected note could still be picked up
            // from it.
            EXPECT_FALSE(slot->snapshot()) << c.name;
        }
    }
}

TEST(FlashNoteTool, NormalisesTheStagedNote) {
    // There is no taskDay key here at all, and the note is still staged, with an empty task_day.
    nlohmann::json note = {
        {"type", "note"},
        {"title", "  Title  "},
        {"content", " body "},
        {"payload",
         {{"kind", "excerpt"},
          {"source", "   "},
          {"sourceTime", nullptr},
          {"sourceTitle", " T "},
          {"keywords", {"a", " a ", "", "b", "A", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"}},
          {"summary", nullptr},
          {"originalText", "   "}}}};
    auto slot = std::make_shared<FlashNoteStaging>();
    ASSERT_TRUE(SaveFlashNoteTool(slot).call(json::dump_tree(note)));
    auto staged = slot->snapshot().value();
    EXPECT_EQ(staged.title, "Title");
    EXPECT_EQ(staged.content, "body");
    EXPECT_FALSE(staged.task_day);
    // std::get throws if the payload holds another alternative, so this also checks that the
    // excerpt kind was kept.
    const auto& excerpt = std::get<voice_data::VoiceInboxExcerptPayload>(staged.payload.value);
    // Blank text ends differently by field: the optional source becomes absent, while
    // original_text stays as an empty string.
    EXPECT_FALSE(excerpt.source);
    EXPECT_EQ(excerpt.source_title, "T");
    EXPECT_EQ(excerpt.original_text, "");
    // The 15 keywords are trimmed, then the blank one and the second "a" go, which leaves 13; the
    // cap of 12 cuts k10. Duplicates are compared with case, so "a" and "A" both stay, and the
    // first-seen order is kept.
    EXPECT_EQ(excerpt.keywords,
              (std::vector<std::string>{"a", "b", "A", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}));
}

TEST(FlashNoteTool, FirstAcceptedCallWinsAndReportsOnce) {
    auto slot = std::make_shared<FlashNoteStaging>();
    std::vector<std::pair<local_agent::LocalAgentToolKind, local_agent::LocalAgentToolActivityStatus>> reports;
    // The callback writes to reports by reference, so reports is declared before the tool and
    // outlives it.
    SaveFlashNoteTool tool(slot, [&](auto kind, auto status) { reports.emplace_back(kind, status); });
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own wording after it free.
    EXPECT_EQ(tool.call("{not json").error().rfind("failed to parse tool arguments: ", 0), 0u);
    nlohmann::json extra = idea_note("t");
    // The note already has its five keys; one more makes the whole call fail, unlike the
    // personalization records, which drop such a key.
    extra["sixth"] = 1;
    EXPECT_EQ(tool.call(json::dump_tree(extra)).error().rfind("failed to parse tool arguments: ", 0), 0u);
    EXPECT_EQ(tool.call(json::dump_tree(idea_note("first"))).value(), R"({"status":"staged"})");
    EXPECT_EQ(tool.call(json::dump_tree(idea_note("second"))).value(), R"({"status":"already_staged"})");
    // Four calls give one report: neither the two parse failures nor the call that found the slot
    // taken is announced.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, local_agent::LocalAgentToolKind::flash_note);
    EXPECT_EQ(reports[0].second, local_agent::LocalAgentToolActivityStatus::started);
    EXPECT_EQ(slot->snapshot()->title, "first");
    EXPECT_EQ(slot->snapshot()->content, slot->snapshot()->content);
}

nlohmann::json upsert(std::string subject) {
    return {{"operation", "upsert"},         {"id", nullptr}, {"kind", "terminology"},
            {"subject", std::move(subject)}, {"value", "v"},  {"aliases", nlohmann::json::array()}};
}

TEST(PersonalizationTool, CountsAndStaging) {
    auto slot = std::make_shared<PersonalizationStaging>();
    UpdatePersonalizationTool tool(slot);
    // Builds the argument text for n changes with the distinct subjects s0, s1 and so on.
    auto list = [](std::size_t n) {
        nlohmann::json mutations = nlohmann::json::array();
        for (std::size_t i = 0; i < n; ++i) mutations.push_back(upsert("s" + std::to_string(i)));
        return json::dump_tree(nlohmann::json{{"mutations", mutations}});
    };
    EXPECT_EQ(tool.call(list(0)).error(), "update_personalization requires at least one mutation");
    // The message gives the count received and then the maximum, so 13 is the first size refused
    // and the 12 below is the last accepted.
    EXPECT_EQ(tool.call(list(13)).error(), "update_personalization has too many mutations: 13/12");
    // A key the record does not name is dropped with its value, in the record and in a change.
    EXPECT_EQ(tool.call(R"({"mutations":[],"other":1})").error(),
              "update_personalization requires at least one mutation");
    EXPECT_EQ(tool.call(R"({"mutations":[{"operation":"merge","id":"x"}]})")
                  .error()
                  .rfind("failed to parse tool arguments: ", 0),
              0u);
    // None of the four refusals above may use up the slot; otherwise the next call could not be
    // staged.
    EXPECT_FALSE(slot->snapshot());
    EXPECT_EQ(tool.call(list(12)).value(), R"({"status":"staged"})");
    EXPECT_EQ(tool.call(list(1)).value(), R"({"status":"already_staged"})");
    // Twelve, not one: the later one-change list did not replace or extend what was staged.
    EXPECT_EQ(slot->snapshot()->size(), 12u);
    // An empty subject passes the tool: the commit judges it.
    auto fresh = std::make_shared<PersonalizationStaging>();
    EXPECT_TRUE(UpdatePersonalizationTool(fresh).call(json::dump_tree(nlohmann::json{{"mutations", {upsert("")}}})));
}

TEST(PersonalizationTool, KeysTheRecordsDoNotNameAreDropped) {
    nlohmann::json extra_change = upsert("s");
    extra_change["confidence"] = 0.9;
    nlohmann::json extra_remove = {{"operation", "remove"},
                                   {"id", "mpi_1"},
                                   {"explicit_user_request", true},
                                   {"reason", "r"},
                                   {"note", {{"x", 1}}}};
    // The unnamed key sits in an upsert, beside the mutations list, and in a removal, where its
    // value is a nested object that has to be skipped whole.
    const std::vector<nlohmann::json> cases = {
        {{"mutations", {extra_change}}},
        {{"mutations", {upsert("s")}}, {"thoughts", "the user said so"}},
        {{"mutations", {extra_remove}}},
    };
    for (const auto& arguments : cases) {
        auto slot = std::make_shared<PersonalizationStaging>();
        const auto answer = UpdatePersonalizationTool(slot).call(json::dump_tree(arguments));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, R"({"status":"staged"})");
        ASSERT_TRUE(slot->snapshot());
        // Only the extra key is dropped; the change that carried it is still staged.
        EXPECT_EQ(slot->snapshot()->size(), 1u);
    }
}

TEST(ToolSet, OrderForcedChoiceAndTheStopHook) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    // The test reads only this tool's definition and never calls it, so nothing has to answer at
    // the address.
    auto web = local_agent::build_web_search_tool(runtime, "http://127.0.0.1:9/v1", "token", std::nullopt).value();
    auto notes = std::make_shared<FlashNoteStaging>();
    auto changes = std::make_shared<PersonalizationStaging>();
    // Both slots are passed in, yet default options register neither staging tool: the flags
    // decide, not the presence of a slot.
    auto only_search = build_turn_tool_set(web, notes, {}, changes, {});
    ASSERT_EQ(only_search.tools.size(), 1u);
    EXPECT_EQ(only_search.tools[0].definition.name, "web_search");
    EXPECT_FALSE(only_search.tool_choice);

    auto forced = build_turn_tool_set(web, notes, {}, changes, {.register_flash_note = true, .force_flash_note = true});
    ASSERT_EQ(forced.tools.size(), 2u);
    EXPECT_EQ(forced.tools[1].definition.name, "save_flash_note");
    ASSERT_TRUE(forced.tool_choice);
    EXPECT_EQ(std::get<quor::llm::agent::tool_choice::Specific>(*forced.tool_choice).names,
              std::vector<std::string>{"save_flash_note"});

    // The order is fixed as search, note, personalization, and the indexes below rely on it. The
    // notes slot is still empty here because no tool of the earlier sets was called.
    auto all =
        build_turn_tool_set(web, notes, {}, changes, {.register_flash_note = true, .register_personalization = true});
    ASSERT_EQ(all.tools.size(), 3u);
    EXPECT_EQ(all.tools[2].definition.name, "update_personalization");
    // These sizes are bytes of UTF-8, so any edit that changes a description's length shows up
    // here.
    EXPECT_EQ(all.tools[1].definition.description.size(), 936u);
    EXPECT_EQ(all.tools[2].definition.description.size(), 390u);
    EXPECT_EQ(all.tools[0].definition.description.size(), 154u);
    // A failed staging call leaves the run going; a successful one ends it.
    auto run = [](auto work) { return testing_support::run_awaitable(std::move(work)); };
    EXPECT_FALSE(run(all.tools[1].call("{}")));
    EXPECT_FALSE(all.stop_hook());
    EXPECT_TRUE(run(all.tools[1].call(json::dump_tree(idea_note("t")))));
    EXPECT_EQ(all.stop_hook(), std::optional<std::string>("terminal mutation tool completed"));
}

// The definition the model receives: the name, and the description byte for byte as the golden
// file holds it (the Chinese lead-in examples included).
TEST(ToolSchemas, FlashNoteDefinitionMatchesItsGoldenText) {
    std::ifstream golden(FLASH_NOTE_DESCRIPTION_GOLDEN, std::ios::binary);
    ASSERT_TRUE(golden) << FLASH_NOTE_DESCRIPTION_GOLDEN;
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    // Checking the golden file's own size first catches a cut file or an added final newline
    // before the texts are compared.
    ASSERT_EQ(expected.size(), 936u);
    EXPECT_EQ(kSaveFlashNoteName, "save_flash_note");
    EXPECT_EQ(std::string(save_flash_note_description()), expected);
}

// The schemas the model sees, checked by python3-jsonschema on good and bad arguments: what the
// schema refuses, our readers and rules refuse as well, and the reverse. (The one exception: a key
// the personalization records do not name, which the schema forbids and the tool drops.)
TEST(ToolSchemas, JsonSchemaAndOurReadersAgree) {
    struct Case {
        std::string tool;
        nlohmann::json arguments;
    };
    // A task payload that also carries the markdown of the other form, which both sides must
    // refuse in the same way.
    nlohmann::json both_payload_forms = task_note(task_items(1));
    both_payload_forms["payload"]["markdown"] = "x";
    nlohmann::json bad_day = task_note(task_items(1), "2025-1-01");
    nlohmann::json done_item = task_items(1);
    done_item[0]["completed"] = true;
    nlohmann::json remove_implicit = {
        {"operation", "remove"}, {"id", "mpi_1"}, {"explicit_user_request", false}, {"reason", "r"}};
    const std::vector<Case> cases = {
        {"save_flash_note", idea_note("t")},
        {"save_flash_note", task_note(task_items(2), "2025-03-01")},
        {"save_flash_note", both_payload_forms},
        {"save_flash_note", bad_day},
        {"save_flash_note", task_note(done_item)},
        {"save_flash_note", idea_note(repeated("a", 121))},
        {"update_personalization", {{"mutations", {upsert("s")}}}},
        {"update_personalization", {{"mutations", {remove_implicit}}}},
        {"update_personalization", {{"mutations", nlohmann::json::array()}}},
    };
    const auto folder = std::filesystem::temp_directory_path() / ("tool-schemas-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Each schema is stored under its tool's name, because the script looks it up with doc[tool].
    nlohmann::json document = {{"save_flash_note", voice_data::save_flash_note_parameters_schema()},
                               {"update_personalization", update_personalization_parameters_schema()},
                               {"cases", nlohmann::json::array()}};
    // The target is an array, so the braces append a two-element array, [tool, arguments], which
    // the script unpacks in its loop.
    for (const auto& c : cases) document["cases"].push_back({c.tool, c.arguments});
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(folder / "cases.json") << json::dump_tree(document);
    // Only a ValidationError becomes "bad". Anything else, such as a missing jsonschema module,
    // ends the script with a non-zero status, which the pclose check turns into a test failure
    // instead of a false verdict.
    std::ofstream(folder / "check.py") << R"(import json, sys, jsonschema
doc = json.load(open(sys.argv[1]))
for tool, args in doc["cases"]:
    try:
        jsonschema.validate(args, doc[tool]); print("ok")
    except jsonschema.ValidationError:
        print("bad")
)";
    const std::string command =
        "/usr/bin/python3 " + (folder / "check.py").string() + " " + (folder / "cases.json").string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> verdicts;
    char line[64];
    while (fgets(line, sizeof line, pipe))
        verdicts.emplace_back(std::string(line).substr(0, std::string(line).find('\n')));
    // pclose waits for the script and returns its status, so the files may be removed only after
    // it.
    ASSERT_EQ(pclose(pipe), 0);
    std::filesystem::remove_all(folder);
    // The verdicts are matched to the cases by index, so their numbers must agree before the loop.
    ASSERT_EQ(verdicts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string text = json::dump_tree(cases[i].arguments);
        bool ours = false;
        if (cases[i].tool == "save_flash_note") {
            ours = SaveFlashNoteTool(std::make_shared<FlashNoteStaging>()).call(text).has_value();
        } else {
            auto slot = std::make_shared<PersonalizationStaging>();
            // The tool alone accepts some changes that are judged later, an empty subject for one,
            // so agreement with the schema is measured on the tool and validate_memory_extraction
            // together. The && order ensures that the slot is read only after a successful call.
            ours = UpdatePersonalizationTool(slot).call(text).has_value() &&
                   voice_data::validate_memory_extraction(slot->snapshot(), {}).has_value();
        }
        EXPECT_EQ(ours, verdicts[i] == "ok") << text;
    }
}

}  // namespace
}  // namespace orvane::local_assistant
