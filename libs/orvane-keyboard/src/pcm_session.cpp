#include "orvane_keyboard/pcm_session.hpp"

#include "base/utf8.hpp"
#include "mic_log.hpp"
#include "orvane_keyboard/ble_endpoint.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kPcmHandoffLog = "orvane_keyboard::rx83154::audio::transport::pcm_input::handoff";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// "fff0" in any case, or the standard hyphenated form of the FFF0 service UUID in any case.
bool is_microphone_service_text(std::string_view text) {
    if (equal_ignoring_ascii_case(text, "fff0")) return true;
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = lower_ascii(text[i]);
        if (hyphen_place != (c == '-')) return false;
        if (!hyphen_place && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return equal_ignoring_ascii_case(text, kRx83154MicServiceUuid);
}

Rx83154AudioError invalid_config(std::string text) {
    return Rx83154AudioError::with_text(Rx83154FailureKind::InvalidConfiguration, Rx83154RecoveryAction::None, false,
                                        std::move(text));
}

}  // namespace

bool AudioDeviceIdentity::matches(std::string_view wanted_device_id, std::string_view wanted_peripheral,
                                  std::string_view wanted_service, const SameMicrophoneUuids& same) const {
    return device_id == wanted_device_id && same(peripheral_uuid, service_uuid, wanted_peripheral, wanted_service);
}

bool RetainedAudioSubscription::is_healthy() const {
    std::lock_guard lock(source->mutex);
    return source->source && source->source->is_healthy();
}

bool RetainedAudioSubscription::has_active_input() const {
    std::lock_guard lock(source->mutex);
    return source->source && source->source->has_active_input();
}

PcmInputSession::~PcmInputSession() {
    close();
    std::lock_guard lock(source_->mutex);
    if (source_->source) source_->source->stop_input(generation_);
}

void PcmInputSession::close() {
    if (closed_) return;
    closed_ = true;
    std::lock_guard lock(source_->mutex);
    if (source_->source) source_->source->release_capture(generation_);
}

std::expected<std::optional<PcmBlock>, Rx83154AudioError> PcmInputSession::read_block() {
    if (closed_) return std::optional<PcmBlock>();
    std::lock_guard lock(source_->mutex);
    if (!source_->source) return std::optional<PcmBlock>();
    return source_->source->receive_block();
}

std::expected<void, Rx83154AudioError> validate_microphone_open_config(const MicrophoneOpenConfig& config) {
    if (utf8::trim_white_space(config.peripheral_uuid).empty())
        return std::unexpected(invalid_config("RX83154 peripheral UUID must not be empty"));
    const auto service = utf8::trim_white_space(config.service_uuid);
    if (!is_microphone_service_text(service))
        return std::unexpected(invalid_config(
            fmt::format("selected keyboard microphone service is {}; expected {}", service, kRx83154MicServiceUuid)));
    if (config.poll_timeout <= std::chrono::milliseconds::zero())
        return std::unexpected(invalid_config("RX83154 PCM poll timeout must be greater than zero"));
    return {};
}

std::expected<RetainedAudioSubscription, Rx83154AudioError> open_keyboard_microphone_source(
    const MicrophoneOpenConfig& config, HostControlSetup setup, const KeyboardMicrophoneDevices& devices) {
    if (auto valid = validate_microphone_open_config(config); !valid) return std::unexpected(valid.error());
    const bool configure = setup == HostControlSetup::configure;
    auto control = open_rx83154_host_control(*devices.hid, *devices.locks, config.host_control_hid_path,
                                             configure ? HostMicrophoneMode::set_host : HostMicrophoneMode::preserve,
                                             *devices.source.clock);
    if (!control) return std::unexpected(std::move(control.error()));
    if (configure) {
        auto reconciled = reconcile_lease_before_preparation(*devices.source.leases,
                                                             microphone_lease_key(config.peripheral_uuid), **control);
        if (!reconciled) return std::unexpected(std::move(reconciled.error()));
    }
    auto source = PreparedPcmSource::start(std::move(*control), config.peripheral_uuid, config.service_uuid,
                                           config.poll_timeout, config.output_sample_rate, devices.source);
    if (!source) return std::unexpected(std::move(source.error()));
    auto cell = std::make_shared<LockedPcmSource>();
    cell->source = std::move(*source);
    return RetainedAudioSubscription{config.peripheral_uuid, config.service_uuid, std::move(cell)};
}

std::expected<std::optional<std::unique_ptr<PcmInputSession>>, Rx83154AudioError> hand_off_prepared_input(
    const RetainedAudioSubscription& subscription, const std::atomic<bool>* cancel,
    MicClock::duration first_packet_timeout, TimingRecord* timing, MicClock& clock) {
    using Handed = std::optional<std::unique_ptr<PcmInputSession>>;
    const auto started = clock.now();
    const auto deadline = started + kPcmHandoffWait;
    bool waiting_logged = false;
    auto& cell = *subscription.source;
    for (;;) {
        if (cancel && cancel->load()) return Handed();
        if (std::unique_lock lock(cell.mutex, std::try_to_lock); lock.owns_lock()) {
            auto& source = *cell.source;
            if (!source.has_active_input() || !source.is_healthy()) {
                auto opened = source.open_input(first_packet_timeout, cancel, timing);
                lock.unlock();
                if (!opened) return std::unexpected(std::move(opened.error()));
                if (!*opened) return Handed();
                if (waiting_logged)
                    mic_log(log::Level::debug, kPcmHandoffLog,
                            "RX83154 PCM: prepared input handoff completed peripheral_uuid={} elapsed_ms={}",
                            subscription.peripheral_uuid, mic_millis(clock.now() - started));
                return Handed(std::make_unique<PcmInputSession>(subscription.source, **opened));
            }
        }
        const auto now = clock.now();
        if (now >= deadline)
            return std::unexpected(Rx83154AudioError::with_text(
                Rx83154FailureKind::Busy, Rx83154RecoveryAction::None, false,
                "RX83154 prepared FFF1 subscription still has an active input after bounded cancellation handoff"));
        if (!waiting_logged && now - started >= std::chrono::milliseconds(20)) {
            mic_log(log::Level::debug, kPcmHandoffLog,
                    "RX83154 PCM: waiting for previous operation to release prepared input peripheral_uuid={} "
                    "deadline_ms={}",
                    subscription.peripheral_uuid, std::chrono::milliseconds(kPcmHandoffWait).count());
            waiting_logged = true;
        }
        clock.sleep_for(std::min<MicClock::duration>(deadline - now, kPcmHandoffSleep));
    }
}

std::expected<std::optional<std::unique_ptr<PcmInputSession>>, Rx83154AudioError> open_prepared_pcm_input(
    const RetainedAudioSubscription& subscription, const std::atomic<bool>* cancel, MicClock& clock) {
    return hand_off_prepared_input(subscription, cancel, kPcmFirstPacketWait, nullptr, clock);
}

}  // namespace orvane::keyboard
