// The discovery pass on a real runtime: scripted scans and microphone verification, the real
// subscription registry over scripted microphone sources, and the real preferred-input service
// with its 15 s hold and change event.
#include "keyboard/audio_discovery.hpp"
#include "keyboard/voice_microphone.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include "keyboard_candidates.hpp"
#include "mic_fakes.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;

// One address in the two spellings the code meets: bare lowercase hex on the HID candidate, and
// uppercase with colons as the Bluetooth peripheral. The verifier pairs them, so both must name
// the same six bytes.
constexpr std::string_view kKeyboardAddress = "dc2c26010203";
constexpr std::string_view kKeyboardPeripheral = "DC:2C:26:01:02:03";

KeyboardHidCandidate keyboard_on_bluetooth() {
    return testing::rx83154_candidate_on_bluetooth(kKeyboardAddress, "/dev/hidraw-sim0");
}

// The id a device gets from its candidate: vendor, product, bus, then the physical device id.
// Changing the simulated candidate's address or bus changes this string, and many expectations
// below rest on it.
const std::string kKeyboardId = "28e9:3000:bluetooth:physical:dc2c26010203";

// A HID scan whose answer the test sets. The mutex covers the list and the failure because a pass
// may scan on one of the runtime's threads.
class ScriptedScan final : public KeyboardCandidateScan {
public:
    std::mutex mutex;
    std::vector<KeyboardHidCandidate> candidates{keyboard_on_bluetooth()};
    std::optional<std::string> failure;
    std::atomic<int> scans{0};
    // Counts a scan before deciding its outcome, so a failing one counts too. The protocol filter
    // is ignored: the whole list comes back whatever is asked for.
    Result<std::vector<KeyboardHidCandidate>> scan(std::optional<OrvaneKeyboardProtocolId>) override {
        ++scans;
        std::lock_guard lock(mutex);
        if (failure) return fail(*failure);
        return candidates;
    }
};

class ScriptedVerifier final : public KeyboardMicrophoneVerifier {
public:
    std::atomic<int> calls{0};
    std::atomic<bool> verifies{true};
    // Verifies only the candidate that carries the keyboard's address. With verifies off, the
    // answer is an empty list and not an error: a pass that found no microphone, which still
    // succeeds.
    keyboard::MicDiscoveryResult verify(const std::vector<KeyboardHidCandidate>& candidates) override {
        ++calls;
        std::vector<keyboard::VerifiedBleEndpoint> endpoints;
        if (verifies)
            for (const auto& c : candidates)
                if (c.bluetooth_address == kKeyboardAddress)
                    endpoints.push_back({std::string(kKeyboardAddress), std::string(kKeyboardPeripheral)});
        return endpoints;
    }
    // The names the stack gives, and what the enrichment was handed.
    keyboard::CandidateDisplayNames names;
    std::vector<std::pair<std::string, std::size_t>> pairs_given;
    keyboard::CandidateDisplayNames enrich(std::vector<KeyboardHidCandidate>&,
                                           std::vector<std::pair<std::string, std::size_t>> pairs, bool) override {
        // Keeps what it was handed and leaves the candidates alone, so a changed device name can
        // only come from the names returned here.
        pairs_given = std::move(pairs);
        return names;
    }
};

// The Bluetooth links by address: up unless the test says otherwise.
class ScriptedLinks final : public KeyboardLinkState {
public:
    std::mutex mutex;
    std::map<std::string, bool> connected;
    std::optional<std::string> failure;
    std::vector<std::string> asked;
    Result<bool> link_connected(std::string_view address) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure is looked at, so a question the stack could not answer still
        // counts as asked.
        asked.emplace_back(address);
        if (failure) return fail(*failure);
        auto it = connected.find(std::string(address));
        // An address without an entry counts as up, so tests that are not about the link need not
        // set one.
        return it == connected.end() || it->second;
    }
};

// Keeps the payloads of the preferred-input change event; other events are accepted and dropped,
// so they cannot disturb the counts.
class RecordingEmitter final : public app_settings::WindowEventEmitter {
public:
    std::mutex mutex;
    std::vector<std::string> payloads;
    Result<void> emit_to_all_windows(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == app_settings::kPreferredAudioInputChangedEvent) payloads.push_back(std::move(payload));
        return {};
    }
    // Returns a copy made under the lock and clears nothing. A later call gives the earlier
    // payloads again with the new ones after them.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return payloads;
    }
};

// Time that stands still until the test moves it. Sleeps return at once and do not advance it, so
// only a change of the offset can age a cache or end a hold.
class SettableClock final : public PresenceClock {
public:
    time_point now() const override { return time_point(offset.load()); }
    asio::awaitable<void> sleep_for(duration, const async::CancellationToken&) override { co_return; }
    // Atomic because the test moves it while code on the runtime's threads may read it.
    std::atomic<duration> offset{std::chrono::hours(1)};
};

// Opens microphone sources whose stream answers like a keyboard that is there.
class SourceOpener {
public:
    // Raised before an open waits at the gate, so a test can see that an open has begun while it
    // is still held.
    std::atomic<int> opens{0};
    // While set, an open waits for `release`: a keyboard that takes its time to subscribe.
    std::atomic<bool> hold{false};
    std::promise<void> release;
    // Shared, so several opens can wait on the one promise, and once it is set later opens pass
    // straight through. It is made from the promise above and must stay declared after it.
    std::shared_future<void> gate = release.get_future().share();
    // The returned function keeps a pointer to this object, so the object must outlive the
    // registry that is given the function.
    keyboard::MicrophoneOpener opener() {
        return [this](const keyboard::MicrophoneOpenConfig& config)
                   -> std::expected<keyboard::RetainedAudioSubscription, keyboard::Rx83154AudioError> {
            ++opens;
            if (hold) gate.wait();
            // The lock covers only the list of streams and is let go before the source starts. The
            // raw pointer stays valid when the list grows, because growing moves the owning
            // pointers and not the streams.
            std::unique_lock lock(mutex_);
            streams_.push_back(std::make_unique<keyboard::mic_testing::ScriptedStream>());
            auto* stream = streams_.back().get();
            lock.unlock();
            // A real prepared source over a fake host and a scripted stream, opened with the
            // values the registry asked for. Only the radio side is simulated, so health and loss
            // go through the real code.
            auto source = keyboard::PreparedPcmSource::start(
                std::make_unique<keyboard::mic_testing::FakeHostControl>(
                    std::make_shared<keyboard::mic_testing::FakeHostControl::Script>()),
                config.peripheral_uuid, config.service_uuid, config.poll_timeout, config.output_sample_rate,
                keyboard::PcmSourceContext{&keyboard::real_mic_clock(), &leases_, stream->runner()});
            if (!source) return std::unexpected(source.error());
            auto cell = std::make_shared<keyboard::LockedPcmSource>();
            cell->source = std::move(*source);
            return keyboard::RetainedAudioSubscription{config.peripheral_uuid, config.service_uuid, std::move(cell)};
        };
    }
    // The keyboard goes: its stream ends, so the retained subscription is no longer healthy.
    void end_streams() {
        std::lock_guard lock(mutex_);
        // Ends each stream opened so far. The subscription may notice this only later on another
        // thread, so callers wait until it reads as unhealthy before they go on.
        for (auto& s : streams_) s->end(keyboard::Rx83154AudioError::stream_interrupted("keyboard gone"));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<keyboard::mic_testing::ScriptedStream>> streams_;
    // Sources are handed a pointer to this table, which is one more reason the opener has to
    // outlive them.
    keyboard::MicrophoneLeaseTable leases_;
};

// A whole discovery stack with only the scan, the verification, the links, the sources, the clock
// and the window events scripted. Members are destroyed in reverse order, so a piece that uses
// another has to be declared after it.
struct DiscoveryRig {
    LogCapture log;
    Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    // Declared before the state, whose registry keeps the function this object hands out.
    SourceOpener opener;
    KeyboardAudioSubscriptionState state{
        std::make_shared<keyboard::AudioSubscriptionRegistry>(runtime, opener.opener(), voice_input_microphone_rule())};
    HidEnumerationLock hid_lock;
    ScriptedScan scan;
    ScriptedVerifier verifier;
    ScriptedLinks links;
    SettableClock clock;
    platform::fakes::TempDir temp;
    std::shared_ptr<settings_store::SettingsStore> store = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    // The service reads the same clock as the discovery, so moving that one offset ages the 15 s
    // hold and the 30 s cache together.
    std::shared_ptr<app_settings::PreferredAudioInputService> service =
        std::make_shared<app_settings::PreferredAudioInputService>(
            store, std::make_shared<app_settings::PreferredAudioInputRoutingState>(), emitter,
            [this] { return clock.now(); });
    PreferredInputRoutingSink routing{service};
    // Built last from the pieces above and so destroyed first. The rig's destructor waits for its
    // background routing even before that.
    std::shared_ptr<KeyboardDiscovery> discovery =
        std::make_shared<KeyboardDiscovery>(KeyboardDiscoveryNeeds{.runtime = runtime,
                                                                   .state = state,
                                                                   .hid_lock = hid_lock,
                                                                   .scan = scan,
                                                                   .verifier = verifier,
                                                                   .links = links,
                                                                   .routing = routing,
                                                                   .clock = clock});

    // A page's pass leaves its routing running: it ends before the pieces it uses go.
    ~DiscoveryRig() { testing_support::run_awaitable_on(runtime.executor(), discovery->settled()); }

    // Blocks the test's thread until the pass has answered. In the detached mode its routing may
    // still be running then.
    Result<std::vector<OrvaneKeyboardDevice>> pass(DeviceDiscoveryMode mode) {
        return testing_support::run_awaitable_on(runtime.executor(), discovery->run_device_discovery(mode));
    }
    // The same kind of pass through the cache, which may answer from an earlier list without
    // scanning.
    Result<std::vector<OrvaneKeyboardDevice>> cached_pass() {
        return testing_support::run_awaitable_on(runtime.executor(), discovery->run_cached_device_discovery());
    }
    // Asks the registry for the identity it retains. This is the real state and not a flag of the
    // test, so it turns false once the stream is known to have ended.
    bool healthy() {
        return testing_support::run_awaitable_on(runtime.executor(), state.healthy_retained_audio_identity())
            .has_value();
    }
    std::string effective() { return app_settings::debug_text(service->effective_preferred_audio_input()); }
};

TEST(KeyboardDiscoveryPass, InlinePassPreparesAndRoutesTheKeyboard) {
    DiscoveryRig rig;
    auto devices = rig.pass(DeviceDiscoveryMode::InlineRouting);
    ASSERT_TRUE(devices) << devices.error().message();
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, kKeyboardId);
    EXPECT_TRUE((*devices)[0].microphone.support);
    EXPECT_TRUE(rig.healthy());
    // One open for the pass: preparing the microphone and routing to it share the same
    // subscription.
    EXPECT_EQ(rig.opener.opens, 1);
    EXPECT_NE(rig.effective().find(kKeyboardId), std::string::npos);
    // Inline routing ends before the pass returns, so the event can be read at once without
    // waiting.
    const auto payloads = rig.emitter->taken();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], R"({"type":"keyboard","deviceId":")" + kKeyboardId +
                               R"(","displayName":"RX83154-Zentrova","peripheralUuid":"DC:2C:26:01:02:03",)"
                               R"("serviceUuid":"0000fff0-0000-1000-8000-00805f9b34fb"})");
    EXPECT_EQ(LogCapture::starting_with("RX83154 Linux discovery summary: 1 rx83154 HID candidate(s), 1 verified "
                                        "endpoint(s)")
                  .size(),
              1u);
}

// The enrichment is handed the Bluetooth candidates' containers, and the names it finds are the
// devices' names once the pass has bound the microphone: trimmed, a name past the list dropped.
TEST(KeyboardDiscoveryPass, TheEnrichmentsNamesBecomeTheDevicesNames) {
    DiscoveryRig rig;
    // The number is the candidate's index in the scan's list. That list has one entry, so 0 is the
    // keyboard and 1 lies just past the end.
    rig.verifier.names = {{"  Desk keyboard ", 0}, {"Nobody", 1}};
    auto devices = rig.pass(DeviceDiscoveryMode::InlineRouting);
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_EQ(rig.verifier.pairs_given,
              (std::vector<std::pair<std::string, std::size_t>>{{std::string(kKeyboardAddress), 0}}));
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].display_name, "Desk keyboard");
    EXPECT_TRUE((*devices)[0].microphone.support);
}

TEST(KeyboardDiscoveryPass, SupervisorPrepareAnswersEmptyWhileCovered) {
    DiscoveryRig rig;
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::SupervisorPrepare));
    // The count after the first pass is kept and compared with, so the test does not depend on how
    // many scans a preparing pass makes.
    const int scans = rig.scan.scans;
    auto again = rig.pass(DeviceDiscoveryMode::SupervisorPrepare);
    ASSERT_TRUE(again);
    // Empty here means there was nothing to do, not that no keyboard is connected; the answer is a
    // success either way.
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(rig.scan.scans, scans);  // no HID scan while a healthy subscription exists
}

TEST(KeyboardDiscoveryPass, HealthySubscriptionSkipsVerification) {
    DiscoveryRig rig;
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::InlineRouting));
    ASSERT_EQ(rig.verifier.calls, 1);
    // Unlike the supervisor's mode, an inline pass with a healthy subscription still scans and
    // lists the keyboard. Only the Bluetooth verification is left out, so the verifier's count
    // stays at 1.
    auto devices = rig.pass(DeviceDiscoveryMode::InlineRouting);
    ASSERT_TRUE(devices);
    EXPECT_EQ(rig.verifier.calls, 1);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_TRUE((*devices)[0].microphone.support);  // restored from the retained subscription
    EXPECT_EQ(rig.opener.opens, 1);                 // the healthy subscription is kept
    EXPECT_EQ(LogCapture::starting_with("RX83154 Linux discovery summary: 1 rx83154 HID candidate(s), 0 verified "
                                        "endpoint(s) (GATT verification skipped: healthy retained audio "
                                        "subscription)")
                  .size(),
              1u);
}

TEST(KeyboardDiscoveryPass, KeyboardLeavingFallsBackAfterTheHold) {
    DiscoveryRig rig;
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::InlineRouting));
    rig.opener.end_streams();
    // The pass below must not run before the loss is noticed: with a subscription that still reads
    // healthy it would keep the keyboard and never start the hold.
    ASSERT_TRUE(testing_support::eventually([&] { return !rig.healthy(); }));
    {
        std::lock_guard lock(rig.scan.mutex);
        rig.scan.candidates.clear();
    }
    // The first pass without the keyboard starts the hold. The clock has not moved, so the
    // preferred input stays where it was.
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::InlineRouting));
    EXPECT_NE(rig.effective().find(kKeyboardId), std::string::npos);  // held for 15 s
    // Exactly 15 s after the hold began, and the fallback happens, so the hold covers times below
    // 15 s and not the limit itself. An atomic duration has no addition of its own, hence the load
    // and store.
    rig.clock.offset = rig.clock.offset.load() + 15s;
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::InlineRouting));
    EXPECT_EQ(rig.effective(), "Automatic");
    const auto payloads = rig.emitter->taken();
    // One event for the keyboard and one for the fallback. The pass during the hold changed
    // nothing and so sent none.
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[1], R"({"type":"automatic"})");
}

TEST(KeyboardDiscoveryPass, CacheReusesAListYoungerThan30Seconds) {
    DiscoveryRig rig;
    rig.verifier.verifies = false;  // nothing to route: no background preparation in the way
    ASSERT_TRUE(rig.cached_pass());
    ASSERT_EQ(rig.scan.scans, 1);
    // At 29 s the list is still reused.
    rig.clock.offset = rig.clock.offset.load() + 29s;
    ASSERT_TRUE(rig.cached_pass());
    EXPECT_EQ(rig.scan.scans, 1);
    // One second more makes 30 s since the scan, and the list is too old. The reuse at 29 s did
    // not renew its age, or the list would be 1 s old here and no second scan would follow.
    rig.clock.offset = rig.clock.offset.load() + 1s;
    ASSERT_TRUE(rig.cached_pass());
    EXPECT_EQ(rig.scan.scans, 2);
}

TEST(KeyboardDiscoveryPass, ScanFailureFailsThePassAndFreesTheLock) {
    DiscoveryRig rig;
    rig.scan.failure = "hidapi gone";
    auto failed = rig.pass(DeviceDiscoveryMode::DetachedRouting);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "hidapi gone");
    // With the scan working again the same discovery must succeed. A failed pass that kept the
    // discovery lock would leave this one waiting without end.
    rig.scan.failure.reset();
    EXPECT_TRUE(rig.pass(DeviceDiscoveryMode::DetachedRouting));
}

TEST(KeyboardDiscoveryPass, DetachedPassRoutesInTheBackgroundAndTheNextWaits) {
    DiscoveryRig rig;
    auto devices = rig.pass(DeviceDiscoveryMode::DetachedRouting);
    ASSERT_TRUE(devices);
    // The next pass takes the discovery lock only once the background routing has prepared.
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::DetachedRouting));
    // Healthy without any wait in the test, because the second pass could start only after the
    // first one's routing had prepared the microphone. The single open shows that the second pass
    // reused it.
    EXPECT_TRUE(rig.healthy());
    EXPECT_EQ(rig.opener.opens, 1);
    // The second pass routes in the background too; once that has settled nothing runs.
    testing_support::run_awaitable_on(rig.runtime.executor(), rig.discovery->settled());
    EXPECT_EQ(rig.discovery->activity(), DiscoveryActivity::idle);
}

// A page's pass answers at once; while its routing prepares the microphone the list says so.
TEST(KeyboardDiscoveryPass, ThePassSaysPreparingWhileTheMicrophoneIsPrepared) {
    DiscoveryRig rig;
    // Set before the pass, so the first open is sure to stop at the gate and the preparing state
    // lasts long enough to be read.
    rig.opener.hold = true;
    auto devices = rig.pass(DeviceDiscoveryMode::DetachedRouting);
    ASSERT_TRUE(devices);
    // The pass answers before its routing is done, so the test waits until the open has begun and
    // only then reads the activity.
    ASSERT_TRUE(testing_support::eventually([&] { return rig.opener.opens == 1; }));
    EXPECT_EQ(discovery_activity_name(rig.discovery->activity()), "preparing");
    // Has to come before the wait for settling: the routing is stuck in the held open and cannot
    // end until the gate lifts.
    rig.opener.release.set_value();
    testing_support::run_awaitable_on(rig.runtime.executor(), rig.discovery->settled());
    EXPECT_EQ(discovery_activity_name(rig.discovery->activity()), "idle");
    EXPECT_TRUE(rig.healthy());
}

TEST(KeyboardDiscoveryPass, TwoVerifiedMicrophonesReleaseAndFail) {
    DiscoveryRig rig;
    ASSERT_TRUE(rig.pass(DeviceDiscoveryMode::InlineRouting));
    // A healthy subscription would make the next pass skip verification, and the second microphone
    // would never be found. So the first one's stream is ended, and its loss awaited.
    rig.opener.end_streams();
    ASSERT_TRUE(testing_support::eventually([&] { return !rig.healthy(); }));
    // A copy of the first keyboard with another address and physical id, so the two differ as
    // devices and not in kind.
    auto second = keyboard_on_bluetooth();
    second.physical_device_id = "dc2c26010204";
    second.bluetooth_address = "dc2c26010204";
    second.microphone_support = true;
    {
        std::lock_guard lock(rig.scan.mutex);
        rig.scan.candidates.push_back(second);
    }
    // The second keyboard's microphone comes from a verifier that knows both.
    struct BothVerifier final : KeyboardMicrophoneVerifier {
        // Returns both endpoints whatever it is handed, each with the bare address that ties it to
        // its candidate.
        keyboard::MicDiscoveryResult verify(const std::vector<KeyboardHidCandidate>&) override {
            return std::vector<keyboard::VerifiedBleEndpoint>{{"dc2c26010203", "DC:2C:26:01:02:03"},
                                                              {"dc2c26010204", "DC:2C:26:01:02:04"}};
        }
        keyboard::CandidateDisplayNames enrich(std::vector<KeyboardHidCandidate>&,
                                               std::vector<std::pair<std::string, std::size_t>>, bool) override {
            return {};
        }
    } both;
    // A second discovery over the rig's own state, lock, scan and routing. Only the verifier
    // differs, so it meets the subscription state the first pass left behind.
    auto discovery = std::make_shared<KeyboardDiscovery>(KeyboardDiscoveryNeeds{.runtime = rig.runtime,
                                                                                .state = rig.state,
                                                                                .hid_lock = rig.hid_lock,
                                                                                .scan = rig.scan,
                                                                                .verifier = both,
                                                                                .links = rig.links,
                                                                                .routing = rig.routing,
                                                                                .clock = rig.clock});
    auto failed = testing_support::run_awaitable_on(
        rig.runtime.executor(), discovery->run_device_discovery(DeviceDiscoveryMode::InlineRouting));
    ASSERT_FALSE(failed);
    // The pass does not choose one of the two: there is a single subscription to give, so it fails
    // as a whole.
    EXPECT_EQ(failed.error().message(), "multiple verified RX83154 microphones cannot share one audio subscription");
    // Nothing was prepared for either: the registry holds no subscription.
    EXPECT_FALSE(
        testing_support::run_awaitable_on(rig.runtime.executor(), rig.state.registry().healthy_retained_identity()));
}

// The drivers' table: a failing protocol leaves the others' keyboards listed.
class FailingZmkDriver final : public keyboard::KeyboardProtocolDriver {
public:
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::zmk; }
    // Fails as a scan does when its transport cannot be read. The failure has to stay with this
    // protocol and not become the result of the whole scan.
    Result<std::vector<KeyboardHidCandidate>> scan() override { return fail("serial ports unreadable"); }
    keyboard::KeyboardCapabilities capabilities() const override { return keyboard::zmk_capabilities; }
};
class OneRemoteDriver final : public keyboard::KeyboardProtocolDriver {
public:
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::android_tv; }
    Result<std::vector<KeyboardHidCandidate>> scan() override {
        // A remote from the other driver, so that the list shows what a working protocol found
        // beside a failing one. Its vendor and product numbers decide the model name expected
        // below.
        KeyboardHidCandidate remote;
        remote.protocol = OrvaneKeyboardProtocolId::android_tv;
        remote.transport = "bluetooth";
        remote.vendor_id = 0x2717;
        remote.product_id = 0x32b8;
        remote.physical_device_id = "112233445566";
        remote.runtime_handle = "/dev/hidraw7";
        return std::vector{remote};
    }
    keyboard::KeyboardCapabilities capabilities() const override { return keyboard::android_tv_capabilities; }
};

TEST(KeyboardDiscoveryPass, FailingProtocolLeavesTheOthersListed) {
    testing_support::Rx83154Simulator simulator;
    // The simulator offers the keyboard on USB and on Bluetooth, yet the list below names its
    // model once: the two candidates become one device.
    testing_support::SimulatedHidBackend hid(simulator,
                                             {testing_support::SimulatedHidBackend::simulated_usb_keyboard(),
                                              testing_support::SimulatedHidBackend::simulated_bluetooth_keyboard()});
    keyboard::KeyboardDrivers drivers(hid, std::make_unique<FailingZmkDriver>(), std::make_unique<OneRemoteDriver>());
    DriverCandidateScan scan(drivers);
    HidEnumerationLock lock;
    LogCapture log;
    auto candidates = scan_hid_candidates(lock, scan);
    ASSERT_TRUE(candidates);
    const auto devices = build_device_list(*candidates);
    std::vector<std::string> models;
    for (const auto& d : devices) models.push_back(d.model_id.value_or("-"));
    EXPECT_EQ(models, (std::vector<std::string>{"Xiaomi-Bluetooth-Remote-2-Pro", "RX83154-Zentrova"}));
    ScriptedLinks links;
    // Presence goes through the same drivers, so the failing one must not turn this into an error
    // either. The Bluetooth candidate and a link that is up by default make it true.
    auto present = rx83154_bluetooth_keyboard_present(lock, scan, links);
    ASSERT_TRUE(present);
    EXPECT_TRUE(*present);
}

TEST(KeyboardDiscoveryPass, PresenceNeedsTheBluetoothBus) {
    HidEnumerationLock lock;
    ScriptedScan scan;
    ScriptedLinks links;
    // The bus name is compared without regard to case. The usb row changes nothing but the bus and
    // is enough to make the keyboard count as absent.
    const std::pair<std::string, bool> cases[] = {{"bluetooth", true}, {"BlueTooth", true}, {"usb", false}};
    for (const auto& [bus, expected] : cases) {
        scan.candidates[0].transport = bus;
        auto present = rx83154_bluetooth_keyboard_present(lock, scan, links);
        ASSERT_TRUE(present);
        EXPECT_EQ(*present, expected) << bus;
    }
}

// A keyboard the HID scan lists on Bluetooth counts only while its link is up; one without an
// address is taken at the scan's word; a stack that cannot answer is the observation's error.
TEST(KeyboardDiscoveryPass, PresenceAsksTheKeyboardsBluetoothLink) {
    // One observation and its outcome: the answer or the error, and how often the link was asked
    // about.
    struct Case {
        const char* what;
        std::optional<std::string> address;
        bool link_up;
        std::optional<std::string> failure;
        Result<bool> expected;
        std::size_t asked;
    };
    // In the row without an address the link is marked down, yet the keyboard counts as present
    // with no question asked. In the failing row the link is marked up, but the error wins over
    // it.
    const Case cases[] = {
        {"link up", std::string(kKeyboardAddress), true, std::nullopt, true, 1},
        {"link down", std::string(kKeyboardAddress), false, std::nullopt, false, 1},
        {"no address", std::nullopt, false, std::nullopt, true, 0},
        {"stack fails", std::string(kKeyboardAddress), true, std::string("BlueZ GetManagedObjects: timed out"),
         fail("BlueZ GetManagedObjects: timed out"), 1},
    };
    for (const auto& c : cases) {
        HidEnumerationLock lock;
        ScriptedScan scan;
        scan.candidates[0].bluetooth_address = c.address;
        ScriptedLinks links;
        links.connected[std::string(kKeyboardAddress)] = c.link_up;
        links.failure = c.failure;
        auto present = rx83154_bluetooth_keyboard_present(lock, scan, links);
        // Both must be values or both errors before either is opened, since the branches below
        // read the value or the error of each without checking again.
        ASSERT_EQ(present.has_value(), c.expected.has_value()) << c.what;
        if (present)
            EXPECT_EQ(*present, *c.expected) << c.what;
        else
            EXPECT_EQ(present.error().message(), c.expected.error().message()) << c.what;
        EXPECT_EQ(links.asked.size(), c.asked) << c.what;
    }
}

// The link state over the Bluetooth LE double: connected until its connection drops; no
// Bluetooth at all reads as not connected, never as a fault.
TEST(KeyboardDiscoveryPass, TheBluetoothLinkStateReadsTheStack) {
    platform::fakes::FakeBle ble;
    // The same address as the HID candidate's, here as a 48-bit number; the link state has to turn
    // the text into this form to find the device.
    ble.add_device({.address = 0xDC2C26010203ULL, .services = {platform::fakes::fake_microphone_service()}});
    BleKeyboardLinkState links(ble);
    // Folds the answer into three cases: true, false, and nothing for an error. That way a link
    // that is down and a question that could not be answered stay apart.
    const auto up = [&](std::string_view address) -> std::optional<bool> {
        auto answer = links.link_connected(address);
        if (!answer) return std::nullopt;
        return *answer;
    };
    EXPECT_EQ(up(kKeyboardAddress), true);
    // A well-formed address the stack does not know is simply not connected.
    EXPECT_EQ(up("0a0b0c0d0e0f"), false);
    ble.lose_connection(0xDC2C26010203ULL);
    EXPECT_EQ(up(kKeyboardAddress), false);
    // Three bytes are not a whole address, so this is an error and not a link that is down.
    EXPECT_EQ(up("DC:2C:26"), std::nullopt);
    ble.set_no_bluetooth(true);
    // The link was already down, so the false is not new. The point is that the answer is still a
    // value: an error would read as nothing here.
    EXPECT_EQ(up(kKeyboardAddress), false);
}

TEST(KeyboardDiscoveryPass, FindsDevicesByIdAndOlderId) {
    HidEnumerationLock lock;
    ScriptedScan scan;
    LogCapture log;
    EXPECT_EQ(find_keyboard_device_blocking(lock, scan, kKeyboardId)->id, kKeyboardId);
    // The older id holds only vendor and product. It finds the same keyboard, and the device comes
    // back under its full id.
    EXPECT_EQ(find_keyboard_device_blocking(lock, scan, "28e9:3000")->id, kKeyboardId);
    // The same vendor and product with another bus. A full id must match as a whole; it does not
    // fall back to the short form, and the message repeats the id as it was asked for.
    auto missing = find_keyboard_device_blocking(lock, scan, "28e9:3000:usb:singleton");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Orvane keyboard device not found: 28e9:3000:usb:singleton");
}

// The debug lines a maintainer greps for: each raw candidate of a scan and of a lookup, with
// every value it carries ("-" where it has none), and each device the lookup looks at.
TEST(KeyboardDiscoveryPass, DiscoveryDebugLinesNameEachCandidate) {
    // The start of the line expected for the one scripted candidate, where only the stage differs
    // between scan and lookup. Microphone support reads false because these lines show the
    // candidate as scanned, before any verification.
    const auto hid_line = [](std::string_view stage) {
        return "[OrvaneKeyboard] HID candidate stage=" + std::string(stage) +
               " index=0 protocol=rx83154 vid=28e9 pid=3000 bus=bluetooth interface=2 "
               "physical_device_id=dc2c26010203 microphone_support=false microphone_uuid=- "
               "microphone_service_uuid=- configurable_target=\"\" manufacturer=\"-\" product=\"Orvane RX\" "
               "display_name=\"-\" serial=\"-\" usages=000c:0001,ff00:0001 runtime_handle=\"/dev/hidraw-sim0\"";
    };
    struct Case {
        const char* what;
        // Returns nothing because the fatal assertions inside the functions can only leave a
        // function that returns void.
        std::function<void(HidEnumerationLock&, KeyboardCandidateScan&)> run;
        std::vector<std::string> expected;  // each line starts so, in this order
    };
    const Case cases[] = {
        {"discovery scan",
         [](HidEnumerationLock& lock, KeyboardCandidateScan& scan) { ASSERT_TRUE(scan_hid_candidates(lock, scan)); },
         {"[OrvaneKeyboard] HID discovery started", hid_line("scanned")}},
        {"lookup",
         [](HidEnumerationLock& lock, KeyboardCandidateScan& scan) {
             ASSERT_TRUE(find_keyboard_device_blocking(lock, scan, kKeyboardId));
         },
         {"[OrvaneKeyboard] find HID device started device_id=" + kKeyboardId,
          "[OrvaneKeyboard] find HID device scanned device_id=" + kKeyboardId + " raw_candidates=1",
          hid_line("find-scanned"),
          "[OrvaneKeyboard] device candidate stage=find-matched index=0 device_id=" + kKeyboardId +
              " physical_device_id=dc2c26010203 protocol=Rx83154 transport=Bluetooth vid=28e9 pid=3000 "
              "usage_page=0x000c usage=0x0001",
          "[OrvaneKeyboard] find HID device selected device_id=" + kKeyboardId +
              " protocol=Rx83154 transport=Bluetooth configurable=true key_count=82"}},
    };
    for (const auto& c : cases) {
        HidEnumerationLock lock;
        ScriptedScan scan;
        // These fields are filled so that they show real values in the line, while the ones left
        // empty show how a missing value is printed.
        scan.candidates[0].interface = 2;
        scan.candidates[0].product = "Orvane RX";
        scan.candidates[0].usages = {"000c:0001", "ff00:0001"};
        // Opened for each case just before it runs, so the lines compared below are those of this
        // case alone.
        LogCapture log;
        c.run(lock, scan);
        std::vector<std::string> seen;
        for (auto& line : LogCapture::starting_with("[OrvaneKeyboard] ")) seen.push_back(std::move(line));
        // The exact count shows that no further line with this prefix was written. It must also
        // stop the test on a mismatch, because the loop below indexes the expected lines by the
        // position of the seen ones.
        ASSERT_EQ(seen.size(), c.expected.size()) << c.what << ": " << ::testing::PrintToString(seen);
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i].starts_with(c.expected[i])) << c.what << "\n  " << seen[i] << "\n  " << c.expected[i];
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
