#pragma once

// Which keyboards still owe a stop of their microphone (a 0x46 that failed or was put off to a
// later close), and until when each must not be opened again after a stop released it. Both live
// in memory only. Before an FFF1 preparation the lease is reconciled: an outstanding lease, or a
// firmware that reports a working microphone, gets at most two acknowledged stops.
//
// The key is a keyboard's peripheral UUID, trimmed and ASCII lower-cased; an empty key is never
// recorded.

#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "orvane_keyboard/mic_clock.hpp"
#include "orvane_keyboard/mic_error.hpp"

namespace orvane::keyboard {

class MicrophoneHostControl;

inline constexpr std::chrono::milliseconds kMicReopenCooldown{1000};
inline constexpr int kMicLeaseStopAttempts = 2;
inline constexpr std::chrono::milliseconds kMicLeaseStopWait{500};

enum class LeaseReconcileOutcome : std::uint8_t { already_idle, released, transport_gone };
// "already_idle", "released", "transport_gone".
std::string_view lease_reconcile_outcome_text(LeaseReconcileOutcome outcome) noexcept;

// The lease key of a peripheral identity: trimmed, ASCII lower-cased.
std::string microphone_lease_key(std::string_view peripheral_uuid);

class MicrophoneLeaseTable {
public:
    explicit MicrophoneLeaseTable(MicClock& clock = real_mic_clock()) : clock_(clock) {}

    bool is_lease_outstanding(std::string_view key);
    void record_lease_outstanding(std::string_view key);
    void clear_microphone_lease(std::string_view key);
    // Now plus 1 s, keeping the later of that and a deadline already set.
    void record_reopen_cooldown(std::string_view key);
    // Zero when there is none or it has passed (a passed one is forgotten).
    MicClock::duration remaining_reopen_cooldown(std::string_view key);
    void forget_reopen_cooldown(std::string_view key);

    MicClock& clock() noexcept { return clock_; }

private:
    MicClock& clock_;
    std::mutex outstanding_mutex_;
    std::set<std::string, std::less<>> outstanding_;
    std::mutex deadlines_mutex_;
    std::map<std::string, MicClock::time_point, std::less<>> reopen_deadlines_;
};

// The table of this process, on the real clock.
MicrophoneLeaseTable& process_microphone_leases();

std::expected<LeaseReconcileOutcome, Rx83154AudioError> reconcile_lease_before_preparation(
    MicrophoneLeaseTable& leases, std::string_view key, MicrophoneHostControl& host_control);

}  // namespace orvane::keyboard
