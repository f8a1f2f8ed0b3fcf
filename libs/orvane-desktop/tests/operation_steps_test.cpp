#include "orvane_desktop/operation_steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {
using namespace orvane::desktop;

// The focused application and delivery profile records as a voice or polish turn carries them.
struct FocusedAppRecord {
    std::optional<std::string> platform_identity, display_name, executable_path;
    std::optional<std::uint32_t> process_id;
    friend bool operator==(const FocusedAppRecord&, const FocusedAppRecord&) = default;
};
struct ProfileRecord {
    std::string id, label, prompt_hint;
    friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};
struct TurnContext {
    std::optional<ProfileRecord> delivery_profile;
    std::optional<FocusedAppRecord> focused_app;
};

TEST(OperationSteps, ScreenshotMonitorAndUrlTexts) {
    EXPECT_EQ(screenshot_monitor_still_there(std::optional<int>(3)), 3);
    const auto gone = screenshot_monitor_still_there(std::optional<int>());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "截屏所在显示器已不可用");
    EXPECT_EQ(gone.error().size(), 33u);
    EXPECT_TRUE(open_url_step_result({}));
    EXPECT_EQ(open_url_step_result(orvane::fail("no handler for x-y")).error().message(),
              "Failed to open URL: no handler for x-y");
}

TEST(OperationSteps, OwnValuesThenContextCopiesTable) {
    const FocusedAppRecord editor{"com.example.editor", "Editor", "/usr/bin/editor", 42};
    const FocusedAppRecord viewer{std::nullopt, "Viewer", std::nullopt, std::nullopt};
    const ProfileRecord chat{"chat", "Chat", "short"};
    const ProfileRecord mail{"mail", "Mail", "formal"};
    const TurnContext full{mail, viewer};
    const TurnContext empty{};
    const struct {
        const char* name;
        std::optional<ProfileRecord> own_profile;
        std::optional<FocusedAppRecord> own_app;
        std::optional<TurnContext> context;
        std::optional<ProfileRecord> profile;
        std::optional<FocusedAppRecord> app;
    } rows[] = {
        {"own values win over a different context", chat, editor, full, chat, editor},
        {"context copies", std::nullopt, std::nullopt, full, mail, viewer},
        {"one own, one copied", chat, std::nullopt, full, chat, viewer},
        {"a context without them", std::nullopt, std::nullopt, empty, std::nullopt, std::nullopt},
        {"no context", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(own_or_context_copy(row.own_profile, row.context, &TurnContext::delivery_profile), row.profile)
            << row.name;
        EXPECT_EQ(own_or_context_copy(row.own_app, row.context, &TurnContext::focused_app), row.app) << row.name;
    }
    // A stop copies from the context alone; the context is left as it was.
    std::optional<TurnContext> context = full;
    EXPECT_EQ(context_copy(context, &TurnContext::focused_app), viewer);
    EXPECT_EQ(context->focused_app, viewer);
    EXPECT_EQ(context_copy(std::optional<TurnContext>(), &TurnContext::focused_app), std::nullopt);
}

}  // namespace
