#include "keyboard/module.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "keyboard/agent_bindings.hpp"
#include "keyboard/audio_connection_supervisor.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_commands.hpp"
#include "keyboard/device_config_commands.hpp"
#include "keyboard/device_operations.hpp"
#include "keyboard/profile_commands.hpp"
#include "keyboard/profile_hook_targets.hpp"
#include "keyboard/profile_runtime.hpp"
#include "keyboard/software_remap.hpp"
#include "keyboard/voice_microphone.hpp"
#include "orvane_keyboard/ble_discovery.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/mic_source.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"
#include "orvane_keyboard/tv_remote.hpp"
#include "orvane_keyboard/zmk_driver.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_input/seams.hpp"

namespace orvane::voice_keyboard {

namespace {

voice_input::ManagedShortcutSource voice_source_of(const ProfileShortcutSource& source) {
    using From = ProfileShortcutSourceKind;
    using To = voice_input::ManagedShortcutSourceKind;
    const To kind = source.kind == From::system_keyboard    ? To::system_keyboard
                    : source.kind == From::keyboard_profile ? To::keyboard_profile
                                                            : To::unmanaged;
    return {kind, source.lighting_device_id};
}

class ProfileVoiceHooks final : public voice_input::KeyboardProfileHooks {
public:
    ProfileVoiceHooks(std::shared_ptr<KeyboardProfileRuntime> profile,
                      std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process)
        : profile_(std::move(profile)), process_(std::move(process)) {}

    std::optional<std::string> active_voice_process_owner(std::uint64_t generation) override {
        return process_->active_voice_process_owner(generation);
    }
    voice_input::ManagedShortcutSource managed_shortcut_source_for_action(const std::string& action_id) override {
        return voice_source_of(profile_->managed_shortcut_source_for_action(action_id));
    }
    // A light that cannot be set is the keyboard's own log line; the turn never hears of it.
    void post_keyboard_status_light_update(std::uint64_t surface_generation) override {
        profile_->post_keyboard_status_light_update(surface_generation);
    }

private:
    std::shared_ptr<KeyboardProfileRuntime> profile_;
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process_;
};

}  // namespace

KeyboardDevices::KeyboardDevices(KeyboardDevicesNeeds needs)
    : needs_(needs),
      drivers_(std::make_unique<keyboard::KeyboardDrivers>(
          needs.hid, std::make_unique<keyboard::ZmkDriver>(needs.hid, needs.serial),
          std::make_unique<keyboard::AndroidTvDriver>(needs.hid))),
      hid_lock_(std::make_unique<HidEnumerationLock>()),
      scan_(std::make_unique<DriverCandidateScan>(*drivers_)),
      verifier_(std::make_unique<BleMicrophoneVerifier>(needs.ble)),
      links_(std::make_unique<BleKeyboardLinkState>(needs.ble)),
      agent_bindings_(std::make_unique<AgentBindingRegistry>()) {
    // The stream opens the keyboard by address through the Bluetooth stack, which the program
    // keeps for longer than this module: the pointer does not own it.
    std::shared_ptr<platform::BleClient> ble(std::shared_ptr<void>{}, &needs_.ble);
    keyboard::KeyboardMicrophoneDevices microphone{
        .hid = &needs_.hid, .locks = &drivers_->locks(), .source = {.run_stream = keyboard::ble_stream_runner(ble)}};
    audio_state_ =
        std::make_shared<KeyboardAudioSubscriptionState>(std::make_shared<keyboard::AudioSubscriptionRegistry>(
            needs_.runtime, keyboard::keyboard_microphone_opener(std::move(microphone)),
            voice_input_microphone_rule()));
    auto routing = std::make_shared<PreferredInputRoutingSink>(needs_.preferred_audio_input);
    discovery_ = std::shared_ptr<KeyboardDiscovery>(
        new KeyboardDiscovery(KeyboardDiscoveryNeeds{.runtime = needs_.runtime,
                                                     .state = *audio_state_,
                                                     .hid_lock = *hid_lock_,
                                                     .scan = *scan_,
                                                     .verifier = *verifier_,
                                                     .links = *links_,
                                                     .routing = *routing,
                                                     .clock = steady_presence_clock()}),
        // The routing sink lives as long as the pass that records through it.
        [routing](KeyboardDiscovery* pass) { delete pass; });
    repairs_ = std::make_shared<KeyboardSourceRepairs>();
    microphone_ = std::make_shared<VoiceKeyboardMicrophone>(
        std::make_shared<const KeyboardMicrophoneContext>(KeyboardMicrophoneContext{
            .runtime = needs_.runtime,
            .peers = program_keyboard_microphone_peers(discovery_, audio_state_, needs_.preferred_audio_input),
            .clock = steady_presence_clock(),
            .repairs = repairs_}));
    operations_ = std::make_unique<KeyboardDeviceOperations>(KeyboardDeviceOperationsNeeds{
        .runtime = needs_.runtime,
        .drivers = *drivers_,
        .hid_lock = *hid_lock_,
        .scan = *scan_,
        .settings = needs_.settings,
        .cached_devices = [discovery = discovery_] { return discovery->run_cached_device_discovery(); }});
}

KeyboardDevices::~KeyboardDevices() = default;

void KeyboardDevices::install(surfaces::Surfaces& surfaces) {
    install_device_config_page_commands(surfaces.page_commands, needs_.settings);
    surfaces.exit_tasks.keyboard_microphone_repairs = repairs_;
}

KeyboardProfile::KeyboardProfile(KeyboardProfileNeeds needs)
    : profile_(std::make_shared<KeyboardProfileRuntime>(
          KeyboardProfileRuntimeNeeds{.executor = needs.runtime.executor(),
                                      .settings = std::move(needs.settings),
                                      .shortcut_actions = std::move(needs.shortcut_actions),
                                      .reconcile_global_shortcuts = std::move(needs.reconcile_global_shortcuts),
                                      .keyboard = std::move(needs.keyboard),
                                      .clock = steady_presence_clock()})),
      voice_hooks_(std::make_shared<ProfileVoiceHooks>(profile_, std::move(needs.process))),
      hook_targets_(std::make_shared<ProfileStatusLightHookTargets>(profile_)) {}

KeyboardProfile::~KeyboardProfile() = default;

std::function<void()> KeyboardProfile::local_data_reset() const {
    return [profile = profile_] {
        profile->reset_status_light_memory();
        profile->clear_agent_binding_registry();
    };
}

void KeyboardProfile::install(surfaces::Surfaces& surfaces) {
    install_keyboard_profile_page_commands(surfaces.page_commands, profile_);
    // Runs after the stored shortcut actions are loaded; nothing waits for the writes.
    surfaces.setup.restore_keyboard_profile_keymap = [profile = profile_]() -> Result<void> {
        boost::asio::co_spawn(profile->executor(), profile->restore_device_keymap(), boost::asio::detached);
        return {};
    };
}

KeyboardControl::KeyboardControl(KeyboardControlNeeds needs)
    : needs_(std::move(needs)),
      firmware_(std::make_unique<FirmwareUpdateService>(FirmwareUpdateNeeds{
          .hid = needs_.devices.drivers().hid(),
          .gate = needs_.devices.drivers().firmware_update_gate(),
          .emit_progress =
              [&pages = needs_.pages](const FirmwareUpdateProgress& progress) {
                  pages.emit_from_any_thread(std::string(kFirmwareProgressEvent), json::to_value(progress));
              },
          .source = needs_.firmware_source})) {
    supervisor_ = std::make_shared<KeyboardAudioSupervisor>(
        needs_.runtime, discovery_connection_peers(needs_.devices.discovery(), needs_.runtime),
        steady_presence_clock());
}

KeyboardControl::~KeyboardControl() = default;

void KeyboardControl::install(surfaces::Surfaces& surfaces) {
    // The supervisor keeps the keyboard's microphone prepared while the keyboard is connected, and
    // routes dictation to it; the exit steps end it.
    surfaces.setup.supervise_keyboard_audio_connection = [supervisor = supervisor_]() -> Result<void> {
        supervisor->start();
        return {};
    };
    surfaces.exit_tasks.keyboard_audio = supervisor_;
    surfaces.page_commands.provide_now(
        "get_software_remap_config",
        [remap = needs_.software_remap](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
            return software_remap_state_json(software_remap_state_snapshot(*remap));
        });
    install_firmware_page_commands(surfaces.page_commands, *firmware_, needs_.runtime);
    install_device_page_commands(surfaces.page_commands, needs_.devices.operations(), needs_.devices.discovery(),
                                 needs_.runtime);
    // Answered at once, even while a pass holds the discovery lock preparing the microphone, so
    // the device list can say what it waits for instead of looking hung.
    surfaces.page_commands.provide_now(
        "get_orvane_discovery_activity",
        [discovery = needs_.devices.discovery()](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
            return surfaces::Json{{"activity", std::string(discovery_activity_name(discovery->activity()))}};
        });
}

}  // namespace orvane::voice_keyboard
