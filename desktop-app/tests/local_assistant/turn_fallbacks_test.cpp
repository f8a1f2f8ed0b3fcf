/*
 * Pins both outcomes of recovered_text_or_retry_error: given text comes back unchanged, and no
 * text gives one fixed error message.
 */
#include "local_assistant/turn_texts.hpp"

#include <gtest/gtest.h>

namespace orvane::local_assistant {
namespace {

TEST(AssistantTurnFallback, RecoveredTextOrTheFixedFailure) {
    EXPECT_EQ(recovered_text_or_retry_error(std::string("earlier answer")), "earlier answer");
    const auto failed = recovered_text_or_retry_error(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "智能助理暂时未能完成这次请求，请重试。");
    // Bytes, not characters: 19 characters of three UTF-8 bytes each.
    EXPECT_EQ(failed.error().message().size(), 57u);
}

}  // namespace
}  // namespace orvane::local_assistant
