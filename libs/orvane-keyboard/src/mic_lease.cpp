/*
 * Remembers, per keyboard key, whether a microphone stop is still owed and how long a reopen has
 * to wait, and settles an owed stop before the microphone is prepared again. The two records sit
 * behind separate mutexes, and no method takes both, so there is no lock order to keep.
 * Reconciliation reads the owed flag, talks to the host control without holding a lock, then
 * writes the result back to the table. Keys are compared as given, so callers normalize them with
 * microphone_lease_key first.
 */
#include "orvane_keyboard/mic_lease.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "mic_log.hpp"
#include "orvane_keyboard/mic_host_control.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kMicLeaseLog = "orvane_keyboard::rx83154::audio::lease";

}  // namespace

std::string_view lease_reconcile_outcome_text(LeaseReconcileOutcome outcome) noexcept {
    switch (outcome) {
        case LeaseReconcileOutcome::already_idle: return "already_idle";
        case LeaseReconcileOutcome::released: return "released";
        case LeaseReconcileOutcome::transport_gone: return "transport_gone";
    }
    return "already_idle";
}

// Trims white space and lowers ASCII letters only, so " AB-12 " and "ab-12" share one key. A blank
// identifier becomes the empty key, which the table methods ignore.
std::string microphone_lease_key(std::string_view peripheral_uuid) {
    std::string key(utf8::trim_white_space(peripheral_uuid));
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

bool MicrophoneLeaseTable::is_lease_outstanding(std::string_view key) {
    if (key.empty()) return false;
    std::lock_guard lock(outstanding_mutex_);
    return outstanding_.contains(key);
}

void MicrophoneLeaseTable::record_lease_outstanding(std::string_view key) {
    if (key.empty()) return;
    bool inserted = false;
    {
        // The lock covers the insertion alone; the log call runs after it is released, and only
        // for a key that was not there yet.
        std::lock_guard lock(outstanding_mutex_);
        inserted = outstanding_.emplace(key).second;
    }
    if (inserted)
        mic_log(log::Level::debug, kMicLeaseLog,
                "RX83154 microphone lease recorded as outstanding for the next preparation key={}", key);
}

void MicrophoneLeaseTable::clear_microphone_lease(std::string_view key) {
    if (key.empty()) return;
    bool erased = false;
    {
        std::lock_guard lock(outstanding_mutex_);
        if (auto it = outstanding_.find(key); it != outstanding_.end()) {
            outstanding_.erase(it);
            erased = true;
        }
    }
    if (erased) mic_log(log::Level::debug, kMicLeaseLog, "RX83154 microphone lease cleared key={}", key);
}

void MicrophoneLeaseTable::record_reopen_cooldown(std::string_view key) {
    if (key.empty()) return;
    const auto until = clock_.now() + kMicReopenCooldown;
    {
        std::lock_guard lock(deadlines_mutex_);
        auto it = reopen_deadlines_.find(key);
        // An existing deadline can only move later, so recording twice never shortens a wait
        // already promised.
        if (it == reopen_deadlines_.end())
            reopen_deadlines_.emplace(std::string(key), until);
        else
            it->second = std::max(it->second, until);
    }
    mic_log(log::Level::debug, kMicLeaseLog, "RX83154 microphone reopen cooldown recorded key={} cooldown_ms={}", key,
            kMicReopenCooldown.count());
}

MicClock::duration MicrophoneLeaseTable::remaining_reopen_cooldown(std::string_view key) {
    if (key.empty()) return MicClock::duration::zero();
    const auto now = clock_.now();
    std::lock_guard lock(deadlines_mutex_);
    auto it = reopen_deadlines_.find(key);
    if (it == reopen_deadlines_.end()) return MicClock::duration::zero();
    // An expired entry is dropped on reading. With a deadline at 500 ms, a call at 200 returns
    // 300, and a call at 500 returns zero and erases the entry.
    if (it->second <= now) {
        reopen_deadlines_.erase(it);
        return MicClock::duration::zero();
    }
    return it->second - now;
}

void MicrophoneLeaseTable::forget_reopen_cooldown(std::string_view key) {
    if (key.empty()) return;
    std::lock_guard lock(deadlines_mutex_);
    if (auto it = reopen_deadlines_.find(key); it != reopen_deadlines_.end()) reopen_deadlines_.erase(it);
}

MicrophoneLeaseTable& process_microphone_leases() {
    // Built on first use and shared by the whole process, so a stop owed by one source is seen by
    // the next source for that key.
    static MicrophoneLeaseTable table(real_mic_clock());
    return table;
}

std::expected<LeaseReconcileOutcome, Rx83154AudioError> reconcile_lease_before_preparation(
    MicrophoneLeaseTable& leases, std::string_view key, MicrophoneHostControl& host_control) {
    const bool outstanding = leases.is_lease_outstanding(key);
    const auto initial = host_control.runtime();
    std::optional<LeaseReconcileOutcome> outcome;
    // Both signs must agree before the stop is skipped: with a recorded lease, a stop is sent even
    // if the runtime reports idle.
    if (!outstanding && initial.kind == Rx83154MicrophoneRuntime::Kind::idle) {
        outcome = LeaseReconcileOutcome::already_idle;
    } else {
        std::optional<std::string> last_error;
        for (int attempt = 1; attempt <= kMicLeaseStopAttempts && !outcome; ++attempt) {
            auto stopped = host_control.stop_for_lease_reconciliation(kMicLeaseStopWait);
            if (stopped) {
                const auto after = host_control.runtime();
                // An acknowledgement is not enough. While the runtime still reports working, the
                // attempt counts as failed and the next one follows.
                if (after.kind == Rx83154MicrophoneRuntime::Kind::working) {
                    last_error = fmt::format(
                        "RX83154 acknowledged 0x46 on attempt {} but still reports a working microphone; {}", attempt,
                        after.to_text());
                    continue;
                }
                outcome = LeaseReconcileOutcome::released;
                break;
            }
            const auto text = std::string(stopped.error().diagnostic());
            // A lost connection ends the retries and counts as an outcome, not as an error.
            if (is_disconnect_error(text)) {
                outcome = LeaseReconcileOutcome::transport_gone;
                break;
            }
            last_error = text;
        }
        if (!outcome) {
            auto error = Rx83154AudioError::with_text(
                Rx83154FailureKind::MicrophoneBusy, Rx83154RecoveryAction::ReleaseSubscription, false,
                fmt::format("RX83154 firmware microphone was still held after {} bounded 0x46 attempts; initial {}; "
                            "last {}",
                            kMicLeaseStopAttempts, initial.to_text(),
                            last_error.value_or("no reconciliation attempt was made")));
            // The debt is written down before failing, so that a later open for this key tries to
            // settle it again.
            leases.record_lease_outstanding(key);
            log::write(log::Level::warn, kMicLeaseLog,
                       fmt::format("RX83154 firmware microphone is still held before FFF1 preparation key={}; the "
                                   "keyboard kept recording after bounded 0x46 retries: {}",
                                   key, error.diagnostic()));
            return std::unexpected(std::move(error));
        }
    }
    leases.clear_microphone_lease(key);
    // Only a stop that was really acknowledged starts a cooldown; a vanished transport drops any
    // earlier one, and already_idle leaves it as it was.
    if (*outcome == LeaseReconcileOutcome::released) leases.record_reopen_cooldown(key);
    if (*outcome == LeaseReconcileOutcome::transport_gone) leases.forget_reopen_cooldown(key);
    mic_log(log::Level::debug, kMicLeaseLog,
            "RX83154 microphone lease reconciled before FFF1 preparation key={} outcome={}", key,
            lease_reconcile_outcome_text(*outcome));
    return *outcome;
}

}  // namespace orvane::keyboard
