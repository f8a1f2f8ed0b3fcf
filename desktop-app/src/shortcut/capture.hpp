#pragma once

// Taking global shortcuts away from the program for a while: shortcut capture (a page records a
// new combination; every grab is dropped and the software remap suspended until the capture
// ends) and the release of the temporary voice shortcuts owned by a voice process. Main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut/registry.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

class AgentComposerDelivery;

// The software remap's pause during capture, and the grabs pages made themselves.
class CaptureNeighbours {
public:
    virtual ~CaptureNeighbours() = default;
    virtual void suspend_software_remap_for_capture() = 0;
    virtual void resume_software_remap_after_capture() = 0;
    virtual void suspend_page_grabs() = 0;
    virtual void restore_page_grabs() = 0;
};

// How a release of the voice layers ended: released at `revision`; not released (the expected
// revision was not the registry's, or a newer voice-result layer came meanwhile); or released with
// fallback keys the desktop still holds (`error` names them).
struct VoiceLayerRelease {
    enum class Kind { Released, NotReleased, Failed };
    Kind kind = Kind::NotReleased;
    std::uint64_t revision = 0;
    std::string error;
};

struct ShortcutRuntime {
    ShortcutRegistry& registry;
    ShortcutFacility& facility;
    GestureRuntime& gestures;
    VoiceProcessQuery& process;
    // The agent-composer delivery a gate clear ends first.
    AgentComposerDelivery& agent_delivery;
    std::function<std::vector<PlannedAction>()> actions;

    void reconcile(ReconcileOptions options = {}) {
        reconcile_global_shortcuts(registry, facility, actions(), options);
    }

    // Removes both voice layers when the registry is at `expected` (always when none), reconciles
    // when a layer went, and checks that none of the voice-result keys is still registered.
    VoiceLayerRelease release_voice_result_layer(std::optional<std::uint64_t> expected);
    // The same with no expected revision; fails when a fallback key stays registered.
    Result<void> clear_voice_result_layer();
    void release_temporary_voice_shortcuts_on_gate_clear();
    bool release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation);
    Result<bool> release_voice_shortcut_ownership(std::uint64_t surface_generation);
};

class ShortcutCapture {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A capture whose page never ends it ends by itself after this long.
    static constexpr std::chrono::seconds kLongest{60};

    ShortcutCapture(ShortcutRuntime& runtime, CaptureNeighbours& neighbours, Clock clock);

    Result<void> begin_shortcut_capture(const std::string& window);
    void end_shortcut_capture();
    // The page of `window` went away: a capture it began ends.
    void on_window_forgotten(const std::string& window);
    // Called now and then (the retry tick): ends a capture older than kLongest.
    void on_tick();
    bool active() const { return window_.has_value(); }

private:
    ShortcutRuntime& runtime_;
    CaptureNeighbours& neighbours_;
    Clock clock_;
    std::optional<std::string> window_;
    std::chrono::steady_clock::time_point began_{};
};

}  // namespace orvane::shortcut
