#pragma once

// The program's one delivery state with what it works with: the desktop's windows, clipboard and
// synthesized keys, the user's profile file, the real delivery into the target (paste with proof,
// the confirmation key, the session routes), and the shortcut registry's voice-result layer as the
// program hands it in, with the voice process, the agent conversation delivery and the terminal
// targets.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

#include "base/runtime.hpp"
#include "platform/directories.hpp"
#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/lifecycle.hpp"
#include "delivery/paste_text.hpp"
#include "delivery/target_route_choice.hpp"

namespace orvane::platform {
class AppLauncher;
class Clipboard;
class DesktopWindows;
class InputActivityWatch;
class MainThreadPoster;
}  // namespace orvane::platform

namespace orvane::desktop {
class DesktopPrimitives;
}

namespace orvane::delivery {

// The shortcut registry's voice-result keyboard layer, seen three ways by delivery.
class VoiceResultLayerAccess : public VoiceResultLayers, public VoiceResultLayerGuard, public VoiceResultLayerQuery {};

struct DeliveryAssemblyParts {
    // The desktop; each absent one is made on $DISPLAY for the assembly.
    std::shared_ptr<platform::DesktopWindows> windows;
    std::shared_ptr<platform::AppLauncher> launcher;
    std::shared_ptr<platform::Clipboard> clipboard;
    InputFactory make_input;
    // Where paste and confirmation keys go out (the window event loop, or the serial thread of a
    // headless run). Without one a delivery fails with the dispatch text, never silently.
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    // The blocking pool each delivery runs on; null: the awaiting thread.
    Runtime* runtime = nullptr;
    std::shared_ptr<VoiceResultLayerAccess> layers;  // required
    // The rest are required too: the program gives each.
    // The Voice surface as delivery sees it.
    std::shared_ptr<DeliverySurface> surface;
    // The voice process of the shortcut gestures.
    std::shared_ptr<DeliveryVoiceProcess> voice_process;
    // The terminal and agent-session targets of a session route.
    std::shared_ptr<TerminalTargets> terminals;
    // Delivery into an agent's conversation, and the generations it holds.
    std::shared_ptr<AgentConversationSteps> agent;
    std::shared_ptr<AgentDeliveryGenerations> agent_generations;
    // How an outcome is settled where its result was handed over, over the state, `signals` and the
    // confirmation's delivered exit of a pending result; none: terminal outcomes are reported and
    // an agent conversation outcome is discarded.
    std::function<AgentConversationProjection(
        DeliveryState&, DeliverySignals&,
        std::function<bool(std::uint64_t, std::optional<std::uint64_t>)> complete_pending)>
        agent_projection;
    // Who hears of a delivered text (the voice shortcut target, the keyboard's status light).
    std::shared_ptr<DeliverySignals> signals;
    // No X display is expected (`--headless` without one): the watch of Enter and Escape for a
    // waiting result is left out with a debug line, not a warning.
    bool without_display = false;
    // Dismisses the staged terminal Voice surface of a generation when its floater is dismissed
    // (the shortcut flows hold it); none: no terminal surface is ever staged.
    TerminalSurfaceDismissal dismiss_terminal;
    // Where the user's delivery profiles are kept; absent: the user's own folders.
    std::shared_ptr<const platform::AppDirectories> directories;
};

// The program holds one, from its assembly to its exit; the runtime stops before it goes.
class DeliveryAssembly {
public:
    explicit DeliveryAssembly(DeliveryAssemblyParts parts);
    ~DeliveryAssembly();
    DeliveryAssembly(const DeliveryAssembly&) = delete;
    DeliveryAssembly& operator=(const DeliveryAssembly&) = delete;

    DeliveryState& state() { return *state_; }
    DeliveryConfirmation& confirmation() { return *confirmation_; }
    FloaterLifecycle& lifecycle() { return *lifecycle_; }
    TargetDelivery& target() { return *target_; }
    // Waits until every clipboard put back so far is back (tests read the clipboard after it).
    void drain_clipboard_restores();
    // At exit: the clipboards put back are put back, then what the program still offers (the
    // user's earlier clipboard, given back after a paste) goes to the clipboard manager, waiting
    // at most `bound` for it. Without a manager the clipboard ends with the program.
    void hand_clipboard_to_manager(std::chrono::milliseconds bound);

private:
    DeliveryAssemblyParts parts_;
    std::unique_ptr<desktop::DesktopPrimitives> primitives_;
    std::unique_ptr<DesktopFrontmostAppSource> frontmost_;
    std::unique_ptr<FocusProbe> focus_;
    std::unique_ptr<UserDeliveryProfiles> user_profiles_;
    std::shared_ptr<ClipboardRestorer> restorer_;
    std::unique_ptr<platform::Clipboard> kept_clipboard_;  // the delivery state's
    std::unique_ptr<UserActivityWatch> activity_;          // the delivery state's
    std::unique_ptr<FocusedPaste> paste_;
    std::unique_ptr<FocusedDeliverySteps> focused_;
    std::unique_ptr<ProbeFocusedTargetChecks> checks_;
    std::unique_ptr<SessionRoutes> routes_;
    std::unique_ptr<TargetDeliveryBackend> target_;
    std::unique_ptr<DeliveryState> state_;
    std::unique_ptr<DeliveryConfirmation> confirmation_;
    std::unique_ptr<FloaterLifecycle> lifecycle_;
};

}  // namespace orvane::delivery
