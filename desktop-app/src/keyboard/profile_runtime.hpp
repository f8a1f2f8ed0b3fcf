#pragma once

// The keyboard profile in the running program: saving a profile, the managed shortcut actions
// "keyboard-profile-classic-key-1" to "-3" on F20, F19 and F18 in the shared list beside the user's
// own, the keymap written back to the selected keyboard at start, and the status lights of the
// three keys following the coding agents and the end of voice flows.
//
// The lights and the keymap are written through `ProfileKeyboardOperations`, the keyboard's own
// operations. Posts of news return at once; one background task at a time talks to the keyboard,
// and only the newest news is acted upon (a sequence number every post advances).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "keyboard/device_config.hpp"
#include "keyboard/device_operations.hpp"
#include "keyboard/profile_config.hpp"
#include "orvane_keyboard/key_actions.hpp"

namespace orvane::voice_keyboard {

class PresenceClock;

// An agent session's activity state, as the hooks report it and the lighting shows it.
using AgentActivityState = LightingPetState;
std::string_view agent_activity_state_name(AgentActivityState state);  // "Idle", "Busy", ...

enum class IdleTimeoutOutcome : std::uint8_t { applied, skipped };

// What the profile asks of the keyboard: the keymap write, the runtime status lighting, the
// native idle backlight time-out and the agent binding registry behind the per-agent lights.
class ProfileKeyboardOperations {
public:
    virtual ~ProfileKeyboardOperations() = default;
    virtual boost::asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) = 0;
    virtual boost::asio::awaitable<Result<StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string source, OrvaneDeviceConfig request, config::WorkModeStatusBacklightPattern pattern,
        AgentActivityState state) = 0;
    virtual boost::asio::awaitable<Result<IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(
        std::string source, std::uint16_t seconds) = 0;
    // The registry's key of one agent session: empty for an unknown provider or a blank session.
    virtual std::string agent_binding_key(std::string_view provider, std::string_view session_id) = 0;
    // Records the event's slot state for its session, then gives each key the remembered state of
    // the session its select_agent action names (idle when none is remembered), off otherwise.
    virtual std::array<KeySlotState, 3> compute_agent_binding_slots(const config::WorkModesConfig& config,
                                                                    std::string_view provider,
                                                                    std::string_view session_id,
                                                                    AgentActivityState state) = 0;
    virtual void clear_agent_binding_registry() = 0;
};

// ---- pure parts

// The managed action of each position, none where the key binds nothing.
std::array<std::optional<shortcut::ShortcutAction>, 3> build_managed_profile_actions(
    const config::WorkModesConfig& config);
// The user's actions without the profile's earlier ones and without those on a function key the
// profile binds, then the managed actions in position order.
std::vector<shortcut::ShortcutAction> next_profile_shortcut_actions(
    const std::vector<shortcut::ShortcutAction>& current, const config::WorkModesConfig& config);
// The selected keyboard's bindings of keys 0 to 2 on layer 0; none unless the device is enabled,
// in keymap mode, with a selected keyboard and exactly three such bindings.
std::optional<keyboard::OrvaneKeyboardProfileKeymapWriteRequest> build_keymap_restore_request(
    const OrvaneDeviceConfig& device);
std::array<KeySlotState, 3> combined_slot_states(AgentActivityState state);
OrvaneDeviceConfig build_combined_status_lighting(OrvaneDeviceConfig device, const config::WorkModesConfig& config,
                                                  AgentActivityState state);
OrvaneDeviceConfig build_per_agent_status_lighting(OrvaneDeviceConfig device, const std::array<KeySlotState, 3>& slots,
                                                   const config::WorkModesConfig& config);
bool has_matching_agent_binding(const config::WorkModesConfig& config, std::string_view provider,
                                std::string_view session_id, ProfileKeyboardOperations& keyboard);
// The configured device record, or the default keyboard's when none is stored.
OrvaneDeviceConfig effective_device_record(const settings_store::SettingsStore& settings);

// ---- the runtime

struct KeyboardProfileRuntimeNeeds {
    boost::asio::any_io_executor executor;
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions;
    // Brings the global shortcuts into line with the list; returns without waiting.
    std::function<void()> reconcile_global_shortcuts;
    std::shared_ptr<ProfileKeyboardOperations> keyboard;
    PresenceClock& clock;
};

class KeyboardProfileRuntime : public std::enable_shared_from_this<KeyboardProfileRuntime> {
public:
    // Waits before the three keymap restore attempts.
    static constexpr std::array<std::chrono::milliseconds, 3> kKeymapRestoreWaits = {
        std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};
    // Identical agent events within this window (inclusive) light the keys once.
    static constexpr std::chrono::milliseconds kDuplicateEventWindow{1500};
    static constexpr std::uint16_t kActiveIdleTimeoutSeconds = 65535;

    explicit KeyboardProfileRuntime(KeyboardProfileRuntimeNeeds needs);

    WorkModesConfigStore& store() { return store_; }
    const boost::asio::any_io_executor& executor() const { return needs_.executor; }

    // Normalises, stores and applies a profile; answers it in normal form.
    Result<config::WorkModesConfig> set_config(config::WorkModesConfig config);
    // Rebuilds the managed shortcut actions from the stored profile.
    Result<void> refresh_profile_shortcuts();
    Result<void> refresh_managed_profile_shortcuts(const config::WorkModesConfig& config);
    // The start-up task: the selected keyboard's three bindings written back, three attempts.
    boost::asio::awaitable<void> restore_device_keymap();
    boost::asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request);

    // News for the status lights; both return at once and never fail.
    void post_agent_status_light_event(std::string provider, std::string session_id, AgentActivityState state);
    void post_keyboard_status_light_update(std::uint64_t surface_revision);
    void advance_status_light_sequence();
    // Tasks still waiting to light the keys give up, and the next event and surface revision are
    // news even when they repeat the last ones.
    void reset_status_light_memory();
    void clear_agent_binding_registry();

    ProfileShortcutSource managed_shortcut_source_for_action(std::string_view action_id) const;

private:
    struct LastAgentEvent {
        std::string provider;
        std::string session_id;
        std::chrono::steady_clock::time_point posted;
        AgentActivityState state = AgentActivityState::idle;
    };

    boost::asio::awaitable<void> project_status_lights(std::string provider, std::string session_id,
                                                       AgentActivityState state, std::uint64_t sequence);
    boost::asio::awaitable<void> apply_voice_flow_idle_backlight_timeout(std::uint64_t sequence,
                                                                         std::uint64_t revision);
    std::uint64_t next_sequence() { return sequence_.fetch_add(1) + 1; }
    bool superseded(std::uint64_t sequence) const { return sequence_.load() != sequence; }

    KeyboardProfileRuntimeNeeds needs_;
    WorkModesConfigStore store_;
    std::atomic<std::uint64_t> sequence_{0};
    async::AsyncMutex status_light_lock_;
    std::mutex last_event_mutex_;
    std::optional<LastAgentEvent> last_event_;
    std::mutex last_revision_mutex_;
    std::optional<std::uint64_t> last_revision_;
};

}  // namespace orvane::voice_keyboard
