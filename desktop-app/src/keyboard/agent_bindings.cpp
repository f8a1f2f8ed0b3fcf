/*
 * Turns agent session reports into the states of three key slots. A report and a configured slot
 * are both reduced to the same canonical session key, so differently spelled providers and
 * prefixed ids meet in one entry. The registry records the report first and then looks up the
 * slots, all under one mutex, so an answer already contains the report that caused it. A map holds
 * the states and a list holds the order of use; each map entry points at its list node, so the two
 * must change together.
 */
#include "keyboard/agent_bindings.hpp"

#include <variant>

#include "base/utf8.hpp"
#include "config/stored_forms.hpp"

namespace orvane::voice_keyboard {
namespace {

// Changes A to Z alone; other bytes, including those of multi-byte UTF-8 characters, pass through
// untouched.
std::string ascii_lower_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view without_prefix(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

std::string_view agent_slot_state_name(AgentSlotState state) noexcept {
    switch (state) {
        case AgentSlotState::standby: return "standby";
        case AgentSlotState::idle: return "idle";
        case AgentSlotState::busy: return "busy";
        case AgentSlotState::pending: return "pending";
        case AgentSlotState::off: break;
    }
    // Reached for off, and also for a number outside the enum, so the result is a valid name
    // whatever was cast into the state.
    return "off";
}

AgentSlotState slot_state_of_pet_state(LightingPetState state) noexcept {
    switch (state) {
        case LightingPetState::busy:
        case LightingPetState::listening: return AgentSlotState::busy;
        case LightingPetState::pending: return AgentSlotState::pending;
        case LightingPetState::idle: break;
    }
    return AgentSlotState::idle;
}

// For example, provider " Claude " with id "claude:abc" and provider "claude-code" with id
// "claude-code:abc" both give claude-code, NUL, abc.
std::string agent_binding_key(std::string_view provider, std::string_view session_id) {
    const std::string canonical = ascii_lower_copy(utf8::trim_white_space(provider));
    std::string_view id = utf8::trim_white_space(session_id);
    std::string_view name;
    if (canonical == "codex") {
        name = "codex";
        id = without_prefix(id, "codex:");
    } else if (canonical == "claude-code" || canonical == "claude" || canonical == "claudecode") {
        name = "claude-code";
        // One prefix at most is removed, and the 12 is the length of "claude-code:".
        id = id.starts_with("claude-code:") ? id.substr(12) : without_prefix(id, "claude:");
    } else {
        return {};
    }
    if (id.empty()) return {};
    std::string key(name);
    // The provider names hold no NUL, so the first one in a key marks where the id begins.
    key.push_back('\0');
    key.append(id);
    return key;
}

std::array<std::string, 3> agent_slot_keys(const config::WorkModesConfig& config) {
    std::array<std::string, 3> keys;
    for (std::size_t slot = 0; slot < keys.size() && slot < config.classic_actions.size(); ++slot) {
        const auto* select = std::get_if<config::WorkModeSelectAgent>(&config.classic_actions[slot].value);
        if (!select || !select->agent_target) continue;
        if (utf8::trim_white_space(select->agent_target->session_id).empty()) continue;
        // The lone NUL put in for an unknown provider cannot equal a recorded key, since those
        // start with a provider name; its lookup fails and the slot reads idle.
        keys[slot] = agent_binding_key(select->agent_target->provider, select->agent_target->session_id);
        // A bound slot whose provider is unknown has no key but is still bound: it shows idle.
        if (keys[slot].empty()) keys[slot] = std::string(1, '\0');
    }
    return keys;
}

// The caller must hold mutex_.
void AgentBindingRegistry::record_locked(const std::string& key, AgentSlotState state) {
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.state = state;
        // Splicing moves the node without invalidating iterators, so the one stored in the entry
        // stays good.
        recency_.splice(recency_.begin(), recency_, it->second.recency);
        return;
    }
    if (entries_.size() >= kCapacity) {
        // The map goes first, because the key to erase is read from the list node that the next
        // line destroys.
        entries_.erase(recency_.back());
        recency_.pop_back();
    }
    recency_.push_front(key);
    entries_.emplace(key, Entry{state, recency_.begin()});
}

std::array<AgentSlotState, 3> AgentBindingRegistry::compute_agent_binding_slots(const config::WorkModesConfig& config,
                                                                                std::string_view provider,
                                                                                std::string_view session_id,
                                                                                LightingPetState state) {
    const std::string event_key = agent_binding_key(provider, session_id);
    const auto slot_keys = agent_slot_keys(config);
    std::array<AgentSlotState, 3> slots{};
    std::lock_guard lock(mutex_);
    if (!event_key.empty()) record_locked(event_key, slot_state_of_pet_state(state));
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        // The array starts zeroed, and zero is off, so skipping is enough.
        if (slot_keys[slot].empty()) continue;  // off
        auto it = entries_.find(slot_keys[slot]);
        if (it == entries_.end()) {
            slots[slot] = AgentSlotState::idle;
            continue;
        }
        // A session a key shows is in use, whether or not it reported last.
        recency_.splice(recency_.begin(), recency_, it->second.recency);
        slots[slot] = it->second.state;
    }
    return slots;
}

// Busy, off and pending in slots 0, 1 and 2 pack as 3 + (0 << 8) + (4 << 16) = 0x040003.
std::uint32_t AgentBindingRegistry::project_agent_status_slots(const config::WorkModesConfig& config,
                                                               std::string_view provider, std::string_view session_id,
                                                               LightingPetState state) {
    const auto slots = compute_agent_binding_slots(config, provider, session_id, state);
    std::uint32_t packed = 0;
    for (std::size_t slot = 0; slot < slots.size(); ++slot)
        packed |= static_cast<std::uint32_t>(slots[slot]) << (8 * slot);
    return packed;
}

void AgentBindingRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    recency_.clear();
}

std::size_t AgentBindingRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace orvane::voice_keyboard
