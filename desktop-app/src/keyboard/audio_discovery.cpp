/*
 * Lists the connected keyboards, verifies their microphones over Bluetooth LE and points the audio
 * routing at the one that can be used. A pass scans the HID devices, enriches and verifies the
 * candidates on the blocking pool, binds the results to them, builds the device list, and then
 * prepares the subscription and sets the forced input. The discovery lock covers all of this, even
 * when the routing carries on in the background after the list was returned. The presence look is
 * a narrower scan that leaves subscription and routing alone. The cached listing and the resync
 * are wrappers around the full pass.
 */
#include "keyboard/audio_discovery.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "base/logging.hpp"

namespace orvane::voice_keyboard {

namespace {

// Compares without regard to ASCII case: "Bluetooth" matches because 'B' + 32 is 'b'. The length
// check comes first, so the index stays inside both strings.
bool bus_is_bluetooth(std::string_view bus) {
    constexpr std::string_view kBluetooth = "bluetooth";
    if (bus.size() != kBluetooth.size()) return false;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        const char c = (bus[i] >= 'A' && bus[i] <= 'Z') ? static_cast<char>(bus[i] + 32) : bus[i];
        if (c != kBluetooth[i]) return false;
    }
    return true;
}

// The clock used outside of simulated time: monotonic, so a change of the system's wall time
// neither shortens nor stretches a delay.
class SteadyPresenceClock final : public PresenceClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    // Returns early when the stop comes, without saying which of the two ended it; callers look at
    // the token themselves. A duration of zero or less ends at once.
    asio::awaitable<void> sleep_for(duration d, const async::CancellationToken& stop) override {
        if (stop.is_cancelled()) co_return;
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, d);
        // Whichever ends first cancels the other: the timer, or the stop token's wait.
        auto stopped = asio::co_spawn(executor, stop.cancelled(), asio::deferred);
        (void)co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred), std::move(stopped))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    }
};

}  // namespace

// One shared instance is enough, as the clock keeps no state. It is built on first use, and the
// language makes that safe across threads.
PresenceClock& steady_presence_clock() {
    static SteadyPresenceClock clock;
    return clock;
}

std::string_view discovery_activity_name(DiscoveryActivity activity) noexcept {
    switch (activity) {
        case DiscoveryActivity::scanning: return "scanning";
        case DiscoveryActivity::preparing: return "preparing";
        case DiscoveryActivity::idle: break;
    }
    return "idle";
}

Result<std::vector<KeyboardHidCandidate>> DriverCandidateScan::scan(std::optional<OrvaneKeyboardProtocolId> filter) {
    auto candidates = drivers_.discover_keyboard_devices(filter);
    // Done before the list leaves here, so whoever scans gets candidates that have already been
    // through this step.
    drivers_.fill_bluetooth_hid_container_ids(candidates);
    return candidates;
}

// The lock is held for the scan and its log lines, so two enumerations that share it cannot
// overlap. It blocks, and run_device_discovery therefore calls it on the blocking pool.
Result<std::vector<KeyboardHidCandidate>> scan_hid_candidates(HidEnumerationLock& lock, KeyboardCandidateScan& scan) {
    return lock.with_lock([&]() -> Result<std::vector<KeyboardHidCandidate>> {
        ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] HID discovery started");
        // No filter: a full pass wants the candidates of every protocol, unlike the presence look,
        // which names one.
        auto candidates = scan.scan(std::nullopt);
        if (!candidates) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] HID discovery scan failed: {}",
                            candidates.error().message());
            return candidates;
        }
        for (std::size_t i = 0; i < candidates->size(); ++i) log_hid_candidate("scanned", i, (*candidates)[i]);
        return candidates;
    });
}

// Looks for a device by its id in a fresh scan, with the HID lock held throughout. An exact match
// wins; failing that, the id is tried as a legacy one, and then the answer is an error. It blocks
// for the length of the scan.
Result<OrvaneKeyboardDevice> find_keyboard_device_blocking(HidEnumerationLock& lock, KeyboardCandidateScan& scan,
                                                           std::string_view device_id) {
    return lock.with_lock([&]() -> Result<OrvaneKeyboardDevice> {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog, "[OrvaneKeyboard] find HID device started device_id={}", device_id);
        auto candidates = scan.scan(std::nullopt);
        if (!candidates) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] find HID device scan failed device_id={}: {}",
                            device_id, candidates.error().message());
            return std::unexpected(candidates.error());
        }
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog, "[OrvaneKeyboard] find HID device scanned device_id={} raw_candidates={}",
                         device_id, candidates->size());
        for (std::size_t i = 0; i < candidates->size(); ++i) log_hid_candidate("find-scanned", i, (*candidates)[i]);
        std::vector<OrvaneKeyboardDevice> devices;
        // Candidates that do not make a device are dropped, so the find-matched indexes in the log
        // count devices and can differ from the find-scanned ones.
        for (const auto& candidate : *candidates)
            if (auto device = keyboard_device_from_candidate(candidate)) devices.push_back(std::move(*device));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto& device = devices[i];
            log_device_candidate("find-matched", i, device);
            if (device.id != device_id) continue;
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] find HID device selected device_id={} protocol={} transport={} "
                             "configurable={} key_count={}",
                             device_id, protocol_debug_name(device.protocol), transport_debug_name(device.transport),
                             device.configurable,
                             device.key_count ? std::to_string(*device.key_count) : std::string("-"));
            return device;
        }
        // Tried after the whole list was compared, so a current id is never reinterpreted as a
        // legacy one. It needs the complete list to resolve against.
        if (auto legacy = resolve_legacy_device_id(device_id, devices)) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] find HID device migrated legacy device_id={} resolved_device_id={} "
                            "protocol={} transport={}",
                            device_id, legacy->id, protocol_debug_name(legacy->protocol),
                            transport_debug_name(legacy->transport));
            return *legacy;
        }
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] find HID device not found device_id={} scanned={}",
                        device_id, candidates->size());
        return fail("Orvane keyboard device not found: " + std::string(device_id));
    });
}

// Expects exactly 12 hexadecimal digits without separators, such as A1B2C3D4E5F6. With colons,
// parsing stops at the first one and the end check refuses it; "1F" parses but fails on its
// length. Twelve digits are 48 bits, so the 64-bit value cannot overflow.
Result<bool> BleKeyboardLinkState::link_connected(std::string_view bluetooth_address) {
    std::uint64_t address = 0;
    const auto [end, error] =
        std::from_chars(bluetooth_address.data(), bluetooth_address.data() + bluetooth_address.size(), address, 16);
    if (error != std::errc{} || end != bluetooth_address.data() + bluetooth_address.size() ||
        bluetooth_address.size() != 12)
        return fail("not a Bluetooth address: " + std::string(bluetooth_address));
    auto connected = ble_.connected(address, std::chrono::seconds(3));
    if (connected) return *connected;
    // No Bluetooth here: no keyboard is connected over it, which is not a fault.
    if (connected.error().kind == platform::BleErrorKind::no_bluetooth) return false;
    return fail("ask the Bluetooth stack whether " + std::string(bluetooth_address) +
                " is connected: " + connected.error().message);
}

// A listed device is not enough when it carries an address: its link has to be up as well. The
// answer is therefore true for a connected keyboard, false when none is, and an error when the
// scan or a link query fails.
Result<bool> rx83154_bluetooth_keyboard_present(HidEnumerationLock& lock, KeyboardCandidateScan& scan,
                                                KeyboardLinkState& links) {
    auto listed = lock.with_lock([&]() -> Result<std::vector<KeyboardHidCandidate>> {
        auto candidates = ORVANE_TRY(scan.scan(OrvaneKeyboardProtocolId::rx83154));
        std::vector<KeyboardHidCandidate> keyboards;
        for (auto& c : candidates) {
            // The scan is filtered by protocol alone, so vendor, product and bus are checked here;
            // the same keyboard on a USB cable does not count.
            if (c.protocol == OrvaneKeyboardProtocolId::rx83154 && c.vendor_id == kRx83154VendorId &&
                c.product_id == kRx83154ProductId && bus_is_bluetooth(c.transport))
                keyboards.push_back(std::move(c));
        }
        return keyboards;
    });
    if (!listed) return std::unexpected(listed.error());
    // The links are asked after the scan, so other HID enumerations need not wait on the stack.
    for (const auto& keyboard : *listed) {
        // Without an address there is no link to ask about, so being listed is taken as being
        // present.
        if (!keyboard.bluetooth_address) return true;
        // The first connected keyboard settles it. A query that fails ends the look with its
        // error, which the supervisor handles as a failed look and not as absence.
        if (ORVANE_TRY(links.link_connected(*keyboard.bluetooth_address))) return true;
    }
    return false;
}

keyboard::MicDiscoveryResult BleMicrophoneVerifier::verify(const std::vector<KeyboardHidCandidate>& rx83154_bluetooth) {
    std::vector<std::optional<std::string>> addresses;
    // One entry goes in per candidate, empty where the address is unknown, so the positions in
    // both lists agree.
    for (const auto& candidate : rx83154_bluetooth) addresses.push_back(candidate.bluetooth_address);
    return keyboard::discover_keyboard_microphones(ble_, addresses);
}

// Blocks its thread, since the pause for the scan window is a real sleep; the pass runs it on the
// blocking pool for that reason. The candidates are changed in place and the display names come
// back separately.
keyboard::CandidateDisplayNames BleMicrophoneVerifier::enrich(std::vector<KeyboardHidCandidate>& candidates,
                                                              std::vector<std::pair<std::string, std::size_t>> pairs,
                                                              bool has_android_tv) {
    return keyboard::enrich_keyboard_candidates(
        candidates, std::move(pairs), has_android_tv, ble_, keyboard::tv_remote_scan_window,
        [](std::chrono::milliseconds window) { std::this_thread::sleep_for(window); });
}

asio::awaitable<async::AsyncMutex::Guard> KeyboardAudioSubscriptionState::lock_keyboard_audio_activation() {
    auto guard = co_await activation_lock_.lock();
    co_return guard ? std::move(*guard) : async::AsyncMutex::Guard{};
}

asio::awaitable<async::AsyncMutex::Guard> KeyboardAudioSubscriptionState::lock_discovery() {
    auto guard = co_await discovery_lock_.lock();
    co_return guard ? std::move(*guard) : async::AsyncMutex::Guard{};
}

asio::awaitable<bool> KeyboardAudioSubscriptionState::has_active_keyboard_audio_input() {
    co_return co_await registry_->retained_subscription_has_active_input();
}

asio::awaitable<std::optional<keyboard::AudioDeviceIdentity>>
KeyboardAudioSubscriptionState::healthy_retained_audio_identity() {
    co_return co_await registry_->healthy_retained_identity();
}

asio::awaitable<Result<bool>> KeyboardAudioSubscriptionState::release_unhealthy_keyboard_audio_subscription(
    std::string device_id, std::string peripheral_uuid, std::string service_uuid) {
    // The answer is the release's own: whether it took out this keyboard's unhealthy subscription.
    co_return co_await registry_->release_unhealthy_subscription(std::move(device_id), std::move(peripheral_uuid),
                                                                 std::move(service_uuid));
}

asio::awaitable<bool> KeyboardAudioSubscriptionState::has_reusable_keyboard_audio_subscription(
    std::string device_id, std::string peripheral_uuid, std::string service_uuid) {
    co_return co_await registry_->has_reusable_subscription(std::move(device_id), std::move(peripheral_uuid),
                                                            std::move(service_uuid));
}

// Preparing for no identity is how the registry is told to let go of what it retains;
// synchronize_keyboard_audio_routing uses the same call when there is no microphone to keep.
asio::awaitable<Result<void>> KeyboardAudioSubscriptionState::release_retained_subscription() {
    std::optional<keyboard::AudioDeviceIdentity> none;
    co_return co_await registry_->prepare_fff1_subscription(none);
}

// Blocks on the HID lock, the scan and the link queries, so it belongs on a blocking thread and
// not on the executor.
Result<bool> KeyboardDiscovery::keyboard_present_blocking() {
    return rx83154_bluetooth_keyboard_present(needs_.hid_lock, needs_.scan, needs_.links);
}

// The full pass. SupervisorPrepare may leave early and waits for the routing, InlineRouting does
// the whole pass and waits for it, and DetachedRouting returns the list while the routing goes on.
// Failures of the scan end the pass; failures of enrichment and verification cost names or
// microphones, but the keyboards are still listed.
asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> KeyboardDiscovery::run_device_discovery(
    DeviceDiscoveryMode mode) {
    // Keeps this object alive across the suspensions below, and the blocking jobs take their own
    // copies.
    auto self = shared_from_this();
    auto& state = needs_.state;
    auto guard = co_await state.lock_discovery();
    // Asked with the discovery lock held, because the pass this one waited for may have prepared
    // the subscription. The empty list then means that there was nothing to do, not that no
    // keyboard is connected.
    if (mode == DeviceDiscoveryMode::SupervisorPrepare) {
        if (co_await state.healthy_retained_audio_identity()) co_return std::vector<OrvaneKeyboardDevice>{};
        if (co_await state.has_active_keyboard_audio_input()) co_return std::vector<OrvaneKeyboardDevice>{};
    }
    activity_ = DiscoveryActivity::scanning;
    // Back to idle when the pass ends, unless it handed its routing to the background.
    struct ActivityReset {
        std::atomic<DiscoveryActivity>& activity;
        bool armed = true;
        ~ActivityReset() {
            if (armed) activity = DiscoveryActivity::idle;
        }
    } reset_activity{activity_};

    // A healthy subscription already proves that the microphone works, so the GATT check is left
    // out for this pass.
    const bool skip_verification = (co_await state.healthy_retained_audio_identity()).has_value();

    // The result needs some value before the try block; this one is overwritten by the scan or
    // never read.
    Result<std::vector<KeyboardHidCandidate>> scanned = fail("not scanned");
    try {
        auto scan_job = [self] { return scan_hid_candidates(self->needs_.hid_lock, self->needs_.scan); };
        scanned = co_await needs_.runtime.spawn_blocking(std::move(scan_job));
    } catch (const std::exception& e) {
        co_return fail(std::string("discover Orvane devices task failed: ") + e.what());
    }
    if (!scanned) co_return std::unexpected(scanned.error());
    std::vector<KeyboardHidCandidate> candidates = std::move(*scanned);

    // The enrichment: the remotes' microphones over Bluetooth LE and the Bluetooth candidates'
    // display names, which go into the list after the keyboards' own binding below.
    keyboard::CandidateDisplayNames names;
    {
        const bool has_android_tv = std::ranges::any_of(candidates, [](const KeyboardHidCandidate& c) {
            return c.protocol == OrvaneKeyboardProtocolId::android_tv;
        });
        auto pairs = keyboard::bluetooth_container_pairs(candidates);
        // With no remote and no container pairs there is nothing to look up, and the Bluetooth
        // scan with its waiting time is avoided.
        if (has_android_tv || !pairs.empty()) {
            try {
                // The job works on a copy of the list. If it throws, candidates remain as scanned
                // and names stays empty, so the pass goes on without the extras.
                auto enrich_job = [self, listed = candidates, pairs = std::move(pairs), has_android_tv]() mutable {
                    auto found = self->needs_.verifier.enrich(listed, std::move(pairs), has_android_tv);
                    return std::pair{std::move(listed), std::move(found)};
                };
                auto enriched = co_await needs_.runtime.spawn_blocking(std::move(enrich_job));
                candidates = std::move(enriched.first);
                names = std::move(enriched.second);
            } catch (const std::exception& e) {
                // A task that cannot be joined enriches nothing.
                ORVANE_LOG_DEBUG(keyboard::keyboard_driver_log_target, "candidate enrichment task failed: {}",
                                 e.what());
            }
        }
    }

    // The microphone's verification over GATT, unless a healthy retained subscription vouches for it.
    std::vector<KeyboardHidCandidate> rx_bluetooth;
    for (const auto& candidate : candidates)
        if (keyboard::is_rx83154_bluetooth_candidate(candidate)) rx_bluetooth.push_back(candidate);
    std::vector<keyboard::VerifiedBleEndpoint> endpoints;
    if (!skip_verification && !rx_bluetooth.empty()) {
        keyboard::MicDiscoveryResult verified = std::vector<keyboard::VerifiedBleEndpoint>{};
        try {
            // Copied into the job and not moved, since the summary below still reports how many
            // candidates there were.
            auto verify_job = [self, rx_bluetooth] { return self->needs_.verifier.verify(rx_bluetooth); };
            verified = co_await needs_.runtime.spawn_blocking(std::move(verify_job));
        } catch (const std::exception& e) {
            // An exception is given the same failure type the verifier returns, so the branches
            // below handle both alike.
            verified = std::unexpected(
                keyboard::MicDiscoveryFailure{.kind = keyboard::MicDiscoveryFailure::Kind::other,
                                              .text = std::string("join RX83154 Linux discovery worker: ") + e.what()});
        }
        if (verified) {
            endpoints = std::move(*verified);
        } else if (verified.error().kind == keyboard::MicDiscoveryFailure::Kind::no_bluetooth) {
            // No Bluetooth here: there is no keyboard microphone, which is not a fault.
            ORVANE_LOG_DEBUG(keyboard::keyboard_driver_log_target,
                             "RX83154 capability discovery found no Bluetooth: {}", verified.error().text);
        } else {
            ORVANE_LOG_WARN(keyboard::keyboard_driver_log_target, "RX83154 Linux capability discovery failed: {}",
                            verified.error().text);
        }
    }
    // Has to come before the device list is built from the candidates. After a skipped or failed
    // verification there are no endpoints to bind, and the retained subscription can make up for
    // that further down.
    keyboard::bind_ble_endpoint_to_hid_candidate(candidates, endpoints);
    ORVANE_LOG_INFO(keyboard::keyboard_driver_log_target,
                    "RX83154 Linux discovery summary: {} rx83154 HID candidate(s), {} verified endpoint(s){}",
                    rx_bluetooth.size(), endpoints.size(),
                    skip_verification ? " (GATT verification skipped: healthy retained audio subscription)" : "");
    for (const auto& candidate : candidates) {
        if (!keyboard::is_rx83154_bluetooth_candidate(candidate)) continue;
        ORVANE_LOG_DEBUG(keyboard::keyboard_driver_log_target,
                         "RX83154 HID candidate bus={} container={} path={} microphone={}", candidate.transport,
                         candidate.physical_device_id.value_or("-"), candidate.runtime_handle,
                         candidate.microphone_support);
    }
    for (const auto& endpoint : endpoints) {
        ORVANE_LOG_DEBUG(keyboard::keyboard_driver_log_target, "RX83154 verified endpoint container={} peripheral={}",
                         endpoint.container, endpoint.peripheral);
    }

    keyboard::filter_names_below_index(candidates, std::move(names));

    std::vector<OrvaneKeyboardDevice> devices = build_device_list(candidates);
    // Asked again and not taken from the start of the pass: the scan and the verification take
    // time, and the subscription may have come or gone since.
    if (auto retained = co_await state.healthy_retained_audio_identity()) {
        std::size_t restored = 0;
        for (auto& device : devices)
            if (restore_microphone_from_retained_subscription(device, *retained, skip_verification)) ++restored;
        // Restoring is expected when the verification was skipped. It is worth a warning when the
        // check did run and still missed a microphone that a live subscription shows to be there.
        if (restored > 0 && !skip_verification) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] RX83154 microphone re-verification probe failed while a healthy "
                            "retained subscription exists; restored verified capability from retained subscription "
                            "recovered={}",
                            restored);
        }
    }
    auto input = single_keyboard_audio_input(devices);
    // False in one case: a detached pass without an input, where the forced input is cleared just
    // below and must not be set a second time. A supervisor or inline pass without an input still
    // commits, and so clears it through the routing step.
    const bool commit = input.has_value() || mode != DeviceDiscoveryMode::DetachedRouting;

    if (mode == DeviceDiscoveryMode::DetachedRouting) {
        if (!input) {
            std::optional<app_settings::PreferredAudioInput> none;
            // Done before returning, so a caller that gets the list no longer finds a forced
            // keyboard input that this pass could not confirm. An error here also leaves the guard
            // and the activity reset to clean up as usual.
            if (auto cleared = needs_.routing.set_forced_keyboard_audio_input(none); !cleared)
                co_return std::unexpected(cleared.error());
        }
        activity_ = DiscoveryActivity::preparing;
        // From here the background task sets the activity back. Left armed, the reset would report
        // idle on return while the preparation was still running.
        reset_activity.armed = false;
        auto executor = co_await asio::this_coro::executor;
        // The discovery guard moves along, so the next pass waits until this routing is done. The
        // device list is copied because it is also the return value.
        asio::co_spawn(executor, route_in_background(devices, std::move(input), commit, std::move(guard)),
                       asio::detached);
        co_return devices;
    }
    activity_ = DiscoveryActivity::preparing;
    // The other modes wait for the routing, so a failed preparation reaches their caller as the
    // result of the pass.
    auto routed = co_await synchronize_keyboard_audio_routing(devices, std::move(input), commit);
    if (!routed) co_return std::unexpected(routed.error());
    co_return devices;
}

// Finishes a detached pass. The list has already gone out, so a routing error can only be logged.
asio::awaitable<void> KeyboardDiscovery::route_in_background(std::vector<OrvaneKeyboardDevice> devices,
                                                             std::optional<app_settings::PreferredAudioInput> input,
                                                             bool commit, async::AsyncMutex::Guard discovery_guard) {
    auto self = shared_from_this();
    auto routed = co_await synchronize_keyboard_audio_routing(std::move(devices), std::move(input), commit);
    if (!routed) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] Failed to prepare connected RX83154 audio: {}",
                        routed.error().message());
    }
    // Idle is set before the lock is released; the other way round it could overwrite the scanning
    // of a pass that had just taken the lock.
    activity_ = DiscoveryActivity::idle;
    discovery_guard.unlock();
}

// Brings the subscription and then the routing in line with the list. The order matters: if the
// subscription cannot be prepared, the function returns before the forced input is changed.
asio::awaitable<Result<void>> KeyboardDiscovery::synchronize_keyboard_audio_routing(
    std::vector<OrvaneKeyboardDevice> devices, std::optional<app_settings::PreferredAudioInput> input, bool commit) {
    auto& registry = needs_.state.registry();
    auto target = single_verified_keyboard_microphone(devices);
    if (!target) {
        std::optional<keyboard::AudioDeviceIdentity> none;
        // When no single microphone can be settled on, the retained subscription is let go first
        // and the reason is reported afterwards.
        ORVANE_CO_TRY_VOID(co_await registry.prepare_fff1_subscription(none));
        co_return std::unexpected(target.error());
    }
    std::optional<keyboard::AudioDeviceIdentity> identity;
    // A valid answer can still name no microphone. The identity then stays empty, and the call
    // below releases the subscription instead of preparing one.
    if (*target) identity = audio_identity_of(**target);
    ORVANE_CO_TRY_VOID(co_await registry.prepare_fff1_subscription(identity));
    if (commit) {
        ORVANE_CO_TRY_VOID(needs_.routing.set_forced_keyboard_audio_input(input));
    }
    co_return Result<void>{};
}

// Answers from the last successful pass while it is recent. A cached answer starts no scan and
// leaves subscription and routing as they are.
asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> KeyboardDiscovery::run_cached_device_discovery() {
    auto self = shared_from_this();
    // Held through the pass as well, so callers arriving together share one: the second waits here
    // and then finds the fresh entry.
    auto guard = co_await cache_lock_.lock();
    if (cache_) {
        const auto now = needs_.clock.now();
        // A time not later than the stamp counts as age 0, so the subtraction cannot go negative.
        const auto age = now > cache_->at ? std::chrono::duration_cast<std::chrono::seconds>(now - cache_->at)
                                          : std::chrono::seconds(0);
        // The age is cut to whole seconds: at 29.9 s it is 29 and the entry is used, at 30.0 s a
        // new pass runs.
        if (age.count() <= 29) co_return cache_->devices;
    }
    auto devices = co_await run_device_discovery(DeviceDiscoveryMode::DetachedRouting);
    // A failure is not stored, so the next call tries again.
    if (!devices) co_return std::unexpected(devices.error());
    // Stamped after the pass, so its own duration does not count towards the age.
    cache_ = CacheEntry{.devices = *devices, .at = needs_.clock.now()};
    co_return devices;
}

// Waits for a running pass, including its background routing, by taking the lock that the pass
// holds until then and giving it straight back.
asio::awaitable<void> KeyboardDiscovery::settled() {
    auto guard = co_await needs_.state.lock_discovery();
    guard.unlock();
}

asio::awaitable<Result<void>> KeyboardDiscovery::resync_keyboard_audio_routing() {
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[VoiceInput] Resynchronizing keyboard audio routing after prepared-source invalidation");
    // Goes past the cache, and in the mode that waits for the routing, so the effective input
    // logged below is the one after the change.
    auto devices = co_await run_device_discovery(DeviceDiscoveryMode::InlineRouting);
    if (!devices) co_return std::unexpected(devices.error());
    ORVANE_LOG_INFO(kOrvaneDevicesLog,
                    "[VoiceInput] Keyboard audio routing resynchronized devices={} effective_input={}", devices->size(),
                    needs_.routing.effective_audio_input_text());
    co_return Result<void>{};
}

}  // namespace orvane::voice_keyboard
