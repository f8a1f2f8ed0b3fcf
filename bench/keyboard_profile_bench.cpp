// A keyboard profile saved as the page saves it (normal form, stored, the managed shortcut actions
// rebuilt, reconciled and saved), against storing the same shortcut list alone in the same run
// (the list replaced and written to the settings file, as the Shortcuts section's save ends).
// The profile's save should stay within 2 times the bare list save; both write settings.json.

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "config/config.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/profile_config.hpp"
#include "keyboard/profile_runtime.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace bench_keyboard_profile {

namespace vk = orvane::voice_keyboard;

// No keyboard is reached by a save.
class NoKeyboard final : public vk::ProfileKeyboardOperations {
public:
    boost::asio::awaitable<orvane::Result<orvane::keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        orvane::keyboard::OrvaneKeyboardProfileKeymapWriteRequest) override {
        co_return orvane::keyboard::OrvaneKeyboardKeymap{};
    }
    boost::asio::awaitable<orvane::Result<vk::StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string, vk::OrvaneDeviceConfig, orvane::config::WorkModeStatusBacklightPattern,
        vk::AgentActivityState) override {
        co_return vk::StatusLightingOutcome::no_supported_device;
    }
    boost::asio::awaitable<orvane::Result<vk::IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(
        std::string, std::uint16_t) override {
        co_return vk::IdleTimeoutOutcome::skipped;
    }
    std::string agent_binding_key(std::string_view, std::string_view) override { return {}; }
    std::array<vk::KeySlotState, 3> compute_agent_binding_slots(const orvane::config::WorkModesConfig&,
                                                                std::string_view, std::string_view,
                                                                vk::AgentActivityState) override {
        return {};
    }
    void clear_agent_binding_registry() override {}
};

struct ProfileBenchSetup {
    orvane::platform::fakes::TempDir home;
    std::shared_ptr<orvane::settings_store::SettingsStore> settings =
        std::make_shared<orvane::settings_store::SettingsStore>(
            std::make_shared<orvane::platform::fakes::FakeAppDirectories>(home.path()));
    std::shared_ptr<orvane::config::ShortcutActionsState> actions =
        std::make_shared<orvane::config::ShortcutActionsState>();
    boost::asio::io_context io;
    std::shared_ptr<vk::KeyboardProfileRuntime> runtime = std::make_shared<vk::KeyboardProfileRuntime>(
        vk::KeyboardProfileRuntimeNeeds{.executor = io.get_executor(),
                                        .settings = settings,
                                        .shortcut_actions = actions,
                                        .reconcile_global_shortcuts = [] {},
                                        .keyboard = std::make_shared<NoKeyboard>(),
                                        .clock = vk::steady_presence_clock()});
};

// Two profiles that differ in their first key, so every save changes the list.
orvane::config::WorkModesConfig profile_of(std::size_t i) {
    orvane::config::WorkModesConfig config = vk::default_work_modes_config();
    if (i % 2) config.classic_actions[0] = {orvane::config::WorkModeScreenshot{}};
    return config;
}

void BM_KeyboardProfileSave(benchmark::State& state) {
    ProfileBenchSetup setup;
    std::size_t i = 0;
    for (auto _ : state) {
        auto saved = setup.runtime->set_config(profile_of(i++));
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
}
BENCHMARK(BM_KeyboardProfileSave)->Unit(benchmark::kMicrosecond);

void BM_ShortcutListSaveAlone(benchmark::State& state) {
    ProfileBenchSetup setup;
    const std::vector<orvane::shortcut::ShortcutAction> lists[2] = {
        vk::next_profile_shortcut_actions({}, profile_of(0)), vk::next_profile_shortcut_actions({}, profile_of(1))};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& list = lists[i++ % 2];
        auto changing = setup.actions->lock_for_change();
        setup.actions->set({list, {}});
        auto saved =
            orvane::config::save_shortcut_actions(*setup.settings, orvane::config::shortcut_action_records(), list, {});
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
}
BENCHMARK(BM_ShortcutListSaveAlone)->Unit(benchmark::kMicrosecond);

}  // namespace bench_keyboard_profile
