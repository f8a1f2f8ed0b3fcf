#pragma once

// The voice keyboard in the program, as three modules so that nothing is bound later:
// `KeyboardDevices` is made before the voice road (the devices over the HID and Bluetooth LE
// backends, their operations, and the microphone the voice core records from); `KeyboardProfile`
// after it and also
// before the voice road (the work-mode profile, whose status lights hear the hooks and the voice
// turns and whose keys are shortcut actions); `KeyboardControl` after the
// shortcuts and keyflows (the steps that restore the software remap and the profile keymap, the
// start-up supervision of the keyboard's audio link, the remap's exit task, the firmware update and
// the keyboard's page commands). The program makes each once and keeps it for its whole run.

#include <functional>
#include <memory>

#include "keyboard/firmware_update.hpp"

namespace orvane {
class Runtime;
}
namespace orvane::surfaces {
struct Surfaces;
class PagePort;
}  // namespace orvane::surfaces
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::platform {
class HidBackend;
class SerialPorts;
class BleClient;
}  // namespace orvane::platform
namespace orvane::keyboard {
class KeyboardDrivers;
}
namespace orvane::app_settings {
class PreferredAudioInputService;
}
namespace orvane::voice_input {
class KeyboardMicrophone;
class KeyboardProfileHooks;
}  // namespace orvane::voice_input
namespace orvane::config {
class ShortcutActionsState;
}
namespace orvane::shortcut_flows {
class VoiceProcessRuntime;
}
namespace orvane::session_store {
class HookForwardTargets;
}

namespace orvane::voice_keyboard {

class SoftwareRemapRuntimeState;
class KeyboardAudioSubscriptionState;
class HidEnumerationLock;
class KeyboardCandidateScan;
class KeyboardMicrophoneVerifier;
class KeyboardLinkState;
class KeyboardAudioSupervisor;
class KeyboardDiscovery;
class KeyboardDeviceOperations;
class AgentBindingRegistry;
class KeyboardSourceRepairs;
class KeyboardProfileRuntime;
class ProfileKeyboardOperations;

struct KeyboardDevicesNeeds {
    Runtime& runtime;
    // The system's HID devices (or a test build's simulated keyboard).
    platform::HidBackend& hid;
    // The system's serial ports: where a ZMK keyboard's Studio link is.
    platform::SerialPorts& serial;
    // The system's Bluetooth LE stack: where the keyboard's microphone is found.
    platform::BleClient& ble;
    // The settings file, where the device configuration is kept.
    std::shared_ptr<settings_store::SettingsStore> settings;
    // Where discovery routes dictation: the keyboard's microphone while it is there.
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred_audio_input;
};

class KeyboardDevices {
public:
    explicit KeyboardDevices(KeyboardDevicesNeeds needs);
    KeyboardDevices(const KeyboardDevices&) = delete;
    KeyboardDevices& operator=(const KeyboardDevices&) = delete;

    ~KeyboardDevices();

    void install(surfaces::Surfaces& surfaces);

    // The one driver table of every keyboard kind, with the firmware update's gate.
    keyboard::KeyboardDrivers& drivers() { return *drivers_; }
    platform::BleClient& ble() { return needs_.ble; }
    const std::shared_ptr<settings_store::SettingsStore>& settings() const { return needs_.settings; }

    // The retained microphone subscription with its locks (the program's managed state holds it).
    std::shared_ptr<KeyboardAudioSubscriptionState> audio_state() { return audio_state_; }
    HidEnumerationLock& hid_enumeration_lock() { return *hid_lock_; }
    KeyboardCandidateScan& candidate_scan() { return *scan_; }
    // What the per-agent status lights remember of each agent session.
    AgentBindingRegistry& agent_bindings() { return *agent_bindings_; }
    // The one discovery pass of the program: the voice input's, the supervisor's and the pages'.
    std::shared_ptr<KeyboardDiscovery> discovery() { return discovery_; }
    // The microphone the voice input records from.
    std::shared_ptr<voice_input::KeyboardMicrophone> microphone() { return microphone_; }
    // The keyboard operations the work-mode profile awaits (its keymap write, status lights and
    // idle timeout) and the pages' device commands run.
    KeyboardDeviceOperations& operations() { return *operations_; }

private:
    KeyboardDevicesNeeds needs_;
    std::unique_ptr<keyboard::KeyboardDrivers> drivers_;
    std::unique_ptr<HidEnumerationLock> hid_lock_;
    std::unique_ptr<KeyboardCandidateScan> scan_;
    std::unique_ptr<KeyboardMicrophoneVerifier> verifier_;
    std::unique_ptr<KeyboardLinkState> links_;
    std::shared_ptr<KeyboardAudioSubscriptionState> audio_state_;
    std::unique_ptr<AgentBindingRegistry> agent_bindings_;
    std::shared_ptr<KeyboardDiscovery> discovery_;
    std::shared_ptr<KeyboardSourceRepairs> repairs_;
    std::shared_ptr<voice_input::KeyboardMicrophone> microphone_;
    std::unique_ptr<KeyboardDeviceOperations> operations_;
};

struct KeyboardProfileNeeds {
    Runtime& runtime;
    // The settings file, where the profile is kept.
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The shared shortcut list the profile's managed key actions sit in beside the user's own.
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions;
    // Brings the global shortcuts into line with the list; returns without waiting.
    std::function<void()> reconcile_global_shortcuts;
    // The keyboard's keymap write, status lights and idle time-out.
    std::shared_ptr<ProfileKeyboardOperations> keyboard;
    // The gestures' voice process: which shortcut action owns a voice turn.
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
};

class KeyboardProfile {
public:
    explicit KeyboardProfile(KeyboardProfileNeeds needs);
    KeyboardProfile(const KeyboardProfile&) = delete;
    KeyboardProfile& operator=(const KeyboardProfile&) = delete;
    ~KeyboardProfile();

    // The four page commands and the setup step that starts the keymap restore and returns.
    void install(surfaces::Surfaces& surfaces);

    // The voice road's view of the profile: which shortcut action owns a voice process, whether it
    // is a profile key, and the status-light news of every turn.
    std::shared_ptr<voice_input::KeyboardProfileHooks> voice_hooks() const { return voice_hooks_; }
    // The hook forwarding object's keyboard part.
    std::shared_ptr<session_store::HookForwardTargets> hook_targets() const { return hook_targets_; }
    // What a local-data reset clears of the profile's runtime: the status lights' memory, then the
    // agent sessions the per-agent lights remember (both held in memory only).
    std::function<void()> local_data_reset() const;

private:
    std::shared_ptr<KeyboardProfileRuntime> profile_;
    std::shared_ptr<voice_input::KeyboardProfileHooks> voice_hooks_;
    std::shared_ptr<session_store::HookForwardTargets> hook_targets_;
};

struct KeyboardControlNeeds {
    Runtime& runtime;
    KeyboardDevices& devices;
    // The software remap's rules and status, as the shortcut capture and the pages read them.
    std::shared_ptr<SoftwareRemapRuntimeState> software_remap;
    // Where the firmware update's progress goes.
    surfaces::PagePort& pages;
    // The published firmware image and the vendor key it must be signed with.
    FirmwareSource firmware_source;
};

class KeyboardControl {
public:
    explicit KeyboardControl(KeyboardControlNeeds needs);
    KeyboardControl(const KeyboardControl&) = delete;
    KeyboardControl& operator=(const KeyboardControl&) = delete;
    ~KeyboardControl();

    void install(surfaces::Surfaces& surfaces);

private:
    KeyboardControlNeeds needs_;
    std::unique_ptr<FirmwareUpdateService> firmware_;
    std::shared_ptr<KeyboardAudioSupervisor> supervisor_;
};

}  // namespace orvane::voice_keyboard
