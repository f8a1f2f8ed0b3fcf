/*
 * Checks how a polish prompt's context is assembled from a template lookup, a target language and
 * a set of neighbour callbacks, and how that context is rendered into messages. The Neighbours
 * struct supplies the callbacks, and a test switches its flags to make an answer absent or
 * failing. prepared_context runs the asynchronous preparation to completion, so tests read the
 * result directly. Focus and selection failures leave parts out of the context, while an unknown
 * template or a failing memory store fails the whole preparation.
 */
#include "polish/polish_context.hpp"

#include "quor_voice_pipeline/polish.hpp"

#include <gtest/gtest.h>

#include "platform/testing/run_awaitable.hpp"

namespace orvane::polish {
namespace {

namespace ppc = polish_prompt_context;

// The context prepared to its end on this thread.
Result<ppc::PolishPromptContext> prepared_context(std::string template_id, std::optional<std::string> target_language,
                                                  SelectedTextCapture selection, PolishConfig polish_config,
                                                  PolishContextNeighbours neighbours) {
    return testing_support::run_awaitable(prepare_polish_context(std::move(template_id), std::move(target_language),
                                                                 selection, {}, std::move(polish_config),
                                                                 std::move(neighbours)));
}

// The extra templates come after the built-ins and are not normalised, so ids and aliases with
// spaces reach the lookup unchanged.
PolishConfig config_with(std::vector<PolishTemplate> extra) {
    PolishConfig config = default_polish_config();
    for (auto& t : extra) config.templates.push_back(std::move(t));
    return config;
}

// A memory block as the profile's owner renders it.
constexpr const char* kMemoryBlock = "terminology | k8s = Kubernetes\nboundary | work = no weekends";

// Every neighbour answers; each row takes some away or makes it fail.
struct Neighbours {
    // Flags are read when a callback runs, not when make is called. A flag ending in _fails wins
    // over its plain counterpart, as it is tested first.
    bool focused = true, focused_fails = false, selection = true, selection_fails = false, profile = true,
         memory_fails = false, memory = true, hotwords = true;
    int memory_calls = 0;

    // The callbacks capture this, so the Neighbours object must stay in place and outlive the
    // preparation. The tests meet this by keeping it as a local while prepared_context blocks.
    PolishContextNeighbours make() {
        PolishContextNeighbours n;
        n.focused_app = [this]() -> Result<std::optional<ppc::FocusedAppContext>> {
            if (focused_fails) return fail("no display");
            if (!focused) return std::optional<ppc::FocusedAppContext>();
            return ppc::FocusedAppContext{"slack", "Slack", 42, "/usr/bin/slack"};
        };
        n.selected_text = [this]() -> Result<std::optional<std::string>> {
            if (selection_fails) return fail("no selection owner");
            // Absence is modelled as blank text and not as an empty optional, so the case covers
            // the rule that a selection of spaces counts as none.
            if (!selection) return std::optional<std::string>("   ");
            // The spaces around the text must be trimmed, while the placeholder syntax inside it
            // must come through rendering untouched.
            return std::optional<std::string>("  picked {{dictation_text}} ");
        };
        n.delivery_profile =
            [this](const std::optional<ppc::FocusedAppContext>& app) -> std::optional<PolishDeliveryProfile> {
            // Without an application in front there is no profile either, which is why the row
            // where focus fails also expects no profile and no scenario.
            if (!profile || !app) return std::nullopt;
            return PolishDeliveryProfile{"chat_message", nlohmann::json{{"id", "chat_message"}}};
        };
        n.memory_block = [this]() -> boost::asio::awaitable<Result<std::optional<std::string>>> {
            ++memory_calls;
            if (memory_fails) co_return fail("open memory profile: locked");
            if (!memory) co_return std::optional<std::string>();
            co_return std::optional<std::string>(kMemoryBlock);
        };
        n.hotword_snapshot = [this]() -> std::optional<std::vector<std::string>> {
            if (!hotwords) return std::nullopt;
            return std::vector<std::string>{" Orvane ", "Orvane"};
        };
        return n;
    }
};

TEST(PolishContext, PresentAndAbsentPartsTable) {
    // The five booleans say which parts the context must hold. A failed focus or selection is
    // treated as absent and the preparation still succeeds. In the last row the profile is missing
    // but the scenario is still chat_message, so the application alone is enough to match it.
    const struct {
        const char* name;
        std::function<void(Neighbours&)> change;
        SelectedTextCapture capture;
        bool focused, selected, profile, memory, hotwords;
        const char* scenario;
    } rows[] = {
        {"everything", [](Neighbours&) {}, SelectedTextCapture::capture, true, true, true, true, true, "chat_message"},
        {"selection not asked", [](Neighbours&) {}, SelectedTextCapture::skip, true, false, true, true, true,
         "chat_message"},
        {"focus fails", [](Neighbours& n) { n.focused_fails = true; }, SelectedTextCapture::capture, false, true, false,
         true, true, ""},
        {"blank selection", [](Neighbours& n) { n.selection = false; }, SelectedTextCapture::capture, true, false, true,
         true, true, "chat_message"},
        {"selection fails", [](Neighbours& n) { n.selection_fails = true; }, SelectedTextCapture::capture, true, false,
         true, true, true, "chat_message"},
        {"no memory block", [](Neighbours& n) { n.memory = false; }, SelectedTextCapture::skip, true, false, true,
         false, true, "chat_message"},
        {"no hotwords", [](Neighbours& n) { n.hotwords = false; }, SelectedTextCapture::skip, true, false, true, true,
         false, "chat_message"},
        {"no profile, app still matches", [](Neighbours& n) { n.profile = false; }, SelectedTextCapture::skip, true,
         false, false, true, true, "chat_message"},
    };
    for (const auto& row : rows) {
        Neighbours n;
        row.change(n);
        auto context = prepared_context("casual", std::nullopt, row.capture, default_polish_config(), n.make());
        ASSERT_TRUE(context) << row.name;
        EXPECT_EQ(context->focused_app.has_value(), row.focused) << row.name;
        EXPECT_EQ(context->selected_text.has_value(), row.selected) << row.name;
        EXPECT_EQ(context->delivery_profile.has_value(), row.profile) << row.name;
        EXPECT_EQ(context->memory.has_value(), row.memory) << row.name;
        EXPECT_EQ(context->hotwords.has_value(), row.hotwords) << row.name;
        EXPECT_EQ(context->polish_scenario ? context->polish_scenario->id : "", row.scenario) << row.name;
    }
}

// The block is the owner's rendered text as it is: no line is written again and no limit runs a
// second time, so the prompt reads exactly the lines the profile rendered.
TEST(PolishContext, TheMemoryIsTheRenderedBlockAsItIs) {
    Neighbours n;
    auto context =
        prepared_context("casual", std::nullopt, SelectedTextCapture::skip, default_polish_config(), n.make());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->memory, kMemoryBlock);
}

TEST(PolishContext, TemplateLookupTable) {
    // Requests and aliases are trimmed before they are compared. The search goes template by
    // template, looking at id and aliases together, and not through all ids first; otherwise
    // "via-alias" would find the second template by its id.
    PolishTemplate spaced{.id = " spaced ", .name = "S", .prompt = "p", .aliases = {" via-alias "}};
    PolishTemplate later{.id = "via-alias", .name = "L", .prompt = "p"};
    const PolishConfig config = config_with({spaced, later});
    const struct {
        const char* request;
        const char* expected;  // "" when not found
    } rows[] = {
        {" translate ", "translate"},
        {"via-alias", " spaced "},  // the earlier template wins through its alias
        {" spaced ", ""},           // stored ids are compared untrimmed
        {"nothing", ""},
    };
    for (const auto& row : rows) {
        // The result points into config.templates, or is null when nothing matches, so the list
        // must outlive it.
        const PolishTemplate* t = find_polish_template(config.templates, row.request);
        EXPECT_EQ(t ? t->id : "", row.expected) << row.request;
    }
}

TEST(PolishContext, AnUnknownTemplateFailsBeforeAnyNeighbourIsAsked) {
    Neighbours n;
    auto context =
        prepared_context("missing", std::nullopt, SelectedTextCapture::capture, default_polish_config(), n.make());
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message(), "Template not found");
    // Memory calls are the ones counted, so this shows that the template lookup runs before the
    // memory store is read.
    EXPECT_EQ(n.memory_calls, 0);
}

TEST(PolishContext, AFailingMemoryStoreFailsTheContext) {
    Neighbours n;
    // A memory failure is not swallowed the way focus and selection failures are: it ends the
    // preparation and its message comes back unchanged.
    n.memory_fails = true;
    auto context =
        prepared_context("casual", std::nullopt, SelectedTextCapture::skip, default_polish_config(), n.make());
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message(), "open memory profile: locked");
}

TEST(PolishContext, TargetLanguageIsTrimmedAndBlankIsNone) {
    Neighbours n;
    auto en = prepared_context("translate", " en ", SelectedTextCapture::skip, default_polish_config(), n.make());
    ASSERT_TRUE(en);
    EXPECT_EQ(en->target_language, "en");
    EXPECT_EQ(en->template_id, "translate");
    auto blank = prepared_context("translate", "  ", SelectedTextCapture::skip, default_polish_config(), n.make());
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->target_language);
}

TEST(PolishContext, SelectedTextWithPlaceholderSyntaxStaysLiteralInTheRenderedPrompt) {
    Neighbours n;
    PolishTemplate t{.id = "quote", .name = "Q", .prompt = "Selected: {{ selected_text }}\nSaid: {{ input }}"};
    auto context = prepared_context("quote", std::nullopt, SelectedTextCapture::capture, config_with({t}), n.make());
    ASSERT_TRUE(context);
    // Values are substituted in one pass. {{dictation_text}} in the selection and {{memory}} in
    // the spoken text are data by then, and expanding them again would rewrite what the user
    // selected or said.
    auto messages = render_polish_template_messages(*context, "said {{memory}}");
    ASSERT_TRUE(messages) << messages.error().message();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ((*messages)[0].content, "Selected: picked {{dictation_text}}\nSaid: said {{memory}}");
    // The voice form: rendered around "{{dictation_text}}", which the pipeline fills from the
    // context's variables; the selection comes out of it as it went in.
    auto dictation = ppc::render_prompt_dictation_text(*context);
    ASSERT_TRUE(dictation);
    quor::pipeline::PolishPrompt prompt;
    // The messages are handed over in order, still holding their placeholders, with the variables
    // alongside; build_polish_messages then joins both with the dictated text. The outcome must
    // equal the direct rendering above.
    for (const auto& m : dictation->messages) prompt.templates.push_back({m.role, m.content});
    prompt.variables = ppc::dictation_prompt_variables(*context);
    const auto sent = quor::pipeline::build_polish_messages(prompt, "said {{memory}}");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].role, "user");
    EXPECT_EQ(sent[0].content, "Selected: picked {{dictation_text}}\nSaid: said {{memory}}");
}

}  // namespace
}  // namespace orvane::polish
