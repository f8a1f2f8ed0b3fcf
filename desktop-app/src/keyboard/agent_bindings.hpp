#pragma once

// The memory behind the per-agent status lights: for each coding-agent session that reported a
// state, the last one it reported. Each of the keyboard's three status keys that selects an agent
// session shows what is remembered for that session; the others are dark. One registry serves two
// views of the same entries: the status codes of a slot (0 unbound, 2 idle or not yet known, 3 busy
// or listening, 4 pending), packed as bytes 0 to 2 of one integer, and the slot states the work-mode
// profile's status lights draw (the code is the state's number). It keeps the 256 sessions used
// most recently: older sessions are forgotten, and show idle again if they are bound and report.

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "keyboard/device_config.hpp"

namespace orvane::config {
struct WorkModesConfig;
}

namespace orvane::voice_keyboard {

// A key slot's state, numbered as its status code.
enum class AgentSlotState : std::uint8_t { off = 0, standby = 1, idle = 2, busy = 3, pending = 4 };
// "off", "standby", "idle", "busy", "pending".
std::string_view agent_slot_state_name(AgentSlotState state) noexcept;
// idle 2, busy and listening 3, pending 4.
AgentSlotState slot_state_of_pet_state(LightingPetState state) noexcept;

// The canonical provider ("codex" or "claude-code"), a NUL, and the session id trimmed and without
// its provider prefix; empty for another provider or an empty session id.
std::string agent_binding_key(std::string_view provider, std::string_view session_id);

// The session key each of the first three classic actions is bound to: empty for a slot that
// selects no agent session (or none with a session id).
std::array<std::string, 3> agent_slot_keys(const config::WorkModesConfig& config);

class AgentBindingRegistry {
public:
    static constexpr std::size_t kCapacity = 256;

    // Records the event's state under its session key (an unknown provider or empty session id
    // records nothing), then answers the three slots.
    std::array<AgentSlotState, 3> compute_agent_binding_slots(const config::WorkModesConfig& config,
                                                              std::string_view provider, std::string_view session_id,
                                                              LightingPetState state);
    // The same slots as status codes: slot n in byte n.
    std::uint32_t project_agent_status_slots(const config::WorkModesConfig& config, std::string_view provider,
                                             std::string_view session_id, LightingPetState state);
    // Forgets every session (a new profile configuration, or the local data cleared).
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        AgentSlotState state;
        std::list<std::string>::iterator recency;
    };
    void record_locked(const std::string& key, AgentSlotState state);

    mutable std::mutex mutex_;
    // Most recently used first.
    std::list<std::string> recency_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orvane::voice_keyboard
