// Loads the agent integration settings of the settings file under the folder given (as the
// program's configuration folder) and prints the normalised record, then one line per check:
// "claude-code cli desktop tmux" answers as 0/1.

#include <cstdio>
#include <memory>

#include "agent_integration/integration_settings.hpp"
#include "platform/testing/fakes.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace orvane;
    settings_store::SettingsStore settings(std::make_shared<platform::fakes::FakeAppDirectories>(argv[1]));
    const auto config = agent_integration::load_agent_provider_integration_config(settings);
    std::printf("%s\n", agent_integration::write_agent_provider_integration_config(config).c_str());
    std::printf("%d %d %d %d\n", agent_integration::is_agent_provider_enabled(settings, "claude-code"),
                agent_integration::is_agent_surface_integration_enabled(settings, "claude", "cli"),
                agent_integration::is_agent_surface_integration_enabled(settings, "claude", "desktop"),
                agent_integration::is_terminal_integration_enabled(settings, "tmux"));
    return 0;
}
