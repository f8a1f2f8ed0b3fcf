// The capture at a question's start: the selection and its application, or the frontmost
// application, and the 20,000-character limit counted in Unicode scalars of the untrimmed text.

#include <gtest/gtest.h>

#include "ask_anything/context.hpp"

namespace orvane::ask_anything {
namespace {

// Runs one table of captures through collect_ask_anything_context, with both desktop queries
// replaced by lambdas that answer from the current row. A row fixes what the selection query
// returns and whether a frontmost application is available. The checks then compare the refusal,
// the selected text, the application's identity and the number of frontmost queries. The counter
// and the lambdas are built anew for each row, so no count carries over to the next.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(AskAnythingContext, TheSelectionLimitAndTheFallbackToTheFrontmostApplication) {
    const desktop::FrontmostApp selection_app{.platform_identity = "xterm", .display_name = "XTerm"};
    const desktop::FrontmostApp front_app{.platform_identity = "gedit", .display_name = "Text Editor"};
    struct Case {
        const char* name;
        std::optional<std::string> selection;  // none: the capture fails
        bool front_available;
        bool refused;
        std::optional<std::string> selected;
        std::optional<std::string> app;
        // Zero when the selection holds more than blanks, even if it is refused for its length;
        // one when it is blank or its query fails.
        int front_queries;
    };
    const std::string ascii_limit = repeated("a", 20'000);
    const std::string cjk_limit = repeated("字", 20'000);
    // 10 + 19,990 + 10 = 20,010 characters. Trimmed first, the text would pass with 19,990, so its
    // refusal shows that the blanks count.
    const std::string padded = repeated(" ", 10) + repeated("b", 19'990) + repeated(" ", 10);
    const std::vector<Case> cases = {
        {"20,000 characters", ascii_limit, true, false, ascii_limit, "xterm", 0},
        {"20,001 characters", ascii_limit + "a", true, true, std::nullopt, std::nullopt, 0},
        {"20,000 CJK characters (60,000 bytes)", cjk_limit, true, false, cjk_limit, "xterm", 0},
        {"19,990 characters inside 20 spaces", padded, true, true, std::nullopt, std::nullopt, 0},
        {"only blanks", std::string(" \n\t "), true, false, std::nullopt, "gedit", 1},
        {"no selection", std::nullopt, true, false, std::nullopt, "gedit", 1},
        {"neither query answers", std::nullopt, false, false, std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int front_queries = 0;
        ContextQueries queries;
        queries.selected_text = [&]() -> std::expected<ContextQueries::Selection, std::string> {
            if (!c.selection) return std::unexpected(std::string("no PRIMARY owner"));
            return ContextQueries::Selection{*c.selection, selection_app};
        };
        queries.frontmost_app_excluding_self = [&]() -> std::expected<desktop::FrontmostApp, std::string> {
            ++front_queries;
            if (!c.front_available) return std::unexpected(std::string("no display"));
            return front_app;
        };
        auto context = collect_ask_anything_context(queries);
        // Checked before the refusal branch, so that a refused selection is also held to zero
        // frontmost queries.
        EXPECT_EQ(front_queries, c.front_queries);
        if (c.refused) {
            ASSERT_FALSE(context);
            EXPECT_EQ(context.error().message(), kSelectedTextTooLong);
            // A refusal carries an error and no context, so the checks below must not dereference
            // it.
            continue;
        }
        ASSERT_TRUE(context);
        EXPECT_FALSE(context->surface_revision);
        EXPECT_EQ(context->gate, delivery::DeliveryGate{});
        EXPECT_EQ(context->selected_text, c.selected);
        EXPECT_EQ(context->source_app ? context->source_app->platform_identity : std::nullopt, c.app);
    }
}

}  // namespace
}  // namespace orvane::ask_anything
