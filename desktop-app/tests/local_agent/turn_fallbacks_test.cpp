#include "local_agent/turn_fallbacks.hpp"

#include <gtest/gtest.h>

namespace orvane::local_agent {
namespace {

TEST(AssistantTurnFallback, RecoveredTextOrTheFixedFailure) {
    EXPECT_EQ(answer_after_model_call_budget(std::string("earlier answer")), "earlier answer");
    const auto failed = answer_after_model_call_budget(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "智能助理暂时未能完成这次请求，请重试。");
    EXPECT_EQ(failed.error().message().size(), 57u);
}

}  // namespace
}  // namespace orvane::local_agent
