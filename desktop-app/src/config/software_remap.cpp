/*
 * Turns the software remap's runtime state into a snapshot and the snapshot into the JSON object
 * with "config" and "status" that readers of the state receive. The JSON is built from the
 * snapshot alone, so its rules and status belong to the same capture.
 */
#include "config/software_remap.hpp"

namespace orvane::config {

namespace {

const char* phase_name(SoftwareRemapPhase phase) {
    switch (phase) {
        case SoftwareRemapPhase::inactive: return "inactive";
        case SoftwareRemapPhase::active: return "active";
        case SoftwareRemapPhase::error: return "error";
        case SoftwareRemapPhase::unsupported: return "unsupported";
    }
    // Reached only by a value outside the four enumerators.
    return "inactive";
}

}  // namespace

SoftwareRemapSnapshot software_remap_state_snapshot(const SoftwareRemapRuntimeState& state) {
    return state.snapshot();
}

nlohmann::json software_remap_state_json(const SoftwareRemapSnapshot& snapshot) {
    auto rules = nlohmann::json::array();
    for (const auto& rule : snapshot.rules) {
        rules.push_back({{"id", rule.id},
                         {"enabled", rule.enabled},
                         {"sourceKey", rule.source_key},
                         {"targetShortcut", rule.target_shortcut}});
    }
    // "message" starts as null, so the key is present even when the status has no text.
    nlohmann::json status = {{"supported", snapshot.status.supported},
                             {"phase", phase_name(snapshot.status.phase)},
                             {"message", nullptr}};
    if (snapshot.status.message) status["message"] = *snapshot.status.message;
    return {{"config", {{"rules", std::move(rules)}}}, {"status", std::move(status)}};
}

}  // namespace orvane::config
