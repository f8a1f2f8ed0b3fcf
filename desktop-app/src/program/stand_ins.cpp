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

class NoAgentHookInstaller final : public agent_integration::AgentHookInstaller {
public:
    asio::awaitable<Result<void>> install_agent_hooks(std::string provider, bool enabled) override {
        if (enabled) co_return fail("Installing the hooks of " + provider + " is not available in this build yet");
        co_return Result<void>{};
    }
};

class NoAgentSurfaceDiscovery final : public agent_integration::AgentSurfaceDiscovery {
public:
    asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> discover_agent_surfaces(bool) override {
        co_return std::vector<agent_integration::AgentSurfaceStatus>{};
    }
    asio::awaitable<void> clear_surface_cache() override { co_return; }
};

constexpr std::string_view kNoRepositories = "the agents' session repositories are not available in this build yet";

class NoAgentSessionRepositories final : public api_domains::AgentSessionRepositories {
public:
    asio::awaitable<Result<std::vector<api_domains::AgentSessionSummary>>> list_recent_sessions(
        api_domains::AgentProvider) override {
        co_return fail(std::string(kNoRepositories));
    }
    asio::awaitable<Result<std::vector<api_domains::AgentSessionSummary>>> unified_agent_sessions(bool) override {
        co_return fail(std::string(kNoRepositories));
    }
    asio::awaitable<Result<api_domains::AgentConversationRecord>> read_conversation(api_domains::AgentProvider,
                                                                                    std::string) override {
        co_return fail(std::string(kNoRepositories));
    }
};

class NoAgentQuotaProbes final : public api_domains::AgentQuotaOverviewSource {
public:
    explicit NoAgentQuotaProbes(std::shared_ptr<settings_store::SettingsStore> settings)
        : settings_(std::move(settings)) {}
    asio::awaitable<Result<std::vector<agent_integration::AgentQuotaProvider>>> quota_overview(bool) override {
        std::vector<agent_integration::AgentQuotaProvider> entries;
        for (const char* provider : {"claude-code", "codex"})
            entries.push_back(agent_integration::new_agent_quota_provider_entry(
                provider, true, agent_integration::AgentQuotaStatus::unavailable,
                agent_integration::AgentQuotaUnavailableReason::snapshot_missing,
                std::string("quota probes are not available in this build yet")));
        co_return agent_integration::mark_disabled_agent_quota_providers(*settings_, std::move(entries));
    }

private:
    std::shared_ptr<settings_store::SettingsStore> settings_;
};

}  // namespace

std::shared_ptr<api_domains::AgentQuotaOverviewSource> make_no_agent_quota_probes(
    std::shared_ptr<settings_store::SettingsStore> settings) {
    return std::make_shared<NoAgentQuotaProbes>(std::move(settings));
}

std::shared_ptr<api_domains::AgentSessionRepositories> make_no_agent_session_repositories() {
    return std::make_shared<NoAgentSessionRepositories>();
}
std::shared_ptr<agent_integration::AgentHookInstaller> make_no_agent_hook_installer() {
    return std::make_shared<NoAgentHookInstaller>();
}
std::shared_ptr<agent_integration::AgentSurfaceDiscovery> make_no_agent_surface_discovery() {
    return std::make_shared<NoAgentSurfaceDiscovery>();
}

}  // namespace orvane::app
