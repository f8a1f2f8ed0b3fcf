#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_voice_provider/traits.hpp"

namespace {
using namespace quor::voice;

TEST(F32ToPcm16le, ClampsScalesAndTruncates) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, std::string> cases[] = {
        {0.5f, "\xFF\x3F"},
        {1.5f, "\xFF\x7F"},
        {-1.0f, std::string("\x01\x80", 2)},
        {-0.00001f, std::string("\x00\x00", 2)},
        {NAN, std::string("\x00\x00", 2)},
        {inf, "\xFF\x7F"},
        {-inf, std::string("\x01\x80", 2)},
    };
    for (auto [in, bytes] : cases) {
        EXPECT_EQ(f32_to_pcm16le(std::span<const float>(&in, 1)), bytes) << in;
    }
    EXPECT_EQ(f32_to_pcm16le({}), "");
}

TEST(ProviderError, DisplayTexts) {
    EXPECT_EQ(ProviderError::request_failed("x").display(), "upstream request failed: x");
    EXPECT_EQ(ProviderError::upstream_status(401, "denied").display(), "upstream returned error: 401 denied");
    EXPECT_EQ(ProviderError::connection("reset").display(), "connection error: reset");
    EXPECT_EQ(ProviderError::protocol("bad").display(), "protocol error: bad");
    EXPECT_EQ(ProviderError::unsupported("no").display(), "unsupported operation: no");
    EXPECT_EQ(ProviderError::rate_limited().display(), "rate limited by upstream");
}

}  // namespace
