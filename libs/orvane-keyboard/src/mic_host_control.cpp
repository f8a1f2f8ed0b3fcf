#include "orvane_keyboard/mic_host_control.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "mic_log.hpp"

namespace orvane::keyboard {

namespace {

using std::chrono::milliseconds;

Rx83154AudioError host_failure(std::string text, Rx83154RecoveryAction recovery) {
    return Rx83154AudioError::host_control_failure(std::move(text), recovery);
}

}  // namespace

std::string_view microphone_mode_name(std::uint8_t mode) noexcept {
    switch (mode) {
        case kMicModeDisabled: return "disabled";
        case kMicModeKeyboard: return "keyboard";
        case kMicModeHost: return "host";
        default: return "unknown";
    }
}

std::string Rx83154MicrophoneRuntime::to_text() const {
    switch (kind) {
        case Kind::idle: return "0x47 runtime=idle";
        case Kind::working: return "0x47 runtime=working";
        case Kind::text: break;
    }
    return text;
}

std::expected<std::unique_ptr<Rx83154HostControl>, Rx83154AudioError> open_rx83154_host_control(
    platform::HidBackend& hid, Rx83154Locks& locks, std::string_view path, HostMicrophoneMode mode, MicClock& clock) {
    const auto trimmed = utf8::trim_white_space(path);
    if (trimmed.empty())
        return std::unexpected(Rx83154AudioError::with_text(Rx83154FailureKind::InvalidConfiguration,
                                                            Rx83154RecoveryAction::None, false,
                                                            "RX83154 host-control HID path must not be empty"));
    auto transport = open_rx83154_hid_path(hid, locks, trimmed);
    if (!transport)
        return std::unexpected(
            host_failure("open RX83154 host-control HID: " + transport.error().message(), Rx83154RecoveryAction::None));
    std::unique_ptr<Rx83154HostControl> control(new Rx83154HostControl(std::move(*transport), clock));

    if (mode == HostMicrophoneMode::set_host) {
        // Read, switch, verify: all inside the gate, so a lighting change cannot interleave and the
        // hold's count moves with what the keyboard holds.
        auto ensured = [&]() -> Result<bool> {
            auto gate = ORVANE_TRY(control->transport_.enter_function_info_gate());
            auto info = ORVANE_TRY(control->transport_.read_function_info());
            auto& hold = control->transport_.handle().host_microphone_mode;
            const auto before = info.microphone_mode();
            bool changed = false;
            if (before != kMicModeHost) {
                info.bytes[31] = kMicModeHost;
                ORVANE_TRY(control->transport_.write_function_info(info));
                auto verify = ORVANE_TRY(control->transport_.read_function_info());
                if (verify.microphone_mode() != kMicModeHost)
                    return fail(
                        fmt::format("RX83154 microphone host-control mode verification failed: expected=2 actual={}",
                                    verify.microphone_mode()));
                changed = true;
            }
            // The first holder remembers what the keyboard had; later ones find host mode already
            // and must not take that for the keyboard's own.
            if (hold.holders == 0) hold.mode_before = before;
            ++hold.holders;
            control->holds_host_mode_ = true;
            return changed;
        }();
        if (!ensured)
            return std::unexpected(host_failure("configure RX83154 host-control mode: " + ensured.error().message(),
                                                Rx83154RecoveryAction::None));
        control->mode_label_ = *ensured ? "updated" : "unchanged";
    } else {
        control->mode_label_ = "preserved_for_interactive_selection";
    }
    mic_log(log::Level::debug, kMicControlLog, "RX83154 host control prepared mode={} startup_lease=released",
            control->mode_label_);
    control->log_firmware_state("connection_prepared");
    return control;
}

Rx83154HostControl::~Rx83154HostControl() {
    if (holds_host_mode_) restore_microphone_mode();
}

void Rx83154HostControl::restore_microphone_mode() {
    auto restored = [&]() -> Result<std::optional<std::uint8_t>> {
        auto gate = ORVANE_TRY(transport_.enter_function_info_gate());
        auto& hold = transport_.handle().host_microphone_mode;
        if (hold.holders > 0) --hold.holders;
        if (hold.holders > 0 || hold.mode_before == kMicModeHost) return std::optional<std::uint8_t>();
        auto info = ORVANE_TRY(transport_.read_function_info());
        // Only our own switch is undone: a mode someone chose since then stays.
        if (info.microphone_mode() != kMicModeHost) return std::optional<std::uint8_t>();
        info.bytes[31] = hold.mode_before;
        ORVANE_TRY(transport_.write_function_info(info));
        return std::optional<std::uint8_t>(hold.mode_before);
    }();
    holds_host_mode_ = false;
    if (!restored)
        log::write(
            log::Level::warn, kMicControlLog,
            "RX83154 microphone control mode could not be restored after host control: " + restored.error().message());
    else if (*restored)
        mic_log(log::Level::info, kMicControlLog, "RX83154 microphone control mode restored mode={}({})",
                microphone_mode_name(**restored), **restored);
}

void Rx83154HostControl::log_firmware_state(std::string_view phase) {
    auto info = [&]() -> Result<rx83154::FunctionInfo> {
        auto gate = ORVANE_TRY(transport_.enter_function_info_gate());
        return transport_.read_function_info();
    }();
    if (!info)
        mic_log(log::Level::debug, kMicControlLog, "RX83154 firmware state unavailable phase={} diagnostic={}", phase,
                info.error().message());
    else
        mic_log(log::Level::debug, kMicControlLog,
                "RX83154 firmware state phase={} light_mode={}({}) light_enabled={} light_level={} "
                "ble_off_led_time_s={} microphone_mode={}({})",
                phase,
                info->bytes[1] == rx83154::effect_custom ? "custom"
                : info->bytes[1] == rx83154::effect_off  ? "off"
                                                         : "other",
                info->bytes[1], info->bytes[1] != rx83154::effect_off, info->bytes[2], info->u16_at(19),
                microphone_mode_name(info->microphone_mode()), info->microphone_mode());
}

std::expected<MicrophoneStartTiming, Rx83154AudioError> Rx83154HostControl::start_microphone() {
    log_firmware_state("before_0x45");
    // Owed from here on: a start that fails may still have reached the keyboard.
    lease_held_ = true;
    auto sent = [&]() -> Result<Rx83154CommandResponse> {
        auto exchange = ORVANE_TRY(transport_.begin_exchange());
        return transport_.send_bare_command(exchange, rx83154::cmd::start_microphone);
    }();
    if (!sent)
        return std::unexpected(host_failure("start RX83154 microphone: send 0x45: " + sent.error().message(),
                                            Rx83154RecoveryAction::ReleaseSubscription));
    const auto ms = std::chrono::duration_cast<milliseconds>(sent->elapsed).count();
    mic_log(log::Level::info, kMicControlLog,
            "RX83154 microphone control accepted command=0x45 transport=direct_ap wrapper=none control_accepted=true "
            "microphone_ready=false command_response_ms={}; waiting for first post-command valid FFF1 packet",
            ms);
    return MicrophoneStartTiming{sent->sent_at, sent->elapsed};
}

MicResult Rx83154HostControl::settle_lease(Result<void> sent, std::string prefix) {
    if (sent) {
        lease_held_ = false;
        return {};
    }
    const auto& text = sent.error().message();
    if (is_disconnected_error_text(text)) {
        lease_held_ = false;
        mic_log(log::Level::debug, kMicControlLog,
                "RX83154 host control released the microphone lease without a 0x46 acknowledgement; the device is "
                "disconnected");
    } else {
        log::write(log::Level::warn, kMicControlLog,
                   "RX83154 host control retains the microphone lease after an unacknowledged 0x46; a bounded stop "
                   "retry is still owed: " +
                       text);
    }
    return std::unexpected(host_failure(prefix + text, Rx83154RecoveryAction::ReleaseSubscription));
}

Result<void> Rx83154HostControl::send_stop_within(milliseconds wait) {
    const auto give_up_at = clock_.now() + kMicApLockWait;
    auto exchange = ORVANE_TRY(transport_.begin_exchange_trying(
        [&] {
            const auto now = clock_.now();
            if (now >= give_up_at) return false;
            clock_.sleep_for(std::min<MicClock::duration>(milliseconds(5), give_up_at - now));
            return true;
        },
        fmt::format("timeout after {}ms waiting for the RX83154 AP transaction handle", kMicApLockWait.count())));
    auto request = ORVANE_TRY(rx83154::Rx83154Command::create(rx83154::cmd::stop_microphone, 0, {}));
    // The keyboard's own deadline starts once the lock and the drain are behind us.
    auto response = ORVANE_TRY(transport_.transact(exchange, request, std::chrono::steady_clock::now() + wait));
    return rx83154::check_rx83154_result(response.reply);
}

MicResult Rx83154HostControl::stop_direct() {
    if (!lease_held_) return {};
    auto sent = [&]() -> Result<void> {
        auto exchange = ORVANE_TRY(transport_.begin_exchange());
        ORVANE_TRY(transport_.send_bare_command(exchange, rx83154::cmd::stop_microphone));
        return {};
    }();
    auto settled = settle_lease(std::move(sent), "stop RX83154 microphone: send 0x46: ");
    if (settled)
        mic_log(log::Level::debug, kMicControlLog, "RX83154 host control sent direct command=0x46 wrapper=none");
    return settled;
}

MicResult Rx83154HostControl::stop_after_media_stall() {
    if (!lease_held_) return {};
    auto settled =
        settle_lease(send_stop_within(kMicMediaStallStopWait),
                     fmt::format("stop RX83154 microphone after media stall within {}ms: send recovery 0x46: ",
                                 kMicMediaStallStopWait.count()));
    if (settled)
        mic_log(log::Level::debug, kMicControlLog,
                "RX83154 host control stopped microphone after media source teardown command=0x46 deadline_ms={}",
                kMicMediaStallStopWait.count());
    return settled;
}

MicResult Rx83154HostControl::stop_for_lease_reconciliation(milliseconds wait) {
    lease_held_ = true;
    return settle_lease(
        send_stop_within(wait),
        fmt::format("stop RX83154 microphone for lease reconciliation within {}ms: send recovery 0x46: ",
                    wait.count()));
}

Result<std::string> Rx83154HostControl::read_status(rx83154::Rx83154MicrophoneStatus* status) {
    auto exchange = ORVANE_TRY(transport_.begin_exchange());
    auto response = ORVANE_TRY(transport_.transact_now(
        exchange, rx83154::Rx83154Command::read_request(rx83154::cmd::read_microphone_status, 0, 4)));
    ORVANE_TRY(rx83154::check_rx83154_result(response.reply));
    const auto& data = response.reply.payload;
    auto parsed = rx83154::parse_rx83154_microphone_status(data);
    if (!parsed) return fail(parsed.error().message() + "; raw_0x47_data=" + rx83154::hex_bytes(data));
    if (status) *status = *parsed;
    return rx83154::describe_microphone_status(*parsed, data);
}

Rx83154MicrophoneRuntime Rx83154HostControl::runtime() {
    rx83154::Rx83154MicrophoneStatus status;
    auto text = read_status(&status);
    if (!text) return Rx83154MicrophoneRuntime::other("0x47 status unavailable: " + text.error().message());
    switch (status.runtime) {
        case rx83154::MicrophoneRuntime::idle: return Rx83154MicrophoneRuntime::idle();
        case rx83154::MicrophoneRuntime::working: return Rx83154MicrophoneRuntime::working();
        case rx83154::MicrophoneRuntime::other: break;
    }
    return Rx83154MicrophoneRuntime::other(std::move(*text));
}

std::string Rx83154HostControl::status_text() {
    auto text = read_status(nullptr);
    if (!text) return "0x47 status unavailable: " + text.error().message();
    return std::move(*text);
}

}  // namespace orvane::keyboard
