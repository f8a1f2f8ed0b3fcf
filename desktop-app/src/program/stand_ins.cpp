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

class NoKeyflowRunner final : public shortcut_flows::KeyflowRunner {
public:
    asio::awaitable<std::optional<std::string>> run_keyflow(std::string keyflow_id, std::optional<bool>) override {
        log::write(log::Level::warn, kStandInsLog, "[Dorvik] Keyflows are not available yet: keyflow_id=" + keyflow_id);
        co_return std::string("Keyflows are not available yet");
    }
};

class NoAskAnythingTurns final : public shortcut_flows::AskAnythingTurns {
public:
    explicit NoAskAnythingTurns(std::function<void(const delivery::DeliveryGate&)> release)
        : release_(std::move(release)) {}
    asio::awaitable<void> start_ask_anything_turn(delivery::DeliveryGate gate, std::string action_id,
                                                  shortcut::VoiceShortcutActivationMode,
                                                  shortcut::ShortcutStartTrigger) override {
        log::write(log::Level::warn, kStandInsLog,
                   "[Dorvik] Ask anything is not available yet: action_id=" + action_id);
        if (release_) release_(gate);
        co_return;
    }
    asio::awaitable<void> stop_ask_anything_turn(std::optional<std::uint64_t>) override { co_return; }
    asio::awaitable<void> cancel_ask_anything_turn(std::optional<std::uint64_t>,
                                                   std::optional<delivery::DeliveryGate> gate) override {
        if (gate && release_) release_(*gate);
        co_return;
    }

private:
    std::function<void(const delivery::DeliveryGate&)> release_;
};

class NoScreenshotView final : public shortcut_flows::ScreenshotQuestionView {
public:
    std::optional<std::string> open_screenshot_quick_ask_window(
        const shortcut_flows::PendingScreenshotQuestion&) override {
        return std::string("Screenshot questions are not available yet");
    }
};

class NoCompletionContinuations final : public shortcut_flows::CompletionContinuations {
public:
    std::optional<shortcut_flows::ReadyContinuation> claim_ready_continuation() override { return std::nullopt; }
    bool release_continuation_claim(const std::string&) override { return false; }
    void consume_continuation(const std::string&) override {}
};

}  // namespace

std::shared_ptr<shortcut_flows::CompletionContinuations> make_no_completion_continuations() {
    return std::make_shared<NoCompletionContinuations>();
}

std::shared_ptr<shortcut_flows::ScreenshotQuestionView> make_no_screenshot_view() {
    return std::make_shared<NoScreenshotView>();
}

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

std::shared_ptr<shortcut_flows::KeyflowRunner> make_no_keyflow_runner() { return std::make_shared<NoKeyflowRunner>(); }

std::shared_ptr<shortcut_flows::AskAnythingTurns> make_no_ask_anything_turns(
    std::function<void(const delivery::DeliveryGate&)> release) {
    return std::make_shared<NoAskAnythingTurns>(std::move(release));
}

std::shared_ptr<local_api::KeyflowStore> make_no_keyflow_store() { return nullptr; }

namespace {

// Claude Code's connector before it lands: no surface found, so nothing of Claude Code can be
// switched on; there is nothing of ours in its settings to remove, and its sessions cannot be read.
class NoClaudeConnector final : public agent_runtime::AgentConnector {
public:
    agent_runtime::AgentProvider provider() const override { return agent_runtime::AgentProvider::Kind::claude_code; }
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surfaces() override {
        co_return std::vector<agent_integration::AgentSurfaceStatus>{};
    }
    asio::awaitable<Result<void>> configure_hooks(bool enabled) override {
        if (enabled) co_return fail("Claude Code hooks cannot be installed by this build yet");
        co_return Result<void>{};
    }
    asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool) override {
        co_return fail("Claude session repository is unavailable");
    }
    asio::awaitable<Result<quor::core::SessionConversation>> read_conversation(std::string) override {
        co_return fail("Claude session repository is unavailable");
    }
};

}  // namespace

std::shared_ptr<agent_runtime::AgentConnector> make_no_claude_connector() {
    return std::make_shared<NoClaudeConnector>();
}

}  // namespace orvane::app
