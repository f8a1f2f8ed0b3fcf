/*
 * Checks the JSON summary made from a polish prompt context, which describes the context by
 * counts, ids and names and leaves the user's selected text out. Each test starts from
 * bare_context() and fills in only the parts it is about, so the other fields show what an unset
 * part yields.
 */
#include "polish/voice_context_summary.hpp"

#include <gtest/gtest.h>

namespace orvane::polish {
namespace {

using nlohmann::json;
using polish_prompt_context::PolishPromptContext;

PolishPromptContext bare_context() {
    PolishPromptContext context;
    context.polish_template.id = "email";
    context.polish_template.name = "Email";
    return context;
}

TEST(VoiceContextSummary, AnEmptyContextGivesZerosAndEmptyTexts) {
    // Comparing the whole dump also proves that no key is left out when its part is unset. The
    // keys come in alphabetical order because nlohmann::json sorts object keys.
    const json summary = voice_delivery_context_from_session(bare_context());
    EXPECT_EQ(summary.dump(), R"({"deliveryProfileId":"","focusedApp":"","hasSelectedText":false,"hotwordCount":0,)"
                              R"("memoryChars":0,"polishScenarioId":"","targetLanguage":"","templateId":"email",)"
                              R"("templateName":"Email"})");
}

TEST(VoiceContextSummary, CountsAndNamesWithoutTheTexts) {
    PolishPromptContext context = bare_context();
    context.memory = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two characters in six bytes
    context.hotwords = std::vector<std::string>{"Orvane", "Quor", "kissfft"};
    context.target_language = "en";
    context.focused_app = polish_prompt_context::FocusedAppContext{};
    context.focused_app->display_name = "Terminal";
    context.selected_text = polish_prompt_context::SelectedTextContext{"secret words"};
    context.delivery_profile = json{{"id", "codex_desktop"}, {"label", "Codex"}};
    context.polish_scenario = polish_prompt_context::MatchedVoicePolishScenario{};
    context.polish_scenario->id = "commit_message";
    const json summary = voice_delivery_context_from_session(context);
    // Characters are counted, not bytes: a byte count would give 6 here.
    EXPECT_EQ(summary["memoryChars"], 2);
    EXPECT_EQ(summary["hotwordCount"], 3);
    EXPECT_EQ(summary["targetLanguage"], "en");
    EXPECT_EQ(summary["focusedApp"], "Terminal");
    EXPECT_EQ(summary["hasSelectedText"], true);
    EXPECT_EQ(summary["deliveryProfileId"], "codex_desktop");
    EXPECT_EQ(summary["polishScenarioId"], "commit_message");
    // Searches the whole dump, so the selection would be found under any key.
    EXPECT_EQ(summary.dump().find("secret"), std::string::npos) << "the selection itself stays out";
}

TEST(VoiceContextSummary, AFocusedAppWithoutANameIsAnEmptyText) {
    PolishPromptContext context = bare_context();
    context.focused_app = polish_prompt_context::FocusedAppContext{};
    // The app is present but nameless; the process id must not stand in for the name.
    context.focused_app->process_id = 42;
    EXPECT_EQ(voice_delivery_context_from_session(context)["focusedApp"], "");
}

}  // namespace
}  // namespace orvane::polish
