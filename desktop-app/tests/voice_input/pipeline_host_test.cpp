#include "voice_input/pipeline_host.hpp"

#include <gtest/gtest.h>

#include "platform/testing/audio_fakes.hpp"
#include "support.hpp"

namespace orvane::voice_input {
namespace {

using namespace std::chrono_literals;
using platform::fakes::FakeAudioHost;

// Counts the hosts it makes; fails while `failing` holds.
struct CountingHostMaker {
    int made = 0;
    bool failing = false;
    SystemAudioHostKeeper::MakeHost function() {
        return [this]() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
            if (failing) return fail("no sound system");
            ++made;
            return std::shared_ptr<platform::audio::AudioHost>(std::make_shared<FakeAudioHost>(
                std::vector<FakeAudioHost::Device>{{"Mic", {48000, 1, platform::audio::SampleFormat::f32}, true}}));
        };
    }
};

// Turns that follow one another share one host, so the sound system is not opened again for
// each; after a pause with no turn the host is let go, and the next turn opens a fresh one.
TEST(SystemAudioHostKeeper, TurnsInARowShareOneHostAndAPauseLetsItGo) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    CountingHostMaker maker;
    auto keeper = std::make_shared<SystemAudioHostKeeper>(runtime.executor(), 200ms, maker.function());

    auto first = keeper->acquire();
    ASSERT_TRUE(first);
    auto second = keeper->acquire();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(maker.made, 1);

    // The turns let go of their host; the keeper still holds it until the pause ends.
    first->reset();
    second->reset();
    EXPECT_TRUE(keeper->holds_host());
    ASSERT_TRUE(testing::Harness::eventually([&] { return !keeper->holds_host(); }));
    auto after_pause = keeper->acquire();
    ASSERT_TRUE(after_pause);
    EXPECT_EQ(maker.made, 2);
}

TEST(SystemAudioHostKeeper, AHostThatCannotBeMadeIsNotKeptAndIsTriedAgain) {
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    CountingHostMaker maker;
    maker.failing = true;
    auto keeper = std::make_shared<SystemAudioHostKeeper>(runtime.executor(), 60s, maker.function());
    auto refused = keeper->acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no sound system");
    EXPECT_FALSE(keeper->holds_host());
    maker.failing = false;
    EXPECT_TRUE(keeper->acquire());
    EXPECT_TRUE(keeper->holds_host());
    EXPECT_EQ(maker.made, 1);
}

}  // namespace
}  // namespace orvane::voice_input
