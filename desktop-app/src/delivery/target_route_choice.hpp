#pragma once

// Putting a confirmed result into its target: stale work is refused before any side effect, then
// the result takes the agent conversation route, the session route or the focused-application
// route (verification, plan or paste, confirmation key). The whole delivery runs as one job on the
// blocking pool; the keys go out on the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "delivery/target_delivery.hpp"
#include "delivery/target_deep_link.hpp"
#include "delivery/target_focused.hpp"
#include "delivery/focused_target.hpp"
#include "delivery/profiles.hpp"
#include "delivery/target_routes.hpp"

namespace orvane::delivery {

inline constexpr std::string_view kAppleNotesUnavailable = "Apple Notes native formatting is available only on macOS";
inline constexpr std::string_view kNoLockedInput = "No locked focused text input";

// What the focused-application route asks of target verification and plan selection.
class FocusedTargetChecks {
public:
    virtual ~FocusedTargetChecks() = default;
    // The frontmost application other than this program, as a focused target.
    virtual std::optional<FocusedTarget> frontmost_focused_target() = 0;
    // The strict probe of a focused text input; nothing where the platform has none.
    virtual std::optional<FocusedTarget> probe_focused_text_input() = 0;
    virtual Result<void> verify_locked_focused_target(const std::optional<FocusedAppIdentity>& locked,
                                                      const std::optional<FocusedTarget>& current) = 0;
    virtual std::optional<DeliveryPlanSelection> select_delivery_plan(
        const std::optional<ResolvedDeliveryProfile>& profile, const FocusedAppIdentity& locked,
        const std::string& text) = 0;
    virtual std::optional<ReactivationTarget> focused_app_activation_target(
        const std::optional<FocusedAppIdentity>& target) = 0;
};

// The checks of the delivery state's focus probe and plan selection.
class ProbeFocusedTargetChecks final : public FocusedTargetChecks {
public:
    ProbeFocusedTargetChecks(FocusProbe& probe, UserDeliveryProfiles* user_profiles)
        : probe_(probe), user_profiles_(user_profiles) {}
    std::optional<FocusedTarget> frontmost_focused_target() override { return probe_.frontmost_focused_target(); }
    std::optional<FocusedTarget> probe_focused_text_input() override { return probe_.probe_focused_text_input(); }
    Result<void> verify_locked_focused_target(const std::optional<FocusedAppIdentity>& locked,
                                              const std::optional<FocusedTarget>& current) override;
    std::optional<DeliveryPlanSelection> select_delivery_plan(const std::optional<ResolvedDeliveryProfile>& profile,
                                                              const FocusedAppIdentity& locked,
                                                              const std::string& text) override;
    std::optional<ReactivationTarget> focused_app_activation_target(
        const std::optional<FocusedAppIdentity>& target) override;

private:
    FocusProbe& probe_;
    UserDeliveryProfiles* user_profiles_;
};

// The voice-result layer check at entry.
class VoiceResultLayerQuery {
public:
    virtual ~VoiceResultLayerQuery() = default;
    // Whether the layer is as `expected` says, and the registry revision.
    virtual std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) = 0;
};

// The agent conversation delivery: its generation and the composer of the agent's application.
class AgentConversationSteps {
public:
    struct Context {
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
    };
    enum class ComposerWait { Ready, ManualSendRequired, Cancelled };

    virtual ~AgentConversationSteps() = default;
    // The generation number and the registry revision, or the refusal text.
    virtual std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> begin_agent_delivery_generation(
        std::optional<std::uint64_t> expected_layer) = 0;
    virtual bool is_agent_delivery_generation_active(std::uint64_t generation) = 0;
    virtual bool begin_finalizing_agent_delivery_generation(std::uint64_t generation) = 0;
    virtual void end_agent_delivery_generation(std::uint64_t generation) = 0;
    // The composer is ready, or needs the user (reason in `reason`), or the wait was cancelled.
    virtual ComposerWait wait_for_provider_composer(const Context& context, const ProviderDesktopApp& app,
                                                    const std::string& text, std::string& reason) = 0;
    // Releases the voice-result fallback keys; answers the new revision (kept as the override).
    virtual Result<std::uint64_t> release_voice_result_fallback(const Context& context) = 0;
    virtual Result<void> verify_agent_composer_and_send(const Context& context, const ProviderDesktopApp& app,
                                                        const std::string& text) = 0;
    // The current revision: the override when set, else the one at the start.
    virtual std::uint64_t current_revision(const Context& context) = 0;
    // Opens the conversation's link only while `generation` is the active delivery, holding it so
    // meanwhile; the opener's error, or the refusal when the delivery lost its generation.
    virtual Result<void> open_conversation_link(std::uint64_t /*generation*/,
                                                const std::function<Result<void>()>& open) {
        return open();
    }
};

struct TargetDeliveryParts {
    VoiceResultLayerQuery* layer_query = nullptr;
    VoiceResultLayerGuard* layer_guard = nullptr;
    FocusedTargetChecks* checks = nullptr;
    AgentConversationSteps* agent = nullptr;
    FocusedDeliverySteps* focused = nullptr;
    SessionRoutes* routes = nullptr;
    platform::AppLauncher* launcher = nullptr;
    InputFactory make_input;  // typing of plan steps
};

class TargetDeliveryBackend final : public TargetDelivery {
public:
    // `runtime` may be null: the delivery then runs on the awaiting thread (tests).
    TargetDeliveryBackend(Runtime* runtime, TargetDeliveryParts parts) : runtime_(runtime), parts_(std::move(parts)) {}

    boost::asio::awaitable<TargetDeliveryResult> deliver_to_target(const TargetDeliveryRequest& request) override;

    // The same, blocking.
    TargetDeliveryResult deliver(const TargetDeliveryRequest& request);

private:
    TargetDeliveryResult agent_route(const TargetDeliveryRequest& request);
    // Asks where the focus is now; asked again after the locked window was brought back.
    using FocusProbeFn = std::function<std::optional<FocusedTarget>()>;
    TargetDeliveryResult focused_route(const TargetDeliveryRequest& request,
                                       const std::optional<FocusedAppIdentity>& locked,
                                       std::optional<FocusedTargetStability> stability, const FocusProbeFn& probe,
                                       bool force_direct_paste, std::uint64_t& revision);
    TargetDeliveryResult run_plan(const TargetDeliveryRequest& request, const DeliveryPlanSelection& selection,
                                  std::uint64_t& revision);
    Result<void> type_text(const std::string& text);

    Runtime* runtime_;
    TargetDeliveryParts parts_;
};

}  // namespace orvane::delivery
