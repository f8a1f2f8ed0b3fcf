#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;
using delivery::AgentConversationSteps;
using ComposerWait = delivery::AgentConversationSteps::ComposerWait;
using Context = delivery::AgentConversationSteps::Context;
using delivery::FocusedAppIdentity;
using delivery::ProviderDesktopApp;

constexpr std::string_view kStandInsLog = "shortcut::flows";

constexpr std::string_view kAgentConversationUnavailable = "agent conversation delivery is not available";

// Until the agent conversation delivery lands, a result meant for an agent's conversation is
// refused before anything is sent.
class NoAgentConversation final : public delivery::AgentConversationSteps {
public:
    std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> begin_agent_delivery_generation(
        std::optional<std::uint64_t>) override {
        return std::unexpected(std::string(kAgentConversationUnavailable));
    }
    bool is_agent_delivery_generation_active(std::uint64_t) override { return false; }
    bool begin_finalizing_agent_delivery_generation(std::uint64_t) override { return false; }
    void end_agent_delivery_generation(std::uint64_t) override {}
    ComposerWait wait_for_provider_composer(const Context&, const ProviderDesktopApp&, const std::string&,
                                            std::string&) override {
        return ComposerWait::Cancelled;
    }
    Result<std::uint64_t> release_voice_result_fallback(const Context&) override {
        return fail(std::string(kAgentConversationUnavailable));
    }
    Result<void> verify_agent_composer_and_send(const Context&, const ProviderDesktopApp&,
                                                const std::string&) override {
        return fail(std::string(kAgentConversationUnavailable));
    }
    std::uint64_t current_revision(const Context& context) override { return context.revision; }
};

class NoAgentDeliveryTurns final : public delivery::AgentDeliveryGenerations, public shortcut::AgentDeliverySettlement {
public:
    bool agent_delivery_generation_held() override { return false; }
    bool settle_agent_delivery_generation() override { return false; }
};

// The delivery kinds whose flows have not landed: each is logged and gives back what its turn held.
class UnavailableFlowRoads final : public shortcut_flows::OtherFlowRoads {
public:
    UnavailableFlowRoads(std::shared_ptr<shortcut_flows::VoiceCoreRoad> voice,
                         std::function<shortcut::VoiceShortcutTarget()> selected)
        : selected_(std::move(selected)), voice_(std::move(voice)) {}

    asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep,
                                                                     shortcut::ShortcutAction) override {
        co_return std::string("Shortcut workflow steps before the delivery are not available yet");
    }
    asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget target,
                                                          delivery::DeliveryGate) override {
        if (!target.is_focused_input()) {
            co_return Resolution{Resolution::Kind::Failed, {}, "Agent conversation targets are not available yet"};
        }
        co_return Resolution{Resolution::Kind::Resolved,
                             selected_ ? selected_() : shortcut::default_voice_shortcut_target(), ""};
    }
    asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget,
                                delivery::DeliveryGate gate) override {
        unavailable("start", action.id);
        voice_->release_delivery_gate(gate);
        co_return;
    }
    asio::awaitable<void> stop(std::optional<std::uint64_t>, std::optional<delivery::DeliveryGate> gate,
                               shortcut::ShortcutAction action) override {
        unavailable("stop", action.id);
        if (gate) voice_->release_delivery_gate(*gate);
        co_return;
    }
    asio::awaitable<void> cancel(std::optional<std::uint64_t>, std::optional<delivery::DeliveryGate> gate,
                                 shortcut::ShortcutAction action) override {
        unavailable("cancel", action.id);
        if (gate) voice_->release_delivery_gate(*gate);
        co_return;
    }
    asio::awaitable<void> stop_polish(std::optional<std::uint64_t>, std::string template_id) override {
        unavailable("polish stop", template_id);
        co_return;
    }
    asio::awaitable<void> start_result_editing(delivery::DeliveryGate gate, std::string action_id) override {
        unavailable("result editing", action_id);
        voice_->release_delivery_gate(gate);
        co_return;
    }

private:
    std::function<shortcut::VoiceShortcutTarget()> selected_;
    static void unavailable(std::string_view what, const std::string& id) {
        log::write(log::Level::warn, kStandInsLog,
                   "[Dorvik] Shortcut flow not available yet: " + std::string(what) + " id=" + id);
    }
    std::shared_ptr<shortcut_flows::VoiceCoreRoad> voice_;
};

}  // namespace

std::shared_ptr<delivery::AgentConversationSteps> make_no_agent_conversation() {
    return std::make_shared<NoAgentConversation>();
}

std::shared_ptr<delivery::AgentDeliveryGenerations> make_no_agent_delivery_turns() {
    return std::make_shared<NoAgentDeliveryTurns>();
}

std::shared_ptr<shortcut::AgentDeliverySettlement> make_no_agent_delivery_settlement() {
    return std::make_shared<NoAgentDeliveryTurns>();
}

std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing) {
    return std::make_shared<voice_input::AbsentKeyboardMicrophone>(std::move(routing));
}

std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles() {
    return std::make_shared<voice_input::UnmanagedKeyboardProfiles>();
}

std::shared_ptr<shortcut_flows::OtherFlowRoads> make_unavailable_flow_roads(
    std::shared_ptr<shortcut_flows::VoiceCoreRoad> voice, std::function<shortcut::VoiceShortcutTarget()> selected) {
    return std::make_shared<UnavailableFlowRoads>(std::move(voice), std::move(selected));
}

std::shared_ptr<local_api::KeyflowStore> make_no_keyflow_store() { return nullptr; }

}  // namespace orvane::app
