/*
 * Feeds samples into the tap of the analysis worker and reads the events it sends. Most tests call
 * pass() directly, which makes block counts and event order exact; the last one runs the real
 * thread and has to poll for its results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "quor_audio/playback.hpp"

namespace {
using namespace quor::audio;
using namespace std::chrono_literals;

// Holds the test's ends of the ring and the channel, plus the two shared flags, which can be
// flipped after the worker is built. parts() must run first, since tap and events are empty until
// then.
struct WorkerRig {
    std::optional<SampleRingProducer> tap;
    std::optional<orvane::async::Receiver<AudioEvent>> events;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

    AnalysisParts parts(std::size_t capacity = 16384) {
        auto [tx, rx] = orvane::async::make_unbounded_channel<AudioEvent>();
        events.emplace(std::move(rx));
        auto [tap_tx, tap_rx] = SampleRing::create(capacity);
        tap.emplace(std::move(tap_tx));
        return AnalysisParts{std::move(tx), std::move(tap_rx), running, flag, 512, 24000, 0.6f};
    }
    void push(std::size_t n, float value) {
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(tap->push(value));
    }
    // An amplitude of 0.3 gives an rms of about 0.21, just above the 0.2 at which the output level
    // reaches 1.
    void push_tone(std::size_t n, float amplitude) {
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(tap->push(amplitude * std::sin(0.12f * static_cast<float>(i))));
        }
    }
    std::vector<AudioEvent> drain() {
        std::vector<AudioEvent> out;
        while (auto e = events->try_recv()) out.push_back(*e);
        return out;
    }
};

TEST(AnalysisWorkerPass, BlocksDoNotOverlapAndLeftoversWait) {
    WorkerRig rig;
    AnalysisWorker::State state(rig.parts());
    rig.push(1000, 0.0f);
    EXPECT_TRUE(state.pass());
    EXPECT_EQ(rig.drain().size(), 2u) << "one block of 512, 488 samples left";
    // 488 + 23 = 511, one short of a block, so this pass must send nothing and keep the samples.
    rig.push(23, 0.0f);
    state.pass();
    EXPECT_TRUE(rig.drain().empty());
    rig.push(1, 0.0f);
    state.pass();
    EXPECT_EQ(rig.drain().size(), 2u) << "the 24th sample completes the second block";
    EXPECT_FALSE(state.pass()) << "an empty tap is an idle pass";
}

TEST(AnalysisWorkerPass, FullTapGivesLevelThenVisemePerBlock) {
    WorkerRig rig;
    AnalysisWorker::State state(rig.parts());
    rig.push_tone(16384, 0.3f);
    state.pass();
    const auto events = rig.drain();
    // 16384 / 512 = 32 blocks in a single pass, with two events each.
    ASSERT_EQ(events.size(), 64u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, i % 2 == 0 ? AudioEvent::Kind::output_level : AudioEvent::Kind::viseme) << i;
    }
    EXPECT_FLOAT_EQ(events[0].payload[0], 1.0f) << "rms of 0.2 or more gives level 1";
}

TEST(AnalysisWorkerPass, SilenceDecaysVisemesAndFlagChangesAreReported) {
    WorkerRig rig;
    AnalysisWorker::State state(rig.parts());
    rig.push_tone(512, 0.3f);
    state.pass();
    const auto loud = rig.drain();
    rig.flag->store(true);
    rig.push(512, 0.0f);
    state.pass();
    const auto quiet = rig.drain();
    ASSERT_EQ(quiet.size(), 3u);
    EXPECT_EQ(quiet[0].payload[0], 0.0f);
    // Silence makes the target zero, so what remains is the smoothing factor of 0.6 from parts()
    // times the previous weights.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(quiet[1].payload[i], 0.6f * loud[1].payload[i], 1e-6);
    // The flag change comes after the level and viseme of the block analysed in the same pass.
    EXPECT_EQ(quiet[2].kind, AudioEvent::Kind::flag_changed);
    EXPECT_EQ(quiet[2].payload[0], 1.0f);
}

TEST(AnalysisWorkerThread, WaitsForTheFirstStartSurvivesPausesAndStops) {
    WorkerRig rig;
    rig.running->store(false);  // as built, before the manager's first start
    auto worker = AnalysisWorker::start(rig.parts());
    ASSERT_TRUE(worker);
    rig.push(512, 0.0f);
    // Gives the thread time to take the block if it wrongly ignored the running flag.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(rig.drain().empty()) << "nothing is analysed before the start";
    rig.running->store(true);
    std::vector<AudioEvent> seen;
    // Waits up to two seconds, but leaves as soon as the level and viseme of the one block are in.
    for (int i = 0; i < 400 && seen.size() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
        for (auto& e : rig.drain()) seen.push_back(e);
    }
    EXPECT_EQ(seen.size(), 2u) << "the worker did not end before its start";
    rig.running->store(false);
    rig.running->store(true);
    // Exactly one more block, so two new events show that the thread is still analysing.
    rig.push(512, 0.0f);
    seen.clear();
    for (int i = 0; i < 400 && seen.size() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
        for (auto& e : rig.drain()) seen.push_back(e);
    }
    EXPECT_EQ(seen.size(), 2u) << "a pause does not end the worker";
    rig.events.reset();  // the receiver goes away; the worker carries on until stopped
    rig.push(512, 0.0f);
    (*worker)->stop();
}

}  // namespace
