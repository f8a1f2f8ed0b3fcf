/*
 * Tests the single-producer, single-consumer sample ring at its limits and across two threads,
 * then the sink that copies captured audio into two such rings. A full ring refuses a push and an
 * empty one pops nothing, and the tests build on both signals.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quor_audio/driver.hpp"
#include "quor_audio/sample_ring.hpp"

namespace {
using namespace quor::audio;

TEST(SampleRing, HoldsExactlyItsCapacity) {
    auto [tx, rx] = SampleRing::create(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tx.push(static_cast<float>(i)));
    // The refused 9 must not overwrite anything: the pops that follow see 0 to 4 in order. All
    // four slots are usable, with none reserved to tell full from empty.
    EXPECT_FALSE(tx.push(9.0f));
    EXPECT_EQ(rx.pop(), 0.0f);
    EXPECT_TRUE(tx.push(4.0f));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(rx.pop(), static_cast<float>(i));
    EXPECT_FALSE(rx.pop());
}

TEST(SampleRing, PositionsWrapOverTwiceTheCapacity) {
    auto [tx, rx] = SampleRing::create(3);
    // 2C pushes and pops bring both positions back to 0; then a write that wraps past 2C-1.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) tx.push(1.0f);
        for (int i = 0; i < 3; ++i) rx.pop();
    }
    EXPECT_EQ(rx.available(), 0u);
    tx.push(1.0f);
    tx.push(2.0f);
    rx.pop();
    // One sample is still held, so two of these four pushes fit and two are refused, leaving 3.
    for (int i = 0; i < 4; ++i) tx.push(3.0f);  // write position wraps, read has not
    EXPECT_EQ(rx.available(), 3u);
    rx.discard_all();
    EXPECT_EQ(rx.available(), 0u);
    EXPECT_TRUE(tx.push(5.0f));
    EXPECT_EQ(rx.pop(), 5.0f);
}

TEST(SampleRing, TwoThreadsPassEverySampleInOrder) {
    auto [tx, rx] = SampleRing::create(64);
    constexpr int kCount = 200000;
    std::thread producer([&, tx = std::move(tx)]() mutable {
        for (int i = 0; i < kCount;) {
            // Advances only on success, so a full ring makes the producer retry the same number.
            // Values up to 200000 are exact in a float, so a lost, repeated or reordered sample
            // shows as a mismatch.
            if (tx.push(static_cast<float>(i))) ++i;
        }
    });
    int expected = 0;
    while (expected < kCount) {
        if (auto v = rx.pop()) {
            ASSERT_EQ(*v, static_cast<float>(expected));
            ++expected;
        }
    }
    producer.join();
}

TEST(CaptureSink, AFullRingDropsOnlyForItself) {
    auto [primary_tx, primary_rx] = SampleRing::create(2);
    auto [meter_tx, meter_rx] = SampleRing::create(8);
    CaptureSink sink(std::move(primary_tx), std::move(meter_tx));
    const float block[] = {1, 2, 3, 4};
    sink.write(block);
    EXPECT_EQ(primary_rx.available(), 2u);
    EXPECT_EQ(meter_rx.available(), 4u);
}

TEST(CaptureSink, AveragesGroupsWhenMultiChannel) {
    auto [primary_tx, primary_rx] = SampleRing::create(8);
    auto [meter_tx, meter_rx] = SampleRing::create(8);
    // The third argument is the channel count: (1 + 3) / 2 = 2 and (-1 + 1) / 2 = 0.
    CaptureSink sink(std::move(primary_tx), std::move(meter_tx), 2);
    const float block[] = {1, 3, -1, 1};
    sink.write(block);
    EXPECT_EQ(primary_rx.pop(), 2.0f);
    EXPECT_EQ(primary_rx.pop(), 0.0f);
}

}  // namespace
