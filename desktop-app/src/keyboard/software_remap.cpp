#include "keyboard/software_remap.hpp"

#include "base/log.hpp"

namespace orvane::voice_keyboard {

namespace {

const char* phase_name(SoftwareRemapPhase phase) {
    switch (phase) {
        case SoftwareRemapPhase::inactive: return "inactive";
        case SoftwareRemapPhase::active: return "active";
        case SoftwareRemapPhase::error: return "error";
        case SoftwareRemapPhase::unsupported: return "unsupported";
    }
    return "inactive";
}

}  // namespace

void suspend_software_remap_for_capture(SoftwareRemapRuntimeState& state) {
    {
        std::lock_guard lock(state.mutex_);
        if (state.held_status_) return;
        state.held_status_ = state.status_;
        state.status_.phase = SoftwareRemapPhase::inactive;
        state.status_.message = "Temporarily suspended for keyboard capture";
    }
    log::write(log::Level::info, "software_remap", "[SoftwareRemap] suspended for keyboard capture");
}

void resume_software_remap_after_capture(SoftwareRemapRuntimeState& state) {
    {
        std::lock_guard lock(state.mutex_);
        if (!state.held_status_) return;
        state.status_ = std::move(*state.held_status_);
        state.held_status_.reset();
    }
    log::write(log::Level::info, "software_remap", "[SoftwareRemap] resumed after keyboard capture");
}

SoftwareRemapSnapshot software_remap_state_snapshot(const SoftwareRemapRuntimeState& state) { return state.snapshot(); }

nlohmann::json software_remap_state_json(const SoftwareRemapSnapshot& snapshot) {
    const SoftwareRemapConfig config{snapshot.rules};
    nlohmann::json status = {
        {"supported", snapshot.status.supported}, {"phase", phase_name(snapshot.status.phase)}, {"message", nullptr}};
    if (snapshot.status.message) status["message"] = *snapshot.status.message;
    return {{"config", json::to_value(config)}, {"status", std::move(status)}};
}

}  // namespace orvane::voice_keyboard
