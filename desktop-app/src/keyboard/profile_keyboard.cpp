/*
 * Forwards the profile runtime's keyboard operations to two borrowed objects: the device
 * operations for keymap, lighting and idle time-out, and the agent binding registry for per-agent
 * slots. The adapter keeps no state of its own, so clearing bindings here clears the registry
 * itself. Results pass through unchanged except that of the idle time-out, which is turned into an
 * outcome.
 */
#include "keyboard/profile_keyboard.hpp"

#include "keyboard/agent_bindings.hpp"
#include "keyboard/device_operations.hpp"

namespace orvane::voice_keyboard {

namespace {

class DeviceProfileKeyboard final : public ProfileKeyboardOperations {
public:
    DeviceProfileKeyboard(KeyboardDeviceOperations& operations, AgentBindingRegistry& bindings)
        : operations_(operations), bindings_(bindings) {}

    boost::asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) override {
        co_return co_await operations_.write_profile_keymap(std::move(request));
    }
    boost::asio::awaitable<Result<StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string source, OrvaneDeviceConfig request, config::WorkModeStatusBacklightPattern pattern,
        AgentActivityState state) override {
        co_return co_await operations_.apply_status_runtime_lighting(std::move(source), std::move(request), pattern,
                                                                     state);
    }
    boost::asio::awaitable<Result<IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(
        std::string source, std::uint16_t seconds) override {
        auto applied = co_await operations_.apply_native_idle_backlight_timeout(std::move(source), seconds);
        if (!applied) co_return std::unexpected(std::move(applied).error());
        // A success that holds false is not an error: it becomes `skipped`, which the runtime's
        // voice-flow task passes over without a log line.
        co_return *applied ? IdleTimeoutOutcome::applied : IdleTimeoutOutcome::skipped;
    }
    std::string agent_binding_key(std::string_view provider, std::string_view session_id) override {
        // The namespace must be spelled out: inside the class the bare name finds this member,
        // which would then call itself without end.
        return voice_keyboard::agent_binding_key(provider, session_id);
    }
    std::array<KeySlotState, 3> compute_agent_binding_slots(const config::WorkModesConfig& config,
                                                            std::string_view provider, std::string_view session_id,
                                                            AgentActivityState state) override {
        return bindings_.compute_agent_binding_slots(config, provider, session_id, state);
    }
    void clear_agent_binding_registry() override { bindings_.clear(); }

private:
    // Plain references: the shared pointer handed out below keeps the adapter alive, but neither
    // of these two objects.
    KeyboardDeviceOperations& operations_;
    AgentBindingRegistry& bindings_;
};

}  // namespace

std::shared_ptr<ProfileKeyboardOperations> make_device_profile_keyboard(KeyboardDeviceOperations& operations,
                                                                        AgentBindingRegistry& bindings) {
    return std::make_shared<DeviceProfileKeyboard>(operations, bindings);
}

}  // namespace orvane::voice_keyboard
