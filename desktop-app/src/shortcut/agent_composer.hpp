#pragma once

// Two hand-overs at the end of a shortcut turn, on the main thread:
// - the Enter that submits dictated text placed in a coding agent's composer, pressed at most once
//   per delivery, only while that delivery is current, the program's own Enter fallback is gone
//   and the composer still holds the text;
// - the error of a failed shortcut workflow, shown on the terminal Voice surface, or else the
//   workflow's gate let go of (its temporary voice shortcuts, then its target lease).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "delivery/gate.hpp"
#include "shortcut/capture.hpp"
#include "shortcut/registry.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

inline constexpr std::string_view kAgentComposerGenerationInactive =
    "Agent composer delivery generation is no longer active";

// The phases of one agent-composer delivery, in order; Enter belongs to the first only.
enum class AgentComposerPhase : std::uint8_t { AwaitingEnter = 0, Entered = 1, Finalizing = 2 };

// The one agent-composer delivery of the process, behind its own lock. Its owner (the
// agent-conversation delivery) begins and ends deliveries; the Enter step moves the phase.
class AgentComposerDelivery {
public:
    struct Held {
        std::uint64_t generation = 0;
        AgentComposerPhase phase = AgentComposerPhase::AwaitingEnter;
        // A user gesture arrived while the outcome was being finalised.
        bool interrupted = false;
    };
    void begin(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        held_ = Held{generation, AgentComposerPhase::AwaitingEnter, false};
    }
    void clear() {
        std::lock_guard lock(mutex_);
        held_.reset();
    }
    // Drops the held delivery unless its outcome is being projected into the Voice surface: a
    // cleared gate or a new shortcut ends a delivery still waiting to press Enter, never one that
    // is finishing.
    void clear_agent_delivery_generation_unless_finalizing() {
        std::lock_guard lock(mutex_);
        if (held_ && held_->phase != AgentComposerPhase::Finalizing) held_.reset();
    }
    std::optional<Held> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Runs `work` on the held delivery under the record's lock.
    template <class F>
    auto with_held(F&& work) {
        std::lock_guard lock(mutex_);
        return work(held_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Held> held_;
};

// How the wait for a coding agent's composer ended: ready, or a manual send is asked with the
// reason's text, or the delivery it waited for is no longer current.
struct ComposerReadiness {
    enum class Kind : std::uint8_t { Ready, ManualSendRequired, Cancelled };
    Kind kind = Kind::Cancelled;
    std::string reason;
};

// The looks at a coding agent's composer: ready when it has editable focus and holds exactly the
// expected text.
class ProviderComposerProbe {
public:
    virtual ~ProviderComposerProbe() = default;
    // Looks again and again until the composer is proven ready, a look shows it cannot be, the
    // time limit passes or `active` answers false.
    virtual ComposerReadiness wait_for_provider_composer_ready(const std::string& client_id,
                                                               std::string_view expected_text,
                                                               const std::function<bool()>& active) = 0;
    // The last look before Enter: ok, else the reason's text.
    virtual Result<void> final_provider_composer_probe(const std::string& client_id,
                                                       std::string_view expected_text) = 0;
};

// Stands in for the desktop's composer probe: answers what it is told, counting calls.
class ScriptedComposerProbe final : public ProviderComposerProbe {
public:
    ComposerReadiness wait_for_provider_composer_ready(const std::string&, std::string_view,
                                                       const std::function<bool()>& active) override {
        if (!active()) return {};
        return readiness;
    }
    Result<void> final_provider_composer_probe(const std::string&, std::string_view) override {
        ++calls;
        return answer;
    }
    ComposerReadiness readiness{ComposerReadiness::Kind::Ready, {}};
    Result<void> answer = {};
    int calls = 0;
};

struct AgentComposerEnter {
    std::uint64_t generation = 0;
    // The voice-result revision the caller got when it released the voice-result layer.
    std::uint64_t voice_result_revision = 0;
    std::string composer_client;
    std::string expected_text;
    // Presses Enter; must not call into the registry.
    std::function<Result<void>()> press_enter;
};

// Main thread. The record's lock is held throughout, so the delivery cannot move meanwhile.
Result<void> run_agent_composer_enter(AgentComposerDelivery& delivery, ShortcutRegistry& registry,
                                      const HotkeyRegisteredQuery& is_registered, ProviderComposerProbe& probe,
                                      const AgentComposerEnter& enter);

// The terminal surface kind of a workflow error.
inline constexpr std::uint8_t kWorkflowErrorSurfaceKind = 3;

// Main thread.
void commit_shortcut_workflow_error(ShortcutRuntime& runtime, VoiceSurface& surface, delivery::VoiceDelivery& delivery,
                                    const std::string& action_id, const std::string& error,
                                    const delivery::DeliveryGate& gate);

}  // namespace orvane::shortcut
