#pragma once

// The software key remap's managed state: its rules and its status. No remap runs on this
// platform yet, so the state keeps what it was registered with (no rules, supported, inactive)
// until the keyboard work fills it; the pages can still read it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keyboard/remap_rules.hpp"

namespace orvane::voice_keyboard {

enum class SoftwareRemapPhase { inactive, active, error, unsupported };

struct SoftwareRemapStatus {
    bool supported = true;
    SoftwareRemapPhase phase = SoftwareRemapPhase::inactive;
    std::optional<std::string> message;
    friend bool operator==(const SoftwareRemapStatus&, const SoftwareRemapStatus&) = default;
};

// A copy taken under the state's lock.
struct SoftwareRemapSnapshot {
    std::vector<SoftwareRemapRule> rules;
    SoftwareRemapStatus status;
};

class SoftwareRemapRuntimeState {
public:
    SoftwareRemapSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {rules_, status_};
    }
    void replace(std::vector<SoftwareRemapRule> rules, SoftwareRemapStatus status) {
        std::lock_guard lock(mutex_);
        rules_ = std::move(rules);
        status_ = std::move(status);
    }
    bool suspended_for_capture() const {
        std::lock_guard lock(mutex_);
        return held_status_.has_value();
    }

private:
    friend void suspend_software_remap_for_capture(SoftwareRemapRuntimeState& state);
    friend void resume_software_remap_after_capture(SoftwareRemapRuntimeState& state);

    mutable std::mutex mutex_;
    std::vector<SoftwareRemapRule> rules_;
    SoftwareRemapStatus status_;
    // The status before a shortcut capture suspended the remap; set while suspended.
    std::optional<SoftwareRemapStatus> held_status_;
};

// While a page records a new shortcut the remap must not turn the keys the user presses into
// others: it is stopped and says so in its status until the capture ends. Suspending twice, or
// resuming what is not suspended, does nothing. No remap runtime runs on this platform yet, so
// resuming brings the status back to what it was.
void suspend_software_remap_for_capture(SoftwareRemapRuntimeState& state);
void resume_software_remap_after_capture(SoftwareRemapRuntimeState& state);

SoftwareRemapSnapshot software_remap_state_snapshot(const SoftwareRemapRuntimeState& state);

// The pages' form: {"config": {"rules": [...]}, "status": {"supported", "phase", "message"}}.
nlohmann::json software_remap_state_json(const SoftwareRemapSnapshot& snapshot);

}  // namespace orvane::voice_keyboard
