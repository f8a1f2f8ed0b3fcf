#pragma once

// The shortcut registry with the facility that grabs its combinations on the desktop's hotkeys,
// their reconciliation against the saved actions, and the voice shortcut targets the pages set.
// The voice road and the flows change the registry's temporary layers and read the targets, and
// the shortcut service routes the presses over the same registry; so this part is made before all
// three, right after the voice process it checks the temporary shortcuts against. Registry work
// runs on the main thread (the window event loop, or the serial thread of a headless run).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/main_thread.hpp"
#include "shortcut/agent_composer.hpp"
#include "shortcut/capture.hpp"
#include "shortcut/dispatch.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/registry.hpp"
#include "shortcut/targets.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

class ShortcutRegistryRunner {
public:
    struct Parts {
        std::shared_ptr<platform::MainThreadPoster> main_thread;
        std::shared_ptr<GestureRuntime> gestures;
        std::shared_ptr<VoiceProcessQuery> process;
        // The table the pages' voice shortcut targets go into; the voice process selects from it.
        std::shared_ptr<VoiceShortcutTargets> targets;
        // The one agent-composer delivery record of the process, which a gate clear ends.
        std::shared_ptr<AgentComposerDelivery> agent_delivery;
        // The saved shortcut actions as the plan takes them.
        std::function<std::vector<PlannedAction>()> actions = [] { return std::vector<PlannedAction>{}; };
    };

    // Every part is required.
    explicit ShortcutRegistryRunner(Parts parts);
    // Work still queued on the main thread then does nothing; work running there is waited for,
    // unless this is that work.
    ~ShortcutRegistryRunner();
    ShortcutRegistryRunner(const ShortcutRegistryRunner&) = delete;
    ShortcutRegistryRunner& operator=(const ShortcutRegistryRunner&) = delete;

    // Posts `work` to the main thread.
    void on_main_thread(std::function<void(ShortcutRegistryRunner&)> work);

    // Main thread only.
    ShortcutRegistry& registry() { return registry_; }
    ShortcutRuntime& runtime() { return runtime_; }
    HotkeyShortcutFacility& facility() { return facility_; }

    // Any thread.
    // The delivery's staleness check of the voice-result layer (see ShortcutRegistry).
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) const {
        return registry_.voice_result_layer_matches(expected);
    }
    VoiceShortcutTargets& targets() { return *parts_.targets; }
    VoiceProcessQuery& voice_process() { return *parts_.process; }
    const std::shared_ptr<GestureRuntime>& gestures() const { return parts_.gestures; }
    const std::shared_ptr<VoiceProcessQuery>& shared_voice_process() const { return parts_.process; }
    const std::shared_ptr<AgentComposerDelivery>& agent_composer_delivery() const { return parts_.agent_delivery; }
    const std::shared_ptr<platform::MainThreadPoster>& main_thread() const { return parts_.main_thread; }

private:
    Parts parts_;
    ShortcutRegistry registry_;
    HotkeyShortcutFacility facility_;
    ShortcutRuntime runtime_;
    // Closures posted to the main thread run under this lock, only while the runner lives. The
    // last holder may let go of the runner from such a closure (the flows' layer check can, as the
    // program goes); the runner then goes inside it, so the lock is taken again on that thread.
    struct Liveness {
        std::recursive_mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

}  // namespace orvane::shortcut
