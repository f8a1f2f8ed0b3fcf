#include <gtest/gtest.h>

#include "base/error.hpp"

namespace {
using orvane::Error;
using orvane::Result;

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return orvane::fail(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sum_two(const char* text) {
    const int a = ORVANE_TRY(parse_digit(text[0]));
    const int b = ORVANE_TRY(parse_digit(text[1]));
    return a + b;
}

Result<void> check(bool ok) {
    if (!ok) return orvane::fail("check failed");
    return {};
}

Result<int> after_check(bool ok) {
    ORVANE_TRY(check(ok));
    return 1;
}

TEST(Try, PropagatesFirstErrorAndYieldsValues) {
    EXPECT_EQ(sum_two("34"), 7);
    EXPECT_EQ(sum_two("3x").error().message(), "not a digit: x");
    EXPECT_EQ(after_check(true), 1);
    EXPECT_EQ(after_check(false).error().message(), "check failed");
}

TEST(Error, ContextIsPrefixed) {
    Error e("device busy");
    EXPECT_EQ(e.with_context("open selected keyboard microphone").message(),
              "open selected keyboard microphone: device busy");
}

}  // namespace
