#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kStandInsLog = "shortcut::flows";

class NoKeyflowRunner final : public shortcut_flows::KeyflowRunner {
public:
    asio::awaitable<std::optional<std::string>> run_keyflow(std::string keyflow_id, std::optional<bool>) override {
        log::write(log::Level::warn, kStandInsLog, "[Dorvik] Keyflows are not available yet: keyflow_id=" + keyflow_id);
        co_return std::string("Keyflows are not available yet");
    }
};

class NoScreenshotView final : public shortcut_flows::ScreenshotQuestionView {
public:
    std::optional<std::string> open_screenshot_quick_ask_window(
        const shortcut_flows::PendingScreenshotQuestion&) override {
        return std::string("Screenshot questions are not available yet");
    }
};

}  // namespace

std::shared_ptr<shortcut_flows::ScreenshotQuestionView> make_no_screenshot_view() {
    return std::make_shared<NoScreenshotView>();
}

std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing) {
    return std::make_shared<voice_input::AbsentKeyboardMicrophone>(std::move(routing));
}

std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles() {
    return std::make_shared<voice_input::UnmanagedKeyboardProfiles>();
}

std::shared_ptr<shortcut_flows::KeyflowRunner> make_no_keyflow_runner() { return std::make_shared<NoKeyflowRunner>(); }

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
