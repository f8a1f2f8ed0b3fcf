/*
 * Checks the conversion of float samples to PCM bytes, the display texts of errors, and how the
 * result channel behaves when nobody reads it. The channel cases run on the test thread alone,
 * first sending and then draining, so their counts are exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_voice_provider/traits.hpp"

namespace {
using namespace quor::voice;

// Samples are clamped to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5, then
// 16383, stored as FF 3F. Because of that scale -1.0 becomes -32767, stored as 01 80, and not
// -32768. NaN becomes silence.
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

namespace {

// Everything queued, as "partial <text> (<replaced>)" and "final <text>".
std::vector<std::string> drained(ResultReceiver& results) {
    // try_recv does not wait, so the loop ends as soon as the queue is empty, even though the
    // sender is still open.
    std::vector<std::string> out;
    while (auto event = results.try_recv()) {
        if (const auto* partial = std::get_if<AsrPartial>(&*event)) {
            out.push_back("partial " + partial->text + " (" + std::to_string(partial->replaced) + ")");
        } else {
            out.push_back("final " + std::get<AsrFinal>(*event).text);
        }
    }
    return out;
}

// Nobody reads while the service sends: the channel holds the backlog and no more than the finals
// past it, each final follows the newest partial before it, and what was coalesced is counted on
// the partial that stayed.
TEST(ResultChannel, AtItsBacklogPartialsCoalesceAndFinalsAreKept) {
    {
        auto [tx, rx] = make_result_channel();
        for (std::size_t i = 1; i <= kResultBacklog; ++i) ASSERT_TRUE(send_result(tx, AsrPartial{std::to_string(i)}));
        auto at_bound = drained(rx);
        ASSERT_EQ(at_bound.size(), kResultBacklog) << "nothing is coalesced before the backlog";
        EXPECT_EQ(at_bound.back(), "partial 256 (0)");
    }
    {
        // One partial beyond the backlog of 256 folds the whole queue into the newest: 257 stays
        // and reports the 256 it replaced.
        auto [tx, rx] = make_result_channel();
        for (std::size_t i = 1; i <= kResultBacklog + 1; ++i)
            ASSERT_TRUE(send_result(tx, AsrPartial{std::to_string(i)}));
        EXPECT_EQ(drained(rx), (std::vector<std::string>{"partial 257 (256)"}));
    }
    {
        // Partials fold only within the stretch between two finals. The empty final keeps a300 and
        // b300 apart, each reporting 299 replaced, and the 300 finals at the end are all kept in
        // order although they exceed the backlog.
        auto [tx, rx] = make_result_channel();
        for (int i = 1; i <= 300; ++i) ASSERT_TRUE(send_result(tx, AsrPartial{"a" + std::to_string(i)}));
        ASSERT_TRUE(send_result(tx, AsrFinal{""}));
        for (int i = 1; i <= 300; ++i) ASSERT_TRUE(send_result(tx, AsrPartial{"b" + std::to_string(i)}));
        for (int i = 1; i <= 300; ++i) ASSERT_TRUE(send_result(tx, AsrFinal{"f" + std::to_string(i)}));
        const auto got = drained(rx);
        EXPECT_LE(got.size(), kResultBacklog + 300);
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[0], "partial a300 (299)");
        EXPECT_EQ(got[1], "final ");
        EXPECT_EQ(got[2], "partial b300 (299)");
        EXPECT_EQ(got[3], "final f1");
        EXPECT_EQ(got.back(), "final f300");
    }
    // Once the receiver is destroyed, a send reports false, which tells the sender that nobody
    // will read the result.
    auto [tx, rx] = make_result_channel();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(send_result(tx, AsrFinal{"late"}));
}

}  // namespace
