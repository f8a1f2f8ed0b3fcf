// The registry on a real runtime with a scripted opener: keeping a healthy subscription, replacing
// on the blocking pool, remembering a failed preparation, activating a copy, releasing an
// unhealthy entry, serialised preparations, and "preparing" answered while one runs.
#include <gtest/gtest.h>

#include <future>

#include "mic_fakes.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/thread.hpp"

namespace orvane::keyboard {
namespace {

using mic_testing::FakeHostControl;
using mic_testing::ScriptedStream;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::run_awaitable_on;

// The peripheral is in upper case, so a test can change nothing but its case: preparing then sees
// a different identity, while activation still matches.
const AudioDeviceIdentity kKeyboard{"kb-1", "/dev/hidraw3", "DC:2C:26:01:02:03",
                                    "0000fff0-0000-1000-8000-00805f9b34fb"};

// Opens scripted subscriptions and writes down each open: its thread, and what was torn down by
// then.
class ScriptedOpener {
public:
    // Held by an open while it changes the lists or takes fail_next, because opens run on pool
    // threads.
    std::mutex mutex;
    // Held by pointer so that a stream keeps its address when the list grows; sources opened
    // earlier still run on theirs.
    std::vector<std::unique_ptr<ScriptedStream>> streams;
    std::vector<std::shared_ptr<FakeHostControl::Script>> scripts;
    std::vector<std::string> threads;
    std::optional<Rx83154AudioError> fail_next;
    std::promise<void> release_gate;  // an open waits on it while `hold` is set
    // Shared, so that more than one open can wait on the single release. It is built from the
    // promise above and must stay declared after it.
    std::shared_future<void> gate = release_gate.get_future().share();
    std::atomic<bool> hold{false};
    std::atomic<int> opens{0}, in_open{0}, max_in_open{0};
    // For each open, the number of earlier streams whose worker had not finished; zero means that
    // the old subscription was fully torn down first.
    std::vector<int> live_sources_at_open;

    MicrophoneOpener opener() {
        return [this](
                   const MicrophoneOpenConfig& config) -> std::expected<RetainedAudioSubscription, Rx83154AudioError> {
            // Counted before the gate and outside the mutex. If two preparations ever overlapped,
            // both would get this far and the maximum would reach 2; counting under the lock would
            // hide the overlap.
            const int now_in = ++in_open;
            max_in_open = std::max(max_in_open.load(), now_in);
            if (hold) gate.wait();
            std::unique_lock lock(mutex);
            threads.push_back(platform::current_thread_name());
            ++opens;
            int live = 0;
            for (auto& s : streams) live += s->finished() ? 0 : 1;
            live_sources_at_open.push_back(live);
            if (fail_next) {
                // Taken and cleared in one step, so only one open fails and the next one succeeds.
                auto error = *std::exchange(fail_next, std::nullopt);
                --in_open;
                return std::unexpected(error);
            }
            streams.push_back(std::make_unique<ScriptedStream>());
            scripts.push_back(std::make_shared<FakeHostControl::Script>());
            auto* stream = streams.back().get();
            auto script = scripts.back();
            // The pointers were taken under the lock. It is released before the start, which waits
            // for the worker, so that a slow start doesn't block another open at the mutex.
            lock.unlock();
            // These sources use the real clock, unlike those on a fake clock in the source tests,
            // so waits here take real time.
            auto source = PreparedPcmSource::start(std::make_unique<FakeHostControl>(script), config.peripheral_uuid,
                                                   config.service_uuid, config.poll_timeout, config.output_sample_rate,
                                                   PcmSourceContext{&real_mic_clock(), &leases, stream->runner()});
            --in_open;
            if (!source) return std::unexpected(source.error());
            auto cell = std::make_shared<LockedPcmSource>();
            cell->source = std::move(*source);
            return RetainedAudioSubscription{config.peripheral_uuid, config.service_uuid, std::move(cell)};
        };
    }
    MicrophoneLeaseTable leases;
};

// Member order matters: the registry is destroyed first and tears down its subscription while the
// opener's streams and leases, and the runtime it was given, still exist.
struct RegistryRig {
    // There are two threads of each kind, so preparations that run one at a time can't be
    // explained by a pool with a single thread.
    Runtime runtime{
        Runtime::Options{.workers = 2, .blocking_threads = 2, .on_worker_start = {}, .on_blocking_start = [] {
                             // Naming the blocking threads lets a test tell from the recorded name
                             // that an open ran there and not on a worker.
                             platform::set_current_thread_name("test-blocking");
                         }}};
    ScriptedOpener opener;
    AudioSubscriptionRegistry registry{runtime, opener.opener(), mic_testing::uuids_equal_ignoring_ascii_case};

    template <class T>
    T run(asio::awaitable<T> work) {
        // Blocks the test thread until the work has finished on the runtime, so the tests read as
        // plain sequential calls.
        return run_awaitable_on(runtime.executor(), std::move(work));
    }
    Result<void> prepare(std::optional<AudioDeviceIdentity> identity) {
        return run(registry.prepare_fff1_subscription(std::move(identity)));
    }
    std::expected<std::unique_ptr<PcmInputSession>, Rx83154AudioError> activate(
        const AudioDeviceIdentity& wanted, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
        // Callers that don't test cancelling get a fresh flag that stays false.
        if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
        return run(registry.activate_retained_subscription(wanted.device_id, wanted.peripheral_uuid,
                                                           wanted.service_uuid, cancel));
    }
    // Whether the retained subscription is this keyboard's and healthy.
    bool reusable() {
        return run(
            registry.has_reusable_subscription(kKeyboard.device_id, kKeyboard.peripheral_uuid, kKeyboard.service_uuid));
    }
    Result<bool> release_unhealthy(std::string device_id) {
        // The peripheral and service are fixed, so only the device id decides whether a release
        // matches.
        return run(registry.release_unhealthy_subscription(std::move(device_id), kKeyboard.peripheral_uuid,
                                                           kKeyboard.service_uuid));
    }
};

TEST(AudioSubscriptionRegistry, KeepsAHealthySubscriptionAndReplacesOnTheBlockingPool) {
    RegistryRig rig;
    ASSERT_TRUE(rig.prepare(kKeyboard));
    ASSERT_TRUE(rig.prepare(kKeyboard));  // the same identity, healthy: nothing runs
    EXPECT_EQ(rig.opener.opens.load(), 1);
    EXPECT_EQ(rig.opener.threads.at(0), "test-blocking");
    EXPECT_EQ(rig.run(rig.registry.healthy_retained_identity()), kKeyboard);

    // Only the peripheral's case differs: another identity for preparing (activation would match).
    auto other = kKeyboard;
    // Preparing compares the identity exactly, so this opens a second subscription although the
    // address names the same keyboard.
    other.peripheral_uuid = "dc:2c:26:01:02:03";
    ASSERT_TRUE(rig.prepare(other));
    EXPECT_EQ(rig.opener.opens.load(), 2);
    EXPECT_EQ(rig.opener.threads.at(1), "test-blocking");
    // The old source was torn down (its worker ended) before the new one opened.
    EXPECT_EQ(rig.opener.live_sources_at_open, (std::vector<int>{0, 0}));
    // The retained entry now has the lower-case address and is asked for in upper case: this
    // lookup ignores case where preparing does not.
    EXPECT_TRUE(rig.run(rig.registry.has_reusable_subscription("kb-1", "DC:2C:26:01:02:03", kKeyboard.service_uuid)));

    // Preparing without a keyboard gives up the retained subscription and opens nothing in its
    // place.
    ASSERT_TRUE(rig.prepare(std::nullopt));
    EXPECT_FALSE(rig.run(rig.registry.healthy_retained_identity()));
}

TEST(AudioSubscriptionRegistry, AnUnhealthySubscriptionIsReplacedOrReleasedButNeverActivated) {
    LogCapture capture(log::Level::debug);
    RegistryRig rig;
    ASSERT_TRUE(rig.prepare(kKeyboard));
    rig.opener.streams.at(0)->end(std::nullopt);
    // The worker ends on its own thread, so the loss of health is awaited and not expected at
    // once.
    ASSERT_TRUE(eventually([&] { return !rig.reusable(); }));
    auto refused = rig.activate(kKeyboard);
    ASSERT_FALSE(refused);
    // Activation neither repairs nor reopens: it answers not ready, and the entry stays until a
    // release or the next preparation.
    EXPECT_TRUE(std::holds_alternative<Rx83154AudioError::NotReady>(refused.error().form()));

    // Another keyboard's release leaves it; its own takes it out.
    EXPECT_EQ(rig.release_unhealthy("kb-2"), Result<bool>(false));
    EXPECT_EQ(rig.release_unhealthy("kb-1"), Result<bool>(true));
    EXPECT_EQ(rig.release_unhealthy("kb-1"), Result<bool>(false));  // nothing is left to release
    // Three releases were asked for but only the one that took the entry out may log.
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] Releasing unhealthy RX83154 FFF1 subscription").size(), 1u);

    ASSERT_TRUE(rig.prepare(kKeyboard));
    rig.opener.streams.at(1)->end(std::nullopt);
    ASSERT_TRUE(eventually([&] { return !rig.reusable(); }));
    ASSERT_TRUE(rig.prepare(kKeyboard));
    // One open for the first preparation, one after the release, and one for the replacement. The
    // replacement needs no release beforehand, since preparing the same identity again checks
    // health.
    EXPECT_EQ(rig.opener.opens.load(), 3);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] Replacing unhealthy RX83154 FFF1 subscription").size(), 1u);
}

TEST(AudioSubscriptionRegistry, AFailedPreparationIsRememberedForItsKeyboard) {
    RegistryRig rig;
    // The failure is set up for the next open only. The registry must keep it, because activation
    // opens nothing that could find the cause again.
    rig.opener.fail_next =
        Rx83154AudioError::with_text(Rx83154FailureKind::MicrophoneBusy, Rx83154RecoveryAction::ReleaseSubscription,
                                     false, "RX83154 firmware microphone was still held");
    auto prepared = rig.prepare(kKeyboard);
    ASSERT_FALSE(prepared);
    // Preparing reports a sentence made for the failure's kind; the firmware text given above does
    // not appear in it.
    EXPECT_EQ(prepared.error().message(),
              "prepare keyboard microphone: keyboard microphone is still held by the previous recording");
    auto remembered = rig.activate(kKeyboard);
    ASSERT_FALSE(remembered);
    ASSERT_TRUE(remembered.error().failure());
    EXPECT_EQ(remembered.error().failure()->kind, Rx83154FailureKind::MicrophoneBusy);
    // The remembered failure belongs to the keyboard that failed. Another one gets the plain
    // not-ready answer, or it would be blamed for a microphone it doesn't hold.
    auto other = rig.activate({"kb-2", "", "AA:BB:CC:DD:EE:FF", kKeyboard.service_uuid});
    ASSERT_FALSE(other);
    EXPECT_TRUE(std::holds_alternative<Rx83154AudioError::NotReady>(other.error().form()));
}

TEST(AudioSubscriptionRegistry, ActivationHandsOutACopyAndKeepsTheEntry) {
    RegistryRig rig;
    ASSERT_TRUE(rig.prepare(kKeyboard));
    auto wanted = kKeyboard;
    wanted.peripheral_uuid = "dc:2c:26:01:02:03";  // activation matches ignoring case
    auto session = rig.activate(wanted);
    ASSERT_TRUE(session) << session.error().diagnostic();
    // The input is seen through the registry's own entry, which shows that the session and the
    // entry share one source.
    EXPECT_TRUE(rig.run(rig.registry.retained_subscription_has_active_input()));
    auto block = (*session)->read_block();
    ASSERT_TRUE(block && *block);
    // Destroying the session ends the input but not the subscription, so the next recording can
    // start without preparing again.
    session->reset();
    EXPECT_FALSE(rig.run(rig.registry.retained_subscription_has_active_input()));
    EXPECT_EQ(rig.run(rig.registry.healthy_retained_identity()), kKeyboard);

    // The flag is set before the call. The entry is healthy here, so the cancelled form can't be
    // mistaken for a keyboard that isn't ready.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = rig.activate(kKeyboard, cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(std::holds_alternative<Rx83154AudioError::ActivationCancelled>(cancelled.error().form()));
}

TEST(AudioSubscriptionRegistry, PreparationsSerialiseOnTheLock) {
    RegistryRig rig;
    rig.opener.hold = true;
    // Spawned with a future instead of run to the end, because the first preparation has to be
    // stuck in its open when the second begins.
    auto first =
        asio::co_spawn(rig.runtime.executor(), rig.registry.prepare_fff1_subscription(kKeyboard), asio::use_future);
    // Makes sure that the first preparation is inside the opener, held at the gate, before the
    // second is spawned. Without this wait the second could come first and the final identity
    // would be the wrong one.
    ASSERT_TRUE(eventually([&] { return rig.opener.in_open.load() == 1; }));
    auto other = kKeyboard;
    other.device_id = "kb-2";
    auto second =
        asio::co_spawn(rig.runtime.executor(), rig.registry.prepare_fff1_subscription(other), asio::use_future);
    // A promise can be fulfilled only once, but the shared future stays ready, so the second open
    // passes the gate without waiting.
    rig.opener.release_gate.set_value();
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    // Both preparations opened, yet never at the same time. The second one's identity is retained,
    // because it replaced the first after waiting for it.
    EXPECT_EQ(rig.opener.max_in_open.load(), 1);
    EXPECT_EQ(rig.opener.opens.load(), 2);
    EXPECT_EQ(rig.run(rig.registry.healthy_retained_identity()), other);
}

}  // namespace
}  // namespace orvane::keyboard
